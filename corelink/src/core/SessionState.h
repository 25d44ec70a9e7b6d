// The process-wide session record that every export reads and writes.
#pragma once

#include <string>

namespace corelink {

// The user's streaming settings from SetConnectParam; every player start copies them onto the
// player's command line (field numbers below). Zero until the first SetConnectParam.
struct ConnectParams {
    int protocol = 0;       // fields 13 and 18
    int frameRateCode = 0;  // field 9
    int bitrateMode = 0;    // field 14
    int hwDecode = 0;       // field 11
    int extraValue = 0;     // field 15
    int spareValue = 0;     // nothing reads it
    int displayMode = 0;    // field 17
    int fullScreen = 0;     // field 8
    int hevcRequest = 0;    // field 10

    // What CloseCoreLink leaves: the start values, but the extra, spare and display values
    // outlive the library session.
    ConnectParams AfterClose() const {
        ConnectParams reset{1, 3, 6000000, 1, extraValue, spareValue, displayMode, 1, 0};
        return reset;
    }
};

struct SessionState {
    std::string trunk;             // InitCoreLink's seventh text ("SDK" via InitCoreLink2)
    std::string password;          // the password given to sign-in
    std::string userName;          // the signed-in user
    std::string userToken;         // the service's user token from sign-in
    std::string sessionToken;      // the token InitCoreLink handed out
    std::string versionCode;       // sent empty by the connection request; nothing sets it
    int interfaceVersion = 0;
    std::string appKey;
    std::string channelCode;
    std::string partner;
    int mode = 1;                  // 1 the front end's own app; other values partner mode
    std::string partnerAccount;
    bool signedIn = false;
    int environment = 1;           // 3 test, 2 pre-release, other production
    int speedMode = 0;             // 1 manual, 2 intelligent data-centre selection
    std::string requestToken;      // CodeStringTransform(appKey + "," + partner)
    std::string wssToken;          // the push channel's token from sign-in
    std::string signToken;         // the partner sign token given to sign-in
    int vipGrade = 0;
    bool ownApp = false;           // mode == 1
    std::string machineId;         // MD5 of the first adapter's hardware address text
    std::string lastConnection;    // under LastConnectionAddress's lock
    ConnectParams connectParams;   // under the lock of ConnectParams.h while threads run
};

// Start-up fields are written only by InitCoreLink before the token is handed out, and the
// sign-in fields by the sign-in and sign-out exports; CoreLink's own threads take copies of
// what they need when they start.
SessionState& Session();

// What CloseCoreLink restores: everything but the fields that outlive a library session.
void ResetSessionState();

// The session token check every export makes first: a non-empty text equal byte for byte
// to the stored, non-empty token. On refusal sets the last error (4, 4097) and logs.
bool CheckSessionToken(const char* token);

// The address of the machine the player was last started for: a launch keeps it while
// GetLastConnection may read it on another thread.
void KeepLastConnection(const std::string& address);
std::string LastConnectionAddress();

// A null text argument read as the empty text.
inline std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

}  // namespace corelink
