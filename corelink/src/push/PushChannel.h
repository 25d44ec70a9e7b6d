// The push channel: a TLS websocket to the push server of the environment, opened at every
// sign-in. The server pushes the user's queue place and machine news over it; every message
// is acknowledged and handed to the push dispatcher, and a heartbeat goes out every 5 s.
//
// There is one channel at a time. It owns its connection, event loop and heartbeat; when it
// ends for any reason but ClosePushChannel (the server closes, the network is lost, the
// connection or its handshake fails) the front end is told with EventCode 22, and the
// channel stays down until the next sign-in opens a new one.
//
// Every websocket message carries a push frame: the length n of the text that follows as 4
// bytes, big-endian, then n bytes of Base64 text of the salted AES envelope of a JSON message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "push/PushDispatcher.h"  // the sign-in also starts the queue-order thread

namespace corelink {

// The client's heartbeat; acknowledgements are PushAckText.
constexpr std::string_view kPushHeartbeatText = R"({"cmd":"heart","data":{},"ext":{}})";
constexpr long kPushHeartbeatIntervalMs = 5000;

// Websocket messages larger than this end the connection (as the websocket protocol has it):
// no push frame the dispatcher accepts comes near it.
constexpr size_t kMaxPushFrameBytes = 256 * 1024;

// Opens the channel at the push base + "/?" + query ("token=" and the session's push token),
// closing any channel that is open first. 0 when the connection was started; -1 when it could
// not be (an address the websocket client refuses, a TLS set-up that fails, no thread).
int ConnectWebppServer(const std::string& query);

// Closes the channel, if there is one, and joins its thread. Raises no event.
void ClosePushChannel();

// The frame of a JSON message under the pass phrase; false when it cannot be enciphered.
bool BuildPushFrame(std::string_view passPhrase, std::string_view json, std::string& frame);

// The JSON message of a frame. The text from byte 4 to the end is the envelope, whatever the
// length field says. False, leaving json alone, for a frame shorter than its length field or
// one that does not open.
bool ParsePushFrame(std::string_view passPhrase, std::string_view frame, std::string& json);

// {"cmd":"msgAck","data":{},"ext":{"msgId":<msgId>}}
std::string PushAckText(int msgId);

}  // namespace corelink
