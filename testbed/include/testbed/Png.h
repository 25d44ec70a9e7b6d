// The test bed's pictures are PNG files made here: the image host's plain colours, the
// payment gateway's QR codes and the picture the run's user attaches to a problem report.
#pragma once

#include <string>
#include <vector>

namespace testbed {

// A PNG of 8-bit RGB pixels, row after row from the top. Throws std::runtime_error when
// libpng refuses it.
std::string EncodeRgbPng(int width, int height, const std::vector<unsigned char>& rgb);

// The QR code of the text as a black-on-white PNG: each module `scale` pixels square, with
// the standard quiet zone of four modules around it. Empty when the text does not fit a QR
// code.
std::string QrCodePng(const std::string& text, int scale = 4);

}  // namespace testbed
