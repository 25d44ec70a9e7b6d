/*
 * Rebuilds cursor messages from datagrams whose headers carry a message id, a fragment index and a
 * fragment count as little-endian words, then turns a complete message into a cursor change.
 * AddArrowFragment runs on the receiving side and keeps one message at a time in ArrowReassembly.
 * Its output goes through ApplyCursorMessage, which checks the header with ParseCursorMessage,
 * decodes PNG pictures with libpng's simplified API or copies the monochrome planes, and posts the
 * cursor creation to the window thread, where InstallCursor swaps the handle stored in
 * *cursorHandle. On that thread, HandleRemoteCursorMessage answers the show and hide messages this
 * code posts.
 */
#include "cursor/ArrowDepacketizer.h"

#include <png.h>

#include <cstring>
#include <utility>

#include "base/PlayerLog.h"
#include "platform/Cursors.h"
#include "platform/PlayerWindow.h"

namespace {

// Numbers this far behind the current one are taken as a wrap, so as newer.
constexpr int kArrowWrapDistance = 31767;

// Little-endian: the bytes 0x34 0x12 give 0x1234.
int Word(const uint8_t* p) { return p[0] | (p[1] << 8); }

}  // namespace

// Leaves current and first alone, so the id order carries on.
void EmptyArrowReassembly(ArrowReassembly& reassembly) {
    reassembly.held.clear();
    reassembly.heldBytes = 0;
    reassembly.expected = 0;
}

// message must have room for kArrowMessageSize bytes. It returns kArrowWaiting until every index
// of the current id has arrived.
int AddArrowFragment(ArrowReassembly& r, const uint8_t* datagram, int length, uint8_t* message,
                     int* messageLength, uint16_t* number) {
    if (datagram == nullptr || length < kArrowHeaderSize) return kArrowDropped;
    const int id = Word(datagram);
    const int index = Word(datagram + 2);
    const int count = Word(datagram + 4);
    if (count == 0 || index >= count) return kArrowDropped;

    const int c = r.current;
    // With current 100, id 90 lies 10 behind and is dropped as old. With current 40000, id 5 lies
    // 39995 behind, so it counts as a wrap and starts a new message. The very first datagram is
    // accepted whatever its id.
    if (!r.first && id < c && c - id < kArrowWrapDistance) return kArrowDropped;
    r.first = false;
    // A different, newer id abandons whatever part of a message is held.
    if (id != c) {
        EmptyArrowReassembly(r);
        r.current = static_cast<uint16_t>(id);
    }

    r.expected = count;
    const int payload = length - kArrowHeaderSize;
    // A repeated index is dropped. The byte cap limits memory while a message is still incomplete.
    if (r.held.count(static_cast<uint16_t>(index)) != 0) return kArrowDropped;
    if (r.heldBytes + payload > kArrowHeldLimit) return kArrowDropped;
    r.held.emplace(static_cast<uint16_t>(index),
                   std::vector<uint8_t>(datagram + kArrowHeaderSize, datagram + length));
    r.heldBytes += payload;
    // Because every index is below count, count distinct indexes means every index from 0 to count
    // - 1 has arrived.
    if (static_cast<int>(r.held.size()) != r.expected) return kArrowWaiting;

    const bool fits = r.heldBytes <= kArrowMessageSize;
    if (fits) {
        int offset = 0;
        for (const auto& fragment : r.held) {
            if (!fragment.second.empty())
                std::memcpy(message + offset, fragment.second.data(), fragment.second.size());
            offset += static_cast<int>(fragment.second.size());
        }
        *messageLength = offset;
        *number = r.current;
    } else {
        PLOG_ERROR("cursor message %d too long: %d. ", id, r.heldBytes);
    }
    EmptyArrowReassembly(r);
    // Moving current past the finished id makes its late duplicates look old: after id 7
    // completes, current is 8 and a stray fragment of 7 is dropped. The uint16_t cast turns 65535
    // + 1 into 0.
    r.current = static_cast<uint16_t>(id + 1);
    return fits ? kArrowComplete : kArrowDropped;
}

// Kinds other than PNG and monochrome need only their kind byte. For a monochrome cursor, the AND
// plane starts the image and the XOR plane starts width * planeFactor bytes in: width 32 with
// factor 64 places it 2048 bytes in. Both planes must lie inside the message.
bool ParseCursorMessage(const uint8_t* message, int length, CursorMessageHeader* header) {
    if (message == nullptr || length < 1) return false;
    header->kind = message[0];
    if (header->kind != kArrowPng && header->kind != kArrowMonochrome) return true;
    if (length < kArrowMessageHeaderSize) return false;
    header->hotX = Word(message + 1);
    header->hotY = Word(message + 3);
    header->height = Word(message + 5);
    header->width = Word(message + 7);
    header->planeFactor = Word(message + 9);
    header->imageLength = Word(message + 11);
    const long image = length - kArrowMessageHeaderSize;
    if (header->kind == kArrowPng) return header->imageLength > 0 && header->imageLength <= image;
    if (header->width <= 0 || header->height <= 0) return false;
    if (header->width > kArrowPictureSideLimit || header->height > kArrowPictureSideLimit) return false;
    const long plane = platform::MonochromePlaneSize(header->width, header->height);
    const long xorStart = static_cast<long>(header->width) * header->planeFactor;
    return plane <= image && xorStart + plane <= image;
}

// -4 when the PNG header cannot be read, -6 for a zero or oversized side (the image is freed
// here), -5 when the body fails. The output is RGBA at the default row stride.
int DecodeCursorPng(const uint8_t* png, int length, CursorPicture* picture) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&image, png, static_cast<size_t>(length)) == 0) return -4;
    if (image.width == 0 || image.height == 0 || image.width > kArrowPictureSideLimit ||
        image.height > kArrowPictureSideLimit) {
        png_image_free(&image);
        return -6;
    }
    image.format = PNG_FORMAT_RGBA;
    picture->width = static_cast<int>(image.width);
    picture->height = static_cast<int>(image.height);
    picture->rgba.assign(PNG_IMAGE_SIZE(image), 0);
    // A damaged body fails here; libpng frees the image itself.
    if (png_image_finish_read(&image, nullptr, picture->rgba.data(), 0, nullptr) == 0) return -5;
    return 0;
}

namespace {

// Window's thread: the new cursor replaces the old one, which is freed once it is no longer
// current.
void InstallCursor(platform::Cursor* cursor, const ArrowTarget& target) {
    auto* old = static_cast<platform::Cursor*>(*target.cursorHandle);
    *target.cursorHandle = cursor;
    platform::SetCurrentCursor(cursor);
    platform::FreeCursor(old);
    platform::PostWindowMessage(target.window, kMessageShowRemoteCursor, 0, 0);
}

// The planes are copied into vectors the lambda captures by value, so the window thread never
// reads the message buffer. -7 when the posting fails.
int ApplyMonochrome(const uint8_t* image, const CursorMessageHeader& h, const ArrowTarget& target) {
    const int plane = platform::MonochromePlaneSize(h.width, h.height);
    const int xorStart = h.width * h.planeFactor;
    std::vector<uint8_t> andPlane(image, image + plane);
    std::vector<uint8_t> xorPlane(image + xorStart, image + xorStart + plane);
    const bool posted = platform::RunOnWindowThread(target.window, [=] {
        platform::Cursor* cursor = platform::CreateMonochromeCursor(andPlane.data(), xorPlane.data(), h.width,
                                                                    h.height, h.hotX, h.hotY);
        if (cursor == nullptr) {
            PLOG_ERROR("create cursor failed :%d. ", -1);
            PLOG_PRINT("%s", platform::CursorError());
            return;
        }
        InstallCursor(cursor, target);
    });
    return posted ? 0 : -7;
}

// The PNG is decoded on the calling thread; only the cursor creation moves to the window thread,
// which receives the moved picture.
int ApplyPng(const uint8_t* image, const CursorMessageHeader& h, const ArrowTarget& target) {
    CursorPicture picture;
    const int decoded = DecodeCursorPng(image, h.imageLength, &picture);
    if (decoded == -4) PLOG_ERROR("pBmp is failed :%d. ", decoded);
    if (decoded == -5) PLOG_ERROR("pBmp->GetLastStatus failed:%d. ", decoded);
    if (decoded == -6) PLOG_ERROR("pBmp->GetHBITMAP failed:%d. ", decoded);
    if (decoded != 0) return decoded;
    const bool posted = platform::RunOnWindowThread(target.window, [picture = std::move(picture), h, target] {
        platform::Cursor* cursor =
            platform::CreateColorCursor(picture.rgba.data(), picture.width, picture.height, h.hotX, h.hotY);
        if (cursor == nullptr) {
            PLOG_ERROR("hMyCursor is NULL : %d . ", -1);
            PLOG_PRINT("%s", platform::CursorError());
            return;
        }
        InstallCursor(cursor, target);
    });
    return posted ? 0 : -7;
}

}  // namespace

// -2 for a message that fails the header checks; other failures pass through from the apply
// helpers.
int ApplyCursorMessage(const uint8_t* message, int length, const ArrowTarget& target) {
    CursorMessageHeader header;
    if (!ParseCursorMessage(message, length, &header)) {
        PLOG_ERROR("bad cursor message: kind %d, %d bytes. ", length > 0 ? message[0] : -1, length);
        return -2;
    }
    const uint8_t* image = message + kArrowMessageHeaderSize;
    switch (header.kind) {
        case kArrowMonochrome:
            return ApplyMonochrome(image, header, target);
        case kArrowPng:
            return ApplyPng(image, header, target);
        case kArrowHide:
            PLOG_PRINT("hide cursor \n");
            return platform::PostWindowMessage(target.window, kMessageHideRemoteCursor, 0, 0) ? 0 : -7;
        case kArrowHideAndMark:
            PLOG_PRINT("hide cursor2 \n");
            // The store is made with release ordering before the hide message is posted.
            if (target.cursorState != nullptr) __atomic_store_n(target.cursorState, 3, __ATOMIC_RELEASE);
            return platform::PostWindowMessage(target.window, kMessageHideRemoteCursor, 0, 0) ? 0 : -7;
        // Unknown kinds are ignored and count as success.
        default:
            return 0;
    }
}

// True when the message was one of the two remote-cursor messages and has been handled. Show
// raises the pointer display counter until it is non-negative and lowers it once if it rose above
// 5. Hide lowers it until it is negative and raises it once if it fell below -5.
bool HandleRemoteCursorMessage(uint32_t message, void** cursorHandle) {
    if (message == kMessageShowRemoteCursor) {
        if (cursorHandle != nullptr)
            platform::SetCurrentCursor(static_cast<platform::Cursor*>(*cursorHandle));
        while (platform::ShowPointer() < 0) {
        }
        if (platform::PointerDisplayCounter() > 5) platform::HidePointer();
        return true;
    }
    if (message == kMessageHideRemoteCursor) {
        while (platform::HidePointer() >= 0) {
        }
        if (platform::PointerDisplayCounter() < -5) platform::ShowPointer();
        return true;
    }
    return false;
}

void ReleaseRemoteCursor(void** cursorHandle) {
    if (cursorHandle == nullptr) return;
    // The slot is cleared after the free, so the slot no longer holds the freed cursor.
    platform::FreeCursor(static_cast<platform::Cursor*>(*cursorHandle));
    *cursorHandle = nullptr;
}
