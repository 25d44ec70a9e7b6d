// The test bed's push server, driven by a Boost.Beast client of the test's own: the upgrade
// check, pushes and the client's acknowledgements and heartbeats, malformed frames on demand,
// and the frame codec against the openssl command.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "testbed/Codec.h"
#include "testbed/WebApi.h"

using namespace std::chrono_literals;

namespace testbed {
namespace {

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;

// A websocket-over-TLS client. UpgradeStatus or Open dials the connection, and Read and Write then
// work on that same stream; each test uses a fresh Client for each connection.
class Client {
  public:
    explicit Client(const TestCa& ca) {
        // Trusts only the test bed's CA and requires peer verification, so the TLS handshake fails
        // unless the server's certificate chains to it.
        tls_.add_certificate_authority(net::buffer(ca.CaCertPem()));
        tls_.set_verify_mode(ssl::verify_peer);
    }

    // The HTTP status that answers a websocket upgrade request for the query. Beast's own
    // handshake leaves the response empty when the upgrade is declined, so this one is by hand.
    unsigned UpgradeStatus(const std::string& base, const std::string& query) {
        Dial(base);
        // An HTTP/1.1 GET (version 11) whose target is the query.
        http::request<http::empty_body> upgrade{http::verb::get, "/?" + query, 11};
        upgrade.set(http::field::host, "127.0.0.1");
        upgrade.set(http::field::upgrade, "websocket");
        upgrade.set(http::field::connection, "upgrade");
        // Only the status is read back, never the accept header, so a fixed key is enough.
        upgrade.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
        upgrade.set(http::field::sec_websocket_version, "13");
        http::write(ws_.next_layer(), upgrade);
        beast::flat_buffer buffer;
        http::response<http::string_body> response;
        // For a 101 nothing beyond the response head is read, and the connection is left open.
        http::read(ws_.next_layer(), buffer, response);
        return response.result_int();
    }

    // The websocket handshake; throws when it is declined.
    void Open(const std::string& base, const std::string& query) {
        Dial(base);
        // Beast checks the 101 answer and throws on anything else.
        ws_.handshake("127.0.0.1", "/?" + query);
        // Outgoing frames are sent as binary.
        ws_.binary(true);
    }

    std::string Read() {
        beast::flat_buffer buffer;
        ws_.read(buffer);
        return beast::buffers_to_string(buffer.data());
    }

    void Write(const std::string& frame) { ws_.write(net::buffer(frame)); }

  private:
    void Dial(const std::string& base) {
        // Takes the port from after the last colon, e.g. a base ending in ":8443" gives "8443".
        // The host is always 127.0.0.1.
        const std::string port = base.substr(base.rfind(':') + 1);
        beast::get_lowest_layer(ws_).connect(net::ip::tcp::resolver(ioc_).resolve("127.0.0.1", port));
        // The TLS handshake follows the TCP connect and comes before any HTTP is written.
        ws_.next_layer().handshake(ssl::stream_base::client);
    }

    net::io_context ioc_;
    ssl::context tls_{ssl::context::tls_client};
    // Built from ioc_ and tls_, which are declared earlier and so exist first and are destroyed
    // after it.
    websocket::stream<beast::ssl_stream<beast::tcp_stream>> ws_{ioc_, tls_};
};

class PushServerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // One WebApi serves the whole suite and starts once. Per-test state is cleared in SetUp,
        // and checks such as RefusedUpgrades() == 3 rely on that.
        api_ = new WebApi();
        api_->Start();
    }
    static void TearDownTestSuite() {
        delete api_;
        api_ = nullptr;
    }
    void SetUp() override { api_->ClearRecord(); }

    static PushServer& Server() { return api_->Push(); }
    static const std::string& Phrase() { return api_->Keys().pushPassPhrase; }

    static inline WebApi* api_ = nullptr;
};

TEST_F(PushServerTest, UpgradeNeedsAKnownUsersToken) {
    // Covers an unknown token, no query at all, and an empty token. Each is expected to get 401.
    for (const std::string query : {"token=wss-nobody", "", "token="}) {
        Client client(api_->Ca());
        EXPECT_EQ(client.UpgradeStatus(Server().Base(), query), 401u) << query;
    }
    Client client(api_->Ca());
    EXPECT_EQ(client.UpgradeStatus(Server().Base(), std::string("token=") + kDefaultWssToken), 101u);
    // The 101 alone does not show that the server registered the connection, so the test waits for
    // it.
    EXPECT_TRUE(Server().WaitForConnections(kDefaultUser, 1, 5s));
    // Only the three refused upgrades are counted, not the accepted one.
    EXPECT_EQ(Server().RefusedUpgrades(), 3);
}

TEST_F(PushServerTest, PushesCarryFreshIdsAndTheClientsMessagesAreRecorded) {
    Client client(api_->Ca());
    client.Open(Server().Base(), std::string("token=") + kDefaultWssToken);
    ASSERT_TRUE(Server().WaitForConnections(kDefaultUser, 1, 5s));
    // A push to a user with no connection yields an empty optional.
    EXPECT_FALSE(Server().Push("someone-else", pushes::DeductFailed("x")));

    const std::optional<int> first = Server().Push(kDefaultUser, pushes::QueueOrder(3, 30));
    const std::optional<int> second = Server().Heartbeat(kDefaultUser);
    ASSERT_TRUE(first && second);
    // A heartbeat takes an id from the same sequence as pushes, so the two ids differ.
    EXPECT_NE(*first, *second);
    // Frames come back in the order they were pushed. Each one is acknowledged with the msgId it
    // carried.
    for (const int id : {*first, *second}) {
        const std::optional<std::string> json = ReadPushFrame(Phrase(), client.Read());
        ASSERT_TRUE(json);
        rapidjson::Document message;
        message.Parse(json->c_str());
        EXPECT_EQ(message["ext"]["msgId"].GetInt(), id);
        client.Write(
            PushFrame(Phrase(), R"({"cmd":"msgAck","data":{},"ext":{"msgId":)" + std::to_string(id) + "}}"));
    }
    client.Write(PushFrame(Phrase(), R"({"cmd":"heart","data":{},"ext":{}})"));
    client.Write(PushEnvelope(Phrase(), "{}"));  // no length field
    // The wait ends once the server has counted the bad frame sent last on this connection.
    ASSERT_TRUE(Server().WaitFor([](const auto& c) { return c.size() == 1 && c[0].badFrames == 1; }, 5s));

    const PushConnectionRecord record = Server().Connections()[0];
    EXPECT_EQ(record.user, kDefaultUser);
    EXPECT_EQ(record.acks, (std::vector<int>{*first, *second}));
    EXPECT_EQ(record.heartbeats.size(), 1u);
    // Two acks and one heartbeat make three messages. The frame without a length field is counted
    // only as a bad frame.
    EXPECT_EQ(record.messages.size(), 3u);

    Server().Disconnect(kDefaultUser);
    // The server closes the connection, so the read answers the close and throws.
    EXPECT_THROW(client.Read(), boost::system::system_error);  // answers the close
    EXPECT_TRUE(Server().WaitForClosed(kDefaultUser, 5s));
}

TEST_F(PushServerTest, MalformedFramesAreWhatTheyClaim) {
    Client client(api_->Ca());
    client.Open(Server().Base(), std::string("token=") + kDefaultWssToken);
    ASSERT_TRUE(Server().WaitForConnections(kDefaultUser, 1, 5s));
    for (const auto kind : {MalformedFrame::TooShort, MalformedFrame::NotBase64, MalformedFrame::BadPadding,
                            MalformedFrame::NotJson, MalformedFrame::Oversized}) {
        ASSERT_TRUE(Server().SendMalformed(kDefaultUser, kind));
    }
    // The frames are read back in the order they were sent. TooShort is 3 bytes.
    EXPECT_EQ(client.Read().size(), 3u);
    const std::string notBase64 = client.Read();
    // substr(4) skips the 4-byte length prefix, and the text after it does not open.
    EXPECT_FALSE(OpenPushEnvelope(Phrase(), notBase64.substr(4)));
    const std::string badPadding = client.Read();
    EXPECT_EQ(badPadding.substr(4, 10), "U2FsdGVkX1");  // "Salted_" in Base64
    // The envelope looks salted, but it fails to decrypt with the phrase.
    EXPECT_FALSE(ReadPushFrame(Phrase(), badPadding));
    const std::optional<std::string> notJson = ReadPushFrame(Phrase(), client.Read());
    ASSERT_TRUE(notJson);
    EXPECT_TRUE(rapidjson::Document().Parse(notJson->c_str()).HasParseError());
    // A 4-byte prefix plus a 1 MiB body: 1,048,580 bytes.
    EXPECT_EQ(client.Read().size(), 4u + (1u << 20));
}

// Runs `openssl enc` over the input; its output, or nothing when it fails.
std::optional<std::string> OpenSslEnc(const std::string& args, const std::string& input) {
    // A fixed file name in the test temp directory. It is written, read by the command, and
    // removed before returning.
    const std::string path = testing::TempDir() + "push-server-openssl";
    std::ofstream(path, std::ios::binary) << input;
    std::optional<std::string> output;
    // openssl's error output is discarded. Only exit status 0 counts as success, and any other
    // status yields nothing.
    if (FILE* pipe = popen(("openssl enc " + args + " -in " + path + " 2>/dev/null").c_str(), "r")) {
        std::string text;
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
        if (pclose(pipe) == 0) output = text;
    }
    std::filesystem::remove(path);
    return output;
}

TEST(PushFrameCodecTest, EnvelopeIsTheOpenSslCommandsBothWays) {
    const std::string phrase = "PhraseOfSixteen1";
    // The password openssl uses is the MD5 hex of the phrase, with MD5 key derivation and
    // single-line Base64 output.
    const std::string args = "-aes-256-cbc -md md5 -a -A -pass pass:" + Md5Hex(phrase);
    for (const std::string& json : {std::string("{}"), pushes::QueueReady(), std::string(4096, 'q')}) {
        // openssl decrypts our envelope. Then ours opens openssl's envelope, which has its own
        // random salt, so the two envelopes are never compared with each other.
        EXPECT_EQ(OpenSslEnc(args + " -d", PushEnvelope(phrase, json)), json);
        const std::optional<std::string> envelope = OpenSslEnc(args, json);
        ASSERT_TRUE(envelope);
        EXPECT_EQ(OpenPushEnvelope(phrase, *envelope), json);
        EXPECT_NE(OpenPushEnvelope("AnotherPhrase123", *envelope), json);  // mostly bad padding, never the text
    }
    const std::string frame = PushFrame(phrase, "{}");
    // The 4-byte big-endian prefix is the length of the Base64 text, and 32 bytes encode to 44
    // characters.
    EXPECT_EQ(frame.substr(0, 4), std::string("\0\0\0\x2c", 4));  // 8 + 8 + 16 bytes in Base64
    // One extra byte makes the frame longer than its prefix says, and the frame is refused.
    EXPECT_FALSE(ReadPushFrame(phrase, frame + "="));
}

}  // namespace
}  // namespace testbed
