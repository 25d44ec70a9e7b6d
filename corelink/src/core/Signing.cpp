/*
 * Signs and encodes request bodies, posts them with logging, parses status texts, converts text
 * encodings, and looks up hosts and adapters. SignTextOf is the one place the signed text is
 * built: each field but auth as name=value with no separators, in byte-wise name order, then the
 * key. AddAuthSign hashes a FieldMap's text into its own auth field. FormBody sends its fields in
 * the order they were added but sorts a copy before hashing, so the body's order never changes the
 * signature. The signature covers raw values, while the body carries them percent-encoded.
 */
#include "core/Signing.h"

#include <netdb.h>
#include <sys/socket.h>
#include <arpa/inet.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "core/Deployment.h"
#include "core/HttpClient.h"
#include "core/LogMask.h"
#include "core/LogService.h"
#include "core/Md5.h"
#include "core/UrlEncode.h"
#include "platform/Adapters.h"
#include "platform/Text.h"

namespace corelink {
namespace {

std::string SignTextOf(const FieldMap& fields, std::string_view key) {
    std::string text;
    for (const auto& [name, value] : fields) {
        // Skipping auth lets a map that already holds an auth be signed again without hashing the
        // old signature.
        if (name == "auth") continue;
        text.append(name).append("=").append(value);
    }
    // For example, fields {b:"2", a:"1"} with key K give the text "a=1b=2K".
    text.append(key);
    return text;
}

}  // namespace

void AddAuthSign(FieldMap& fields) {
    fields["auth"] = Md5Hex(SignTextOf(fields, Deployment().keys.signing));
}

std::string BuildQueryString(const FieldMap& fields) {
    std::string query;
    for (const auto& [name, value] : fields) {
        if (!query.empty()) query += '&';
        query.append(name).append("=").append(UrlEncode(value));
    }
    return query;
}

FormBody& FormBody::Add(std::string_view name, std::string_view value) {
    fields_.emplace_back(std::string(name), std::string(value));
    return *this;
}

std::string FormBody::Body() const {
    std::string body;
    for (const auto& [name, value] : fields_) {
        if (!body.empty()) body += '&';
        body.append(name).append("=").append(UrlEncode(value));
    }
    return body;
}

std::string FormBody::SignText(std::string_view key) const {
    // The service sorts the fields itself; sorting here keeps a body written in another
    // order correctly signed.
    FieldMap sorted(fields_.begin(), fields_.end());
    return SignTextOf(sorted, key);
}

std::string FormBody::SignedBody(std::string_view key) const {
    return Body() + "&auth=" + Md5Hex(SignText(key));
}

std::string FormBody::SignedBody() const { return SignedBody(Deployment().keys.signing); }

int PostLogged(const char* name, const std::string& url, const std::string& body, std::string& reply) {
    const int code = HttpClient().Post(url, body, reply);
    if (code == 0) {
        LOG_INFO("%s success ", name);
    } else {
        LOG_ERROR("%s failed[%d] ", name, code);
    }
    return code;
}

int PostWithTokenLogged(const std::string& url, const std::string& body, const std::string& token,
                        std::string& reply) {
    LOG_INFO("%s", url.c_str());
    LOG_INFO("%s", body.c_str());
    LOG_INFO("token:%s", Masked(token).c_str());
    // Only the text appended after reply's earlier length is logged, so content the caller already
    // held is not logged again.
    const size_t start = reply.size();
    const int code = HttpClient().PostWithHeaders(url, body, {"token:" + token}, reply);
    LOG_INFO("%s", MaskedReply(std::string_view(reply).substr(start)).c_str());
    return code;
}

// The identity overload lets ReadReply take a status that is either a number or a text.
int StatusNumber(int status) { return status; }

int StatusNumber(const std::string& status) {
    // The number its leading characters spell, as the service's text statuses are read.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(status.c_str(), &end, 10);
    if (end == status.c_str()) return 0;
    if (errno == ERANGE || value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

void SaveRefusal(int status, const std::string& message) {
    SaveLastError(kCategoryService, status, Utf8ToAnsi(message));
}

std::string Utf8ToAnsi(std::string_view text) { return platform::NarrowFromUtf8(text); }
std::string AnsiToUtf8(std::string_view text) { return platform::Utf8FromNarrow(text); }

bool ResolveHostIPv4(const std::string& host, std::string& address) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // The hints ask for IPv4 stream results only, and only the first result is used. A lookup
    // error or an empty result leaves address untouched.
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || !found) return false;
    char text[INET_ADDRSTRLEN] = {};
    const auto* in = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const bool ok = inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr;
    // The list is freed before address is set, so the text copied out comes from the local buffer
    // and not from the list.
    freeaddrinfo(found);
    if (ok) address = text;
    return ok;
}

bool GetFirstAdapterMac(std::string& address) {
    std::vector<platform::Adapter> adapters;
    if (!platform::ListAdapters(adapters)) return false;
    address.clear();
    for (const platform::Adapter& adapter : adapters) {
        // An adapter without a hardware address (a tunnel) cannot name the machine.
        if (adapter.firstIpAddress == "0.0.0.0" || adapter.hardwareAddress.empty()) continue;
        for (size_t i = 0; i < adapter.hardwareAddress.size(); ++i) {
            char byte[4];
            std::snprintf(byte, sizeof byte, i == 0 ? "%02X" : ":%02X", adapter.hardwareAddress[i]);
            address += byte;
        }
        break;
    }
    // True even when no adapter qualifies; address is then left empty.
    return true;
}

std::string GetMacAddress() {
    std::string address;
    // A failed listing and a machine with no qualifying adapter both come out as the empty text.
    return GetFirstAdapterMac(address) ? address : std::string();
}

}  // namespace corelink
