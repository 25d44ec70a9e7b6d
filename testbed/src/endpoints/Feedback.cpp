// The problem report (a multipart form with image parts, signed over its text fields) and the
// two unsigned steps of the password reset by SMS code.
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

#include "Endpoints.h"
#include "Hosts.h"
#include "endpoints/Replies.h"

namespace testbed {
namespace {

// The value of a header parameter such as boundary="x" or name="images[0]"; none when absent.
std::optional<std::string> Parameter(std::string_view header, std::string_view name) {
    // A match counts only at the start or after a space or semicolon, so looking up "name" skips
    // the "name=" inside "filename=": in form-data; filename="b"; name="a" the first hit is
    // skipped and "a" is returned.
    const std::string key = std::string(name) + "=";
    size_t at = 0;
    while ((at = header.find(key, at)) != std::string_view::npos) {
        const bool starts = at == 0 || header[at - 1] == ' ' || header[at - 1] == ';';
        at += key.size();
        if (!starts) continue;
        // A quoted value runs to the next quote, with no escapes, and an unclosed quote gives
        // none. An unquoted value runs to the next ';' or to the end, so boundary=abc; x gives
        // "abc".
        if (at < header.size() && header[at] == '"') {
            const size_t end = header.find('"', at + 1);
            if (end == std::string_view::npos) return std::nullopt;
            return std::string(header.substr(at + 1, end - at - 1));
        }
        return std::string(header.substr(at, header.find(';', at) - at));
    }
    return std::nullopt;
}

// Splits on CRLF and matches the name case-insensitively only when the colon follows it directly;
// one space after the colon is skipped. A missing header gives "".
std::string HeaderOf(std::string_view headers, std::string_view name) {
    size_t start = 0;
    while (start < headers.size()) {
        size_t end = headers.find("\r\n", start);
        if (end == std::string_view::npos) end = headers.size();
        const std::string_view line = headers.substr(start, end - start);
        if (line.size() > name.size() && line[name.size()] == ':') {
            bool same = true;
            for (size_t i = 0; i < name.size(); ++i) {
                same = same && std::tolower(static_cast<unsigned char>(line[i])) ==
                                   std::tolower(static_cast<unsigned char>(name[i]));
            }
            if (same) return std::string(line.substr(name.size() + 1 + (line[name.size() + 1] == ' ')));
        }
        start = end + 2;
    }
    return {};
}

// multipart/form-data as a standard server reads it: parts without a file name are fields.
std::optional<FeedbackReport> ReadMultipart(const RecordedRequest& request) {
    const auto type = request.headers.find("content-type");
    // The content type must start with multipart/form-data, and the boundary parameter must be
    // present and non-empty.
    if (type == request.headers.end() || type->second.rfind("multipart/form-data", 0) != 0)
        return std::nullopt;
    const std::optional<std::string> boundary = Parameter(type->second, "boundary");
    if (!boundary || boundary->empty()) return std::nullopt;
    const std::string delimiter = "--" + *boundary;
    const std::string_view body = request.body;
    // Any text before the first delimiter is ignored. Each part runs from the CRLF after a
    // delimiter to the CRLF that precedes the next one.
    size_t at = body.find(delimiter);
    FeedbackReport report;
    while (at != std::string_view::npos) {
        at += delimiter.size();
        // A delimiter followed by "--" closes the body and returns the parts read so far. Anything
        // other than CRLF is malformed. Running out of delimiters without that closing mark
        // reaches the nullopt at the end.
        if (body.substr(at, 2) == "--") return report;
        if (body.substr(at, 2) != "\r\n") return std::nullopt;
        at += 2;
        const size_t headersEnd = body.find("\r\n\r\n", at);
        const size_t next = body.find("\r\n" + delimiter, at);
        // A part must have a blank line ending its headers before the next delimiter.
        if (headersEnd == std::string_view::npos || next == std::string_view::npos || headersEnd > next) {
            return std::nullopt;
        }
        // The header slice keeps its final CRLF so that HeaderOf sees every line terminated; the
        // content excludes the CRLF that belongs to the next delimiter.
        const std::string_view headers = body.substr(at, headersEnd + 2 - at);
        const std::string content(body.substr(headersEnd + 4, next - headersEnd - 4));
        const std::string disposition = HeaderOf(headers, "Content-Disposition");
        const std::optional<std::string> name = Parameter(disposition, "name");
        if (!name) return std::nullopt;
        // Any filename parameter, even an empty one, makes the part an image, whose type is the
        // part's own Content-Type or "".
        if (const std::optional<std::string> file = Parameter(disposition, "filename")) {
            report.images.push_back({*name, *file, HeaderOf(headers, "Content-Type"), content});
        } else {
            report.fields.emplace_back(*name, content);
        }
        // Skips the CRLF so that at points at the next delimiter.
        at = next + 2;
    }
    return std::nullopt;
}

// A repeated field keeps its last value; an absent field gives nullopt, which is distinct from an
// empty value.
std::optional<std::string> FieldOf(const FormFields& fields, std::string_view name) {
    std::optional<std::string> value;
    for (const auto& [field, text] : fields) {
        if (field == name) value = text;
    }
    return value;
}

ScriptedReply Report(const Call& call) {
    const std::optional<FeedbackReport> report = ReadMultipart(call.request);
    if (!report) return BadParameter();
    // Checks run in a fixed order: presence of the fields, the signature over the text fields
    // only, platform "4", a known user, then the image names.
    for (const char* name : {"contact", "desc", "friend_auth", "platform", "question_type", "uname"}) {
        if (!FieldOf(report->fields, name)) return BadParameter();
    }
    if (AuthVerdict(AuthRule::Signed, report->fields, call.keys) != "ok") {
        return ScriptedReply::Refuse(1001, "签名验证失败");
    }
    if (FieldOf(report->fields, "platform") != "4") return BadParameter();
    if (!call.store.User(*FieldOf(report->fields, "uname"))) return UnknownUser();
    for (const FeedbackImage& image : report->images) {
        // Images must be named images[0], images[1] and so on, in order of appearance, with the
        // index taken from the position in the vector; a second image named images[2] is refused.
        if (image.name != "images[" + std::to_string(&image - report->images.data()) + "]")
            return BadParameter();
    }
    call.store.Mobile().AddReport(*report);
    return ScriptedReply::Ok();
}

// Step one answers the reset key in msg; step two sets the password as typed.
ScriptedReply UserControl(const Call& call) {
    const std::string type = call.Field("type");
    const std::string mobile = call.Field("mobile");
    // An empty mobile matches no user.
    const std::optional<TestUser> user =
        call.store.FindUser([&](const TestUser& u) { return !mobile.empty() && u.profile.phone == mobile; });
    if (type == "resetPwdMobile") {
        // The code is checked by TakeCode under yzm_pwd before the user is looked up, so a wrong
        // code is refused even for an unknown number.
        if (!call.store.Mobile().TakeCode(mobile, "yzm_pwd", call.Field("yzm"))) {
            return ScriptedReply::Refuse(40011, "验证码错误");
        }
        if (!user) return UnknownUser();
        const std::string key = call.store.Mobile().IssueResetKey(mobile);
        // Status is numeric here, and the key is placed in msg.
        return ScriptedReply::Json(R"({"success":true,"status":1,"msg":")" + key + "\"}");
    }
    if (type == "resetUserMobile") {
        // The passwords must be non-empty and equal before the reset key is examined.
        if (call.Field("pwd").empty() || call.Field("pwd") != call.Field("pwd2")) {
            return ScriptedReply::Refuse(40012, "两次密码不一致");
        }
        // An unknown number and a key that TakeResetKey refuses for this mobile get the same
        // refusal.
        if (!user || !call.store.Mobile().TakeResetKey(call.Field("key"), mobile)) {
            return ScriptedReply::Refuse(40013, "重置已失效");
        }
        call.store.UpdateUser(user->name, [&](TestUser& stored) { stored.password = call.Field("pwd"); });
        return ScriptedReply::Ok();
    }
    // Any other type, including an empty one, is a bad parameter.
    return BadParameter();
}

}  // namespace

std::vector<Endpoint> FeedbackEndpoints() {
    return {
        // Multipart: the handler reads the form and checks its signature itself.
        {"/api/feedback/report.php", "POST", kGateway, AuthRule::None, {}, Report},
        {"/api/userControl.php", "POST", kGateway, AuthRule::None, {"mobile", "type"}, UserControl},
    };
}

}  // namespace testbed
