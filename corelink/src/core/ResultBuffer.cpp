/*
 * Copies a result text into a fixed buffer and ends it with a NUL, or refuses when the text plus
 * its NUL would not fit.
 */
#include "core/ResultBuffer.h"

#include <cstring>

#include "core/LastError.h"
#include "core/LogService.h"

namespace corelink {

int HandOutText(char* buffer, size_t bufferSize, std::string_view result, const char** text,
                unsigned int* length, int tooLongResult) {
    if (length) *length = static_cast<unsigned int>(result.size());
    // The "- 1" keeps room for the NUL: a 1024-byte buffer takes a 1023-byte text but not a
    // 1024-byte one. The length has already been reported, so the caller learns the size even on
    // refusal.
    if (result.size() > bufferSize - 1) {
        SaveLastErrorText(kCategoryLocal, kErrBuffer, kTextMemory);
        LOG_ERROR("memory allocate failed ");
        return tooLongResult;
    }
    std::memcpy(buffer, result.data(), result.size());
    buffer[result.size()] = '\0';
    if (text) *text = buffer;
    return 0;
}

}  // namespace corelink
