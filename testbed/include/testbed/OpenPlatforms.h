// The WeChat and QQ open platforms on 127.0.0.1, and the service's pages they send the
// browser back to. The platforms' pages (HTTPS on the test CA) show a real QR code and, once
// a test or the run approves the scan, go to the registered callback with a single-use code
// and the state they were given; their web APIs exchange the code for a token and the token
// for the user's openid, unionid and profile, checking the application's id and secret. The
// callback pages (plain HTTP, as the service's) carry their query in the title. A second
// listener of each HTTPS host shows a certificate of a CA nobody trusts, as an impostor would.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "testbed/TestCa.h"
#include "testbed/WebApi.h"

namespace testbed {

// An account at an open platform.
struct OpenAccount {
    std::string openid;
    std::string unionid;
    std::string nickname;
    std::string gender = "男";
};

class OpenPlatforms {
  public:
    enum Platform { QQ = 3, WeChat = 4 };
    // How QQ answers the unionid question (/oauth2.0/me with unionid=1).
    enum class UnionIdAnswer { Normal, Held, Failed };

    explicit OpenPlatforms(const TestCa& ca);
    ~OpenPlatforms();
    OpenPlatforms(const OpenPlatforms&) = delete;
    OpenPlatforms& operator=(const OpenPlatforms&) = delete;

    void Start();
    void Stop();

    // The front end's deployment values (clientShell): application ids and secrets of this
    // instance, the platforms' bases and the callback bases. With `impostor`, the platforms'
    // HTTPS bases are the impostor's listeners.
    std::vector<std::pair<std::string, std::string>> DeploymentValues(bool impostor = false) const;
    std::string AppId(Platform platform) const;

    void AddAccount(Platform platform, const OpenAccount& account);
    // Approves the scan of the latest page of the platform that waits for one, as `openid`'s
    // user; false when no page was shown within the time.
    bool Approve(Platform platform, const std::string& openid, std::chrono::milliseconds timeout);
    void SetUnionIdAnswer(UnionIdAnswer answer);
    // Lets held unionid answers go.
    void ReleaseUnionId();
    // While held, both platforms' token requests (the code's exchange) wait for their answer, as
    // on a slow platform; releasing answers them all.
    void HoldTokens(bool hold);

    std::vector<RecordedRequest> Requests() const;
    std::vector<RecordedRequest> RequestsTo(const std::string& path) const;
    std::optional<RecordedRequest> WaitForRequest(const std::string& path, std::chrono::milliseconds timeout,
                                                  size_t index = 0) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testbed
