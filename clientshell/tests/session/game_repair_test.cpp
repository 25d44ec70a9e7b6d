// The remote repair: the request made of a product-info reply, the agent's address and the
// enciphered text both ways; then the whole repair against the test bed's catalogue host (over
// verified TLS) and a real repair agent, with CoreLink scripted: two products served, the
// agent's bad answers, no address, no game description, a cancel.
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "ClientLogTail.h"
#include "CoreTestSupport.h"
#include "EventLoop.h"
#include "core/RepairRequest.h"
#include "core/Workers.h"
#include "session/GameRepair.h"
#include "testbed/Envelope.h"
#include "testbed/MachineRepairAgent.h"
#include "testbed/WebApi.h"
#include "widgets/MsgBox.h"

using testing_support::serveEventsUntil;
using testing_support::whenModalShows;

namespace {

using namespace std::chrono_literals;

// Invalid text gives an empty object. Comparing parsed objects ignores key order and spacing.
QJsonObject parsed(const QByteArray& text) { return QJsonDocument::fromJson(text).object(); }

// Only the first gameList entry is used. A numeric g_mark and start_mode become numbers, while a
// non-numeric mark becomes gcode 0, and the reply's app_key is replaced by "pc desktop".
// service_type becomes version, the background picture becomes deskbg, and type 5 is always set.
// Without a usable game there is no data object, but the request is still made; only non-JSON
// input or a missing data object gives no request and sets error.
TEST(RepairRequestTest, TheRequestCarriesTheFirstGameAsTheAgentReadsIt) {
    const struct {
        const char* what;
        const char* reply;
        const char* request;  // null: none is made
        const char* error;
    } cases[] = {
        {"a whole game",
         R"({"data":{"service_type":"3","extra_configure":{"server_background_pic":"bg.png"},"gameList":[
            {"g_mark":"12","g_name":"星海","g_path":"D:\\g.exe","g_path_pre":"D:\\pre.exe","g_window_title":"T",
             "g_window_class":"C","process_name":"g.exe","start_mode":"2","version":"1.4","app_key":"secret"},
            {"g_mark":"13"}]}})",
         R"({"content":{"data":{"app_key":"pc desktop","gamename":"星海","gcode":12,"gexec":"D:\\g.exe",)"
         R"("gWinClass":"C","gWinTitle":"T","preexec":"D:\\pre.exe","processname":"g.exe","startmode":2,)"
         R"("updateversion":"1.4"},"deskbg":"bg.png","type":5,"version":3},"type":"gameData_pc"})",
         ""},
        {"no app_key, a mark that is no number",
         R"({"data":{"gameList":[{"g_mark":"x","g_name":"A"}],"extra_configure":"none"}})",
         R"({"content":{"data":{"gamename":"A","gcode":0},"type":5},"type":"gameData_pc"})", ""},
        {"no gameList", R"({"data":{"service_type":1}})", R"({"content":{"type":5,"version":1},"type":"gameData_pc"})",
         ""},
        {"a gameList of texts", R"({"data":{"gameList":["a"]}})", R"({"content":{"type":5},"type":"gameData_pc"})", ""},
        {"not JSON", "<html>502</html>", nullptr, "repairGame gamedata json err:"},
        {"no data object", R"({"status":1,"data":[]})", nullptr, "repairGame get gamedata json  member err"},
    };
    for (const auto& c : cases) {
        QString error;
        const std::optional<QByteArray> request = repairRequestFromProductInfo(QByteArray(c.reply), &error);
        if (c.request) {
            ASSERT_TRUE(request.has_value()) << c.what;
            EXPECT_EQ(parsed(*request), parsed(c.request)) << c.what << ": " << request->toStdString();
        } else {
            EXPECT_FALSE(request.has_value()) << c.what;
            EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.error))) << c.what << ": " << error.toStdString();
        }
    }
}

TEST(RepairRequestTest, OnlyAnIpv4LiteralAndAPortInRangeMakeAnAgentAddress) {
    // Wraps one ser_data entry in a status-100 answer; an empty string makes an empty array.
    const auto answer = [](const char* machine) {
        return QByteArray(R"({"status":100,"data":{"ser_data":[)") + machine + "]}}";
    };
    const struct {
        QByteArray answer;
        const char* url;
    } cases[] = {
        {answer(R"({"ip":"10.1.2.3","spare_port":8090})"), "ws://10.1.2.3:8090"},
        {answer(R"({"ip":"10.1.2.3","spare_port":"8090"})"), "ws://10.1.2.3:8090"},
        {answer(""), ""},
        {answer(R"({"ip":"10.1.2.3"})"), ""},
        {answer(R"({"ip":"","spare_port":8090})"), ""},
        {answer(R"({"ip":"agent.example.net","spare_port":8090})"), ""},
        {answer(R"({"ip":"10.1.2.3/x?","spare_port":8090})"), ""},
        {answer(R"({"ip":"10.1.2.3","spare_port":0})"), ""},
        {answer(R"({"ip":"10.1.2.3","spare_port":65536})"), ""},
        {"", ""},
        {"not json", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(repairAgentUrl(c.answer).toString(), QString::fromLatin1(c.url)) << c.answer.toStdString();

    // The code is percent-encoded, so its &, = and + cannot add fields to the form.
    EXPECT_EQ(productInfoForm(QStringLiteral("G1&x=1+2")), QByteArray("op_type=get_productsInfo&product_code=G1%26x%3D1%2B2&source=2"));
}

TEST(RepairRequestTest, TheAgentsTextDecipherOrSayWhichStepFailed) {
    const std::string key = "ZuHostWire4817Kp";
    const QString sealed = encipherForAgent(R"({"a":1})", key);
    // Checked against the test bed's own opener, so the sending format matches what the agent
    // reads.
    EXPECT_EQ(QString::fromStdString(testbed::OpenAes2(key, sealed.toStdString()).value_or("")), R"({"a":1})")
        << "the agent reads what the front end sends";
    const AgentAnswer plain = decipherFromAgent(QString::fromStdString(testbed::SealAes2(key, "done")), key);
    EXPECT_EQ(plain.outcome, AgentAnswer::Plain);
    EXPECT_EQ(plain.text, QByteArray("done"));
    // Text that yields no bytes is NothingDecoded. Text that decodes to bytes but does not
    // decipher under the key, or was sealed with another key, is BadCipher.
    EXPECT_EQ(decipherFromAgent(QStringLiteral("===="), key).outcome, AgentAnswer::NothingDecoded);
    EXPECT_EQ(decipherFromAgent(QString(), key).outcome, AgentAnswer::NothingDecoded);
    EXPECT_EQ(decipherFromAgent(QStringLiteral("AAAAAAAAAAAAAAAAAAAAAA=="), key).outcome, AgentAnswer::BadCipher);
    EXPECT_EQ(decipherFromAgent(sealed, "another key").outcome, AgentAnswer::BadCipher);
}

class GameRepairTest : public ::testing::Test {
  protected:
    // The web API, deployment and repair agent are shared by the whole suite and deleted in
    // reverse order of creation.
    static void SetUpTestSuite() {
        api_ = new testbed::WebApi();
        api_->Start();
        folder_ = new QTemporaryDir();
        // The deployment file written by the test API points GameRepair at its catalogue host over
        // TLS.
        deployment_ = new Deployment(Deployment::load(
            QString::fromStdString(api_->WriteDeploymentFile(folder_->path().toStdString()))));
        agent_ = new testbed::MachineRepairAgent(api_->Keys().repairKey);
        agent_->Start();
    }
    static void TearDownTestSuite() {
        delete agent_;
        delete deployment_;
        delete folder_;
        delete api_;
    }
    void SetUp() override {
        ASSERT_TRUE(core_.started);
        // Clears the shared API's request record and scripts, so RequestsTo and scripted faults
        // apply to one test only.
        api_->ClearRecord();
        api_->ClearScripts();
        // Two products in use by default, so a full repair makes two agent requests.
        core_.fake.setText("GetProductInUseService",
                           R"({"status":100,"data":[{"productcode":"G1001"},{"productcode":"G1002"}]})");
        // Points the connect answer at the local agent's port.
        setAgentAnswer(R"({"ip":"127.0.0.1","spare_port":)" + std::to_string(agent_->Port()) + "}");
        repair_ = std::make_unique<GameRepair>(*deployment_);
    }
    void TearDown() override {
        // The repair is destroyed before the outstanding workers are joined.
        repair_.reset();
        joinWorkers();
    }

    void setAgentAnswer(const std::string& machine) {
        core_.fake.setText("RepairServer", R"({"status":100,"msg":"ok","data":{"ser_data":[)" + machine + "]}}");
    }

    // Confirms the box (or cancels it) and waits until the repair is over.
    void repair(bool confirm = true) {
        // A confirmed repair emits busyChanged twice, true and then false, which marks its end; a
        // cancel is not waited for.
        QSignalSpy busy(repair_.get(), &GameRepair::busyChanged);
        // Set up before repairGame, which opens the box. It checks the box's text and first
        // button, then confirms or cancels.
        whenModalShows<BaseDlg>([confirm](BaseDlg* box) {
            auto* shown = dynamic_cast<MsgBox*>(box);
            ASSERT_NE(shown, nullptr);
            EXPECT_EQ(shown->messageLabel()->text(), QStringLiteral("确定要修复桌面吗？修复会杀掉游戏进程"));
            EXPECT_EQ(box->firstButton()->text(), QStringLiteral("确定修复"));
            QTest::mouseClick(confirm ? box->firstButton() : box->secondButton(), Qt::LeftButton);
        });
        repair_->repairGame();
        if (confirm) {
            ASSERT_TRUE(serveEventsUntil([&] { return busy.size() == 2; })) << "the repair ended";
        }
    }

    static inline testbed::WebApi* api_ = nullptr;
    static inline QTemporaryDir* folder_ = nullptr;
    static inline Deployment* deployment_ = nullptr;
    static inline testbed::MachineRepairAgent* agent_ = nullptr;
    StartedCoreLink core_;
    std::unique_ptr<GameRepair> repair_;
};

TEST_F(GameRepairTest, EachProductInUseGetsItsGameSentToTheAgent) {
    // The agent's record spans the suite, so only requests past this count belong to the test.
    const size_t before = agent_->Requests().size();
    ClientLogTail log;
    QSignalSpy busy(repair_.get(), &GameRepair::busyChanged);
    repair();
    EXPECT_EQ(busy.size(), 2);
    // One request per product in use, within 5 s.
    ASSERT_TRUE(agent_->WaitForRequests(before + 2, 5s));
    std::vector<std::string> games;
    for (size_t i = before; i < before + 2; ++i) {
        const testbed::RepairRequest request = agent_->Requests()[i];
        ASSERT_TRUE(request.valid) << request.message;
        const QJsonObject content = parsed(QByteArray::fromStdString(request.json)).value("content").toObject();
        const QJsonObject game = content.value("data").toObject();
        games.push_back(game.value("gamename").toString().toStdString());
        if (game.value("gamename") != QStringLiteral("星海远征")) continue;
        // The catalogue host's whole description of the game, as the front end's form asks it.
        EXPECT_EQ(game.value("preexec").toString(), QStringLiteral("D:\\Games\\星海\\update.exe"));
        EXPECT_EQ(game.value("gWinClass").toString(), QStringLiteral("StarSeaWindow"));
        EXPECT_EQ(game.value("updateversion").toString(), QStringLiteral("1.4.2"));
        EXPECT_EQ(game.value("app_key").toString(), QStringLiteral("pc desktop"));
        // version and deskbg come from the catalogue's description of G1001's game.
        EXPECT_EQ(content.value("version").toInt(), 1);
        EXPECT_EQ(content.value("deskbg").toString(), QStringLiteral("https://img.test/g1001-bg.png"));
    }
    std::sort(games.begin(), games.end());
    EXPECT_EQ(games, (std::vector<std::string>{"星海远征", "极速车手"}));
    // One catalogue query per product, each to the catalogue host over TLS.
    const auto asked = api_->RequestsTo("/api/apk/get_allList.php");
    ASSERT_EQ(asked.size(), 2u);
    for (const auto& request : asked) {
        EXPECT_EQ(request.host, "catalogue");
        EXPECT_TRUE(request.tls);
    }
    EXPECT_EQ(log.count(QStringLiteral("repair end")), 2);
    EXPECT_TRUE(log.text().contains(QStringLiteral("repair started")));
    // The catalogue's app_key value must not reach the log; the request carries "pc desktop"
    // instead.
    EXPECT_FALSE(log.text().contains(QStringLiteral("sk-starsea"))) << "its value stays with the service";
}

TEST_F(GameRepairTest, TheAgentsBadAnswersAndClosesAreLogged) {
    using Fault = testbed::MachineRepairAgent::Fault;
    const struct {
        Fault fault;
        const char* line;
    } cases[] = {
        {Fault::NotBase64, "WebSocket err 1"},
        {Fault::BadPadding, "WebSocket err 2"},
        {Fault::Close, "repair WebSocket link fail"},
        {Fault::Refuse, "repair WebSocket link fail"},
    };
    // One product, so each repair opens one connection and meets one scripted fault.
    core_.fake.setText("GetProductInUseService", R"({"status":100,"data":[{"productcode":"G1001"}]})");
    for (const auto& c : cases) {
        ClientLogTail log;
        agent_->ScriptFaults({c.fault});
        repair();
        EXPECT_TRUE(log.text().contains(QString::fromLatin1(c.line))) << c.line << "\n" << log.text().toStdString();
        // A failed exchange still ends the repair, leaving it not busy.
        EXPECT_FALSE(repair_->busy());
    }
}

TEST_F(GameRepairTest, NothingIsSentWithoutAnAddressOrAGameDescription) {
    const int connections = agent_->Connections();
    // No agent in the connect answer.
    setAgentAnswer("");
    ClientLogTail noAddress;
    repair();
    // Logged once for each of the two products in use.
    EXPECT_EQ(noAddress.count(QStringLiteral("repair QWebSocket url error")), 2);
    // An address that is no IPv4 literal.
    setAgentAnswer(R"({"ip":"agent.example.net","spare_port":80})");
    repair();
    // The address is rejected before any catalogue query is made.
    EXPECT_TRUE(api_->RequestsTo("/api/apk/get_allList.php").empty());

    // The catalogue host answers no game description.
    setAgentAnswer(R"({"ip":"127.0.0.1","spare_port":)" + std::to_string(agent_->Port()) + "}");
    api_->Script("/api/apk/get_allList.php", testbed::ScriptedReply::NonJson());
    ClientLogTail noGame;
    repair();
    // No catalogue description means no request, so the agent gets no connection at all.
    EXPECT_EQ(agent_->Connections(), connections) << "an empty request would have the agent kill the game";
    EXPECT_TRUE(noGame.text().contains(QStringLiteral("repairGame")));

    // Nothing in use.
    core_.fake.setText("GetProductInUseService", R"({"status":101,"data":[]})");
    ClientLogTail nothing;
    repair();
    EXPECT_TRUE(nothing.text().contains(QStringLiteral("repair QWebSocket url error")));
    EXPECT_EQ(agent_->Connections(), connections);
}

TEST_F(GameRepairTest, CancelCallsNoExportAndABusyRepairStartsNoSecond) {
    const size_t calls = core_.calls().size();
    repair(false);
    // A cancel leaves the CoreLink call record unchanged.
    EXPECT_EQ(core_.calls().size(), calls);
    EXPECT_FALSE(repair_->busy());

    // While the first repair waits on CoreLink, the item's second click starts nothing.
    core_.fake.onCall("GetProductInUseService", [this] {
        QMetaObject::invokeMethod(repair_.get(), [this] { repair_->repairGame(); }, Qt::QueuedConnection);
    });
    repair();
    // Clears the hook so later calls run normally.
    core_.fake.onCall("GetProductInUseService", {});
    // The second attempt made no query of its own.
    EXPECT_EQ(core_.fake.count("GetProductInUseService"), 1);
}

}  // namespace
