/*
 * Writes time-stamped, level-tagged lines to stdout, to an owner-only file, or to both, as the
 * mode says. Each line is built whole, then written in one fwrite followed by a flush.
 */
#include "core/ClientLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <utility>

namespace {

std::string localTimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    // strftime returns the count written; the 19-character stamp fits the 32-byte buffer.
    return std::string(stamp, std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local));
}

std::string_view tagOf(int level) {
    switch (level) {
        case ClientLog::Debug:
            return "[DEBUG]   ";
        case ClientLog::Info:
            return "[INFO]    ";
        case ClientLog::Warning:
            return "[WARNING] ";
        case ClientLog::Error:
            return "[ERROR]   ";
        default:
            return "";
    }
}

// One call per line, so lines from two threads never interleave inside each other.
void put(std::FILE* stream, const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

// The log tells what the user's session did: created for the user alone, and an older file
// of a wider mode is narrowed as it is emptied.
std::FILE* openOwnerOnly(const std::string& fileName) {
    const int fd = open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) return nullptr;
    // The creation mode applies only to a new file; fchmod narrows an existing one too.
    fchmod(fd, S_IRUSR | S_IWUSR);
    std::FILE* file = fdopen(fd, "w");
    // When fdopen fails the descriptor is still open, so it is closed here.
    if (!file) close(fd);
    return file;
}

}  // namespace

ClientLog* ClientLog::instance() {
    // Never deleted, so it stays usable during static destruction.
    static ClientLog* const log = new ClientLog(FileAndConsole, Debug, "ovpc_.log");
    return log;
}

ClientLog::ClientLog(int mode, int echoThreshold, std::string fileName)
    : mode_(mode), fileName_(std::move(fileName)), echoThreshold_(echoThreshold) {
    const std::string header = "[Welcome]  " + localTimeStamp() + " : === Start logging ===\n";
    if (mode_ == ConsoleOnly) {
        put(stdout, header);
        return;
    }
    file_ = openOwnerOnly(fileName_);
    if (!file_) {
        // file_ stays null, so write sends lines to stdout only, as the mode allows.
        put(stdout, "文件打不开!\n");
        return;
    }
    put(file_, header);
    if (mode_ == FileAndConsole) put(stdout, header);
}

ClientLog::~ClientLog() {
    if (file_) std::fclose(file_);
}

void ClientLog::write(std::string_view text, int level) {
    std::string line(tagOf(level));
    line += ' ';
    line += localTimeStamp();
    line += " : ";
    line += text;
    line += '\n';
    // Example: with the threshold at Info, a Debug line goes to the file only.
    if (mode_ != FileOnly && level >= echoThreshold_) put(stdout, line);
    if (mode_ != ConsoleOnly && file_) put(file_, line);
}
