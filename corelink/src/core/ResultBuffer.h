// Static result buffers through which exports hand out texts. The text stays valid until
// the next call of an export that shares the buffer; the caller copies it.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

namespace corelink {

constexpr size_t kListBufferSize = 131072;
constexpr size_t kSmallBufferSize = 1024;

// Writes the text's length to *length; when it fits with its NUL, copies it into the
// buffer, points *text at it and returns 0. Otherwise sets the last error (5, 4100), logs
// "memory allocate failed " and returns tooLongResult without touching *text.
int HandOutText(char* buffer, size_t bufferSize, std::string_view result, const char** text,
                unsigned int* length, int tooLongResult);

template <size_t N>
class ResultBuffer {
public:
    int HandOut(std::string_view result, const char** text, unsigned int* length, int tooLongResult) {
        return HandOutText(data_, N, result, text, length, tooLongResult);
    }
    const char* Data() const { return data_; }
    void Clear() { std::memset(data_, 0, N); }

private:
    char data_[N] = {};
};

}  // namespace corelink
