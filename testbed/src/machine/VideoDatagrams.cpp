/*
 * Cuts one encoded frame into datagrams of at most kVideoSliceSize bytes each. Every datagram
 * carries a header with the frame number, its own index, the slice count, the frame's total size
 * and the frame type at byte 16; any other header bytes stay zero. A frame with no bytes, or one
 * needing more slices than 16 bits can count, gives no datagrams.
 */
#include <algorithm>
#include <limits>

#include "machine/Wire.h"
#include "testbed/VideoStream.h"

namespace testbed {

std::vector<std::vector<uint8_t>> CutIntoDatagrams(const EncodedFrame& frame, uint16_t frameNumber) {
    std::vector<std::vector<uint8_t>> datagrams;
    const size_t size = frame.bytes.size();
    // Rounds up: a frame of 2 * kVideoSliceSize + 1 bytes needs 3 slices, and the last one holds 1
    // byte.
    const size_t count = (size + kVideoSliceSize - 1) / kVideoSliceSize;
    if (count == 0 || count > std::numeric_limits<uint16_t>::max()) return datagrams;
    datagrams.reserve(count);
    for (size_t index = 0; index < count; ++index) {
        const size_t offset = index * kVideoSliceSize;
        const size_t slice = std::min(kVideoSliceSize, size - offset);
        std::vector<uint8_t> datagram(kVideoHeaderSize + slice, 0);
        wire::PutU16(&datagram[0], frameNumber);
        wire::PutU16(&datagram[2], static_cast<uint16_t>(index));
        wire::PutU16(&datagram[4], static_cast<uint16_t>(count));
        // Every slice repeats the whole frame's size, not its own.
        wire::PutU32(&datagram[6], static_cast<uint32_t>(size));
        datagram[16] = frame.key ? kKeyFrameType : kDependentFrameType;
        std::copy_n(frame.bytes.begin() + static_cast<std::ptrdiff_t>(offset), slice,
                    datagram.begin() + kVideoHeaderSize);
        datagrams.push_back(std::move(datagram));
    }
    return datagrams;
}

}  // namespace testbed
