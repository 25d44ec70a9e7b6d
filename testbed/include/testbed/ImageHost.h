// The service's picture server on 127.0.0.1, over HTTP and HTTPS (the test CA): a PNG at the
// path of every picture address of a catalogue and of every user's picture, each picture its
// own colour, at the size the front end shows it (a banner as wide as the recharge page's tiers,
// a tier's corner badge), and the ways a picture download goes wrong.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "testbed/TestCa.h"
#include "testbed/WebApi.h"

namespace testbed {

class ImageHost {
  public:
    // A picture of the catalogue's products and a user's: kWidth x kHeight of its colour.
    static constexpr int kWidth = 48;
    static constexpr int kHeight = 32;
    // A banner of the catalogue: a strip as wide as the recharge page's row of four tiers, low
    // enough to leave the tiers above the page's gift entry, of its colour with a pattern on
    // its right.
    static constexpr int kBannerWidth = 900;
    static constexpr int kBannerHeight = 72;
    // A recharge tier's corner icon, any picture under kCornerPrefix: a ribbon of its colour
    // across the top right corner of a kBadgeSide square, the rest transparent.
    static constexpr char kCornerPrefix[] = "/corner/";
    static constexpr int kBadgeSide = 50;
    // Paths that fail: 404, no answer until the stall ends, a text answered as a picture.
    static constexpr char kMissingPath[] = "/missing.png";
    static constexpr char kStallPath[] = "/stall.png";
    static constexpr char kNotAPicturePath[] = "/not-a-picture.png";
    // A picture of kLargeBytes, beyond what a client should take for an icon.
    static constexpr char kLargePath[] = "/large.png";
    static constexpr size_t kLargeBytes = 3 * 1024 * 1024;
    // Hostile pictures: a body of a gibibyte (streamed, never held whole); a true PNG of
    // kGiantSide x kGiantSide pixels in about 750 KB; a PNG whose header claims that size and
    // holds nothing more; an answer whose header announces a tebibyte, sends 64 KiB of it and
    // then waits for the stall; a GIF of one pixel on a logical screen of kGiantSide x
    // kGiantSide, which a decoder fills.
    static constexpr char kGiantBodyPath[] = "/giant-body.png";
    static constexpr uint64_t kGiantBodyBytes = uint64_t{1} << 30;
    static constexpr char kGiantPicturePath[] = "/giant-picture.png";
    static constexpr char kGiantHeaderPath[] = "/giant-header.png";
    static constexpr int kGiantSide = 16000;
    static constexpr char kGiantLengthPath[] = "/giant-length.png";
    static constexpr char kGiantScreenPath[] = "/giant-screen.gif";
    // Bodies without a length, sent as fast as the client takes them and never ending: a PNG's
    // start then filler, chunked, or until the connection closes.
    static constexpr char kEndlessChunkedPath[] = "/endless-chunked.png";
    static constexpr char kEndlessUnframedPath[] = "/endless-unframed.png";
    // The same in gzip's content coding, each 1 KiB sent inflating to a mebibyte.
    static constexpr char kEndlessGzipPath[] = "/endless-gzip.png";
    // Files whose first header lies about what they hold: an icon file whose directory says
    // 16 x 16 and which holds the kGiantSide x kGiantSide PNG; a GIF of a 1 x 1 screen whose frame
    // has kGiantSide x kGiantSide pixels, each of them coded.
    static constexpr char kLyingIconPath[] = "/lying-icon.ico";
    static constexpr char kGiantFramePath[] = "/giant-frame.gif";
    // A picture of its colour, as the others, that carries 20 compressed texts of 7.9 MB each in
    // 150 KB: a decoder inflates them all before the first pixel.
    static constexpr char kTextBombPath[] = "/text-bomb.png";
    // "/redirect" followed by a served path answers 302 with that path as the location.
    static constexpr char kRedirectPrefix[] = "/redirect";
    // Users' pictures (AvatarAddressOf): any "/avatar/<name>.png" is served.
    static constexpr char kAvatarPrefix[] = "/avatar/";

    // Serves the pictures of a fresh test bed's catalogue (and its recharge tiers' corner icons),
    // or of the one given.
    explicit ImageHost(const TestCa& ca);
    ImageHost(const TestCa& ca, const Catalogue& catalogue);
    ~ImageHost();
    ImageHost(const ImageHost&) = delete;
    ImageHost& operator=(const ImageHost&) = delete;

    // Listens on fresh ephemeral ports; Stop cuts stalls short and joins the threads.
    void Start();
    void Stop();

    // Where the client finds a picture address here: its path and query on this host,
    // "https://127.0.0.1:PORT/g1001-list.png" (or http://). Paths of addresses outside the
    // catalogue, such as kMissingPath, are answered too.
    std::string UrlOf(const std::string& pictureAddress, bool tls = true) const;
    // The picture addresses served, in catalogue order, then those added.
    std::vector<std::string> PictureAddresses() const;
    // Serves a picture at the address's path too, as for the catalogue's: the recharge tiers'
    // corner icons and the users' avatars, which the catalogue does not hold.
    void AddPicture(const std::string& pictureAddress);
    // The colour (0xRRGGBB) of the picture served at a path: it fills the picture's middle.
    static uint32_t ColourOf(const std::string& path);

    // How long kStallPath keeps the client waiting before the connection closes.
    void SetStall(std::chrono::milliseconds stall);

    // The bytes of the streamed bodies (the gibibyte, the announced tebibyte, the endless ones)
    // sent so far, since the start.
    uint64_t StreamedBytes() const;
    // Those still being written: a client that gave one up has closed its connection once
    // this is back at zero.
    int StreamsUnderWay() const;

    // Every request received, in order.
    std::vector<RecordedRequest> Requests() const;
    void ClearRecord();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testbed
