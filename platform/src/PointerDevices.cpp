#include <SDL2/SDL.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <cstring>

#include "platform/InputDevices.h"

namespace platform {
namespace {

// The test extension gives every display a virtual pointer of its own; it moves nothing a
// person holds, so it does not count as a mouse.
bool IsTestDevice(Display* display, int device, Atom testProperty) {
    if (testProperty == None) return false;
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    const Status status = XIGetProperty(display, device, testProperty, 0, 1, False, AnyPropertyType, &type,
                                        &format, &items, &after, &data);
    if (data) XFree(data);
    return status == Success && type != None;
}

}  // namespace

int CountPointerDevices(int* count) {
    *count = 0;
    // Only an X display has devices to list; the headless drivers have none at all.
    const char* driver = SDL_WasInit(SDL_INIT_VIDEO) ? SDL_GetCurrentVideoDriver() : nullptr;
    if (driver && std::strcmp(driver, "x11") != 0) return kMouseNoDevice;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return kMouseNoDevice;
    int opcode = 0, event = 0, error = 0, major = 2, minor = 0;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
        XIQueryVersion(display, &major, &minor) != Success) {
        XCloseDisplay(display);
        return kMouseNoDevice;
    }
    const Atom testProperty = XInternAtom(display, "XTEST Device", True);
    int devices = 0;
    XIDeviceInfo* info = XIQueryDevice(display, XIAllDevices, &devices);
    for (int i = 0; i < devices; ++i) {
        if (info[i].use == XISlavePointer && !IsTestDevice(display, info[i].deviceid, testProperty)) ++*count;
    }
    if (info) XIFreeDeviceInfo(info);
    XCloseDisplay(display);
    return kMouseOk;
}

}  // namespace platform
