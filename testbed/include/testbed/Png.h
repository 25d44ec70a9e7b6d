// The test bed's pictures are PNG files made here: the image host's pictures, the
// payment gateway's QR codes and the picture the run's user attaches to a problem report; and
// one GIF, for the picture host's hostile ones.
#pragma once

#include <string>
#include <vector>

namespace testbed {

// A PNG of 8-bit RGB pixels, row after row from the top. Throws std::runtime_error when
// libpng refuses it.
std::string EncodeRgbPng(int width, int height, const std::vector<unsigned char>& rgb);
// The same with an alpha byte after each pixel's colour (not premultiplied).
std::string EncodeRgbaPng(int width, int height, const std::vector<unsigned char>& rgba);

// A black PNG of any size, compressed row by row (16000 x 16000 takes about 750 KB and never
// holds its pixels).
std::string BlackPng(int width, int height);

// A PNG whose header claims that size and whose pixels end after the first row: what a
// decoder reads before it decodes, in a few hundred bytes.
std::string PngClaimingSize(int width, int height);

// A GIF of one black pixel in the corner of a logical screen of that size, which a decoder
// fills with the background: a few dozen bytes whatever the screen's size (a side at most
// 65535).
std::string GifOnScreen(int width, int height);

// The QR code of the text as a black-on-white PNG: each module `scale` pixels square, with
// the standard quiet zone of four modules around it. Empty when the text does not fit a QR
// code.
std::string QrCodePng(const std::string& text, int scale = 4);

}  // namespace testbed
