// Started by CoreLink's end-to-end tests as the client of a session:
//   ov_corelink_client <user> <password> <partner> <app key> <product>
// It starts CoreLink, signs the user in, connects the product (every question answered yes)
// and prints "connected <result>", then "player linked" once the player has taken the pipes.
// On SIGTERM it quits as the front end does, CloseServer then CloseCoreLink, and prints "quit".
// Every step that fails prints "failed <step> <message>".
#include <signal.h>

#include <cstdio>
#include <string>

#include "corelink.h"

namespace {

int Yes(int code, const void*, int, int, int) {
    // The player's first message on the pipes.
    if (code == EVENT_CODE_RESOLUTION) std::printf("player linked\n");
    return 0;
}
int Agree(int, const char*, int) { return 0; }
void NoUrl(const char*) {}

int Failed(const char* step) {
    int category = 0, code = 0;
    char message[1024] = {};
    OVGetLastError(&category, &code, message, sizeof message);
    std::printf("failed %s %d %d %s\n", step, category, code, message);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) return 2;
    // Taken by sigwait below, not by a handler.
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &terminate, nullptr);
    std::setvbuf(stdout, nullptr, _IONBF, 0);

    const char* text = nullptr;
    unsigned int length = 0;
    if (InitCoreLink("ovchannel", CORELINK_VERSION, argv[3], argv[4], 1, 1, "", &text, &length, Yes, NoUrl) !=
        0)
        return Failed("InitCoreLink");
    const std::string token(text, length);
    if (CodeString(token.c_str(), argv[2], &text, &length) != 0) return Failed("CodeString");
    const std::string password(text, length);
    if (LoginApp(token.c_str(), argv[1], password.c_str(), "", "", "", &text, &length) != 0)
        return Failed("LoginApp");
    if (SetConnectParam(token.c_str(), 1, 1, 0, 1, 0, 0, 1) != 0) return Failed("SetConnectParam");
    std::printf("connected %d\n", ConnectServer(token.c_str(), argv[5], Agree, "", 0));

    int caught = 0;
    sigwait(&terminate, &caught);
    CloseServer(token.c_str());
    CloseCoreLink(token.c_str());
    std::printf("quit\n");
    return 0;
}
