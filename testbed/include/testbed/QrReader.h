// What a phone's camera reads from a picture of a QR code: the test bed checks with it that
// the client shows the QR code of the order's payment data.
#pragma once

#include <string>

namespace testbed {

// The text of the first QR code found in 8-bit grey pixels (one byte per pixel, rows without
// padding), or "" when none is found.
std::string ReadQrCode(const unsigned char* grey, int width, int height);

// The same for a PNG file's bytes; "" also for bytes that are no PNG.
std::string ReadQrCodePng(const std::string& png);

}  // namespace testbed
