/*
 * Picks a video output's table of functions by its name.
 */
#include "video/VideoOutput.h"

#include <cstring>

#include "video/HwVideoOutput.h"
#include "video/SurfaceRenderer.h"

// A null or unknown name matches nothing, and null is returned.
const VideoOutputDriver* FindVideoOutput(const char* name) {
    static const VideoOutputDriver* const kOutputs[] = {&kSurfaceOutput, &kHwSurfaceOutput};
    for (const VideoOutputDriver* output : kOutputs) {
        if (name && std::strcmp(output->name, name) == 0) return output;
    }
    return nullptr;
}
