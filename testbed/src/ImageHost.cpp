/*
 * Serves generated pictures for catalogue picture addresses from one local HTTP and one HTTPS
 * listener under the host name "img", plus fixed paths that answer with odd or oversized bodies.
 * The Impl constructor walks the catalogue once. It keys each picture by its path alone and
 * renders a PNG coloured by a hash of that path, so addresses that differ only in scheme, host or
 * query get the same bytes. Start builds the HttpServer, whose handler asks Answer for a reply and
 * logs the request with its status. UrlOf rewrites an address onto the current port. The address
 * list, picture map and stall length are shared with the network threads under one mutex.
 */
#include "testbed/ImageHost.h"

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "CatalogueData.h"
#include "HttpServer.h"
#include "RequestLog.h"
#include "UsageData.h"
#include "testbed/Png.h"

namespace testbed {
namespace {

constexpr char kHostName[] = "img";

// The path and query of an address: "https://img.test/a/b.png?v=2" -> "/a/b.png?v=2".
std::string PathAndQuery(const std::string& address) {
    const size_t scheme = address.find("://");
    const size_t start = scheme == std::string::npos ? 0 : address.find('/', scheme + 3);
    if (start == std::string::npos) return "/";
    return address.substr(start);
}

// Drops the query, so "/a/b.png?v=2" and "/a/b.png" find the same picture.
std::string PathOf(const std::string& address) {
    const std::string pathAndQuery = PathAndQuery(address);
    return pathAndQuery.substr(0, pathAndQuery.find('?'));
}

enum class Shape { Plain, Banner, Badge };

struct Listed {
    std::string address;
    Shape shape;
};

// Only the corner prefix chooses a shape here, so a picture that reaches the host through
// AddPicture is a badge or plain, never a banner.
Shape ShapeOf(const std::string& path) {
    return path.rfind(ImageHost::kCornerPrefix, 0) == 0 ? Shape::Badge : Shape::Plain;
}

// Empty addresses are skipped, and an address listed twice is kept twice; the caller decides what
// a repeated path means.
std::vector<Listed> PicturesOf(const Catalogue& catalogue) {
    std::vector<Listed> listed;
    const auto add = [&](const std::string& address, std::optional<Shape> shape = std::nullopt) {
        if (!address.empty()) listed.push_back({address, shape ? *shape : ShapeOf(PathOf(address))});
    };
    for (const Product& product : catalogue.products) {
        add(product.pic_service_list);
        add(product.pic_service_main);
        for (const auto& picture : product.pic_service_info) add(picture);
        for (const auto& function : product.productFunc) add(function.pic_url);
        for (const auto& mode : product.gameList) add(mode.g_picurl);
        add(product.server_background_pic);
    }
    // Both banner lists are forced to the banner shape whatever their paths look like.
    for (const auto* banners : {&catalogue.homeBanners, &catalogue.rechargeBanners}) {
        for (const Banner& banner : *banners) add(banner.ad_image, Shape::Banner);
    }
    // The recharge tiers' corner icons of a fresh test bed, which the catalogue does not hold.
    for (const RechargeTier& tier : DefaultRechargeTiers()) add(tier.corner_icon, Shape::Badge);
    return listed;
}

// `colour` mixed with white: 0 the colour itself, 255 white.
uint8_t Lighter(uint32_t colour, int shift, int towardsWhite) {
    // Integer blend of one channel toward 255. For example, channel 100 with towardsWhite 90 gives
    // 100 + 155*90/255 = 100 + 54 = 154.
    const int channel = static_cast<int>((colour >> shift) & 0xFF);
    return static_cast<uint8_t>(channel + (255 - channel) * towardsWhite / 255);
}

// A solid picture: the colour's high byte is red, the next green, the low byte blue, and bits
// above 24 are ignored.
std::string EncodePng(uint32_t colour) {
    std::vector<unsigned char> rgb(ImageHost::kWidth * ImageHost::kHeight * 3);
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = static_cast<unsigned char>(colour >> 16);
        rgb[i + 1] = static_cast<unsigned char>(colour >> 8);
        rgb[i + 2] = static_cast<unsigned char>(colour);
    }
    return EncodeRgbPng(ImageHost::kWidth, ImageHost::kHeight, rgb);
}

// The colour, with lighter rings and a bright underline on its right third: a strip that reads
// as artwork, its middle the colour itself.
std::string BannerPng(uint32_t colour) {
    constexpr int kWidth = ImageHost::kBannerWidth, kHeight = ImageHost::kBannerHeight;
    std::vector<unsigned char> rgb(static_cast<size_t>(kWidth) * kHeight * 3);
    const struct {
        int x, y, radius;
    } rings[] = {{700, 20, 46}, {800, 60, 38}, {860, 10, 26}};
    // Each pixel is tested against every ring and then against the underline. Lit pixels take the
    // last matching lightness, so the underline's 200 wins over a ring's 90.
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            int light = 0;
            for (const auto& ring : rings) {
                const int dx = x - ring.x, dy = y - ring.y;
                const int distance2 = dx * dx + dy * dy;
                // A pixel lies on a ring when its squared distance from the centre lies between
                // (radius-8)^2 and radius^2. For example, (740,20) against the ring at (700,20)
                // with radius 46 has 1600, between 1444 and 2116, so it is lit.
                if (distance2 <= ring.radius * ring.radius && distance2 >= (ring.radius - 8) * (ring.radius - 8)) light = 90;
            }
            // The underline covers the bottom four rows, from two thirds of the width to the right
            // edge.
            if (y >= kHeight - 4 && x >= kWidth * 2 / 3) light = 200;
            unsigned char* pixel = &rgb[(static_cast<size_t>(y) * kWidth + x) * 3];
            pixel[0] = Lighter(colour, 16, light);
            pixel[1] = Lighter(colour, 8, light);
            pixel[2] = Lighter(colour, 0, light);
        }
    }
    return EncodeRgbPng(kWidth, kHeight, rgb);
}

// A corner ribbon: a sash of the colour across the square's top right corner, through its
// middle, edged in white; transparent elsewhere, so the tile under it shows.
std::string BadgePng(uint32_t colour) {
    constexpr int kSide = ImageHost::kBadgeSide;
    // The sash's edges, as x - y: through the middle and well short of the corner.
    constexpr int kInner = -kSide / 5, kOuter = kSide * 3 / 5, kEdge = 3;
    // Zero-filled, so every pixel outside the sash keeps alpha 0.
    std::vector<unsigned char> rgba(static_cast<size_t>(kSide) * kSide * 4, 0);
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            const int across = x - y;
            if (across < kInner || across >= kOuter) continue;
            // The first and last three diagonals of the sash are painted white, as its edges.
            const bool edge = across < kInner + kEdge || across >= kOuter - kEdge;
            unsigned char* pixel = &rgba[(static_cast<size_t>(y) * kSide + x) * 4];
            pixel[0] = edge ? 255 : static_cast<unsigned char>(colour >> 16);
            pixel[1] = edge ? 255 : static_cast<unsigned char>(colour >> 8);
            pixel[2] = edge ? 255 : static_cast<unsigned char>(colour);
            pixel[3] = 255;
        }
    }
    return EncodeRgbaPng(kSide, kSide, rgba);
}

// Plain and any other value fall through to the solid picture.
std::string PictureOf(Shape shape, uint32_t colour) {
    switch (shape) {
        case Shape::Banner: return BannerPng(colour);
        case Shape::Badge: return BadgePng(colour);
        case Shape::Plain: break;
    }
    return EncodePng(colour);
}

// Made once, on first use: compressing its rows takes a moment.
const std::string& GiantPicture() {
    static const std::string png = BlackPng(ImageHost::kGiantSide, ImageHost::kGiantSide);
    return png;
}

// Built once, like the other fixed bodies, from the solid picture its own path would get.
const std::string& TextBomb() {
    static const std::string png =
        WithCompressedText(EncodePng(ImageHost::ColourOf(ImageHost::kTextBombPath)), 20, 7900000);
    return png;
}

const std::string& GiantFrame() {
    static const std::string gif = GifWithFrame(1, 1, ImageHost::kGiantSide, ImageHost::kGiantSide);
    return gif;
}

}  // namespace

struct ImageHost::Impl {
    // When a path is listed more than once, emplace keeps the first picture, but addresses keeps
    // every listing in catalogue order.
    Impl(const TestCa& ca, const Catalogue& catalogue) : ca(ca) {
        for (const Listed& picture : PicturesOf(catalogue)) {
            const std::string path = PathOf(picture.address);
            addresses.push_back(picture.address);
            pictures.emplace(path, PictureOf(picture.shape, ColourOf(path)));
        }
    }

    // Fixed paths are tested before the redirect prefix, the avatar prefix and the picture map. A
    // catalogue picture whose path equals a fixed path is therefore never served, and every method
    // except GET is refused before any path is read.
    ScriptedReply Answer(const RecordedRequest& request) {
        if (request.method != "GET") return ScriptedReply::Raw(405, "text/plain", "GET only");
        const std::string& path = request.path;
        if (path == kStallPath) {
            // The stall length is read under the mutex because SetStall may change it from the
            // test's thread.
            std::lock_guard lock(mutex);
            return ScriptedReply::Stall(stall);
        }
        if (path == kNotAPicturePath) {
            return ScriptedReply::Raw(200, "image/png", "<html><body>no picture here</body></html>");
        }
        // The body is a long run of one byte value, not PNG data, despite its type.
        if (path == kLargePath) return ScriptedReply::Raw(200, "image/png", std::string(kLargeBytes, '\x7f'));
        if (path == kGiantBodyPath) {
            return ScriptedReply::Stream(200, "image/png", EncodePng(0), kGiantBodyBytes, kGiantBodyBytes);
        }
        if (path == kGiantPicturePath) return ScriptedReply::Raw(200, "image/png", GiantPicture());
        if (path == kGiantHeaderPath) {
            return ScriptedReply::Raw(200, "image/png", PngClaimingSize(kGiantSide, kGiantSide));
        }
        if (path == kGiantScreenPath) return ScriptedReply::Raw(200, "image/gif", GifOnScreen(kGiantSide, kGiantSide));
        // Both endless paths start with the same black picture and differ only in framing:
        // chunked, or ended by closing the connection.
        if (path == kEndlessChunkedPath || path == kEndlessUnframedPath) {
            const auto framing =
                path == kEndlessChunkedPath ? ScriptedReply::Framing::Chunked : ScriptedReply::Framing::Close;
            return ScriptedReply::Unannounced(200, "image/png", EncodePng(0), framing);
        }
        if (path == kEndlessGzipPath) {
            // The gzip pair is built once for all requests. The body joins both parts, and the
            // second part is also set as the reply's filler.
            static const std::pair<std::string, std::string> gzip = EndlessGzip();
            ScriptedReply reply = ScriptedReply::Unannounced(200, "image/png", gzip.first + gzip.second,
                                                             ScriptedReply::Framing::Chunked);
            reply.filler = gzip.second;
            reply.headers.emplace_back("Content-Encoding", "gzip");
            return reply;
        }
        if (path == kLyingIconPath) return ScriptedReply::Raw(200, "image/x-icon", IconFile({GiantPicture()}));
        if (path == kGiantFramePath) return ScriptedReply::Raw(200, "image/gif", GiantFrame());
        if (path == kTextBombPath) return ScriptedReply::Raw(200, "image/png", TextBomb());
        if (path == kGiantLengthPath) {
            std::lock_guard lock(mutex);
            // A stream whose length argument is 2^40 bytes, taken with the stall length current at
            // this request.
            return ScriptedReply::Stream(200, "image/png", EncodePng(0), uint64_t{1} << 40, 64 * 1024, stall);
        }
        // Everything after the prefix becomes the Location. For example, kRedirectPrefix +
        // "/a.png" answers 302 to "/a.png", keeping the leading slash.
        const std::string redirectPrefix = std::string(kRedirectPrefix) + "/";
        if (path.rfind(redirectPrefix, 0) == 0) {
            ScriptedReply reply = ScriptedReply::Raw(302, "text/plain", "moved");
            reply.headers.emplace_back("Location", path.substr(std::string(kRedirectPrefix).size()));
            return reply;
        }
        // Any avatar path ending in ".png" is drawn on demand from its path's colour and never
        // stored. The size test keeps the suffix comparison in range.
        if (path.rfind(kAvatarPrefix, 0) == 0 && path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0) {
            return ScriptedReply::Raw(200, "image/png", EncodePng(ColourOf(path)));
        }
        // The map is read under the mutex because AddPicture may insert into it at the same time.
        std::lock_guard lock(mutex);
        const auto found = pictures.find(path);
        if (found == pictures.end()) return ScriptedReply::Raw(404, "text/plain", "no such picture");
        return ScriptedReply::Raw(200, "image/png", found->second);
    }

    std::vector<std::string> addresses;            // under the mutex
    // Keyed by path without the query.
    std::map<std::string, std::string> pictures;  // path -> PNG, under the mutex
    const TestCa& ca;
    // Null while stopped; UrlOf, StreamedBytes and StreamsUnderWay test it.
    std::unique_ptr<HttpServer> server;
    // Each Start binds fresh ephemeral ports, so URLs taken before a restart stop working.
    uint16_t httpPort = 0, httpsPort = 0;
    RequestLog log;
    std::mutex mutex;
    // Read by the stall and giant-length paths at each request.
    std::chrono::milliseconds stall{2000};
};

ImageHost::ImageHost(const TestCa& ca) : ImageHost(ca, DefaultCatalogue()) {}

ImageHost::ImageHost(const TestCa& ca, const Catalogue& catalogue)
    : impl_(std::make_unique<Impl>(ca, catalogue)) {}

ImageHost::~ImageHost() { Stop(); }

// Stop comes first, so a second Start replaces the server instead of leaving two. Both listeners
// must be bound before the server starts, as HttpServer requires.
void ImageHost::Start() {
    Stop();
    // The handler captures this and reaches impl_, so the server must be stopped before impl_ goes
    // away; the destructor calls Stop for that.
    impl_->server = std::make_unique<HttpServer>(impl_->ca, [this](RecordedRequest& request, bool) {
        ScriptedReply reply = impl_->Answer(request);
        // Replies whose kind is not Answer are logged with status 0.
        request.replyStatus = reply.kind == ScriptedReply::Kind::Answer ? reply.httpStatus : 0;
        impl_->log.Add(request);
        return reply;
    });
    impl_->httpPort = impl_->server->Listen(kHostName, false);
    impl_->httpsPort = impl_->server->Listen(kHostName, true);
    impl_->server->Start(2);
}

void ImageHost::Stop() {
    // Stop joins the network threads before the reset, so no handler is running when the server is
    // destroyed.
    if (impl_->server) impl_->server->Stop();
    impl_->server.reset();
}

std::string ImageHost::UrlOf(const std::string& pictureAddress, bool tls) const {
    if (!impl_->server) throw std::logic_error("image host: not started");
    const uint16_t port = tls ? impl_->httpsPort : impl_->httpPort;
    return std::string(tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port) +
           PathAndQuery(pictureAddress);
}

// Returns a copy taken under the lock, so callers may keep it while pictures are added.
std::vector<std::string> ImageHost::PictureAddresses() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->addresses;
}

// The picture is rendered before the lock is taken, so the network threads are not blocked during
// encoding. Unlike the constructor, an existing path is overwritten, and the address is appended
// even if already listed.
void ImageHost::AddPicture(const std::string& pictureAddress) {
    const std::string path = PathOf(pictureAddress);
    std::string png = PictureOf(ShapeOf(path), ColourOf(path));
    std::lock_guard lock(impl_->mutex);
    impl_->addresses.push_back(pictureAddress);
    impl_->pictures[path] = std::move(png);
}

// Static and deterministic: a path gets the same 0xRRGGBB colour in every run and on every host.
uint32_t ImageHost::ColourOf(const std::string& path) {
    // FNV-1a: neighbouring paths get far-apart colours.
    uint32_t hash = 2166136261u;
    for (unsigned char c : path) hash = (hash ^ c) * 16777619u;
    return hash & 0xFFFFFFu;
}

// Requests answered after this call see the new length.
void ImageHost::SetStall(std::chrono::milliseconds stall) {
    std::lock_guard lock(impl_->mutex);
    impl_->stall = stall;
}

// Zero while the host is stopped.
uint64_t ImageHost::StreamedBytes() const { return impl_->server ? impl_->server->StreamedBytes() : 0; }

int ImageHost::StreamsUnderWay() const { return impl_->server ? impl_->server->StreamsUnderWay() : 0; }

std::vector<RecordedRequest> ImageHost::Requests() const { return impl_->log.All(); }

void ImageHost::ClearRecord() { impl_->log.Clear(); }

}  // namespace testbed
