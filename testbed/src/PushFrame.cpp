// The push frame codec and message builders of the test bed's push server, written on
// OpenSSL and RapidJSON alone: the client's own codec is what they check.
#include "PushFrame.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <memory>
#include <stdexcept>

#include "testbed/Codec.h"
#include "testbed/PushServer.h"

namespace testbed {
namespace {

// Start of every decoded envelope: this marker, then the salt, then whole cipher blocks;
// OpenPushEnvelope rejects anything else.
constexpr std::string_view kMarker = "Salted__";
// Eight random salt bytes per envelope, so the same JSON and pass phrase give a different frame
// each time.
constexpr size_t kSaltSize = 8;
// AES block size: ciphertext always comes in multiples of it, and padding can add up to one whole
// block.
constexpr size_t kBlock = 16;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

const unsigned char* Bytes(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// Output is sized to four characters per started group of three bytes, e.g. 16 bytes give 4 * 6 =
// 24 characters, and then trimmed to the count EVP_EncodeBlock reports.
std::string ToBase64(std::string_view bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), Bytes(bytes),
                                        static_cast<int>(bytes.size()));
    text.resize(static_cast<size_t>(written));
    return text;
}

bool IsBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Only strict, unbroken base64 is accepted: a non-empty length that is a multiple of four, at most
// two trailing '=', and only alphabet characters before them.
std::optional<std::string> FromBase64(std::string_view text) {
    if (text.empty() || text.size() % 4 != 0) return std::nullopt;
    // For all-'=' input, find_last_not_of gives npos and the subtraction wraps to the full length,
    // e.g. "====" gives 4, which the next check rejects.
    const size_t padding = text.size() - text.find_last_not_of('=') - 1;
    if (padding > 2) return std::nullopt;
    // An '=' before the trailing padding fails this check, e.g. "Q=Q=" has padding 1 and the '='
    // at index 1 is rejected.
    for (char c : text.substr(0, text.size() - padding)) {
        if (!IsBase64Char(c)) return std::nullopt;
    }
    // EVP_DecodeBlock writes three bytes per group of four, padding included.
    std::string bytes(text.size() / 4 * 3, '\0');
    const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()), Bytes(text),
                                        static_cast<int>(text.size()));
    if (written < 0) return std::nullopt;
    // EVP_DecodeBlock counts the zero bytes that stand for '=' padding, so they are cut here, e.g.
    // "QQ==" decodes to 3 and is cut to 1 byte.
    bytes.resize(static_cast<size_t>(written) - padding);
    return bytes;
}

// Buffers sized for the largest key and IV OpenSSL supports; AES-256-CBC uses 32 key bytes and 16
// IV bytes of them.
struct KeyAndIv {
    unsigned char key[EVP_MAX_KEY_LENGTH];
    unsigned char iv[EVP_MAX_IV_LENGTH];
};

// Key and IV come from EVP_BytesToKey with MD5 and one iteration, taking the Md5Hex text of the
// pass phrase as the password, so encryption and decryption must use the same salt and phrase.
// Throws rather than returning nothing, since a failure here is a set-up error and not bad input.
KeyAndIv Derive(const std::string& passPhrase, const unsigned char* salt) {
    const std::string password = Md5Hex(passPhrase);
    KeyAndIv k;
    if (EVP_BytesToKey(EVP_aes_256_cbc(), EVP_md5(), salt, Bytes(password), static_cast<int>(password.size()),
                       1, k.key, k.iv) <= 0) {
        throw std::runtime_error("EVP_BytesToKey failed");
    }
    return k;
}

// One AES-256-CBC pass; nothing when decrypting finds bad padding.
std::optional<std::string> Cbc(const KeyAndIv& k, bool encrypt, bool padding, std::string_view in) {
    CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    if (!context || EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, k.key, k.iv, encrypt) != 1) {
        throw std::runtime_error("cipher set-up failed");
    }
    // With padding off, the input must already be whole blocks, or the final step fails.
    EVP_CIPHER_CTX_set_padding(context.get(), padding ? 1 : 0);
    // One spare block leaves room for the padding block that encryption may append.
    std::string out(in.size() + kBlock, '\0');
    auto* dest = reinterpret_cast<unsigned char*>(out.data());
    int written = 0;
    int last = 0;
    // A decrypt whose last block has an invalid pad fails in EVP_CipherFinal_ex, which makes the
    // empty result.
    if (EVP_CipherUpdate(context.get(), dest, &written, Bytes(in), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(context.get(), dest + written, &last) != 1) {
        return std::nullopt;
    }
    out.resize(static_cast<size_t>(written + last));
    return out;
}

// Builds base64(marker + salt + ciphertext). Encrypting without padding a text that is not whole
// blocks throws "encryption failed".
std::string Envelope(const std::string& passPhrase, std::string_view plain, bool padding) {
    unsigned char salt[kSaltSize];
    if (RAND_bytes(salt, sizeof salt) != 1) throw std::runtime_error("no random salt");
    const std::optional<std::string> cipherText = Cbc(Derive(passPhrase, salt), true, padding, plain);
    if (!cipherText) throw std::runtime_error("encryption failed");
    std::string raw(kMarker);
    raw.append(reinterpret_cast<const char*>(salt), sizeof salt);
    return ToBase64(raw + *cipherText);
}

// Prefixes a four-byte big-endian length, e.g. 300 bytes give 00 00 01 2C; lengths above 32 bits
// would be truncated by the cast.
std::string WithLength(std::string_view text) {
    const auto n = static_cast<uint32_t>(text.size());
    std::string frame{static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                      static_cast<char>(n)};
    return frame.append(text);
}

}  // namespace

std::string PushEnvelope(const std::string& passPhrase, std::string_view json) {
    return Envelope(passPhrase, json, true);
}

// Empty result for bad base64, a missing marker, fewer than one cipher block, a ciphertext that is
// not whole blocks, or bad padding after decryption.
std::optional<std::string> OpenPushEnvelope(const std::string& passPhrase, std::string_view base64) {
    const std::optional<std::string> raw = FromBase64(base64);
    const size_t header = kMarker.size() + kSaltSize;
    // With the 16-byte header, a valid raw envelope is at least 32 bytes, and its length minus 16
    // must divide by 16.
    if (!raw || raw->size() < header + kBlock || (raw->size() - header) % kBlock != 0 ||
        raw->compare(0, kMarker.size(), kMarker) != 0) {
        return std::nullopt;
    }
    const auto* salt = reinterpret_cast<const unsigned char*>(raw->data() + kMarker.size());
    return Cbc(Derive(passPhrase, salt), false, true, std::string_view(*raw).substr(header));
}

std::string PushFrame(const std::string& passPhrase, std::string_view json) {
    return WithLength(PushEnvelope(passPhrase, json));
}

// The prefix must match the remaining length exactly: a frame with trailing or missing bytes is
// rejected, not trimmed.
std::optional<std::string> ReadPushFrame(const std::string& passPhrase, std::string_view frame) {
    if (frame.size() < 4) return std::nullopt;
    const auto* b = Bytes(frame);
    // Reassembles the big-endian length that WithLength wrote.
    const uint32_t n = uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3];
    if (n != frame.size() - 4) return std::nullopt;
    return OpenPushEnvelope(passPhrase, frame.substr(4));
}

// Each kind yields bytes that ReadPushFrame, or a JSON parse after it, rejects at a different
// stage.
std::string MalformedPushFrame(const std::string& passPhrase, MalformedFrame kind) {
    switch (kind) {
        case MalformedFrame::TooShort:
            // Three bytes, fewer than the four-byte length prefix.
            return std::string("\0\0\x01", 3);
        case MalformedFrame::NotBase64:
            // Correct length prefix, but the body is 23 characters with '*' and spaces, so it is
            // not base64.
            return WithLength("*** not an envelope ***");
        case MalformedFrame::BadPadding:
            // Two blocks enciphered without padding: the last byte, 0x11, is no pad length.
            return WithLength(Envelope(passPhrase, std::string(32, '\x11'), false));
        case MalformedFrame::NotJson:
            // Valid frame whose decrypted text does not parse as JSON.
            return PushFrame(passPhrase, "queueing_order but no JSON");
        case MalformedFrame::Oversized:
            // One MiB body, 1048580 bytes with its prefix, built without encryption.
            return WithLength(std::string(1 << 20, 'A'));
    }
    // Reached only for a value outside the enumerators.
    return {};
}

namespace pushes {
namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// {"cmd":"push","data":{"package":<package>}} around what writePackage writes.
template <class WritePackage>
std::string Message(WritePackage writePackage) {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.StartObject();
    w.Key("cmd");
    w.String("push");
    w.Key("data");
    w.StartObject();
    w.Key("package");
    // The callback must write exactly one JSON value, or the writer produces an unbalanced
    // document.
    writePackage(w);
    w.EndObject();
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// {"type":kind,"data":{...}} with writeDetail writing the detail's members.
template <class WriteDetail>
std::string Package(const std::string& kind, WriteDetail writeDetail) {
    // Example: kind "x" with one member written gives
    // {"cmd":"push","data":{"package":{"type":"x","data":{...}}}}.
    return Message([&](Writer& w) {
        w.StartObject();
        w.Key("type");
        w.String(kind);
        w.Key("data");
        w.StartObject();
        writeDetail(w);
        w.EndObject();
        w.EndObject();
    });
}

// A string literal value also lands here, since it converts to std::string and not to int.
void Put(Writer& w, const char* key, const std::string& value) {
    w.Key(key);
    w.String(value);
}

void Put(Writer& w, const char* key, int value) {
    w.Key(key);
    w.Int(value);
}

// With withUser, push_type repeats kind, and msgid and uname take fixed values before "txt".
std::string Notice(const std::string& kind, const std::string& txt, bool withUser) {
    return Package(kind, [&](Writer& w) {
        if (withUser) {
            Put(w, "push_type", kind);
            Put(w, "msgid", "m-9");
            Put(w, "uname", "ovuser");
        }
        Put(w, "txt", txt);
    });
}

}  // namespace

std::string QueueOrder(int order, int time, const std::string& uname) {
    return Package("queueing_order", [&](Writer& w) {
        Put(w, "order", order);
        Put(w, "time", time);
        Put(w, "uname", uname);
    });
}

std::string QueueReady(const QueueReadyPush& d) {
    return Package("push_single_queueing", [&](Writer& w) {
        Put(w, "uname", d.uname);
        Put(w, "product_vip", d.product_vip);
        Put(w, "pcode", d.pcode);
        Put(w, "resourceid", d.resourceid);
        Put(w, "login_name", d.login_name);
        Put(w, "productcode", d.productcode);
        Put(w, "txt", d.txt);
        Put(w, "msgid", d.msgid);
        Put(w, "time_slot_in", d.time_slot_in);
        Put(w, "time_slot_txt", d.time_slot_txt);
    });
}

std::string ServerReady(const ServerReadyPush& d, const std::string& kind) {
    return Package(kind, [&](Writer& w) {
        Put(w, "push_type", d.push_type);
        Put(w, "msgid", d.msgid);
        Put(w, "uname", d.uname);
        Put(w, "product_vip", d.product_vip);
        Put(w, "login_name", d.login_name);
        Put(w, "productcode", d.productcode);
        Put(w, "txt", d.txt);
    });
}

std::string RestartFinished(const RestartedMachine& m) {
    return Package("push_single_restart_finish", [&](Writer& w) {
        Put(w, "cid", m.cid);
        Put(w, "c_type", m.c_type);
        Put(w, "ip", m.ip);
        Put(w, "pwd", m.pwd);
        Put(w, "login_name", m.login_name);
        Put(w, "etime", m.etime);
        Put(w, "session_key", m.session_key);
        Put(w, "innerip", m.innerip);
        Put(w, "rdpport", m.rdpport);
        Put(w, "productcode", m.productcode);
        Put(w, "audioport", m.audioport);
        Put(w, "videoport", m.videoport);
        Put(w, "centport", m.centport);
        Put(w, "msg", m.msg);
        Put(w, "product_vip", m.product_vip);
        Put(w, "speed_port", m.speed_port);
        Put(w, "cursorport", m.cursorport);
        Put(w, "operport", m.operport);
        Put(w, "tcpcentport", m.tcpcentport);
        Put(w, "tcpvideoport", m.tcpvideoport);
        Put(w, "toolport", m.toolport);
        Put(w, "pcode", m.pcode);
    });
}

// Notice type and push_type are both "deduct_charge_fail".
std::string DeductFailed(const std::string& txt) { return Notice("deduct_charge_fail", txt, true); }

std::string ServerInvalid(const std::string& txt) { return Notice("server_is_invalid", txt, true); }

// Holds only "txt", with no user fields.
std::string CancellationNotice(const std::string& txt) {
    return Notice("push_single_cancellation_notice", txt, false);
}

// Unlike Package, these fields sit directly in the package object with no nested "data".
std::string FreeResource(const FreeResourceOffer& o) {
    return Message([&](Writer& w) {
        w.StartObject();
        Put(w, "type", "push_idc_by_queue");
        Put(w, "resid", o.resid);
        Put(w, "idc_id", o.idc_id);
        Put(w, "idc_name", o.idc_name);
        Put(w, "productcode", o.productcode);
        Put(w, "current_idc_id", o.current_idc_id);
        Put(w, "current_idc_name", o.current_idc_name);
        Put(w, "time_slot_in", o.time_slot_in);
        Put(w, "is_rent_account", o.is_rent_account);
        Put(w, "msg", o.msg);
        w.EndObject();
    });
}

// detailJson is written as it stands: RawValue does no checking, so the caller must pass one
// well-formed JSON object.
std::string OfKind(const std::string& kind, const std::string& detailJson) {
    return Message([&](Writer& w) {
        w.StartObject();
        Put(w, "type", kind);
        w.Key("data");
        w.RawValue(detailJson.data(), detailJson.size(), rapidjson::kObjectType);
        w.EndObject();
    });
}

}  // namespace pushes
}  // namespace testbed
