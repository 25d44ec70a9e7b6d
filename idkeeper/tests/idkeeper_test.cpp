// IdKeeper against a small receiver that decodes its report independently, with the keys of a
// test bed's deployment file.
#include "IdKeeper.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "protocol/PlayerCommandLine.h"
#include "testbed/WebApi.h"

namespace {

// A file that cannot be opened reads as empty, so a log check then fails on find instead of
// throwing.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One TCP connection on 127.0.0.1, everything it carried until closed.
class Receiver {
  public:
    // Binding port 0 lets the kernel choose a free port, which getsockname reads back. Receive
    // starts at once, so a listener is waiting before the test calls Run.
    Receiver() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(fd_, 1) != 0 ||
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
            ADD_FAILURE() << "no listener";
        }
        port_ = ntohs(address.sin_port);
        received_ = std::async(std::launch::async, [this] { return Receive(); });
    }
    // The future from std::async is destroyed after this body, and its destructor waits for
    // Receive to finish. poll's time-out bounds that wait.
    ~Receiver() { close(fd_); }

    int Port() const { return port_; }
    // Nothing when no connection came within the time-out.
    std::optional<std::string> Received() { return received_.get(); }

  private:
    // Only the first connection within 5000 ms is taken. It is read until the peer closes, so
    // Received returns only after Run has closed its socket.
    std::optional<std::string> Receive() {
        pollfd wait{fd_, POLLIN, 0};
        if (poll(&wait, 1, 5000) != 1) return std::nullopt;
        const int client = accept(fd_, nullptr, nullptr);
        std::string bytes;
        char buffer[4096];
        for (ssize_t n; (n = recv(client, buffer, sizeof buffer, 0)) > 0;)
            bytes.append(buffer, static_cast<size_t>(n));
        close(client);
        return bytes;
    }

    int fd_ = -1;
    int port_ = 0;
    std::future<std::optional<std::string>> received_;
};

// A port that was just free on 127.0.0.1 and has no listener.
int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

// The raw 16-byte digest, used as both the AES key and the IV, as the wire format describes.
std::string Md5(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    return std::string(reinterpret_cast<char*>(digest), size);
}

// EVP_DecodeBlock returns three bytes per four characters, counting padding. The trailing '='
// signs are subtracted: 236 characters with one '=' decode to 177 - 1 = 176 bytes.
std::string FromBase64(const std::string& text) {
    std::string bytes(text.size(), '\0');
    const int size =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (size < 0) return std::string();
    const size_t padding =
        text.size() >= 2 ? (text[text.size() - 1] == '=') + (text[text.size() - 2] == '=') : 0;
    bytes.resize(static_cast<size_t>(size) - padding);
    return bytes;
}

// EVP_DecryptFinal_ex checks and strips the PKCS#7 padding. A wrong pass phrase or corrupt text
// usually fails there and yields an empty string, which the tests read as "did not decipher".
std::string Decipher(const std::string& cipher, const std::string& passPhrase) {
    const std::string key = Md5(passPhrase);
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    std::string plain(cipher.size(), '\0');
    int written = 0, last = 0;
    const bool ok =
        EVP_DecryptInit_ex(context, EVP_aes_128_cbc(), nullptr, k, k) == 1 &&
        EVP_DecryptUpdate(context, reinterpret_cast<unsigned char*>(plain.data()), &written,
                          reinterpret_cast<const unsigned char*>(cipher.data()),
                          static_cast<int>(cipher.size())) == 1 &&
        EVP_DecryptFinal_ex(context, reinterpret_cast<unsigned char*>(plain.data()) + written, &last) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!ok) return std::string();
    plain.resize(static_cast<size_t>(written + last));
    return plain;
}

uint32_t Le32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    // Bytes are read from the highest address down, so the byte at `at` ends up least significant.
    for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
}

class IdKeeperTest : public ::testing::Test {
  protected:
    // One test-bed web API serves the whole suite; each test gets its own deployment file from it.
    static void SetUpTestSuite() {
        api_ = new testbed::WebApi();
        api_->Start();
    }
    static void TearDownTestSuite() {
        delete api_;
        api_ = nullptr;
    }

    // Each test gets a fresh folder from mkdtemp. A linger of 0 lets Run close its socket at once,
    // so Receive sees end of stream without a two-second wait.
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "idkeeper-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        options_.logPath = folder_ + "/IdKeeper.log";
        options_.deploymentPath = api_->WriteDeploymentFile(folder_ + "/deploy");
        options_.linger = std::chrono::milliseconds(0);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    std::string Log() const { return ReadText(options_.logPath); }

    static inline testbed::WebApi* api_ = nullptr;
    std::string folder_;
    idkeeper::Options options_;
};

}  // namespace

TEST_F(IdKeeperTest, ReportsTheUserToTheToolPortInTheWireFormat) {
    Receiver receiver;
    ASSERT_EQ(
        idkeeper::Run({"IdKeeper.exe", "ovuser", "127.0.0.1", std::to_string(receiver.Port())}, options_), 0);
    const std::optional<std::string> bytes = receiver.Received();
    ASSERT_TRUE(bytes.has_value());
    ASSERT_GT(bytes->size(), 6u);

    const uint32_t length = Le32(*bytes, 0);
    // The tag is read low byte first, matching FrameReport.
    EXPECT_EQ(static_cast<uint8_t>((*bytes)[4]) | static_cast<uint8_t>((*bytes)[5]) << 8, 0x0A02);
    // length counts the NUL, so a length of 237 means 243 bytes in all.
    ASSERT_EQ(bytes->size(), 6 + length);
    EXPECT_EQ(bytes->back(), '\0');
    const std::string base64 = bytes->substr(6, length - 1);
    EXPECT_EQ(base64.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);

    const testbed::DeploymentKeys& keys = api_->Keys();
    const std::string json = Decipher(FromBase64(base64), keys.idKeeperPassPhrase);
    ASSERT_FALSE(json.empty()) << "deciphers with the deployment's pass phrase";
    // rfind with position 0 is a prefix test: tab indentation and sorted keys put appVersion, then
    // appkey, first.
    EXPECT_EQ(json.rfind("{\n\t\"appVersion\" : \"6.2.2.26\",\n\t\"appkey\" : ", 0), 0u) << json;

    Json::Value record;
    std::istringstream in(json);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &record, nullptr));
    EXPECT_EQ(record["uuid"].asString(), "ovuser");
    EXPECT_EQ(record["appkey"].asString(), keys.idKeeperAppKey);
    EXPECT_EQ(record["partnerCode"].asString(), "3346183777");
    EXPECT_EQ(record["channel"].asString(), "orvik_pc");
    EXPECT_EQ(record["memberShipLevel"].asString(), "0");
    EXPECT_EQ(record["productCode"].asString(), "MY_nlpvxewAhha");
    EXPECT_TRUE(record["isStartGame"].isInt());
    EXPECT_EQ(record.size(), 8u);

    const std::string log = Log();
    EXPECT_NE(log.find("Enter IdKeeper."), std::string::npos);
    const size_t started = log.find("] 初始化套接字库成功！\n"), version = log.find("] 套接字库版本正确！！\n");
    EXPECT_TRUE(started < version && version < log.find("] 服务器连接成功！\n")) << log;
    EXPECT_NE(log.find("Send Data Success!!"), std::string::npos);
    // The log must hold neither deployment secret, even though the record sent carries the app
    // key.
    EXPECT_EQ(log.find(keys.idKeeperAppKey), std::string::npos) << "the app key is never logged";
    EXPECT_EQ(log.find(keys.idKeeperPassPhrase), std::string::npos);
}

TEST_F(IdKeeperTest, AUserNameBeyondAsciiReadsBackTheSame) {
    // The JSON writer escapes it; what the machine parses is the name itself.
    const std::string user = "云电脑用户";
    Receiver receiver;
    ASSERT_EQ(idkeeper::Run({"IdKeeper.exe", user, "127.0.0.1", std::to_string(receiver.Port())}, options_), 0);
    const std::optional<std::string> bytes = receiver.Received();
    ASSERT_TRUE(bytes.has_value());
    // More than seven bytes are needed so that the header and the NUL can be cut off and text
    // remains.
    ASSERT_GT(bytes->size(), 7u);
    const std::string json = Decipher(FromBase64(bytes->substr(6, bytes->size() - 7)), api_->Keys().idKeeperPassPhrase);
    Json::Value record;
    std::istringstream in(json);
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &record, nullptr)) << json;
    EXPECT_EQ(record["uuid"].asString(), user);
}

TEST_F(IdKeeperTest, CipherAndBase64LengthsFollowThePadding) {
    // 172 bytes pad to 176, whose Base64 text has 236 characters; the header says 237.
    const std::string base64 = idkeeper::EncipherReport(std::string(172, 'x'), "QLRMKDH");
    EXPECT_EQ(base64.size(), 236u);
    EXPECT_EQ(FromBase64(base64).size(), 176u);
    EXPECT_EQ(Decipher(FromBase64(base64), "QLRMKDH"), std::string(172, 'x'));
    const std::vector<uint8_t> frame = idkeeper::FrameReport(base64);
    EXPECT_EQ(frame.size(), 6u + 237u);
    EXPECT_EQ(frame[0] | frame[1] << 8 | frame[2] << 16 | frame[3] << 24, 237);
    EXPECT_EQ(frame.back(), 0);
}

// The cases hold one, three and five entries. Each Run empties the shared log first, so every
// check sees only that run's lines.
TEST_F(IdKeeperTest, AnyOtherNumberOfEntriesSendsNothing) {
    const std::vector<std::vector<std::string>> cases = {
        {"IdKeeper.exe"},
        {"IdKeeper.exe", "ovuser", "127.0.0.1"},
        {"IdKeeper.exe", "ov", "user", "127.0.0.1", "7100"},  // a user name with a blank, as split
    };
    for (const auto& entries : cases) {
        EXPECT_EQ(idkeeper::Run(entries, options_), 0);
        const std::string log = Log();
        EXPECT_NE(log.find("ERROR:argc != 4 !!!"), std::string::npos) << entries.size();
        EXPECT_EQ(log.find("Enter IdKeeper."), std::string::npos);
    }
}

// The real program runs from an empty working folder to show that its log goes under
// XDG_DATA_HOME. A user name with a blank splits into five entries, so the program logs the count
// error, which is enough to find the file.
TEST_F(IdKeeperTest, ProgramSplitsItsCommandLineTextAndLogsIntoTheUsersDataFolder) {
    const std::string program = platform::ProgramBeside(reinterpret_cast<const void*>(&ReadText), "IdKeeper");
    ASSERT_TRUE(std::filesystem::exists(program)) << program;
    // The user name with a blank makes five entries.
    const std::string text = protocol::WriteIdKeeperCommandLine({"ov user", "127.0.0.1", 1});
    const std::string data = folder_ + "/data";
    const std::string working = folder_ + "/working";
    std::filesystem::create_directories(working);
    setenv("OV_DEPLOYMENT", options_.deploymentPath.c_str(), 1);
    const char* savedDataHome = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> dataHome =
        savedDataHome ? std::optional<std::string>(savedDataHome) : std::nullopt;
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    pid_t pid = 0;
    // With umask 0, the owner-only mode checked below comes from the program, not from the test's
    // mask.
    const mode_t savedMask = umask(0);
    // The paths and the text go in as sh's positional parameters, with "sh" as $0, so blanks in
    // them are not split again.
    ASSERT_EQ(platform::StartProcess(
                  "/bin/sh", {"-c", "cd \"$1\" && exec \"$2\" \"$3\"", "sh", working, program, text}, &pid),
              0);
    // The mask and both variables are restored right after the start, before the wait, so the rest
    // of the process sees its original environment.
    umask(savedMask);
    unsetenv("OV_DEPLOYMENT");
    if (dataHome) {
        setenv("XDG_DATA_HOME", dataHome->c_str(), 1);
    } else {
        unsetenv("XDG_DATA_HOME");
    }
    int status = -1;
    ASSERT_EQ(platform::WaitProcess(pid, &status), 0);
    EXPECT_EQ(status, 0);

    // Not into whatever folder the starting process happened to be in.
    EXPECT_TRUE(std::filesystem::is_empty(working));
    const std::string log = data + "/OVClientShell/IdKeeper.log";
    EXPECT_NE(ReadText(log).find("ERROR:argc != 4 !!!"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(log).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Each case overwrites the same file. The port comes from FreePort, so nothing would be received
// even if a connection were tried.
TEST_F(IdKeeperTest, AnUnusableDeploymentFileIsLoggedAndNothingIsSent) {
    const struct {
        const char* label;
        std::string text;
    } cases[] = {
        {"nested past the reader's limit", std::string(100000, '[')},
        {"nested and closed", std::string(5000, '[') + std::string(5000, ']')},
        {"keys nested deep", R"({"keys":)" + std::string(5000, '[') + "}"},
        {"not JSON", "idKeeperAppKey = k"},
        {"not an object", R"(["idKeeperPassPhrase","idKeeperAppKey"])"},
        {"a key missing", R"({"keys":{"idKeeperPassPhrase":"p"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        options_.deploymentPath = folder_ + "/hostile.json";
        std::ofstream(options_.deploymentPath, std::ios::binary | std::ios::trunc) << c.text;
        EXPECT_EQ(idkeeper::Run({"IdKeeper.exe", "ovuser", "127.0.0.1", std::to_string(FreePort())}, options_), 0);
        const std::string log = Log();
        EXPECT_NE(log.find("ERROR:deployment"), std::string::npos) << log;
        // Neither a connection nor a report is tried without the keys.
        EXPECT_EQ(log.find("服务器连接"), std::string::npos) << log;
        EXPECT_EQ(log.find("_base64="), std::string::npos) << log;
    }
}

// With no listener, SendReport still runs with -1: the Base64 line is logged but the success line
// is not, and Run still returns 0.
TEST_F(IdKeeperTest, NoListenerIsLoggedAndTheProgramStillEnds) {
    const int port = FreePort();
    EXPECT_EQ(idkeeper::Run({"IdKeeper.exe", "ovuser", "127.0.0.1", std::to_string(port)}, options_), 0);
    const std::string log = Log();
    EXPECT_NE(log.find("服务器连接失败！"), std::string::npos);
    EXPECT_EQ(log.find("Send Data Success!!"), std::string::npos);
}

TEST(IdKeeperLog, StampIsUtcPlusEightAndMovesPastMidnight) {
    // 2025-12-31 17:30:00.045 UTC
    const auto when = std::chrono::system_clock::time_point(std::chrono::milliseconds(1767202200045LL));
    EXPECT_EQ(idkeeper::LogStamp(when), "2026-01-01 01:30:00  45");

    const std::string path = (std::filesystem::temp_directory_path() / "idkeeper-stamp.log").string();
    // A fixed clock gives every line the same stamp.
    const idkeeper::Log log(path, [when] { return when; });
    ASSERT_TRUE(log.Create());
    log.Write("line %d", 1);
    // The 2000-byte message is cut to 1023 bytes by the message buffer.
    log.Write("%s", std::string(2000, 'y').c_str());
    const std::string text = ReadText(path);
    std::filesystem::remove(path);
    EXPECT_EQ(text.substr(0, text.find('\n') + 1), "[2026-01-01 01:30:00  45] line 1\n");
    EXPECT_EQ(text.substr(text.find('\n') + 1), "[2026-01-01 01:30:00  45] " + std::string(1023, 'y') + "\n");
}
