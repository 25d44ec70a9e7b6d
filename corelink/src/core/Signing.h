// How requests to the service are signed and how their replies are read.
//
// A signed request's auth is the lower-case hex MD5 of its fields as name=value run
// together in byte-wise name order, followed by the signing key. Values travel
// percent-encoded in the body; the signature is over the raw values.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/CommonResult.h"
#include "core/JsonText.h"
#include "core/LastError.h"
#include "core/RapidJsonHelper.h"

namespace corelink {

// Ordered by byte-wise comparison of the names, as the signature needs.
using FieldMap = std::map<std::string, std::string>;

// The sign text (every field but auth, in map order, without separators, then the key)
// hashed into the field "auth".
void AddAuthSign(FieldMap& fields);
// name=value pairs joined by "&" in map order, values percent-encoded.
std::string BuildQueryString(const FieldMap& fields);

// A request body written field by field in the order its request gives.
class FormBody {
public:
    FormBody& Add(std::string_view name, std::string_view value);

    // The pairs joined by "&", values percent-encoded.
    std::string Body() const;
    // Body() followed by "&auth=" and the signature over the raw values and the key.
    std::string SignedBody(std::string_view key) const;
    // Body() followed by "&auth=" and the signature with the deployment's signing key.
    std::string SignedBody() const;
    // The text the signature hashes (raw values, byte-wise name order, then the key).
    std::string SignText(std::string_view key) const;

private:
    std::vector<std::pair<std::string, std::string>> fields_;
};

// Posts a request's body and writes its outcome line: "<name> success " or
// "<name> failed[<libcurl code>] ". Returns libcurl's code.
int PostLogged(const char* name, const std::string& url, const std::string& body, std::string& reply);

// Posts to the services gateway with the user's push token in the "token" header, logging the
// address, the body, the token masked and the reply masked. Returns libcurl's code.
int PostWithTokenLogged(const std::string& url, const std::string& body, const std::string& token,
                        std::string& reply);

// What a request's failure becomes: the table text of the request, and the results the
// export returns for a transport failure and for a refusal. A refusal is filed under the
// service's status unless the export files it under a code of its own.
struct ReplyFailure {
    int tableText;
    int transportResult;
    int refusalResult;
    std::optional<int> refusalCode = std::nullopt;
};

// The steps every request takes with its reply: a transport failure or a refusal becomes
// the last error and the export's result; otherwise 0 and the record is filled. Reply is
// a record with success, msg and (unless the refusal has a code of its own) status.
template <typename Reply>
int ReadReply(int curlCode, std::string& replyText, Reply& reply, const ReplyFailure& failure);

int StatusNumber(int status);
int StatusNumber(const std::string& status);

// Texts of the service are UTF-8; CoreLink's own narrow texts are in the local code page.
std::string Utf8ToAnsi(std::string_view text);
std::string AnsiToUtf8(std::string_view text);

// The first IPv4 address of a host name as a dotted text; false leaves address unchanged.
bool ResolveHostIPv4(const std::string& host, std::string& address);

// The hardware address of the first adapter with an IPv4 address, as upper-case hex bytes
// joined by ":"; empty when none qualifies. False when the adapter list cannot be read.
bool GetFirstAdapterMac(std::string& address);
std::string GetMacAddress();

// ---------------------------------------------------------------------------------------

void SaveRefusal(int status, const std::string& message);

template <typename Reply, typename = void>
struct HasStatus : std::false_type {};
template <typename Reply>
struct HasStatus<Reply, std::void_t<decltype(std::declval<Reply&>().status)>> : std::true_type {};

template <typename Reply>
int ReadReply(int curlCode, std::string& replyText, Reply& reply, const ReplyFailure& failure) {
    if (curlCode != 0) {
        SaveLastErrorText(kCategoryTransport, curlCode, failure.tableText);
        return failure.transportResult;
    }
    CleanJsonNull(replyText);
    RapidJsonHelper::FromJsonText(reply, replyText);
    if (!reply.success) {
        int code = failure.refusalCode.value_or(0);
        if constexpr (HasStatus<Reply>::value) {
            if (!failure.refusalCode) code = StatusNumber(reply.status);
        }
        SaveRefusal(code, reply.msg);
        return failure.refusalResult;
    }
    return 0;
}

}  // namespace corelink
