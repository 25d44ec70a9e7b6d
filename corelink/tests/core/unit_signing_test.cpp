/*
 * Tests request signing, reply handling and deployment settings. The auth value is Md5Hex of each
 * name=value pair joined with no separators, in byte-wise name order, followed by the signing key.
 * AddAuthSign adds it to a FieldMap, and FormBody adds it to a URL-encoded body. ReadReply turns a
 * libcurl code and reply text into a result and a saved last error. GetMacAddress picks one
 * adapter through a replaceable adapter source, and LoadDeploymentFile reads and checks a
 * deployment JSON file. The fixture installs kKey as the deployment's signing key, which
 * AddAuthSign and the argument-less SignedBody use.
 */
#include <gtest/gtest.h>

#include "TempFolder.h"
#include "core/Deployment.h"
#include "core/Md5.h"
#include "core/Signing.h"
#include "platform/Adapters.h"

namespace corelink {
namespace {

constexpr const char* kKey = "k3y0123456789abcdefghijklmnopqrstu";

class SigningTest : public ::testing::Test {
protected:
    void SetUp() override {
        DeploymentSettings d;
        d.keys.signing = kKey;
        SetDeployment(d);
    }
};

TEST_F(SigningTest, MapIsSignedInByteWiseNameOrder) {
    FieldMap fields{{"uname", "a"}, {"op_type", "x"}};
    AddAuthSign(fields);
    // The sign text for these fields is "op_type=x" + "uname=a" + the key, with names in order and
    // no separators.
    EXPECT_EQ(fields["auth"], Md5Hex(std::string("op_type=xuname=a") + kKey));
    const std::string auth = fields["auth"];
    // auth is an ordinary map key, so it sorts first in the query string.
    EXPECT_EQ(BuildQueryString(fields), "auth=" + auth + "&op_type=x&uname=a");

    // Byte-wise: upper case before "_" before lower case; a re-sign replaces auth.
    FieldMap mixed{{"a", "1"}, {"_", "2"}, {"Z", "3"}};
    AddAuthSign(mixed);
    // Signing twice gives the same value as signing once, because an existing auth field is not
    // part of what gets signed.
    AddAuthSign(mixed);
    // Byte values decide the order: 'Z' (0x5A) sorts before '_' (0x5F), which sorts before 'a'
    // (0x61).
    EXPECT_EQ(mixed["auth"], Md5Hex(std::string("Z=3_=2a=1") + kKey));
    EXPECT_EQ(BuildQueryString({}), "");
}

TEST_F(SigningTest, BodyIsEncodedButTheSignatureCoversRawValues) {
    FormBody form;
    form.Add("op_type", "x&y=z").Add("product_code", "游戏 1").Add("uname", "a");
    // The body percent-encodes & and =, each UTF-8 byte and turns a space into '+'; the sign text
    // uses the raw values.
    EXPECT_EQ(form.Body(), "op_type=x%26y%3Dz&product_code=%E6%B8%B8%E6%88%8F+1&uname=a");
    const std::string signText = std::string("op_type=x&y=zproduct_code=游戏 1uname=a") + kKey;
    EXPECT_EQ(form.SignText(kKey), signText);
    EXPECT_EQ(form.SignedBody(), form.Body() + "&auth=" + Md5Hex(signText));

    // Fields written out of order are still signed in the order the service sorts them.
    FormBody reversed;
    reversed.Add("uname", "a").Add("product_code", "游戏 1").Add("op_type", "x&y=z");
    EXPECT_EQ(reversed.SignText(kKey), signText);
    // With an empty key passed explicitly, auth is just the MD5 of "a=1".
    EXPECT_EQ(FormBody().Add("a", "1").SignedBody(""), "a=1&auth=" + Md5Hex("a=1"));
}

TEST_F(SigningTest, RepliesBecomeLastErrorsAndResults) {
    // From the cases below: a transport failure returns -2, and a reply that is not a success
    // returns -3.
    const ReplyFailure failure{kTextCheckPartners, -2, -3};
    struct Case {
        const char* label;
        int curlCode;
        const char* reply;
        int result;
        int category, code;
        const char* message;
    } cases[] = {
        {"transport", 7, "", -2, 2, 7, "验证商户HTTP请求失败"},
        {"refusal", 0, R"({"success":false,"status":40001,"msg":"商户验证失败"})", -3, 1, 40001, "商户验证失败"},
        {"text status", 0, R"({"success":false,"status":"301","msg":"x"})", -3, 1, 301, "x"},
        {"not JSON", 0, "<html>bad gateway</html>", -3, 1, 0, ""},
        {"null fields", 0, R"({"success":false,"status":null,"msg":null})", -3, 1, 0, ""},
        {"success", 0, R"({"success":true,"status":0,"msg":null,"data":null})", 0, 9, 9, "untouched"},
    };
    for (const Case& c : cases) {
        // Seeds a sentinel last error so the success case can show it was left untouched.
        SaveLastError(9, 9, "untouched");
        std::string text = c.reply;
        CommonResult reply;
        EXPECT_EQ(ReadReply(c.curlCode, text, reply, failure), c.result) << c.label;
        const LastErrorRecord e = ReadLastError();
        EXPECT_EQ(e.category, c.category) << c.label;
        EXPECT_EQ(e.code, c.code) << c.label;
        EXPECT_EQ(e.message, c.message) << c.label;
    }
    // StatusNumber follows the leading-number rule: spaces are skipped, the digits stop at the
    // first letter, and overflow clamps to INT_MAX.
    EXPECT_EQ(StatusNumber(std::string(" -12abc")), -12);
    EXPECT_EQ(StatusNumber(std::string("99999999999")), 2147483647);
    EXPECT_EQ(StatusNumber(std::string("x")), 0);
}

TEST(MachineAddress, FirstAdapterWithAnAddressNamesTheMachine) {
    struct Case {
        const char* label;
        std::vector<platform::Adapter> adapters;
        const char* expected;
    } cases[] = {
        {"first with an address",
         {{"eth0", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}, "0.0.0.0"},
          {"wlan0", {0xde, 0xad, 0xbe, 0xef, 0x00, 0x01}, "192.168.1.5"},
          {"eth1", {0x11, 0x11, 0x11, 0x11, 0x11, 0x11}, "10.0.0.2"}},
         "DE:AD:BE:EF:00:01"},
        {"only unaddressed adapters", {{"eth0", {1, 2, 3, 4, 5, 6}, "0.0.0.0"}}, ""},
        {"tunnel without hardware address", {{"tun0", {}, "10.8.0.1"}, {"eth0", {1, 2, 3, 4, 5, 6}, "10.0.0.3"}},
         "01:02:03:04:05:06"},
        {"none", {}, ""},
    };
    for (const Case& c : cases) {
        // Replaces the adapter lookup with a source that returns this case's list.
        platform::SetAdapterSourceForTesting([&](std::vector<platform::Adapter>& out) {
            out = c.adapters;
            return true;
        });
        EXPECT_EQ(GetMacAddress(), c.expected) << c.label;
    }
    // A source that fails makes GetFirstAdapterMac return false and GetMacAddress return "".
    platform::SetAdapterSourceForTesting([](std::vector<platform::Adapter>&) { return false; });
    std::string address = "kept";
    EXPECT_FALSE(GetFirstAdapterMac(address));
    EXPECT_EQ(GetMacAddress(), "");
    // Clears the hook so later tests do not use this stub.
    platform::SetAdapterSourceForTesting(nullptr);
}

TEST(DeploymentFile, ReadsHostsKeysAndSettings) {
    TempFolder folder;
    std::string hosts;
    for (const char* name : kDeploymentHostNames) {
        // Every required host name gets a URL ending in "/".
        hosts += std::string(hosts.empty() ? "" : ",") + "\"" + name + "\":\"http://" + name + "/\"";
    }
    const std::string keys =
        R"("keys":{"signing":"s","statistics":"t","pushPassPhrase":"p","request":"q","reply":"r","userServiceStatus":"u"})";
    const std::string path = folder.Write(
        "deployment.json", "{\"hosts\":{" + hosts + "}," + keys +
                               R"(,"tls":{"caFile":"ca.pem"},"timeouts":{"connectMs":250,"transferMs":900},
                                  "limits":{"maxReplyBytes":4096}})");
    DeploymentSettings d;
    std::string error;
    ASSERT_TRUE(LoadDeploymentFile(path, d, error)) << error;
    EXPECT_EQ(d.Host("testWap"), "http://testWap");  // the trailing slash is dropped
    EXPECT_EQ(d.keys.signing, "s");
    EXPECT_EQ(d.keys.userServiceStatus, "u");
    // A relative caFile is taken relative to the folder that holds the deployment file.
    EXPECT_EQ(d.caFile, folder.Path() + "/ca.pem");
    EXPECT_EQ(d.connectTimeoutMs, 250);
    EXPECT_EQ(d.transferTimeoutMs, 900);
    // dnsCacheSeconds is absent from the file, so it takes the default of 5.
    EXPECT_EQ(d.dnsCacheSeconds, 5);
    EXPECT_EQ(d.maxReplyBytes, 4096u);

    struct Bad {
        const char* label;
        std::string text;
    } bad[] = {
        {"not JSON", "{"},
        {"no keys", "{\"hosts\":{" + hosts + "}}"},
        {"a host missing", "{\"hosts\":{\"site\":\"http://x\"}," + keys + "}"},
        {"an empty key", "{\"hosts\":{" + hosts + R"(},"keys":{"signing":""}})"},
        {"a negative time-out", "{\"hosts\":{" + hosts + "}," + keys + R"(,"timeouts":{"connectMs":-1}})"},
    };
    // Each malformed file must fail to load and must set a non-empty error.
    for (const Bad& b : bad) {
        DeploymentSettings untouched;
        EXPECT_FALSE(LoadDeploymentFile(folder.Write("bad.json", b.text), untouched, error)) << b.label;
        EXPECT_FALSE(error.empty()) << b.label;
    }
    EXPECT_FALSE(LoadDeploymentFile(folder.Path() + "/missing.json", d, error));
}

}  // namespace
}  // namespace corelink
