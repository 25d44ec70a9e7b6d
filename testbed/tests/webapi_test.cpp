/*
 * Drives the testbed's WebApi fake service over real loopback sockets with its own libcurl client,
 * and also checks the codec helpers, generated deployment keys and test certificate authority that
 * the service depends on. Each WebApiTest starts the service in SetUp, then stops it and deletes a
 * per-test temp folder in TearDown. A test builds a form body with FormBody, optionally signs it
 * with Auth or WithAuth, and sends it through Client or Post. It decodes the JSON answer with
 * ParseReply and compares it against what the service recorded through Requests, RequestsTo or
 * WaitForRequest. Scripted replies, the deployment file and the written CA file are checked
 * against the running service's keys and bases.
 */
#include "testbed/WebApi.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include "testbed/Codec.h"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace testbed {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// ---- a libcurl client, independent of the code under test ----

struct HttpReply {
    // curl's transport outcome; tests compare it with codes such as CURLE_OPERATION_TIMEDOUT and
    // CURLE_GOT_NOTHING.
    CURLcode code = CURLE_OK;
    // HTTP status as libcurl reports it; stays 0 when no HTTP reply arrived.
    long status = 0;
    std::string contentType;
    std::string body;
    // From CURLINFO_NUM_CONNECTS: new connections libcurl had to open for this transfer, so 0
    // means an existing connection was reused.
    long newConnections = 0;
};

struct RequestOptions {
    std::string caFile;  // empty: the system's store
    long timeoutMs = 5000;
    // Any value other than "POST" is sent as a plain GET.
    std::string method = "POST";
    // Format "host:port:address", which pins a name to an address for this one transfer.
    std::string resolve;  // a CURLOPT_RESOLVE entry
};

// libcurl write callback that appends each chunk to the std::string passed as WRITEDATA; returning
// the full size * count tells libcurl every byte was taken, and any other value would abort the
// transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Holds one easy handle for its whole lifetime, so consecutive Send calls share libcurl's
// connection cache and can reuse a kept-alive connection.
class Client {
  public:
    Client() : curl_(curl_easy_init()) {}
    ~Client() { curl_easy_cleanup(curl_); }

    // Options stay on the handle between calls, so each Send sets the URL, timeout, writer, method
    // and resolve list again. The resolve list is detached and freed after the transfer so a later
    // call does not inherit it.
    HttpReply Send(const std::string& url, const std::string& body, const RequestOptions& options = {}) {
        HttpReply reply;
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        // Stops libcurl from using signals for its timeouts, which matters because a test sends
        // requests from a second thread.
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, options.timeoutMs);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, Collect);
        // The reply body is collected straight into the HttpReply that is returned.
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &reply.body);
        if (options.method == "POST") {
            // libcurl does not copy POSTFIELDS; the body only has to live until curl_easy_perform
            // returns, which happens inside this call.
            curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.c_str());
            // An explicit size sends the body byte for byte at its exact length, such as the 1 MiB
            // + 1 body of the size-limit test, instead of relying on strlen.
            curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        } else {
            curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
        }
        if (!options.caFile.empty()) curl_easy_setopt(curl_, CURLOPT_CAINFO, options.caFile.c_str());
        curl_slist* resolve = nullptr;
        // Appending to nullptr starts a new one-entry list; when no override is given the list
        // stays null and CURLOPT_RESOLVE is set to null.
        if (!options.resolve.empty()) resolve = curl_slist_append(nullptr, options.resolve.c_str());
        curl_easy_setopt(curl_, CURLOPT_RESOLVE, resolve);

        // The result is stored rather than checked, because several tests expect a failure code
        // here.
        reply.code = curl_easy_perform(curl_);
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &reply.status);
        curl_easy_getinfo(curl_, CURLINFO_NUM_CONNECTS, &reply.newConnections);
        const char* type = nullptr;
        // The content-type string belongs to the handle and lasts only until the next transfer, so
        // it is copied at once.
        if (curl_easy_getinfo(curl_, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
            reply.contentType = type;
        // The handle keeps a pointer to the list, so it is detached before the list is freed.
        curl_easy_setopt(curl_, CURLOPT_RESOLVE, nullptr);
        curl_slist_free_all(resolve);
        return reply;
    }

  private:
    CURL* curl_;
};

// A new Client for each call, so every Post opens its own connection.
HttpReply Post(const std::string& url, const std::string& body, const RequestOptions& options = {}) {
    return Client().Send(url, body, options);
}

// curl_easy_escape percent-encodes every byte except letters, digits and "-._~", so "a+b c"
// becomes "a%2Bb%20c" and the server sees no literal "+" or "&".
std::string Escape(const std::string& text) {
    char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    std::string out(escaped);
    curl_free(escaped);
    return out;
}

// Keeps field order and duplicates; for example {{"a","1"},{"b","x y"}} gives "a=1&b=x%20y".
std::string FormBody(const Fields& fields) {
    std::string body;
    for (const auto& [name, value] : fields)
        body += (body.empty() ? "" : "&") + Escape(name) + "=" + Escape(value);
    return body;
}

// The client's signing rule: name=value pairs sorted by name, run together, then the key.
std::string Auth(Fields fields, const std::string& key) {
    // Sorting the pairs orders them by name and then by value, and runs over the raw values rather
    // than the escaped ones. Example: fields {version=6, pkg=} with key k hash "pkg=version=6k".
    // Any "auth" field already present would be signed as well.
    std::sort(fields.begin(), fields.end());
    std::string text;
    for (const auto& [name, value] : fields) text += name + "=" + value;
    return Md5Hex(text + key);
}

Fields WithAuth(Fields fields, const std::string& key) {
    // Auth receives a copy made before the new field is added, so the signature covers every field
    // except itself, and auth ends up last.
    fields.emplace_back("auth", Auth(fields, key));
    return fields;
}

struct ServiceReply {
    // True only when the body is a JSON object with "success", "status" and "msg" members;
    // otherwise status stays -1 and msg stays empty.
    bool parsed = false;
    bool success = false;
    int status = -1;
    std::string msg;
};

ServiceReply ParseReply(const std::string& body) {
    rapidjson::Document json;
    ServiceReply reply;
    // A body that is not valid JSON, or is JSON but not an object, comes back with parsed false.
    if (json.Parse(body.c_str()).HasParseError() || !json.IsObject()) return reply;
    reply.parsed = json.HasMember("success") && json.HasMember("status") && json.HasMember("msg");
    if (!reply.parsed) return reply;
    reply.success = json["success"].GetBool();
    reply.status = json["status"].GetInt();
    reply.msg = json["msg"].GetString();
    return reply;
}

class WebApiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and test name keep concurrent runs and different tests from sharing one
        // folder.
        folder_ =
            fs::temp_directory_path() / ("testbed-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        api_.Start();
    }
    void TearDown() override {
        api_.Stop();
        // Removes the deployment file and CA file that a test wrote there.
        fs::remove_all(folder_);
    }

    std::string Url(const std::string& host, const std::string& path) const {
        return api_.BaseOf(host) + path;
    }
    std::string CaFile() const {
        // Writes the deployment file again on each call and returns the ca.pem that sits beside
        // it, which TLS requests to the service need.
        return (fs::path(api_.WriteDeploymentFile(folder_.string())).parent_path() / "ca.pem").string();
    }

    Fields PartnerCheck(const std::string& appKey, const std::string& partner) const {
        // The token is the scrambled "appKey,partner" pair; no auth field is added here, so
        // callers sign with WithAuth or leave it unsigned on purpose.
        return {{"pkg", ""}, {"token", Scramble(appKey + "," + partner)}, {"version", "6"}};
    }

    Fields LoginLog(const std::string& uname) const {
        // The auth value is the hash of the statistics key alone, not a signature over the fields.
        // The case table of the statistics test relies on auth being at index 0, uname at index 7
        // and version being the last field.
        return {{"auth", Md5Hex(api_.Keys().statistics)},
                {"channelcode", "ch01"},
                {"mark", "16"},
                {"nstatus", "2"},
                {"partner", kDefaultPartner},
                {"sign", "0A:1B:2C:3D:4E:5F"},
                {"type", "2"},
                {"uname", uname},
                {"version", "6.2.2.24"}};
    }

    WebApi api_;
    fs::path folder_;
};

constexpr char kCheckPartners[] = "/api/v1/checkPartners";
constexpr char kLoginLog[] = "/api/v1/pcloginlog";

// ---- codecs and keys ----

TEST(CodecTest, KnownValues) {
    // Standard MD5 test vectors for the empty string and "abc", which also shows the digest is
    // lowercase hex.
    EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");

    // Each pair is checked in both directions, so Scramble and Unscramble must be exact inverses.
    // The last pair uses bytes at the top of the byte range and an output containing a NUL byte,
    // which is why its length is given explicitly.
    const std::pair<std::string, std::string> scrambles[] = {
        {"", ""}, {"a", "c"}, {"abc", "dce"}, {"abcd", "efcd"}, {"\xFE\xFF", std::string("\x01\x00", 2)}};
    for (const auto& [plain, scrambled] : scrambles) {
        EXPECT_EQ(Scramble(plain), scrambled) << plain;
        EXPECT_EQ(Unscramble(scrambled), plain) << plain;
    }

    // With the second argument true, "+" becomes a space; escapes match hex digits in either case,
    // and a truncated or malformed escape such as "100%", "%4" or "%zz%" is kept literally.
    const std::pair<std::string, std::string> decodes[] = {{"a+b%2Bc", "a b+c"},
                                                           {"%E5%bc%a0", "\xE5\xBC\xA0"},
                                                           {"100%", "100%"},
                                                           {"%4", "%4"},
                                                           {"%zz%", "%zz%"}};
    for (const auto& [encoded, decoded] : decodes)
        EXPECT_EQ(PercentDecode(encoded, true), decoded) << encoded;
    // With the flag false, "+" passes through unchanged.
    EXPECT_EQ(PercentDecode("a+b", false), "a+b");

    // DecodeForm keeps order and duplicate names, drops the empty segment between "&&", gives a
    // bare name an empty value, splits only at the first "=", and allows an empty name.
    EXPECT_EQ(DecodeForm("a=1&&b&c=x%3Dy=z&=v&a=2"),
              (FormFields{{"a", "1"}, {"b", ""}, {"c", "x=y=z"}, {"", "v"}, {"a", "2"}}));
}

TEST(DeploymentKeysTest, ShapesAndFreshness) {
    const DeploymentKeys keys = DeploymentKeys::Generate();
    // Each key is matched against the alphabet and exact length expected for it.
    const std::pair<const std::string*, const char*> shapes[] = {
        {&keys.signing, "[a-z0-9]{34}"},           {&keys.statistics, "[A-Za-z0-9]{13}"},
        {&keys.pushPassPhrase, "[A-Za-z0-9]{16}"}, {&keys.request, "[A-Za-z0-9]{16}"},
        {&keys.reply, "[A-Za-z0-9]{20}"},          {&keys.userServiceStatus, "[A-Z0-9]{18}"},
        {&keys.idKeeperPassPhrase, "[A-Z]{7}"},    {&keys.idKeeperAppKey, "[0-9a-f]{32}"},
        {&keys.webLoginSuffix, "[a-z0-9]{7}"},     {&keys.updateSecret, "[0-9a-f]{32}"}};
    for (const auto& [key, shape] : shapes) EXPECT_TRUE(std::regex_match(*key, std::regex(shape))) << *key;
    // A second Generate yields a different signing key, so keys are drawn fresh on each call
    // rather than fixed.
    EXPECT_NE(DeploymentKeys::Generate().signing, keys.signing);
}

TEST(TestCaTest, CertificatesHaveTheirRoles) {
    const TestCa ca;
    // Both the BIO and the X509 are owned by unique_ptr, so they are freed on every exit,
    // including a failing ASSERT; a PEM that fails to parse yields a null pointer.
    auto read = [](const std::string& pem) {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(
            BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
        return std::unique_ptr<X509, decltype(&X509_free)>(
            PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), X509_free);
    };
    const auto authority = read(ca.CaCertPem());
    const auto server = read(ca.ServerCertPem());
    ASSERT_TRUE(authority && server);

    // A return of 1 means a CA certificate with basicConstraints CA:TRUE.
    EXPECT_EQ(X509_check_ca(authority.get()), 1);
    EXPECT_TRUE(X509_get_key_usage(authority.get()) & KU_KEY_CERT_SIGN);
    // Verifying the CA with its own public key proves it is self-signed.
    EXPECT_EQ(X509_verify(authority.get(), X509_get0_pubkey(authority.get())), 1);

    EXPECT_EQ(X509_check_ca(server.get()), 0);
    EXPECT_EQ(X509_check_issued(authority.get(), server.get()), X509_V_OK);
    EXPECT_EQ(X509_verify(server.get(), X509_get0_pubkey(authority.get())), 1);
    // The name checks return 1 on a match and 0 when the certificate does not cover the name.
    EXPECT_EQ(X509_check_ip_asc(server.get(), "127.0.0.1", 0), 1);
    EXPECT_EQ(X509_check_host(server.get(), "localhost", 0, 0, nullptr), 1);
    EXPECT_EQ(X509_check_host(server.get(), "example.net", 0, 0, nullptr), 0);

    // Valid from an hour ago to a day from now, give or take a minute.
    const time_t now = time(nullptr);
    const std::pair<const ASN1_TIME*, time_t> bounds[] = {
        {X509_get0_notBefore(server.get()), now - 3600}, {X509_get0_notAfter(server.get()), now + 24 * 3600}};
    for (const auto& [bound, expected] : bounds) {
        // X509_cmp_time returns -1 when the bound is at or before the given time and 1 otherwise,
        // so the two checks hold the bound within (expected - 60, expected + 60]. Example: for
        // notAfter with now = 100000, it must fall after 186340 and at or before 186460.
        time_t before = expected - 60, after = expected + 60;
        EXPECT_GT(X509_cmp_time(bound, &before), 0);
        EXPECT_LT(X509_cmp_time(bound, &after), 0);
    }
}

// ---- transport ----

TEST_F(WebApiTest, HttpsOnTestWapIsVerifiedAgainstTheWrittenCa) {
    const std::string base = api_.BaseOf("testWap");
    // testWap must be served over TLS on the loopback address; the port is whatever follows the
    // last colon.
    ASSERT_EQ(base.rfind("https://127.0.0.1:", 0), 0u) << base;
    const std::string port = base.substr(base.rfind(':') + 1);
    // "by name" reaches the same listener through localhost and so checks the certificate's DNS
    // name, while "system store only" shows the test CA is not trusted by default.
    struct Case {
        const char* name;
        std::string url;
        bool withCa;
        CURLcode expected;
    } cases[] = {
        {"by address", base + "/", true, CURLE_OK},
        {"by name", "https://localhost:" + port + "/", true, CURLE_OK},
        {"system store only", base + "/", false, CURLE_PEER_FAILED_VERIFICATION},
    };
    const std::string caFile = CaFile();
    for (const Case& c : cases) {
        RequestOptions options;
        if (c.withCa) options.caFile = caFile;
        options.resolve = "localhost:" + port + ":127.0.0.1";
        const HttpReply reply = Post(c.url, "", options);
        EXPECT_EQ(reply.code, c.expected) << c.name << ": " << curl_easy_strerror(reply.code);
    }
    const auto requests = api_.Requests();
    // Two requests are recorded, not three: the case that fails verification never reaches the
    // service.
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.host, "testWap");
        EXPECT_TRUE(request.tls);
    }
}

TEST_F(WebApiTest, ConnectionsAreKeptAlive) {
    // One Client for both sends, so the second can reuse the first connection; 0 new connections
    // shows the server kept it open after replying.
    Client client;
    const std::string body =
        FormBody(WithAuth(PartnerCheck(kDefaultAppKey, kDefaultPartner), api_.Keys().signing));
    const HttpReply first = client.Send(Url("testOpen", kCheckPartners), body);
    const HttpReply second = client.Send(Url("testOpen", kCheckPartners), body);
    EXPECT_EQ(first.newConnections, 1);
    EXPECT_EQ(second.newConnections, 0);
    EXPECT_TRUE(ParseReply(second.body).success);
    // Both sends on the shared connection are recorded as separate requests.
    EXPECT_EQ(api_.RequestsTo(kCheckPartners).size(), 2u);
}

TEST_F(WebApiTest, RestartsOnFreshListeners) {
    api_.Stop();
    // A second Stop must be harmless; while stopped, BaseOf throws logic_error.
    api_.Stop();
    EXPECT_THROW(api_.BaseOf("testApi"), std::logic_error);
    api_.Start();
    // After a restart the listeners serve again; an unknown path still gets a 404 instead of a
    // refused connection.
    EXPECT_EQ(Post(Url("testApi", "/nothing"), "").status, 404);
    // testPush is not an HTTP base known to BaseOf (push bases come from Push()), and an unknown
    // host name is also invalid_argument.
    EXPECT_THROW(api_.BaseOf("testPush"), std::invalid_argument);
    EXPECT_THROW(api_.BaseOf("nosuchhost"), std::invalid_argument);
}

TEST_F(WebApiTest, UnknownPathsAndWrongMethods) {
    const HttpReply unknown = Post(Url("testApi", "/api/v1/nothing-here"), "a=1");
    EXPECT_EQ(unknown.status, 404);
    // The 404 page is HTML, matched as a prefix so that charset parameters are allowed.
    EXPECT_EQ(unknown.contentType.rfind("text/html", 0), 0u);
    EXPECT_NE(unknown.body.find("404"), std::string::npos);

    // An endpoint exists only on the hosts of its role.
    EXPECT_EQ(Post(Url("testApi", kCheckPartners), "").status, 404);
    RequestOptions trusting;
    trusting.caFile = CaFile();
    // testWap is TLS, so the written CA is needed; the login-log path exists only on statistics
    // hosts.
    EXPECT_EQ(Post(Url("testWap", kLoginLog), "", trusting).status, 404);

    RequestOptions get;
    get.method = "GET";
    // A wrong method on a path that exists gives 405 rather than 404.
    EXPECT_EQ(Post(Url("testOpen", kCheckPartners), "", get).status, 405);

    const auto requests = api_.Requests();
    // All four requests, including the 404s, are recorded in order, and requests that match no
    // endpoint are not auth-checked.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].replyStatus, 404);
    EXPECT_EQ(requests[0].authVerdict, "not checked");
    EXPECT_EQ(requests[3].method, "GET");
    EXPECT_EQ(requests[3].replyStatus, 405);
}

TEST_F(WebApiTest, BodiesOverOneMebibyteAreRefused) {
    const std::string url = Url("testOpen", kCheckPartners);
    // Exactly 1 << 20 = 1,048,576 bytes is accepted and reaches the endpoint, which answers 1001
    // because the body carries no auth.
    const HttpReply atLimit = Post(url, std::string(1 << 20, 'a'));
    EXPECT_EQ(atLimit.status, 200);
    EXPECT_EQ(ParseReply(atLimit.body).status, 1001);

    const HttpReply over = Post(url, std::string((1 << 20) + 1, 'a'));
    // CURLE_OK shows the service sends a proper 413 answer instead of cutting off the upload.
    EXPECT_EQ(over.code, CURLE_OK) << curl_easy_strerror(over.code);
    EXPECT_EQ(over.status, 413);
    const auto requests = api_.RequestsTo(kCheckPartners);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].replyStatus, 413);
    // The refused body is not kept in the record.
    EXPECT_TRUE(requests[1].body.empty());
}

// ---- request parsing ----

TEST_F(WebApiTest, RequestsAreRecordedAsParsed) {
    // Mixes UTF-8 escapes, "+" for a space, an escaped "+", an empty value, a bare name, an empty
    // segment and an escaped "%".
    const std::string body = "uname=%E5%BC%A0%E4%B8%89&note=a+b%2Bc&empty=&bare&&pct=100%25";
    // The path escapes one letter yet is still routed to the login-log endpoint, so routing
    // decodes the path while target keeps the raw form.
    Post(Url("testStatistics", "/api/v1/pc%6Coginlog?from=x&y=%20"), body);
    const auto request = api_.WaitForRequest(kLoginLog, 1s);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->host, "testStatistics");
    EXPECT_FALSE(request->tls);
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->target, "/api/v1/pc%6Coginlog?from=x&y=%20");
    // The query string is kept raw and its pairs are not merged into the form.
    EXPECT_EQ(request->query, "from=x&y=%20");
    EXPECT_EQ(request->body, body);
    EXPECT_EQ(request->headers.at("content-type"), "application/x-www-form-urlencoded");
    // The empty "&&" segment yields no field, and all values are decoded.
    EXPECT_EQ(request->form,
              (Fields{{"uname", "张三"}, {"note", "a b+c"}, {"empty", ""}, {"bare", ""}, {"pct", "100%"}}));
}

// ---- endpoints ----

TEST_F(WebApiTest, StatisticsRequestIsCheckedWithTheStatisticsKey) {
    // A uname with a space, "+", "&" and "=" shows the service works on decoded values, not the
    // raw body.
    const std::string uname = "张三 a+b&c=d";
    struct Case {
        const char* name;
        const char* host;
        std::function<void(Fields&)> change;
        int status;
        const char* verdict;
    } cases[] = {
        {"as the client sends it", "testStatistics", [](Fields&) {}, 0, "ok"},
        {"production host", "productionStatistics", [](Fields&) {}, 0, "ok"},
        {"auth of the signing key", "testStatistics",
         [&](Fields& f) { f[0].second = Md5Hex(api_.Keys().signing); }, 1001, "bad"},
        {"auth of the fields", "testStatistics",
         [&](Fields& f) {
             // The range skips index 0, so this is a proper signature over every other field with
             // the signing key, which the statistics endpoint must still reject.
             f[0].second = Auth({f.begin() + 1, f.end()}, api_.Keys().signing);
         },
         1001, "bad"},
        {"without auth", "testStatistics", [](Fields& f) { f.erase(f.begin()); }, 1001, "missing"},
        {"without uname", "testStatistics", [](Fields& f) { f.erase(f.begin() + 7); }, 1002, "ok"},
        {"without version", "testStatistics", [](Fields& f) { f.pop_back(); }, 1002, "ok"},
    };
    for (const Case& c : cases) {
        // Clearing first means requests[0] is always this case's request.
        api_.ClearRecord();
        Fields fields = LoginLog(uname);
        c.change(fields);
        const ServiceReply reply = ParseReply(Post(Url(c.host, kLoginLog), FormBody(fields)).body);
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.success, c.status == 0) << c.name;
        const auto requests = api_.Requests();
        ASSERT_EQ(requests.size(), 1u) << c.name;
        EXPECT_EQ(requests[0].host, c.host) << c.name;
        EXPECT_EQ(requests[0].authVerdict, c.verdict) << c.name;
        // The recorded form equals the fields sent, so the service's decoding exactly undoes
        // FormBody's escaping.
        EXPECT_EQ(requests[0].form, fields) << c.name;
    }
    // A single wrong auth field returns this fixed failure message, which pins its exact text.
    EXPECT_EQ(ParseReply(Post(Url("testStatistics", kLoginLog), "auth=x").body).msg, "签名验证失败");
}

TEST_F(WebApiTest, CheckPartnersAcceptsOnlySignedRequestsOfRegisteredPartners) {
    const std::string key = api_.Keys().signing;
    const std::string oddPartner = "合作方+1 &x=y";
    const std::string oddAppKey = "k&y=z+%2F";
    // Partner name and app key both contain "&", "=", "+" or "%", so registration and lookup must
    // match the decoded values.
    api_.RegisterPartner(oddPartner, oddAppKey);
    struct Case {
        const char* name;
        Fields fields;
        int status;
        const char* verdict;
    } cases[] = {
        {"default partner", WithAuth(PartnerCheck(kDefaultAppKey, kDefaultPartner), key), 0, "ok"},
        {"auth first", {}, 0, "ok"},
        {"values needing escapes", WithAuth(PartnerCheck(oddAppKey, oddPartner), key), 0, "ok"},
        {"another key", WithAuth(PartnerCheck(kDefaultAppKey, kDefaultPartner), key + "x"), 1001, "bad"},
        {"tampered", {}, 1001, "bad"},
        {"without auth", PartnerCheck(kDefaultAppKey, kDefaultPartner), 1001, "missing"},
        {"unknown partner", WithAuth(PartnerCheck(kDefaultAppKey, "stranger"), key), 40001, "ok"},
        {"wrong app key", WithAuth(PartnerCheck("0000", kDefaultPartner), key), 40001, "ok"},
        {"token without comma",
         WithAuth({{"pkg", ""}, {"token", Scramble("nocomma")}, {"version", "6"}}, key), 40001, "ok"},
        {"without token", WithAuth({{"pkg", ""}, {"version", "6"}}, key), 1002, "ok"},
    };
    // Rotating the reversed range by one moves the last field, auth, to the front: pkg, token,
    // version, auth becomes auth, pkg, token, version, which shows field order does not change the
    // verdict.
    cases[1].fields = cases[0].fields;
    std::rotate(cases[1].fields.rbegin(), cases[1].fields.rbegin() + 1, cases[1].fields.rend());
    cases[4].fields = cases[0].fields;
    // Index 2 is version; changing "6" to "7" after signing leaves a signature that no longer
    // matches.
    cases[4].fields[2].second = "7";

    for (const Case& c : cases) {
        api_.ClearRecord();
        const ServiceReply reply = ParseReply(Post(Url("testOpen", kCheckPartners), FormBody(c.fields)).body);
        EXPECT_EQ(reply.status, c.status) << c.name;
        EXPECT_EQ(reply.success, c.status == 0) << c.name;
        // After ClearRecord, index 0 is this case's request.
        const auto request = api_.WaitForRequest(kCheckPartners, 1s);
        ASSERT_TRUE(request) << c.name;
        EXPECT_EQ(request->authVerdict, c.verdict) << c.name;
        // Business refusals such as 1001, 1002 and 40001 still come back with HTTP status 200.
        EXPECT_EQ(request->replyStatus, 200) << c.name;
    }
}

TEST_F(WebApiTest, EachOpenHostServesThePartnerCheck) {
    const std::string body =
        FormBody(WithAuth(PartnerCheck(kDefaultAppKey, kDefaultPartner), api_.Keys().signing));
    // The same signed body must succeed on every open host, and the last record shows which host
    // received it.
    for (const char* host : {"testOpen", "prereleaseOpen", "productionOpen"}) {
        EXPECT_TRUE(ParseReply(Post(Url(host, kCheckPartners), body).body).success) << host;
        EXPECT_EQ(api_.RequestsTo(kCheckPartners).back().host, host);
    }
}

// ---- scripts ----

TEST_F(WebApiTest, ScriptedAnswersReplaceTheEndpoint) {
    struct Case {
        const char* name;
        // Json keeps the given status, Refuse answers 200 with success false and the given status
        // and msg, NonJson is an HTML 502, Raw is sent as given, and Oversize is valid JSON of
        // about the requested size.
        ScriptedReply reply;
        long status;
        const char* contentType;
        std::function<void(const std::string&)> checkBody;
    } cases[] = {
        {"json", ScriptedReply::Json(R"({"success":true,"status":0,"msg":"","data":null})", 201), 201,
         "application/json",
         [](const std::string& body) { EXPECT_NE(body.find("null"), std::string::npos); }},
        {"refusal", ScriptedReply::Refuse(4003, "余额不足"), 200, "application/json",
         [](const std::string& body) {
             const ServiceReply reply = ParseReply(body);
             EXPECT_TRUE(reply.parsed);
             EXPECT_FALSE(reply.success);
             EXPECT_EQ(reply.status, 4003);
             EXPECT_EQ(reply.msg, "余额不足");
         }},
        {"non-JSON", ScriptedReply::NonJson(), 502, "text/html",
         [](const std::string& body) { EXPECT_FALSE(ParseReply(body).parsed); }},
        {"raw", ScriptedReply::Raw(418, "text/plain", "teapot"), 418, "text/plain",
         [](const std::string& body) { EXPECT_EQ(body, "teapot"); }},
        {"oversize", ScriptedReply::Oversize(300000), 200, "application/json",
         [](const std::string& body) {
             EXPECT_NEAR(static_cast<double>(body.size()), 300000, 100);
             rapidjson::Document json;
             ASSERT_FALSE(json.Parse(body.c_str()).HasParseError());
             EXPECT_TRUE(json["success"].GetBool());
             EXPECT_GT(json["data"].GetStringLength(), 299000u);
         }},
    };
    for (const Case& c : cases) {
        // Cleared first so the previous case's lasting script cannot answer this case's requests.
        api_.ClearScripts();
        api_.ClearRecord();
        api_.Script(kCheckPartners, c.reply);
        // Two sends show a script added without a count keeps answering.
        for (int i = 0; i < 2; ++i) {
            const HttpReply reply = Post(Url("testOpen", kCheckPartners), "pkg=");
            EXPECT_EQ(reply.status, c.status) << c.name;
            EXPECT_EQ(reply.contentType.rfind(c.contentType, 0), 0u) << c.name << ": " << reply.contentType;
            c.checkBody(reply.body);
        }
        const auto requests = api_.Requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].replyStatus, c.status) << c.name;
        // The body "pkg=" carries no auth, so the verdict is still recorded as "missing" even
        // though the script supplied the answer.
        EXPECT_EQ(requests[1].authVerdict, "missing") << c.name;
    }
}

TEST_F(WebApiTest, ScriptsApplyToTheirPathOnlyAndMayBeUnknownToTheService) {
    // A script may target a path the service does not implement; it then answers on any host, here
    // a production one.
    api_.Script("/api/v9/future", ScriptedReply::Json(R"({"success":true})"));
    EXPECT_EQ(Post(Url("productionApi", "/api/v9/future"), "").status, 200);
    EXPECT_EQ(Post(Url("testApi", "/api/v9/other"), "").status, 404);
    // The partner check is untouched by that script and answers normally with 1001.
    EXPECT_EQ(ParseReply(Post(Url("testOpen", kCheckPartners), "").body).status, 1001);
}

TEST_F(WebApiTest, CountedScriptsComeFirstThenTheLastingOneUntilCleared) {
    const std::string url = Url("testOpen", kCheckPartners);
    // Sends an unsigned body, so the real endpoint always answers 1001.
    auto status = [&] { return ParseReply(Post(url, "").body).status; };

    api_.Script(kCheckPartners, ScriptedReply::Refuse(7, "once"), 1);
    EXPECT_EQ(status(), 7);
    // Once its single use is spent, the endpoint answers again.
    EXPECT_EQ(status(), 1001);

    api_.Script(kCheckPartners, ScriptedReply::Refuse(5, "lasting"));
    api_.Script(kCheckPartners, ScriptedReply::Refuse(8, "first"), 1);
    api_.Script(kCheckPartners, ScriptedReply::Refuse(9, "second"), 2);
    // Counted scripts are used in the order added, each for its count, before the lasting one; a
    // new lasting script replaces the old. Trace: 8 once, 9 twice, then 6 from then on, while 5 is
    // never seen.
    api_.Script(kCheckPartners, ScriptedReply::Refuse(6, "replaces the lasting one"));
    std::vector<int> seen;
    for (int i = 0; i < 5; ++i) seen.push_back(status());
    EXPECT_EQ(seen, (std::vector<int>{8, 9, 9, 6, 6}));

    api_.ClearScripts();
    EXPECT_EQ(status(), 1001);
}

TEST_F(WebApiTest, StalledRequestsGetNoReply) {
    // Far longer than any test: only Stop's cancellation lets the suite finish.
    api_.Script(kCheckPartners, ScriptedReply::Stall(10min));
    RequestOptions impatient;
    // The client gives up after 300 ms because the stall outlasts any test.
    impatient.timeoutMs = 300;
    const HttpReply reply = Post(Url("testOpen", kCheckPartners), "pkg=", impatient);
    EXPECT_EQ(reply.code, CURLE_OPERATION_TIMEDOUT) << curl_easy_strerror(reply.code);
    const auto request = api_.WaitForRequest(kCheckPartners, 1s);
    ASSERT_TRUE(request);
    // replyStatus 0 means no reply was sent, yet the body was recorded before the stall began.
    EXPECT_EQ(request->replyStatus, 0);
    EXPECT_EQ(request->body, "pkg=");
}

TEST_F(WebApiTest, DroppedRequestsCloseWithoutAReply) {
    // Count 1, so only the first request is dropped.
    api_.Script(kCheckPartners, ScriptedReply::Drop(), 1);
    const HttpReply dropped = Post(Url("testOpen", kCheckPartners), "pkg=");
    // The connection closes without a single byte, which libcurl reports as CURLE_GOT_NOTHING.
    EXPECT_EQ(dropped.code, CURLE_GOT_NOTHING) << curl_easy_strerror(dropped.code);
    EXPECT_EQ(Post(Url("testOpen", kCheckPartners), "pkg=").status, 200);
    const auto requests = api_.RequestsTo(kCheckPartners);
    ASSERT_EQ(requests.size(), 2u);
    // The dropped request is still recorded, with reply status 0.
    EXPECT_EQ(requests[0].replyStatus, 0);
    EXPECT_EQ(requests[1].replyStatus, 200);
}

// ---- record ----

TEST_F(WebApiTest, WaitForRequestWaitsForTheIndexedRequest) {
    // The posts start 50 ms later, so WaitForRequest has to block until the second one arrives.
    std::thread later([&] {
        std::this_thread::sleep_for(50ms);
        Post(Url("testOpen", kCheckPartners), "n=1");
        Post(Url("testOpen", kCheckPartners), "n=2");
    });
    // The index counts from zero among requests to that path, so 1 waits for the second request.
    const auto second = api_.WaitForRequest(kCheckPartners, 5s, 1);
    later.join();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, "n=2");
    // Only two requests exist, so index 2 times out and yields an empty result, as does a path
    // that was never requested.
    EXPECT_FALSE(api_.WaitForRequest(kCheckPartners, 20ms, 2));
    EXPECT_FALSE(api_.WaitForRequest(kLoginLog, 20ms));

    api_.ClearRecord();
    EXPECT_TRUE(api_.Requests().empty());
    // After ClearRecord, earlier requests are no longer found even though they were received.
    EXPECT_FALSE(api_.WaitForRequest(kCheckPartners, 20ms));
}

// ---- deployment file ----

TEST_F(WebApiTest, DeploymentFileNamesEveryHostAndKey) {
    DeploymentOptions options;
    options.connectMs = 1234;
    options.transferMs = 2345;
    options.dnsCacheSeconds = 7;
    options.maxReplyBytes = 4096;
    // Overrides replace the written base for the named hosts only; every other host keeps its live
    // base.
    options.baseOverrides = {{"testOpen", "http://127.0.0.1:1"}, {"testPush", "wss://127.0.0.1:4433"}};
    const std::string path = api_.WriteDeploymentFile(folder_.string(), options);
    // The file is always written as deployment.json in the given folder.
    EXPECT_EQ(fs::path(path), folder_ / "deployment.json");

    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    rapidjson::Document json;
    ASSERT_FALSE(json.Parse(text.str().c_str()).HasParseError());

    const std::vector<std::string> httpHosts = {"site",
                                                "testWap",
                                                "prereleaseWap",
                                                "productionWap",
                                                "prereleaseGateway",
                                                "productionGateway",
                                                "testApi",
                                                "prereleaseApi",
                                                "productionApi",
                                                "testStatistics",
                                                "productionStatistics",
                                                "testOpen",
                                                "prereleaseOpen",
                                                "productionOpen",
                                                "testServices",
                                                "prereleaseServices",
                                                "productionServices",
                                                "catalogue"};
    const auto& hosts = json["hosts"];
    // 21 hosts: the 18 HTTP hosts listed plus three push hosts.
    EXPECT_EQ(hosts.MemberCount(), 21u);
    for (const std::string& host : httpHosts) {
        ASSERT_TRUE(hosts.HasMember(host.c_str())) << host;
        const std::string expected = host == "testOpen" ? "http://127.0.0.1:1" : api_.BaseOf(host);
        EXPECT_EQ(hosts[host.c_str()].GetString(), expected) << host;
    }
    EXPECT_STREQ(hosts["testPush"].GetString(), "wss://127.0.0.1:4433");
    // Push hosts without an override get the push server's base.
    EXPECT_EQ(hosts["prereleasePush"].GetString(), api_.Push().Base());
    EXPECT_EQ(hosts["productionPush"].GetString(), api_.Push().Base());

    const DeploymentKeys& keys = api_.Keys();
    const auto& written = json["keys"];
    // Ten keys are written here; repairKey goes under clientShell instead.
    EXPECT_EQ(written.MemberCount(), 10u);
    EXPECT_EQ(written["webLoginSuffix"].GetString(), keys.webLoginSuffix);
    EXPECT_EQ(written["updateSecret"].GetString(), keys.updateSecret);
    EXPECT_EQ(written["signing"].GetString(), keys.signing);
    EXPECT_EQ(written["statistics"].GetString(), keys.statistics);
    EXPECT_EQ(written["pushPassPhrase"].GetString(), keys.pushPassPhrase);
    EXPECT_EQ(written["request"].GetString(), keys.request);
    EXPECT_EQ(written["reply"].GetString(), keys.reply);
    EXPECT_EQ(written["userServiceStatus"].GetString(), keys.userServiceStatus);
    EXPECT_EQ(written["idKeeperPassPhrase"].GetString(), keys.idKeeperPassPhrase);
    EXPECT_EQ(written["idKeeperAppKey"].GetString(), keys.idKeeperAppKey);
    // The front end's repair: its key, and the catalogue host it asks over TLS.
    EXPECT_EQ(json["clientShell"]["repairKey"].GetString(), keys.repairKey);
    EXPECT_EQ(json["clientShell"]["catalogueHost"].GetString(), api_.BaseOf("catalogue"));
    // The catalogue base must be https, since the client shell reaches it over TLS.
    EXPECT_EQ(api_.BaseOf("catalogue").rfind("https://", 0), 0u);

    // The CA file name is stored relative to the folder of the deployment file.
    const fs::path caFile = folder_ / json["tls"]["caFile"].GetString();
    std::ifstream ca(caFile);
    std::stringstream caText;
    caText << ca.rdbuf();
    EXPECT_EQ(caText.str(), api_.Ca().CaCertPem());

    EXPECT_EQ(json["timeouts"]["connectMs"].GetInt(), 1234);
    EXPECT_EQ(json["timeouts"]["transferMs"].GetInt(), 2345);
    EXPECT_EQ(json["timeouts"]["dnsCacheSeconds"].GetInt(), 7);
    EXPECT_EQ(json["limits"]["maxReplyBytes"].GetUint64(), 4096u);

    // The defaults are the documented ones.
    rapidjson::Document defaults;
    // Writing again without options overwrites the same file, so these values are the defaults;
    // 8388608 is 8 << 20, that is 8 MiB.
    std::ifstream again(api_.WriteDeploymentFile(folder_.string()));
    std::stringstream defaultText;
    defaultText << again.rdbuf();
    ASSERT_FALSE(defaults.Parse(defaultText.str().c_str()).HasParseError());
    EXPECT_EQ(defaults["timeouts"]["connectMs"].GetInt(), 5000);
    EXPECT_EQ(defaults["timeouts"]["transferMs"].GetInt(), 5000);
    EXPECT_EQ(defaults["timeouts"]["dnsCacheSeconds"].GetInt(), 5);
    EXPECT_EQ(defaults["limits"]["maxReplyBytes"].GetUint64(), 8388608u);
}

}  // namespace
}  // namespace testbed
