#include "VideoOutput.h"

#include <cstring>

#include "HwVideoOutput.h"
#include "SurfaceRenderer.h"

const VideoOutputDriver* FindVideoOutput(const char* name) {
    static const VideoOutputDriver* const kOutputs[] = {&kSurfaceOutput, &kHwSurfaceOutput};
    for (const VideoOutputDriver* output : kOutputs) {
        if (name && std::strcmp(output->name, name) == 0) return output;
    }
    return nullptr;
}
