// The data-centre exports with a signed-in user, against the test bed's store: what they
// change there and what they hand out.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <functional>
#include <map>

#include "SessionOnTestBed.h"
#include "core/LastError.h"
#include "corelink.h"

namespace corelink {
namespace {

using testbed::ScriptedReply;

// Adds module "4" holding centres 12 and 15 beside OneModule. Judging by the expected maps,
// OneModule is module "3" with centres 7 and 12, so centre 12 sits in two modules.
class IdcExportsTest : public SessionOnTestBed {
  protected:
    void SetUp() override {
        SessionOnTestBed::SetUp();
        testbed::DataCentreModule second;
        second.resid = "4";
        second.name = "高配型";
        second.entries = {testbed::ProbedCentre("12", "华南一区", 30002), testbed::ProbedCentre("15", "西南一区", 30003)};
        api_->SetDataCentres({OneModule(), second});
    }

    // data-centre id -> is_default, over every module of GetIDCList2's text ("resid/id"), or
    // over GetIDCList's plain list ("id").
    static std::map<std::string, bool> Defaults(const char* text, bool detailed) {
        // The parse result is not checked, because the text only comes from an export that
        // returned 0.
        rapidjson::Document json;
        json.Parse(text);
        std::map<std::string, bool> defaults;
        for (const auto& item : json["data"].GetArray()) {
            // The plain list is keyed by id alone, so each centre appears once however many
            // modules hold it.
            if (!detailed) {
                defaults[item["id"].GetString()] = item["is_default"].GetBool();
                continue;
            }
            for (const auto& entry : item["idc_list"].GetArray()) {
                // Keys of the form "resid/id", such as "3/12" and "4/12", keep one centre's flags
                // in different modules apart.
                defaults[std::string(item["resid"].GetString()) + "/" + entry["id"].GetString()] =
                    entry["is_default"].GetBool();
            }
        }
        return defaults;
    }

    std::map<std::string, bool> ListDefaults(bool detailed) {
        const char* text = nullptr;
        unsigned int length = 0;
        const int result = detailed ? GetIDCList2(kSessionToken, &text, &length, "")
                                    : GetIDCList(kSessionToken, &text, &length);
        EXPECT_EQ(result, 0);
        // On failure this returns an empty map, so the caller's comparison fails as well.
        return result == 0 ? Defaults(text, detailed) : std::map<std::string, bool>{};
    }
};

TEST_F(IdcExportsTest, DefaultsMoveWhereTheUserSetsThem) {
    // Until the user chooses, the service counts each module's first data centre.
    EXPECT_EQ(ListDefaults(true),
              (std::map<std::string, bool>{{"3/7", true}, {"3/12", false}, {"4/12", true}, {"4/15", false}}));
    // In the plain list only 7 is flagged, even though 12 is first in module 4.
    EXPECT_EQ(ListDefaults(false), (std::map<std::string, bool>{{"7", true}, {"12", false}, {"15", false}}));

    // The module defaults are set first and the plain default last. Afterwards the plain list
    // flags 15 alone, and the module flags match the store's map of 3→12 and 4→15.
    EXPECT_EQ(SetDefaultIdc2(kSessionToken, 15, 4), 0);
    EXPECT_EQ(SetDefaultIdc2(kSessionToken, 12, 3), 0);
    EXPECT_EQ(SetDefaultIdc(kSessionToken, 15), 0);
    EXPECT_EQ(ListDefaults(true),
              (std::map<std::string, bool>{{"3/7", false}, {"3/12", true}, {"4/12", false}, {"4/15", true}}));
    EXPECT_EQ(ListDefaults(false), (std::map<std::string, bool>{{"7", false}, {"12", false}, {"15", true}}));
    // The store's per-module choices are keyed by resid.
    EXPECT_EQ(api_->User(testbed::kDefaultUser)->moduleDefaults,
              (std::map<std::string, std::string>{{"3", "12"}, {"4", "15"}}));

    // The whole list went to the log as handed out.
    EXPECT_NE(LogText().find(R"([INFO].{"success":true,"msg":"ok","data":[{"resid":"3",)"),
              std::string::npos);
}

// An unknown id, an id that belongs to another module, and an unknown module all come back the
// same way.
TEST_F(IdcExportsTest, UnknownDataCentresAreRefusedWithTheServicesStatus) {
    struct Case {
        const char* label;
        std::function<int()> call;
    } cases[] = {
        {"plain, unknown id", [] { return SetDefaultIdc(kSessionToken, 99); }},
        {"module, unknown id", [] { return SetDefaultIdc2(kSessionToken, 99, 3); }},
        {"module, id of another module", [] { return SetDefaultIdc2(kSessionToken, 7, 4); }},
        {"unknown module", [] { return SetDefaultIdc2(kSessionToken, 7, 9); }},
    };
    for (const Case& c : cases) {
        // Cleared before each case, so the error read afterwards belongs to that case alone.
        ResetLastErrorForTesting();
        EXPECT_EQ(c.call(), -3) << c.label;
        const LastErrorRecord e = ReadLastError();
        EXPECT_EQ(e.category, 1) << c.label;
        EXPECT_EQ(e.code, 40005) << c.label;
        EXPECT_EQ(e.message, "机房不存在") << c.label;
    }
    // None of the refused calls left a choice in the store.
    EXPECT_TRUE(api_->User(testbed::kDefaultUser)->moduleDefaults.empty());
}

// SwitchIntelliIdc(true) stores mode 2 and false stores mode 1, both in the session and in the
// test bed's user.
TEST_F(IdcExportsTest, SelectionModeTravelsBothWays) {
    EXPECT_EQ(GetUserSpeedMode(kSessionToken), 1);
    EXPECT_EQ(SwitchIntelliIdc(kSessionToken, true), 0);
    EXPECT_EQ(Session().speedMode, 2);
    EXPECT_EQ(api_->User(testbed::kDefaultUser)->speedMode, 2);
    EXPECT_EQ(GetUserSpeedMode(kSessionToken), 2);

    // A refusal leaves the mode as it was.
    api_->Script("/api/index.php/user/set_speed_mode",
                 ScriptedReply::Json(R"({"success":false,"status":"0"})"));
    // A reply with success false gives -3, and the session's mode stays unchanged.
    EXPECT_EQ(SwitchIntelliIdc(kSessionToken, false), -3);
    EXPECT_EQ(Session().speedMode, 2);
    // With the script gone, the test bed's own handler answers again, and the switch back to 1
    // goes through.
    api_->ClearScripts();
    EXPECT_EQ(SwitchIntelliIdc(kSessionToken, false), 0);
    EXPECT_EQ(Session().speedMode, 1);
    EXPECT_EQ(GetUserSpeedMode(kSessionToken), 1);

    // Whatever number the service sends is the result, 0 when it sends none.
    struct Case {
        const char* reply;
        int result;
    } cases[] = {
        {R"({"success":true,"data":{"speed_mode":"7"}})", 7},
        {R"({"success":true,"data":{}})", 0},
        {R"({"success":true})", 0},
        {R"({"success":true,"data":{"speed_mode":null}})", 0},
    };
    // "7" arrives as a string and is returned as the number 7. A missing data object, a missing
    // speed_mode, or a null one all yield 0.
    for (const Case& c : cases) {
        api_->Script("/api/index.php/user/user_speed_mode", ScriptedReply::Json(c.reply));
        EXPECT_EQ(GetUserSpeedMode(kSessionToken), c.result) << c.reply;
    }
}

}  // namespace
}  // namespace corelink
