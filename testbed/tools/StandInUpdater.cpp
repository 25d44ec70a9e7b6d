// The maker's updater's stand-in, installed as "ovpc_update.exe" in the updater folder and
// started by ClientShell with "--ver=<version>" in that folder. As the real one hands over, it
// waits for the client that started it to end, downloads the new updater and its signature over
// HTTPS (verified against the CA) into "~temp", restarts the client with -n and ends.
// OV_STANDIN_UPDATE_SOURCE: the download host ("https://127.0.0.1:PORT"); OV_STANDIN_UPDATE_CA:
// the CA bundle; OV_STANDIN_CLIENT: the client program it restarts. It prints what it does on standard output, which it shares with the client.
#include <curl/curl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

size_t Collect(char* data, size_t size, size_t count, void* into) {
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
}

bool Download(const std::string& url, const char* ca, std::string& body) {
    CURL* curl = curl_easy_init();
    if (!curl) return false;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 20000L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    long status = 0;
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return result == CURLE_OK && status == 200;
}

void Say(const std::string& text) {
    std::printf("stand-in updater: %s\n", text.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 2 || std::strncmp(argv[1], "--ver=", 6) != 0) {
        std::fprintf(stderr, "usage: %s --ver=<version>\n", argv[0]);
        return 2;
    }
    const char* source = std::getenv("OV_STANDIN_UPDATE_SOURCE");
    const char* ca = std::getenv("OV_STANDIN_UPDATE_CA");
    const char* installed = std::getenv("OV_STANDIN_CLIENT");
    if (!source || !ca || !installed) {
        Say("no download host or client");
        return 1;
    }
    char program[PATH_MAX] = {};
    if (!realpath(installed, program)) {
        Say("no client at " + std::string(installed));
        return 1;
    }
    // The client that started us ends through its quit sequence: wait until it has, unless it
    // was quicker than us.
    const pid_t client = getppid();
    char parent[PATH_MAX] = {};
    const std::string link = "/proc/" + std::to_string(client) + "/exe";
    const bool waiting = readlink(link.c_str(), parent, sizeof parent - 1) > 0 && program == std::string(parent);
    Say(std::string("started with ") + argv[1] + (waiting ? ", waiting for the client to end" : ""));
    for (int i = 0; waiting && i < 3000 && getppid() == client; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (waiting && getppid() == client) {
        Say("the client did not end");
        return 1;
    }

    mkdir("~temp", 0755);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    for (const char* name : {"ovpc_update.exe", "ovpc_update.exe.sig"}) {
        std::string body;
        if (!Download(std::string(source) + "/" + name, ca, body)) {
            Say(std::string("download of ") + name + " failed");
            return 1;
        }
        const std::string path = std::string("~temp/") + name;
        std::ofstream(path, std::ios::binary | std::ios::trunc) << body;
        if (std::strcmp(name, "ovpc_update.exe") == 0) chmod(path.c_str(), 0755);
        Say("downloaded " + std::string(name) + " (" + std::to_string(body.size()) + " bytes)");
    }
    curl_global_cleanup();

    char option[] = "-n";
    char* arguments[] = {program, option, nullptr};
    pid_t restarted = 0;
    if (posix_spawn(&restarted, program, nullptr, nullptr, arguments, environ) != 0) {
        Say("restart failed");
        return 1;
    }
    Say("restarted ClientShell " + std::to_string(restarted));
    return 0;
}
