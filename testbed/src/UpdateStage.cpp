/*
 * Sets up an update scenario in a folder: it installs a signed copy of the program found beside
 * this one as the current updater, has the UpdateServer offer the given version, and has
 * UpdateFiles serve a marked "new" updater with its signature. Fill and Environment then pass the
 * port, public key, folder, file base URL and program paths to the client under test.
 * InstalledUpdater and PendingUpdater read back what the client left on disk, and RestartedClient
 * picks out the pid of a restarted client from its output.
 */
#include "testbed/UpdateStage.h"

#include <sys/prctl.h>

#include <filesystem>

#include "platform/Process.h"

namespace testbed {

UpdateStage::UpdateStage(const TestCa& ca, const std::string& updaterFolder, const std::string& offered)
    : folder_(updaterFolder), files_(ca) {
    std::filesystem::create_directories(folder_);
    server_.SetAnswer(offered, "1. 修复已知问题\n2. 提升连接速度");
    // The program is looked up beside the one that contains AdoptOrphans; empty content means it
    // was not found.
    const std::string standIn =
        platform::ProgramBeside(reinterpret_cast<const void*>(&AdoptOrphans), "ovpc_update_standin");
    const std::string program = FileContent(standIn);
    if (program.empty()) throw std::runtime_error("no stand-in updater at " + standIn);
    signer_.WriteSigned(folder_ + "/ovpc_update.exe", program, true);
    // The new updater is the same program, marked with the version it came with.
    newUpdater_ = program + "\n#" + offered + "\n";
    ServeNewUpdater(false);
}

void UpdateStage::ServeNewUpdater(bool tampered) {
    // The signature always covers the untampered bytes. A tampered file has "tampered" appended,
    // so checking it against this signature fails.
    files_.Serve("/ovpc_update.exe.sig", signer_.Sign(newUpdater_));
    files_.Serve("/ovpc_update.exe", tampered ? newUpdater_ + "tampered" : newUpdater_);
}

std::string UpdateStage::InstalledUpdater() const { return FileContent(folder_ + "/ovpc_update.exe"); }
// Returns an empty string while nothing has been put in the pending folder.
std::string UpdateStage::PendingUpdater() const { return FileContent(folder_ + "/~temp/ovpc_update.exe"); }

void UpdateStage::Fill(DeploymentOptions& options) const {
    options.update.port = server_.Port();
    options.update.key = signer_.PublicKeyBase64();
    options.update.updaterFolder = folder_;
}

std::vector<std::string> UpdateStage::Environment(const std::string& caFile) const {
    const std::string client = platform::ProgramBeside(reinterpret_cast<const void*>(&AdoptOrphans), "ClientShell");
    return {"OV_STANDIN_UPDATE_SOURCE=" + files_.Base(), "OV_STANDIN_UPDATE_CA=" + caFile,
            "OV_STANDIN_CLIENT=" + client};
}

// Makes this process a child subreaper: descendants that lose their parent are reparented to it
// instead of to init.
void AdoptOrphans() { prctl(PR_SET_CHILD_SUBREAPER, 1); }

std::optional<pid_t> RestartedClient(const std::string& output) {
    const std::string marker = "restarted ClientShell ";
    const size_t at = output.find(marker);
    if (at == std::string::npos) return std::nullopt;
    // For "... restarted ClientShell 4242" this returns 4242; std::stol throws if no digits follow
    // the marker.
    return static_cast<pid_t>(std::stol(output.substr(at + marker.size())));
}

}  // namespace testbed
