/*
 * Builds the scripted replies the test server sends in place of real answers. Json and NonJson
 * produce plain bodies through Raw. Refuse, Ok and Oversize produce the service's
 * success/status/msg envelope. Stall and Drop change only the kind, and Stream and Unannounced
 * describe bodies whose announced size, sent size or framing differ from the body given.
 */
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "testbed/WebApiRecords.h"

namespace testbed {
namespace {

constexpr char kJsonType[] = "application/json; charset=utf-8";
constexpr char kHtmlType[] = "text/html; charset=utf-8";

}  // namespace

ScriptedReply ScriptedReply::Ok() { return Json(R"({"success":true,"status":0,"msg":"ok"})"); }

ScriptedReply ScriptedReply::Json(std::string body, int httpStatus) {
    return Raw(httpStatus, kJsonType, std::move(body));
}

// The rapidjson writer escapes msg, so quotes or control characters in it still yield valid JSON.
ScriptedReply ScriptedReply::Refuse(int status, const std::string& msg) {
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    writer.StartObject();
    writer.Key("success");
    writer.Bool(false);
    writer.Key("status");
    writer.Int(status);
    writer.Key("msg");
    writer.String(msg);
    writer.EndObject();
    return Json(text.GetString());
}

// This is an HTML gateway error, for testing clients that expect JSON.
ScriptedReply ScriptedReply::NonJson() {
    return Raw(502, kHtmlType,
               "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n"
               "<body>\r\n<center><h1>502 Bad Gateway</h1></center>\r\n</body>\r\n</html>\r\n");
}

ScriptedReply ScriptedReply::Raw(int httpStatus, std::string contentType, std::string body) {
    ScriptedReply reply;
    reply.httpStatus = httpStatus;
    reply.contentType = std::move(contentType);
    reply.body = std::move(body);
    return reply;
}

// Only the kind and the delay are set, and every other field keeps its default.
ScriptedReply ScriptedReply::Stall(std::chrono::milliseconds ms) {
    ScriptedReply reply;
    reply.kind = Kind::Stall;
    reply.stall = ms;
    return reply;
}

ScriptedReply ScriptedReply::Drop() {
    ScriptedReply reply;
    reply.kind = Kind::Drop;
    return reply;
}

// When bytes exceeds the 46 bytes of head and tail, the body is exactly bytes long. For example,
// 1000 gives 954 fill characters. Smaller values give fill 0 and a 46-byte body.
ScriptedReply ScriptedReply::Oversize(size_t bytes) {
    const std::string head = R"({"success":true,"status":0,"msg":"","data":")";
    const std::string tail = R"("})";
    const size_t fill = bytes > head.size() + tail.size() ? bytes - head.size() - tail.size() : 0;
    return Json(head + std::string(fill, 'x') + tail);
}

// The head becomes the body actually held. announced and sent are separate byte counts, so they
// can disagree, and hold is kept in the stall field.
ScriptedReply ScriptedReply::Stream(int httpStatus, std::string contentType, std::string head, uint64_t announced,
                                    uint64_t sent, std::chrono::milliseconds hold) {
    ScriptedReply reply = Raw(httpStatus, std::move(contentType), std::move(head));
    reply.kind = Kind::Stream;
    reply.announcedBytes = announced;
    reply.sentBytes = sent;
    reply.stall = hold;
    return reply;
}

// Announced is fixed at 0 and the hold is left to Stream's default. The framing then decides how
// the body is delimited.
ScriptedReply ScriptedReply::Unannounced(int httpStatus, std::string contentType, std::string head,
                                         Framing framing, uint64_t sent) {
    ScriptedReply reply = Stream(httpStatus, std::move(contentType), std::move(head), 0, sent);
    reply.framing = framing;
    return reply;
}

}  // namespace testbed
