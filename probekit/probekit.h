/*
 * probekit.h - the probes of this PC that the front end's environment check runs.
 *
 * Each test is one function that runs to its end on the caller's thread and returns 0 when the
 * tested thing is usable, or a step code naming the step that failed; details go out through
 * int pointers. Tests may run on any thread but only one at a time in a process. Each test
 * starts and stops everything it uses (video and sound subsystems, windows, devices, sockets,
 * threads): nothing carries over from one run to the next, and no process-wide handler is
 * taken.
 *
 * Conventions:
 *  - C calling convention; no exception crosses this boundary. Callers resolve the functions
 *    by name.
 *  - The "last result" of a device test is the platform's error of the last step that ran
 *    (0 when it succeeded; SDL's and the platform layer's codes are negative), written whether
 *    the test passed or not.
 *  - Diagnostic lines of the video and ping tests go to standard output.
 *
 * The Windows steps each code names, and the step that stands for it here:
 *
 *  TestDirectInput                                    here
 *   0x1001 create DirectInput 8                        start the video subsystem (input comes with it)
 *   0x1002 create the system mouse device              the display lists a pointing device (not the test extension's)
 *   0x1003 set the mouse data format (relative axes)   a hidden window that takes the mouse's relative motion
 *   0x1004 cooperative level non-exclusive, background leave the pointer uncaptured, the desktop's
 *   0x1005 buffer size property (16 events)            open the relative mouse with a 16-record buffer
 *   0x1006 event notification (auto-reset event)       an event descriptor for the reader to wait on
 *   0x1007 acquire the device                          acquire the relative mouse
 *
 *  TestCoreAudio
 *   0x2001 create the device enumerator                start the sound system
 *   0x2002 default render endpoint                     the sound system offers an output device
 *   0x2003 activate an audio client                    open the default output (48 kHz stereo)
 *
 *  TestD3D9Video(use_dxva2 = 0): two variants on the window "D3D9" (200 x 300, never shown).
 *  The accelerated renderer stands for Direct3D 9Ex (0x6001-0x6006); when it fails, the
 *  software renderer stands for plain Direct3D 9 (0x600B-0x6010) and its result counts.
 *   0x6001/0x600B load d3d9.dll                         start the video subsystem
 *   0x6002/0x600C find Direct3DCreate9(Ex)              find the variant's render driver
 *   0x6003/0x600D create the Direct3D object            create the hidden device window
 *   0x6004/0x600E read the adapter's display mode       read the window's display mode
 *   0x6005/0x600F create the device                     create the renderer
 *   0x6006/0x6010 600 x 800 YV12 offscreen surface      600 x 800 YV12 streaming texture
 *
 *  TestD3D9Video(use_dxva2 = 1): H.264 hardware decoding on the VAAPI device.
 *   0x601F create the Direct3D 9Ex object               open the hardware decoding device
 *   0x6022 any later step: the decoder profile (the first H.264 one in the driver's order),
 *          19 NV12 decoder surfaces of 800 x 608, the decoder over them, and reading a surface
 *          back as NV12 (how decoded pictures reach the window)
 *   (0x6020 and 0x6021, the device's capabilities and display mode, have no step here.)
 *
 *  TestVideoPerformance / TestD11VAPerformance
 *   0x5001 open the clip   0x5002 read its stream information   0x5003 find its video
 *   stream and decoder     0x5004 allocate a codec context      0x5005 copy the stream's
 *   parameters             0x4006 open the software decoder     0x5006 open the hardware
 *   decoder                0x5008 no device of the hardware type (TestD11VAPerformance)
 *   -1 no memory (or the decode thread cannot start)  -2 no window / no hardware device
 *   -3 no picture surface / the device cannot decode H.264  -4 decoded pictures cannot be
 *   read back
 *
 * Ordinals of the Windows build, kept as documentation:
 *   1 WinErrorMsg  2 TestDirectInput  3 TestCoreAudio  4 TestICMPPing  5 TestUDPPing
 *   6 GetUDPPingDesc  7 TestD3D9Video  8 TestVideoPerformance  9 TestD11VAPerformance
 */
#ifndef PROBEKIT_H
#define PROBEKIT_H

#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(PROBEKIT_BUILDING)
#define PROBEKIT_API __attribute__((visibility("default")))
#else
#define PROBEKIT_API
#endif

/*
 * Writes "Error code <code>" into the buffer, then the system's text for the code (strerror's,
 * in the locale's language) in its place when there is one that fits. Returns the characters
 * of that text, or 0 when there is none ("Unknown error" counts as none) or it does not fit:
 * the buffer then keeps the "Error code" text, cut to fit. The buffer is always terminated
 * (size is in characters and must be at least 1).
 */
PROBEKIT_API int WinErrorMsg(int code, wchar_t* buffer, int size);

/* Whether a mouse can be opened: 0 or 0x1001-0x1007 (table above). */
PROBEKIT_API int TestDirectInput(int* last_result);

/* Whether the default sound output can be opened: 0 or 0x2001-0x2003. */
PROBEKIT_API int TestCoreAudio(int* last_result);

/*
 * Round trips to an IPv4 host by ICMP echo, `count` requests `interval_ms` apart, each
 * waited for up to `timeout_ms`. Only an echo reply from the target carrying this request's
 * sequence number and this process's id counts; other messages are skipped. Returns 0; 1 when
 * the last request timed out; 2 when the target answered the last request with an ICMP error;
 * -1 bad arguments (count below 1, a negative payload, an address not in dotted IPv4) or no
 * socket, or a request not sent whole; -3 waiting failed; -4 reading failed. On 0 the average
 * (a timed-out request counts the whole time-out) goes to *average_ms; *worst_ms is only ever
 * raised, by answered requests. *last_error gets the socket layer's errno (0 for none).
 */
PROBEKIT_API int TestICMPPing(int payload_size, int count, int interval_ms, int timeout_ms, const char* address,
                              int unused, int* average_ms, int* worst_ms, int* last_error);

/*
 * A UDP loss probe against a probe server: an opening, answered with four figures, then groups
 * of packets the server sends. Loss A is the percentage of packets lost, loss B of groups not
 * complete. The socket is connected to the server, so nobody else's packets count. Returns 0;
 * -1 no socket (or an address not in dotted IPv4); -2 the receive buffer cannot be set; -3 the
 * exchange's threads cannot start; -4 no answer to the opening within `timeout_ms`; -5 the
 * exchange did not end within a second `timeout_ms`. Everything the test started is stopped
 * before it returns. *last_error gets the socket layer's last errno on every return.
 */
PROBEKIT_API int TestUDPPing(int timeout_ms, const char* server, int port, int* loss_a, int* loss_b,
                             int* last_error, char mode);

/* The figures of the last answer to an opening: groups x packets per group, groups, and the
 * fourth and first figure. */
PROBEKIT_API void GetUDPPingDesc(int* total_packets, int* groups, int* fourth, int* first);

/* Whether video can be shown (use_dxva2 0) or H.264 decoded in hardware (1): 0 or a step code. */
PROBEKIT_API int TestD3D9Video(int* last_result, int use_dxva2);

/*
 * Decodes and shows the H.264 clip "benchmark.h264" of the working folder (at most 1001
 * packets) in software or with hardware decoding, and hands out the worst frame time and the
 * average frame, decode and show times in milliseconds, as of the last hundredth frame (all 0
 * below 100 frames). Returns 0 or a step code (table above).
 */
PROBEKIT_API int TestVideoPerformance(int* worst_ms, int* average_frame_ms, int* average_decode_ms,
                                      int* average_show_ms, int use_dxva2);

/*
 * The same decode loop on the other hardware decoder type, without showing the frames. Its clip
 * is the deployment setting "probes.hardwareClip", by default the clip of the build.
 */
PROBEKIT_API int TestD11VAPerformance(void);

#ifdef __cplusplus
}
#endif

#endif /* PROBEKIT_H */
