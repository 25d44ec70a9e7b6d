// NetChart's interface, shared by the plug-in and the front end that loads it at run time:
// one C export, `createInstance`, hands out the chart object behind the abstract `SChart`.
// Both sides are built from this header, so the order of the operations below is the object's
// layout and must not change.
//
// The chart draws the running session's delay, packet loss and download rate, one point a
// second over the last minute, in a click-through window above everything else. Every
// operation runs on the GUI thread of the process that loaded the plug-in.
#pragma once

#include <cstdint>

namespace netchart {

// The plug-in's file, looked for beside the program that loads it.
inline constexpr char kLibraryFileName[] = "libNetChart.so";
// Its one export.
inline constexpr char kCreateInstanceExport[] = "createInstance";
// The chart window covers the top-left corner of the screen, its close button inside the
// window's top-right corner: what should stay in sight keeps out of this.
inline constexpr int kWindowWidth = 850;
inline constexpr int kWindowHeight = 561;

}  // namespace netchart

class SChart {
  public:
    // Keeps a copy of the player's 20-byte statistics sample (protocol::kPsTrackDataSize
    // bytes, as the player sent it) as the latest one, drawn at the next refresh; the caller's
    // buffer may be reused at once. A null sample is ignored. The value returned means nothing.
    virtual int setData(const uint8_t* sample) = 0;
    // Shows or hides the chart window and its close button.
    virtual void setVisible(bool visible) = 0;
    virtual bool isVisible() = 0;
    // Removes every point of the three charts and zeroes the kept sample.
    virtual void clear() = 0;

  protected:
    // The object lives as long as the process that loaded the plug-in: nobody deletes it.
    ~SChart() = default;
};

// The chart object, created hidden; never freed.
using CreateChartFunction = SChart* (*)();

#if defined(NETCHART_BUILDING)
#define NETCHART_EXPORT __attribute__((visibility("default")))
#else
#define NETCHART_EXPORT
#endif

extern "C" NETCHART_EXPORT SChart* createInstance();
