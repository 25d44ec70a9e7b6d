// The HTTP client against the test bed's listeners: TLS verification, time-outs, reply
// limits and the three request forms.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>

#include "TempFolder.h"
#include "core/Deployment.h"
#include "core/HttpClient.h"
#include "testbed/TestBedSuite.h"

namespace corelink {
namespace {

using namespace std::chrono_literals;
using testbed::ScriptedReply;

// Fixture over the test bed suite that points the process-wide deployment at the test bed's
// listeners; each test starts from default options with the test CA, and may call Use again to
// swap the deployment partway through.
class HttpClientTest : public TestBedSuite {
protected:
    // The base SetUp runs first so that api_ exists before Use asks it to write a deployment file.
    void SetUp() override {
        TestBedSuite::SetUp();
        Use({});
    }

    // Writes a deployment file for the options into folder_, loads it and installs it with
    // SetDeployment; withCa false clears caFile after loading, so the client has no way to trust
    // the test bed's certificate. An ASSERT failure here only returns from this helper, not from
    // the calling test.
    void Use(const testbed::DeploymentOptions& options, bool withCa = true) {
        DeploymentSettings d;
        std::string error;
        ASSERT_TRUE(LoadDeploymentFile(api_->WriteDeploymentFile(folder_.Path(), options), d, error)) << error;
        if (!withCa) d.caFile.clear();
        SetDeployment(d);
    }

    TempFolder folder_;
};

TEST_F(HttpClientTest, VerifiesTheServiceOverTls) {
    api_->Script("/x", ScriptedReply::Json(R"({"success":true})"));
    std::string reply;
    // Post returns the libcurl result code and fills reply with the response body.
    EXPECT_EQ(HttpClient().Post(api_->BaseOf("testWap") + "/x", "a=1", reply), CURLE_OK);
    EXPECT_EQ(reply, R"({"success":true})");
    // The test bed records each request it receives; this waits up to one second for the one at
    // /x.
    const auto request = api_->WaitForRequest("/x", 1s);
    ASSERT_TRUE(request);
    EXPECT_TRUE(request->tls);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->body, "a=1");

    // Without the test CA the peer is not trusted, and nothing is sent.
    Use({}, false);
    // Cleared so that the empty check below shows the failed handshake put nothing in the reply.
    reply.clear();
    EXPECT_EQ(HttpClient().Post(api_->BaseOf("testWap") + "/x", "a=1", reply), CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_EQ(reply, "");
    // The count stays at the one request from the first half: a peer that fails verification gets
    // no request recorded.
    EXPECT_EQ(api_->RequestsTo("/x").size(), 1u);
}

TEST_F(HttpClientTest, ResultIsLibcurlsAndTheStatusIsNotExamined) {
    testbed::DeploymentOptions shortWait;
    // A 300 ms transfer limit makes the 3 s stall time out quickly; with a 64 KiB reply cap, a 200
    // KiB body ends in CURLE_WRITE_ERROR while a 32 KiB one is read whole.
    shortWait.transferMs = 300;
    shortWait.maxReplyBytes = 64 * 1024;
    Use(shortWait);
    struct Case {
        const char* label;
        ScriptedReply reply;
        int code;
        const char* body;  // null: not checked
    } cases[] = {
        {"server error with a body", ScriptedReply::Raw(500, "application/json", R"({"success":false})"), CURLE_OK,
         R"({"success":false})"},
        {"dropped", ScriptedReply::Drop(), CURLE_GOT_NOTHING, ""},
        {"stalled", ScriptedReply::Stall(3s), CURLE_OPERATION_TIMEDOUT, ""},
        {"too long", ScriptedReply::Oversize(200 * 1024), CURLE_WRITE_ERROR, nullptr},
        {"just fits", ScriptedReply::Oversize(32 * 1024), CURLE_OK, nullptr},
    };
    for (const Case& c : cases) {
        api_->Script("/y", c.reply, 1);
        // Seeded with text so each case shows that Post appends to the reply and never clears it
        // first.
        std::string reply = "kept:";
        EXPECT_EQ(HttpClient().Post(api_->BaseOf("productionApi") + "/y", "", reply), c.code) << c.label;
        if (c.body) {
            EXPECT_EQ(reply, std::string("kept:") + c.body) << c.label;
        }
        // The extra 5 bytes are the "kept:" prefix, so even the oversize case keeps at most
        // maxReplyBytes of body.
        EXPECT_LE(reply.size(), 64u * 1024 + 5) << c.label;
    }

    std::string reply = "kept";
    // Nothing listens on port 1 of the loopback address, so the connection is refused and reply is
    // left as it was.
    EXPECT_EQ(HttpClient().Post("http://127.0.0.1:1/z", "", reply), CURLE_COULDNT_CONNECT);
    EXPECT_EQ(reply, "kept");
    EXPECT_EQ(HttpClient().Post("file:///etc/passwd", "", reply), CURLE_UNSUPPORTED_PROTOCOL);
}

TEST_F(HttpClientTest, HeadersAndMultipartReachTheService) {
    api_->Script("/h", ScriptedReply::Ok());
    std::string reply;
    EXPECT_EQ(HttpClient().PostWithHeaders(api_->BaseOf("productionServices") + "/h", R"({"a":1})",
                                           {"Content-Type: application/json", "token: abc"}, reply),
              CURLE_OK);
    auto request = api_->WaitForRequest("/h", 1s);
    ASSERT_TRUE(request);
    // The test bed stores header names in lower case, whatever case the client sends.
    EXPECT_EQ(request->headers["content-type"], "application/json");
    EXPECT_EQ(request->headers["token"], "abc");
    EXPECT_EQ(request->body, R"({"a":1})");

    // The length is given explicitly so the NUL byte and the bytes after it are part of the
    // upload.
    const std::string image("\x89PNG\r\n\x1a\n\0\1\2", 11);
    // Fields are passed as b then a, so the order check below shows the client reorders them.
    EXPECT_EQ(HttpClient().PostMultipart(api_->BaseOf("productionWap") + "/h", {{"b", "2"}, {"a", "1"}},
                                         {{"img1", "shot.png", image.data(), static_cast<int>(image.size())}}, reply),
              CURLE_OK);
    request = api_->WaitForRequest("/h", 1s, 1);
    ASSERT_TRUE(request);
    // rfind with position 0 only matches at the start, so this checks that the header begins with
    // the multipart prefix and a boundary.
    EXPECT_EQ(request->headers["content-type"].rfind("multipart/form-data; boundary=", 0), 0u);
    const std::string& body = request->body;
    EXPECT_LT(body.find("name=\"a\""), body.find("name=\"b\""));  // fields in key order
    EXPECT_NE(body.find("name=\"img1\"; filename=\"shot.png\""), std::string::npos);
    EXPECT_NE(body.find("Content-Type: image/*"), std::string::npos);
    // The file part carries the raw bytes, NUL included, with no encoding.
    EXPECT_NE(body.find(image), std::string::npos);
}

}  // namespace
}  // namespace corelink
