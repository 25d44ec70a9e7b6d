// SetConnectParam: the user's streaming settings for the next player starts.
#include "connection/ConnectParams.h"

#include <mutex>

#include "corelink.h"

namespace corelink {
namespace {

std::mutex g_connectParamsMutex;

}  // namespace

ConnectParams CurrentConnectParams() {
    std::lock_guard<std::mutex> lock(g_connectParamsMutex);
    return Session().connectParams;
}

}  // namespace corelink

using namespace corelink;

extern "C" CORELINK_API int SetConnectParam(const char* sessionToken, int protocol, int frameRateCode,
                                            int bitrateMode, int hwDecode, int extraValue, int spareValue,
                                            int displayMode) {
    if (!CheckSessionToken(sessionToken)) return -1;
    std::lock_guard<std::mutex> lock(g_connectParamsMutex);
    // The player always starts full screen and never asks for H.265 on its own.
    Session().connectParams = ConnectParams{protocol,   frameRateCode, bitrateMode, hwDecode, extraValue,
                                            spareValue, displayMode,   1,           0};
    return 0;
}
