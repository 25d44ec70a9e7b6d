// The service's web front page on 127.0.0.1 over HTTPS (the test CA): the home page the
// front end shows, with a link to the service's own pages and one to another site; every
// request is recorded with its query. A second listener serves the same page with a
// certificate that no trusted CA signed, as an impostor would.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "testbed/TestCa.h"
#include "testbed/WebApi.h"

namespace testbed {

class HomePage {
  public:
    static constexpr char kTitle[] = "晴舟云首页";
    // Paths: a page of the service itself, and where the other site's link points.
    static constexpr char kServicePath[] = "/products";
    static constexpr char kElsewherePath[] = "/elsewhere";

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
    // The other site the page links to: "http://127.0.0.1:PORT/elsewhere".
    std::string ElsewhereUrl() const;

    // Requests to the front page (the impostor's included), in order.
    std::vector<RecordedRequest> Requests() const;
    std::optional<RecordedRequest> WaitForRequest(const std::string& path, std::chrono::milliseconds timeout,
                                                  size_t index = 0) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testbed
