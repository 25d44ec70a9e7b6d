/*
 * Serves a loopback TCP port that takes tool reports and makes them readable to a test. Each
 * report is a header holding a length and a tag, then Base64 text and a NUL; the text is AES
 * ciphertext of a JSON object under a key taken from the pass phrase. EncipherToolReport and
 * ToolReportMessage build such a message, and ReadToolReport checks and opens one. Start binds the
 * port and runs Run on a thread. Run polls a wake pipe, the listener and each connection, and Read
 * or a deadline turns every connection into one recorded ToolReport. Stop writes to the pipe to
 * end Run; Reports and WaitForReports read the shared list under mutex_.
 */
#include "testbed/MachineToolPort.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "machine/Wire.h"

namespace testbed {
namespace {

// A 32-bit length of the text, which counts its closing NUL, then a 16-bit tag, at offsets 0 and
// 4.
constexpr size_t kHeaderSize = 6;
// Once this many reporters are open, Run leaves the listener out of its poll set, so no more are
// accepted until one closes.
constexpr size_t kMaxConnections = 16;
// A reporter sends its whole message at once; one that has not within this time never will.
constexpr auto kReportTime = std::chrono::seconds(5);
constexpr int kPollMs = 100;  // bounds how late a connection's deadline is noticed

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Key and IV alike.
std::string Md5(const std::string& text) {
    // EVP_MAX_MD_SIZE fits any digest; for MD5, size comes back as 16, the key and IV size of
    // AES-128.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr) != 1) {
        throw std::runtime_error("MD5 failed");
    }
    return std::string(reinterpret_cast<char*>(digest), size);
}

// Runs AES-128-CBC with PKCS#7 padding either way; false when the input does not decipher.
bool Cipher(bool encipher, const std::string& in, const std::string& passPhrase, std::string& out) {
    // The same digest serves as key and as IV, so one text under one pass phrase always gives the
    // same ciphertext.
    const std::string key = Md5(passPhrase);
    const auto* keyBytes = reinterpret_cast<const unsigned char*>(key.data());
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    // With padding, CBC grows the output by at most one 16-byte block, so this size fits either
    // way; the resize below trims it.
    out.assign(in.size() + 16, '\0');
    auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
    int written = 0, last = 0;
    // Deciphering checks the padding in EVP_CipherFinal_ex, so a wrong pass phrase or a damaged
    // last block usually fails there.
    if (!context ||
        EVP_CipherInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, keyBytes, keyBytes, encipher ? 1 : 0) !=
            1 ||
        EVP_CipherUpdate(context.get(), outBytes, &written, reinterpret_cast<const unsigned char*>(in.data()),
                         static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), outBytes + written, &last) != 1) {
        return false;
    }
    out.resize(static_cast<size_t>(written + last));
    return true;
}

// Standard alphabet, '=' padding, nothing else: the decoder of OpenSSL alone would let blanks
// and a missing padding through.
bool DecodeBase64(const std::string& text, std::string& out) {
    // Base64 comes in whole groups of four characters, so any other length, or no text at all,
    // cannot decode.
    if (text.empty() || text.size() % 4 != 0) return false;
    // Only trailing '=' count as padding; an '=' anywhere else fails the character check below.
    const size_t padding = text.back() != '=' ? 0 : text[text.size() - 2] == '=' ? 2 : 1;
    for (size_t i = 0; i < text.size() - padding; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isalnum(c) && c != '+' && c != '/') return false;
    }
    // Every group of four decodes to three bytes, and EVP_DecodeBlock counts padding as zero
    // bytes. For example, "QQ==" has padding 2 and decodes to 3 bytes; the resize below leaves 1.
    out.assign(text.size() / 4 * 3, '\0');
    const int size =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (size < 0) return false;
    out.resize(static_cast<size_t>(size) - padding);
    return true;
}

std::string JsonText(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Keeps whatever the report already holds, such as its bytes or deciphered json, so the failure
// can be inspected along with its reason.
ToolReport Invalid(ToolReport report, std::string error) {
    report.valid = false;
    report.error = std::move(error);
    return report;
}

// Used for connections that end before ReadToolReport is ever called on them.
ToolReport Unfinished(const std::vector<uint8_t>& bytes, std::string error) {
    ToolReport report;
    report.bytes = bytes;
    return Invalid(std::move(report), std::move(error));
}

// The reason a header cannot start a report, or nothing.
std::string HeaderError(const uint8_t* header) {
    // The length sits in the first four bytes and the tag in the next two.
    const uint16_t tag = wire::U16(header + 4);
    const uint32_t length = wire::U32(header);
    if (tag != kToolReportTag) return "tag " + std::to_string(tag) + " is not the report's";
    // The length counts the NUL, so 0 cannot hold a text. The upper bound also stops Read from
    // waiting for a body of any size a header claims.
    if (length == 0 || length > kMaxToolReportLength)
        return "length " + std::to_string(length) + " out of bounds";
    return {};
}

}  // namespace

std::string EncipherToolReport(const std::string& json, const std::string& passPhrase) {
    std::string cipher;
    if (!Cipher(true, json, passPhrase, cipher)) throw std::runtime_error("AES encipher failed");
    // EVP_EncodeBlock writes four characters for every three bytes, then a NUL. For 32 bytes of
    // ciphertext that is 44 + 1; the resize drops the NUL.
    std::string text(4 * ((cipher.size() + 2) / 3) + 1, '\0');
    const int size = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                     reinterpret_cast<const unsigned char*>(cipher.data()),
                                     static_cast<int>(cipher.size()));
    text.resize(static_cast<size_t>(size));
    return text;
}

std::vector<uint8_t> ToolReportMessage(const std::string& base64) {
    // The vector starts zeroed, so its last byte, the one after the copied text, is the NUL that
    // the length counts.
    std::vector<uint8_t> message(kHeaderSize + base64.size() + 1, 0);
    wire::PutU32(message.data(), static_cast<uint32_t>(base64.size() + 1));
    wire::PutU16(message.data() + 4, kToolReportTag);
    std::copy(base64.begin(), base64.end(), message.begin() + kHeaderSize);
    return message;
}

// Checks run from the header to the JSON, and the first failure returns the report with its reason
// and the received bytes.
ToolReport ReadToolReport(const std::vector<uint8_t>& message, const std::string& passPhrase) {
    ToolReport report;
    report.bytes = message;
    if (message.size() < kHeaderSize) return Invalid(std::move(report), "cut short in the header");
    if (std::string error = HeaderError(message.data()); !error.empty()) {
        return Invalid(std::move(report), error);
    }
    const size_t length = wire::U32(message.data());
    // The message must be exactly the header plus the declared length. For example, 44 Base64
    // characters declare 45 and need 51 bytes.
    if (message.size() < kHeaderSize + length) return Invalid(std::move(report), "cut short in the text");
    if (message.size() > kHeaderSize + length) return Invalid(std::move(report), "bytes after the text");
    if (message.back() != 0) return Invalid(std::move(report), "the text has no NUL at its end");

    // The NUL is left out of the Base64 text.
    const std::string base64(message.begin() + kHeaderSize, message.end() - 1);
    std::string cipher;
    if (!DecodeBase64(base64, cipher)) return Invalid(std::move(report), "not Base64");
    // Checked before deciphering, because AES-CBC ciphertext only comes in 16-byte blocks.
    if (cipher.size() % 16 != 0) return Invalid(std::move(report), "ciphertext not whole blocks");
    // report.json keeps the plain text, so it can still be read when the JSON checks below fail.
    if (!Cipher(false, cipher, passPhrase, report.json)) return Invalid(std::move(report), "bad padding");

    rapidjson::Document document;
    document.Parse(report.json.c_str(), report.json.size());
    if (document.HasParseError()) {
        return Invalid(std::move(report),
                       std::string("not JSON: ") + rapidjson::GetParseError_En(document.GetParseError()));
    }
    if (!document.IsObject()) return Invalid(std::move(report), "not a JSON object");
    // With duplicate names the last one wins. Strings are stored without quotes and any other
    // value as compact JSON, so the number 3 becomes "3" and an object keeps its braces.
    for (const auto& member : document.GetObject()) {
        const std::string name(member.name.GetString(), member.name.GetStringLength());
        report.fields[name] = member.value.IsString()
                                  ? std::string(member.value.GetString(), member.value.GetStringLength())
                                  : JsonText(member.value);
    }
    report.valid = true;
    return report;
}

MachineToolPort::MachineToolPort(std::string passPhrase) : passPhrase_(std::move(passPhrase)) {}

MachineToolPort::~MachineToolPort() { Stop(); }

void MachineToolPort::Start() {
    // A second Start while the thread runs does nothing.
    if (thread_.joinable()) return;
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed address has port 0, so the kernel picks one; getsockname then writes the chosen
    // port back into address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listenFd_ < 0 || pipe2(wakePipe_, O_CLOEXEC) != 0 ||
        bind(listenFd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(listenFd_, 16) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        // Closes whatever of the socket and pipe was opened; there is no thread to join yet.
        Stop();
        throw std::runtime_error("tool port: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    // port_ is set before the thread starts, so Port() is valid as soon as Start returns.
    thread_ = std::thread(&MachineToolPort::Run, this);
}

void MachineToolPort::Stop() {
    if (thread_.joinable()) {
        // One byte on the pipe wakes Run's poll at once, so join does not wait out kPollMs.
        const char stop = 1;
        if (write(wakePipe_[1], &stop, 1) != 1) {
            // The pipe cannot be full: nothing else writes to it.
        }
        thread_.join();
    }
    // Each descriptor is set to -1 once closed, so a later Stop, such as the destructor's, closes
    // nothing twice.
    for (int* fd : {&listenFd_, &wakePipe_[0], &wakePipe_[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    port_ = 0;
}

void MachineToolPort::Run() {
    std::vector<Connection> connections;
    for (;;) {
        // The wake pipe is always entry 0.
        std::vector<pollfd> fds = {{wakePipe_[0], POLLIN, 0}};
        // A full table leaves new reporters waiting in the backlog.
        if (connections.size() < kMaxConnections) fds.push_back({listenFd_, POLLIN, 0});
        // first is 2 when the listener is polled and 1 when it is not; connection i is always at
        // fds[first + i].
        const size_t first = fds.size();
        for (const Connection& connection : connections) fds.push_back({connection.fd, POLLIN, 0});
        // A failed poll, such as one cut short by a signal, is retried without reading revents.
        if (poll(fds.data(), fds.size(), kPollMs) < 0) continue;
        // Stopping wins over any data that came in the same round.
        if (fds[0].revents != 0) break;

        const auto now = std::chrono::steady_clock::now();
        // The scan goes backwards, so erasing entry i does not shift the entries still to visit.
        // The deadline only counts in a round with no event on that connection.
        for (size_t i = connections.size(); i-- > 0;) {
            bool open = true;
            if (fds[first + i].revents != 0) {
                open = Read(connections[i]);
            } else if (now >= connections[i].deadline) {
                Record(Unfinished(connections[i].bytes, "no whole report in time"));
                open = false;
            }
            if (!open) {
                close(connections[i].fd);
                connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
        // Accepting after the scan means the new connection enters fds only in the next round,
        // which keeps the indices above in step with connections.
        if (first == 2 && fds[1].revents != 0) Accept(connections);
    }
    // Reports cut by the stop were never sent whole: they are not recorded.
    for (const Connection& connection : connections) close(connection.fd);
}

void MachineToolPort::Accept(std::vector<Connection>& connections) {
    // A non-blocking socket lets Read's single recv return EAGAIN instead of hanging the loop. A
    // failed accept is simply dropped.
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    connections.push_back(Connection{fd, {}, std::chrono::steady_clock::now() + kReportTime});
}

bool MachineToolPort::Read(Connection& connection) {
    // A single recv for each poll event; a larger report arrives over several rounds.
    uint8_t chunk[16384];
    const ssize_t got = recv(connection.fd, chunk, sizeof chunk, 0);
    if (got < 0) {
        if (errno == EAGAIN || errno == EINTR) return true;
        Record(Unfinished(connection.bytes, std::strerror(errno)));
        return false;
    }
    if (got == 0) {
        // The reader says how far it got before the connection closed.
        Record(ReadToolReport(connection.bytes, passPhrase_));
        return false;
    }
    std::vector<uint8_t>& bytes = connection.bytes;
    bytes.insert(bytes.end(), chunk, chunk + got);
    // The length and tag are not all in yet.
    if (bytes.size() < kHeaderSize) return true;
    // A bad header is known before its text: the connection ends there.
    const bool headerBad = !HeaderError(bytes.data()).empty();
    // The report is read as soon as the declared text has arrived, even if more bytes came with
    // it; ReadToolReport then reports those as bytes after the text. With a length of 45, this
    // happens at 51 bytes.
    if (headerBad || bytes.size() >= kHeaderSize + wire::U32(bytes.data())) {
        Record(ReadToolReport(bytes, passPhrase_));
        return false;
    }
    return true;
}

void MachineToolPort::Record(ToolReport report) {
    // Notifying while the lock is held wakes WaitForReports, which checks reports_ under the same
    // mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    reports_.push_back(std::move(report));
    changed_.notify_all();
}

std::vector<ToolReport> MachineToolPort::Reports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so the caller may keep it while Run records more.
    return reports_;
}

// count is the total recorded since Start, not new ones since this call; returns false if fewer
// than count are there when the timeout ends.
bool MachineToolPort::WaitForReports(size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return reports_.size() >= count; });
}

}  // namespace testbed
