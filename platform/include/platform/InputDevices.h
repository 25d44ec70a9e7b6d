// The player's input devices: the relative mouse (movement as the device reports it, not the
// pointer's position) and the keyboard grab that keeps system shortcuts from the local desktop
// while the player's window has focus. Implemented with SDL2; tests hand the player a fake
// RelativeMouse.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace platform {

struct PlayerWindow;

struct MouseRecord {
    enum Axis : uint8_t { kHorizontal, kVertical } axis;
    int value;
};

enum : int {
    kMouseOk = 0,
    kMouseInputLost = -1,  // the device is gone for now; acquire again later
    kMouseNoDevice = -2,
};

class RelativeMouse {
  public:
    virtual ~RelativeMouse() = default;
    // 0 when the device delivers movement, kMouseInputLost while it cannot.
    virtual int Acquire() = 0;
    // Waits up to `timeoutMs` for movement and takes at most `capacity` buffered records:
    // how many, 0 on time-out, kMouseInputLost when the device was lost.
    virtual int Read(MouseRecord* records, int capacity, int timeoutMs) = 0;
    // Wakes a waiting Read at once (it returns 0), so the reader can be stopped and joined.
    virtual void Interrupt() = 0;
};

// A buffer of movement records that one side fills and the reader drains, bounded like a
// device buffer: the oldest records are dropped when it overflows. The SDL mouse and test
// fakes are built on it.
class MouseRecordQueue : public RelativeMouse {
  public:
    explicit MouseRecordQueue(int capacity) : capacity_(capacity) {}
    void Push(MouseRecord record);
    // Marks the device lost (Read reports it once) or back.
    void SetLost(bool lost);
    int Acquire() override;
    int Read(MouseRecord* records, int capacity, int timeoutMs) override;
    void Interrupt() override;

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<MouseRecord> records_;
    const int capacity_;
    bool lost_ = false;
    bool interrupted_ = false;
};

// The system mouse as relative movement in the window, buffering `bufferSize` records. Null
// with *error set when there is no video subsystem. The device stays usable until freed, which
// must happen on no reader's thread after its reader stopped.
std::unique_ptr<RelativeMouse> OpenRelativeMouse(PlayerWindow* window, int bufferSize, int* error);

// The pointing devices of the display the windows open on: mice, touchpads and the like, not
// the test extension's virtual pointer. 0 with the count (0 on a display without a mouse);
// kMouseNoDevice when there is no display to ask (a headless video driver, say).
int CountPointerDevices(int* count);

// Confines the pointer and hides it while movement is read as relative motion (games); off
// gives the desktop pointer back.
void SetRelativeMouseMode(bool on);

// While grabbed, shortcuts such as Alt+Tab and the Windows keys reach the player's window
// instead of the local desktop (where the window system allows it).
void GrabKeyboard(PlayerWindow* window, bool grabbed);

}  // namespace platform
