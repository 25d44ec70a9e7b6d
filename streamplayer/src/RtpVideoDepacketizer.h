// The video channel: puts the datagrams of each frame back together, keeps the decoder fed
// from a key frame onwards, reports the frame being assembled back to the sender and hands
// complete frames to the frame queue.
#pragma once

#include <cstdint>

struct PlayerSession;
struct RtpVideoQueue;

// 0, -1 no depacketizer, -2 no UDP client, -3 the client could not be started.
int StartVideoChannel(const char* address, int port, RtpVideoQueue* frameQueue, PlayerSession* session);
// After a reconnect: a new client, the assembly state reset. 0, -2, -3.
int RestartVideoChannel(const char* address, int port);
// Closes the UDP client only (a reconnect starts).
void CloseVideoClient();
// Stops and joins the channel's threads, then frees what they used.
void StopVideoChannel();
