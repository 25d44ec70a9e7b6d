// The service's web front page on 127.0.0.1 over HTTPS (the test CA): the home page the
// front end shows, with a link to the service's own pages and one to another site; every
// request is recorded with its query. Its script reaches the client's bridge ("context" on
// the Qt web channel): once connected it hands over the service images (request 1), and a
// click on a product tile asks to connect that product (request 2); what the bridge echoes
// is kept in `window.echoed`. The page also reports where its tiles lie and where the
// pointer moves, so the desk can aim a click. A second listener serves the same page with a certificate that
// no trusted CA signed, as an impostor would; a third serves it, trusted, from another
// origin.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <utility>
#include <optional>
#include <string>
#include <vector>

#include "testbed/TestCa.h"
#include "testbed/WebApi.h"

namespace testbed {

class ImageHost;

class HomePage {
  public:
    static constexpr char kTitle[] = "晴舟云首页";
    // Paths: a page of the service itself, and where the other site's link points.
    static constexpr char kServicePath[] = "/products";
    static constexpr char kElsewherePath[] = "/elsewhere";

    // A product tile: clicking the element "tile-<code>" sends request 2 with these values.
    struct Tile {
        std::string code;
        std::string name;
        std::string icon;
    };

    explicit HomePage(const TestCa& ca);
    ~HomePage();
    HomePage(const HomePage&) = delete;
    HomePage& operator=(const HomePage&) = delete;

    void Start();
    void Stop();

    // "https://127.0.0.1:PORT", the deployment's front page.
    std::string FrontPage() const;
    // The same page at "https://127.0.0.1:OTHER" behind a certificate of another CA.
    std::string ImpostorFrontPage() const;
    // The same page, trusted, at "https://127.0.0.1:THIRD".
    std::string SecondOriginFrontPage() const;
    // The other site the page links to: "http://127.0.0.1:PORT/elsewhere".
    std::string ElsewhereUrl() const;

    // The product tiles the page shows (none: a row of plain tiles) and the service images
    // (key -> (name, image address)) it hands over; for pages served from now on.
    void SetTiles(std::vector<Tile> tiles);
    void SetServiceImages(std::map<std::string, std::pair<std::string, std::string>> images);

    // Where the page says things are, in its view's coordinates, so the desk can aim: the
    // centre of a product tile, and the pointer when it last moved over the page.
    struct Point {
        int x = 0;
        int y = 0;
    };
    std::optional<Point> TileCentre(const std::string& code) const;
    std::optional<Point> Pointer() const;

    // Requests to the front page (the impostor's included), in order.
    std::vector<RecordedRequest> Requests() const;
    std::optional<RecordedRequest> WaitForRequest(const std::string& path, std::chrono::milliseconds timeout,
                                                  size_t index = 0) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Tiles of the first `count` products of the catalogue, with their list pictures (or a picture
// of their own, for a product without) served by `pictures`.
std::vector<HomePage::Tile> CatalogueTiles(const Catalogue& catalogue, ImageHost& pictures, size_t count);

}  // namespace testbed
