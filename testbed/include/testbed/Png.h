// The test bed's pictures are PNG files made here: the image host's pictures, the
// payment gateway's QR codes and the picture the run's user attaches to a problem report; and
// GIF and icon files and a gzip stream, for the picture host's hostile answers.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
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

// The PNG with `chunks` compressed text chunks after its header, each inflating to
// `inflatedBytes` bytes of text from about a thousandth of that.
std::string WithCompressedText(const std::string& png, int chunks, size_t inflatedBytes);

// A GIF whose one frame, of frameWidth x frameHeight at the screen's corner, is filled with
// black, on a logical screen of screenWidth x screenHeight: a 16000 x 16000 frame takes about
// 200 KB, and a decoder decodes every one of its pixels (sides at most 65535). Its data code
// `codedPixels` pixels, whatever the frame's size (-1: as many as it has), in LZW codes of that
// minimum code size (0 to 12).
std::string GifWithFrame(int screenWidth, int screenHeight, int frameWidth, int frameHeight,
                         int64_t codedPixels = -1, int minCodeSize = 2);

// A GIF of a 1 x 1 screen and frame whose data are these LZW codes of that minimum code size
// (0 to 12), from the first clear code on, then the end code: each code in the width that a
// decoder reads it in, whatever it stands for.
std::string GifOfCodes(int minCodeSize, const std::vector<int>& codes);

// An icon file (a cursor file when `cursor`) holding the given images, PNG files or bitmaps
// (BitmapClaimingSize), whose directory says each is 16 x 16 whatever it holds.
std::string IconFile(const std::vector<std::string>& images, bool cursor = false);

// A bitmap as an icon file holds one: its header claiming width x height pixels of 32 bits
// (the height counted twice, for the mask) and as many pixels as `pixelBytes` gives.
std::string BitmapClaimingSize(int width, int height, size_t pixelBytes = 0);

// A gzip stream's start and a segment that may follow it over and over, each segment inflating
// to a mebibyte of zeros from about a kilobyte: a body that never ends.
std::pair<std::string, std::string> EndlessGzip();

// The QR code of the text as a black-on-white PNG: each module `scale` pixels square, with
// the standard quiet zone of four modules around it. Empty when the text does not fit a QR
// code.
std::string QrCodePng(const std::string& text, int scale = 4);

}  // namespace testbed
