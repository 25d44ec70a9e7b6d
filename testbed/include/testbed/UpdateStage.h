#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testbed/TestCa.h"
#include "testbed/UpdateFiles.h"
#include "testbed/UpdateServer.h"
#include "testbed/WebApi.h"

namespace testbed {

// A client install ready for a self-update: the update server offering a version, a signing
// key, the HTTPS host of the new updater and its signature, and the updater folder holding the
// signed stand-in updater (installed as "ovpc_update.exe").
class UpdateStage {
  public:
    UpdateStage(const TestCa& ca, const std::string& updaterFolder, const std::string& offered);

    UpdateServer& Server() { return server_; }
    const UpdateSigner& Signer() const { return signer_; }
    UpdateFiles& Files() { return files_; }
    const std::string& UpdaterFolder() const { return folder_; }

    // The new updater the download host serves, signed; tampered: changed after signing.
    void ServeNewUpdater(bool tampered);
    const std::string& NewUpdater() const { return newUpdater_; }
    std::string InstalledUpdater() const;
    std::string PendingUpdater() const;

    // The deployment's update values and the environment the stand-in updater reads (the
    // client passes it on).
    void Fill(DeploymentOptions& options) const;
    std::vector<std::string> Environment(const std::string& caFile) const;

  private:
    std::string folder_;
    UpdateServer server_;
    UpdateSigner signer_;
    UpdateFiles files_;
    std::string newUpdater_;
};

// Makes this process the parent of its descendants orphaned on the way (the updater the client
// starts, the client the updater restarts), so it can wait for them.
void AdoptOrphans();

// The process the stand-in updater reports it restarted in the client's output.
std::optional<pid_t> RestartedClient(const std::string& output);

}  // namespace testbed
