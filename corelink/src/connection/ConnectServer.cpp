// ConnectServer: checks the account, asks the service for a machine and follows the status it
// answers with, asking the caller at every step, until the player runs, the user queues, the
// user declines or a step fails.
#include "connection/ConnectServer.h"

#include <atomic>
#include <cstdlib>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "account/PartnerMode.h"
#include "connection/ConnectionRecords.h"
#include "connection/ConnectionRequests.h"
#include "connection/PlayerLaunch.h"
#include "core/CallbackText.h"
#include "core/CommonResult.h"
#include "core/JsonText.h"
#include "core/LastError.h"
#include "core/LogMask.h"
#include "core/LogService.h"
#include "core/SessionState.h"
#include "core/Signing.h"
#include "core/Workers.h"
#include "corelink.h"
#include "datacentres/IdcRequests.h"
#include "datacentres/SpeedTest.h"

namespace corelink {
namespace {

using RapidJsonHelper::FromJsonText;
using RapidJsonHelper::ToJsonText;

// Passed to the callback as they stand through Ask, which bounds them. The first is asked before a
// session's player is restarted, the second is told once the user has left another queue.
constexpr char kResumeQuestion[] = "是否继续上次的服务？";
constexpr char kQueueLeft[] = "退出队列成功";

// The library mode whose connections go through the partner's consumption steps.
constexpr int kPartnerConnectMode = 3;

// Read once at the start of each wait. It is atomic because SetSpeedEngineWaitsForTesting can
// change it while a flow waits on another thread; it starts at kSpeedEngineWaits.
std::atomic<int> g_speedEngineWaits{kSpeedEngineWaits};

// The user queues for one product alone, or for a further machine beside a running one; the
// two differ in their failures' numbers and in the speed test started while queued.
enum class Queue { Single, MultiOpen };

// Saves the request's code under the transport category with the table text for last-error lookup,
// then hands back the caller's result, so each failed request ends in one return.
int TransportFailure(int curlCode, int tableText, int result) {
    SaveLastErrorText(kCategoryTransport, curlCode, tableText);
    return result;
}

// The service's refusal under its status; one without a message still says what went wrong.
int Refusal(int status, const std::string& msg, int result) {
    if (msg.empty()) {
        SaveLastErrorText(kCategoryService, status, kTextServiceData);
    } else {
        SaveRefusal(status, msg);
    }
    return result;
}

// -100 ends the call both when a running test never went idle and when no speed results exist
// after testing.
int SpeedTimeout() {
    SaveLastErrorText(kCategoryLocal, kErrSpeedTimeout, kTextSpeedTimeout);
    return -100;
}

// Polls every 100 ms while another speed test runs, at most g_speedEngineWaits times: 200 by
// default, about 20 s. A stop request ends the wait early. The result comes from one last check,
// so a test that finished during the final sleep counts as idle; with 0 waits the engine is
// checked once, without sleeping.
bool WaitForIdleSpeedEngine() {
    const int waits = g_speedEngineWaits.load();
    for (int i = 0; i < waits && SpeedTestBusy(); ++i) {
        if (!Workers::SleepUnlessStopped(100)) break;
    }
    return !SpeedTestBusy();
}

// The speed test the service asks for while the user queues, on a thread of its own; without
// it the service simply gets no fresh delays.
void StartQueueSpeedTest() {
    // The token is captured when the thread starts. A thread that cannot be started is only
    // logged, so joining the queue still returns 0.
    try {
        Workers::Instance().Start("SubmmitSpeedTestInQueue",
                                  [token = Session().wssToken] { SubmmitSpeedTestInQueue(token); });
    } catch (const std::system_error& e) {
        LOG_ERROR("cannot start SubmmitSpeedTestInQueue: %s", e.what());
    }
}

// Copies the fields that the speed test and the data-centre choice use; the remaining IdcSpeed
// fields keep their defaults.
IdcSpeed OfferedCentre(const ConnectIdcData& centre) {
    IdcSpeed job;
    job.id = centre.id;
    job.ip = centre.ip;
    job.queue_num = centre.queue_num;
    job.resid = centre.resid;
    job.title = centre.title;
    job.port = centre.port;
    return job;
}

// Holds one call's product, callback and time slot, plus the c_data of the latest connect reply.
// Every step returns an optional: nullopt lets the flow go on, a value is the export's result.
class ConnectFlow {
  public:
    ConnectFlow(std::string productCode, ConnectCallback callback, int timeSlot)
        : productCode_(std::move(productCode)), callback_(callback), timeSlot_(timeSlot) {}

    // Partner checks run only in partner mode, then the account check, then the start-up speed
    // test in speed mode 2. Statuses 108 and 115 ask for a speed test and lead to another connect
    // request; any other status goes to Follow. With kMaxConnectRounds at 5, a fifth reply of 108
    // returns -35 without asking the user again.
    int Run() {
        if (Session().mode == kPartnerConnectMode) {
            if (const std::optional<int> end = PartnerChecks()) return *end;
        }
        if (const std::optional<int> end = CheckAccount()) return *end;
        if (Session().speedMode == 2) {
            if (const std::optional<int> end = SubmitStartUpSpeedTest()) return *end;
        }
        for (int round = 1;; ++round) {
            ConnectResult reply;
            if (const std::optional<int> end = RequestConnect(reply)) return *end;
            if (reply.status != 108 && reply.status != 115) return Follow(reply);
            if (round == kMaxConnectRounds) {
                LOG_ERROR("still a speed test wanted after %d connect requests", round);
                SaveLastErrorText(kCategoryLocal, kErrConnectRounds, kTextServiceData);
                return -35;
            }
            // A non-zero answer from the callback means the user declined; the call then ends with
            // 0, as every declined question does below.
            if (Ask(CONNECT_CODE_SPEED_TEST_WANTED, Utf8ToAnsi(reply.msg)) != 0) return 0;
            if (const std::optional<int> end = TestOfferedCentres(reply.data)) return *end;
        }
    }

  private:
    // Every question gets a text of its own, valid for the call.
    int Ask(int code, std::string_view text) {
        // The bounded copy lives until the callback returns, and the length passed is the copy's,
        // not the caller's.
        const std::string own = BoundedText(text, kConnectTextLimit);
        return callback_(code, own.c_str(), static_cast<int>(own.size()));
    }
    // Notices without text pass a null pointer and use the length slot for a status: the
    // speed-test notice passes 0 or -1.
    void Tell(int code, int length = 0) { callback_(code, nullptr, length); }

    int Started() {
        Tell(CONNECT_CODE_PLAYER_STARTED);
        return 0;
    }

    // A launch error is saved under the player category with its own code, while the export
    // returns the caller's failure number.
    int StartPlayer(int appMode, const ServerData& server, int failure) {
        const int start = LaunchWithConnectParams(appMode, server, productCode_);
        if (start == 0) return 0;
        SaveLastErrorText(kCategoryPlayer, start, kTextFile);
        return failure;
    }

    // A partner host's user must be able to pay for the product at the partner, and have a
    // mobile number the partner accepts, before the service is asked at all.
    std::optional<int> PartnerChecks() {
        std::string text;
        CommonResult reply;
        const int consume = HttpReqPartnerConsume(productCode_, text);
        if (consume != 0) return TransportFailure(consume, kTextPartnerConsume, -200);
        if (const int failed = ReadPartnerReply(text, reply, -201)) return failed;

        // Both are reset so that the mobile-check answer is not parsed on top of the consumption
        // answer.
        text.clear();
        reply = CommonResult();
        const int mobile = HttpReqPartnerMobileCheck(productCode_, text);
        if (mobile != 0) return TransportFailure(mobile, kTextPartnerMobileCheck, -202);
        if (const int failed = ReadPartnerReply(text, reply, -203)) return failed;
        return std::nullopt;
    }

    // Returns 0 when the partner reports success; otherwise it saves the refusal under its status
    // and returns the given result.
    static int ReadPartnerReply(std::string& text, CommonResult& reply, int refused) {
        CleanJsonNull(text);
        FromJsonText(reply, text);
        return reply.success ? 0 : Refusal(reply.status, reply.msg, refused);
    }

    // After the user accepted an offer a partner host's user confirms the consumption at the
    // partner; a refusal is told to the user and ends the call. Nothing when the flow goes on.
    std::optional<int> ConfirmAtPartner(int timeSlotIn, int transportResult) {
        if (Session().mode != kPartnerConnectMode) return std::nullopt;
        std::string text;
        // timeSlotIn is 1 only for a time-slot connection and 0 for the other offers.
        const int code = HttpReqPartnerConfirmConsume(productCode_, timeSlotIn, text);
        if (code != 0) return TransportFailure(code, kTextPartnerConfirm, transportResult);
        CleanJsonNull(text);
        CommonResult reply;
        FromJsonText(reply, text);
        if (reply.success) return std::nullopt;
        // The callback's answer is ignored: after a partner refusal the call ends with 0.
        Ask(CONNECT_CODE_FAILED, Utf8ToAnsi(reply.msg));
        return 0;
    }

    std::optional<int> CheckAccount() {
        std::string text;
        const int code = HttpReqJudgeAstrict(productCode_, text);
        if (code != 0) return TransportFailure(code, kTextJudgeAstrict, -2);
        CleanJsonNull(text);
        CommonResult reply;
        FromJsonText(reply, text);
        // 102 and 103 are told to the user and end with 0, any status other than 100 is a refusal
        // with -3, and only 100 lets the flow go on.
        if (reply.status == 102 || reply.status == 103) {
            Ask(CONNECT_CODE_ACCOUNT_REFUSED, Utf8ToAnsi(reply.msg));
            return 0;
        }
        if (reply.status != 100) return Refusal(reply.status, reply.msg, -3);
        LOG_INFO("start 连接服务");
        LOG_INFO("%s", MaskedReply(text).c_str());
        LOG_INFO("end 连接服务");
        return std::nullopt;
    }

    // Intelligent selection places the user by the start-up test's results, so the service
    // gets them first; without any the test runs now.
    std::optional<int> SubmitStartUpSpeedTest() {
        // A test still running after the wait ends the call before anything is submitted. When
        // results or the data-centre list are missing, SpeedOnStart2 runs on this thread, and the
        // results are read again afterwards.
        if (!WaitForIdleSpeedEngine()) return SpeedTimeout();
        if (StoredSpeedResults().empty() || StoredIdcList().data.items.empty()) SpeedOnStart2();
        const IdcSpeedList results = StoredSpeedResults();
        if (results.empty()) return SpeedTimeout();
        // The submission's result is only logged and does not stop the flow.
        LOG_WARN("speed submmit:%d ", SubmitStoredSpeedResults(results));
        return std::nullopt;
    }

    std::optional<int> RequestConnect(ConnectResult& reply) {
        std::string text;
        const int code = HttpReqConnectService(productCode_, timeSlot_, text);
        if (code != 0) return TransportFailure(code, kTextConnectService, -4);
        CleanJsonNull(text);
        FromJsonText(reply, text);
        // Overwritten on every round; the follow-up requests for pay-by-usage, confirmation,
        // multi-open, time slot and the single queue send it back.
        connectData_ = reply.data.c_data;
        LOG_ERROR("connect server result status: %d\n", reply.status);
        return std::nullopt;
    }

    // Where the user is only told something, the call ends with 0 whatever the callback answers.
    // 101 and 102 tell the user and still return -6 with the refusal saved.
    int Follow(const ConnectResult& reply) {
        const ConnectServerData& data = reply.data;
        const std::string msg = Utf8ToAnsi(reply.msg);
        switch (reply.status) {
            case 100:
                return ResumeSession(data);
            case 101:
            case 102:
                Ask(CONNECT_CODE_FAILED, msg);
                return Refusal(reply.status, reply.msg, -6);
            case 103:
                Ask(CONNECT_CODE_ALREADY_QUEUED, ToJsonText(data.que_data));
                return 0;
            case 104:
                Ask(CONNECT_CODE_NOT_ALLOWED, msg);
                return 0;
            case 105:
                if (Ask(CONNECT_CODE_NO_FREE_MACHINE, msg) != 0) return 0;
                return JoinQueue(connectData_, Queue::Single);
            case 106:
                // Mode 1 shows the reply's message as the offer; other hosts get mould_data
                // instead.
                return PayByUsage(Session().mode == 1 ? msg : data.mould_data);
            case 107:
                return ConfirmConnection(msg);
            case 109:
                Ask(CONNECT_CODE_SERVICE_NOTICE, msg);
                return 0;
            case 110:
                return OpenAnother(msg);
            case 112:
                LOG_INFO("connection 112 \n");
                Ask(CONNECT_CODE_ACCOUNT_REFUSED, msg);
                return 0;
            case 113:
                return ConnectOnTimeSlot(msg);
            case 114:
                return SwitchToTimeSlot(data, msg);
            default:  // 111 and what this library does not know
                return Refusal(reply.status, reply.msg, -34);
        }
    }

    // The first machine already assigned is restarted in reconnect mode. An empty list is saved as
    // service-data error 0 and returns -6.
    int ResumeSession(const ConnectServerData& data) {
        if (Ask(CONNECT_CODE_RESUME_SESSION, kResumeQuestion) != 0) return 0;
        if (data.ser_data.items.empty()) {
            SaveLastErrorText(kCategoryService, 0, kTextServiceData);
            return -6;
        }
        if (const int failed = StartPlayer(kAppModeReconnect, data.ser_data.items.front(), -5)) return failed;
        return Started();
    }

    int PayByUsage(const std::string& offer) {
        if (Ask(CONNECT_CODE_PAY_BY_USAGE, offer) != 0) return 0;
        // The partner confirmation comes after the user has accepted and before the service is
        // asked, so a partner refusal stops the consumption.
        if (const std::optional<int> end = ConfirmAtPartner(0, -204)) return *end;
        std::string text;
        const int code = HttpReqAnLiang(connectData_, text);
        // A transport failure is only logged here; ReadReply still receives the code along with
        // the failure numbers.
        if (code != 0) LOG_ERROR("http req anliang fail\n");
        SerDataResult reply;
        if (const int failed =
                ReadReply(code, text, reply, ReplyFailure{kTextAnliang, -12, -13, kErrAnliangRefused})) {
            if (code == 0) LOG_ERROR("not success");
            return failed;
        }
        if (const int failed = StartPlayer(kAppModeNew, reply.data, -14)) return failed;
        LOG_ERROR("106 connecting callback");
        return Started();
    }

    // A confirmed start is not announced with code 20, as the front end has always expected.
    int ConfirmConnection(const std::string& msg) {
        if (Ask(CONNECT_CODE_CONFIRM_CONNECTION, msg) != 0) return 0;
        if (const std::optional<int> end = ConfirmAtPartner(0, -205)) return *end;
        std::string text;
        const int code = HttpReqConfirmConnect(connectData_, text);
        SerDataResult reply;
        if (const int failed =
                ReadReply(code, text, reply, ReplyFailure{kTextConfirm, -15, -16, kErrConfirmRefused})) {
            return failed;
        }
        return StartPlayer(kAppModeNew, reply.data, -17);
    }

    // The multi-open reply has statuses of its own: 101 and 105 are not allowed, 103 queues with
    // cque_data, 104 starts the machine, and any other is a refusal with -34.
    int OpenAnother(const std::string& msg) {
        if (Ask(CONNECT_CODE_MULTI_OPEN, msg) != 0) return 0;
        if (const std::optional<int> end = ConfirmAtPartner(0, -206)) return *end;
        std::string text;
        const int code = HttpReqMutliUse(connectData_, text);
        if (code != 0) return TransportFailure(code, kTextMultiOpen, -21);
        CleanJsonNull(text);
        AnlingConfirm answer;
        FromJsonText(answer, text);
        switch (answer.status) {
            case 101:
            case 105:
                Ask(CONNECT_CODE_NOT_ALLOWED, Utf8ToAnsi(answer.msg));
                return 0;
            case 103:
                if (Ask(CONNECT_CODE_NO_FREE_MACHINE, Utf8ToAnsi(answer.msg)) != 0) return 0;
                return JoinQueue(answer.data.cque_data, Queue::MultiOpen);
            case 104:
                if (const int failed = StartPlayer(kAppModeNew, answer.data.ser_data, -26)) return failed;
                return Started();
            default:
                return Refusal(answer.status, answer.msg, -34);
        }
    }

    int ConnectOnTimeSlot(const std::string& msg) {
        if (Ask(CONNECT_CODE_TIME_SLOT_CONNECT, msg) != 0) return 0;
        if (const std::optional<int> end = ConfirmAtPartner(1, -207)) return *end;
        std::string text;
        const int code = HttpReqConnectServerByTime(connectData_, text);
        TimeSlotMode reply;
        if (const int failed = ReadReply(code, text, reply, ReplyFailure{kTextTimeSlot, -27, -28}))
            return failed;
        if (const int failed = StartPlayer(kAppModeNew, reply.data, -29)) return failed;
        return Started();
    }

    // The switch request carries the cid of the first machine already assigned. The player
    // restarts in reconnect mode with the machine from the switch reply.
    int SwitchToTimeSlot(const ConnectServerData& data, const std::string& msg) {
        if (Ask(CONNECT_CODE_TIME_SLOT_SWITCH, msg) != 0) return 0;
        if (data.ser_data.items.empty()) {
            SaveLastErrorText(kCategoryService, kErrBadData, kTextServiceData);
            return -33;
        }
        std::string text;
        const int code = HttpReqSwitchStatus(data.ser_data.items.front().cid, text);
        TimeSlotMode reply;
        if (const int failed = ReadReply(code, text, reply, ReplyFailure{kTextTimeSlotSwitch, -30, -31})) {
            return failed;
        }
        if (const int failed = StartPlayer(kAppModeReconnect, reply.data, -32)) return failed;
        return Started();
    }

    // Single-queue failures return -7 to -10 and multi-open failures -22 to -25, and the two use
    // different transport texts.
    int JoinQueue(const std::string& queueData, Queue queue) {
        const bool single = queue == Queue::Single;
        std::string text;
        const int code = HttpReqInQueue(queueData, timeSlot_, text);
        if (code != 0) {
            return single ? TransportFailure(code, kTextInQueue, -7)
                          : TransportFailure(code, kTextMultiInQueue, -22);
        }
        CleanJsonNull(text);
        QueResult joined;
        FromJsonText(joined, text);

        // The user is already waiting elsewhere. Declining keeps that place, starting the queue
        // speed test for a single queue, and returns 0. Accepting leaves the old queue, tells the
        // user and joins once more with the same queue data.
        if (joined.status == 103) {  // still waiting in another queue
            if (Ask(CONNECT_CODE_IN_OTHER_QUEUE, Utf8ToAnsi(joined.msg)) != 0) {
                if (single) StartQueueSpeedTest();
                return 0;
            }
            std::string leftText;
            const int leftCode = HttpReqOutQueue(leftText);
            CommonResult left;
            const ReplyFailure leaving =
                single ? ReplyFailure{kTextOutQueue, -9, -10} : ReplyFailure{kTextMultiOutQueue, -23, -24};
            if (const int failed = ReadReply(leftCode, leftText, left, leaving)) return failed;
            Ask(CONNECT_CODE_QUEUE_LEFT, kQueueLeft);

            std::string againText;
            const int againCode = HttpReqInQueue(queueData, timeSlot_, againText);
            // Cleared so that no field of the first reply survives into the second parse.
            joined = QueResult();
            if (const int failed =
                    ReadReply(againCode, againText, joined, ReplyFailure{kTextInQueue, -7, -8})) {
                return failed;
            }
        } else if (!joined.success) {
            SaveRefusal(joined.status, joined.msg);
            return single ? -8 : -25;
        }

        // The place goes out as a small JSON text: order 3 and time 120 give {"order":3, "time":
        // 120}.
        Ask(CONNECT_CODE_QUEUE_JOINED, "{\"order\":" + std::to_string(joined.data.order) +
                                           ", \"time\": " + std::to_string(joined.data.time) + "}");
        // Only the single queue starts the queue speed test; multi-open does not.
        if (single) StartQueueSpeedTest();
        return 0;
    }

    // Returns nothing when the user wants the service asked again with the tested centre.
    std::optional<int> TestOfferedCentres(const ConnectServerData& data) {
        IdcSpeedList results;
        for (const ConnectIdcData& centre : data.idc_data.items) results.push_back(OfferedCentre(centre));
        SpeedOnSpecial(results);
        // With no offered centre, the front end is told the test ended with -1 and the call
        // returns -18.
        if (data.idc_data.items.empty()) {
            Tell(CONNECT_CODE_SPEED_TEST_DONE, -1);
            SaveLastErrorText(kCategoryLocal, kErrSpeedTimeout, kTextSpeedTimeout);
            return -18;
        }
        // The fastest centre finished first; when none answered, the service's first offer.
        IdcSpeed chosen;
        if (!results.empty()) {
            chosen = results.front();
        } else {
            chosen = OfferedCentre(data.idc_data.items.front());
            // The untested fallback centre is sent without a port.
            chosen.port.clear();
        }
        Tell(CONNECT_CODE_SPEED_TEST_DONE, 0);

        std::string text;
        // The ids arrive as strings; atoi turns an id that is not numeric into 0.
        const int code =
            HttpReqSetDefaultIdc2(std::atoi(chosen.id.c_str()), std::atoi(chosen.resid.c_str()), text);
        CommonResult reply;
        if (const int failed = ReadReply(code, text, reply, ReplyFailure{kTextSetIdc, -19, -20}))
            return failed;
        // A decline after the centre is set ends with 0; acceptance sends the flow into the next
        // connect request.
        if (Ask(CONNECT_CODE_IDC_CHOSEN, ToJsonText(chosen)) != 0) return 0;
        return std::nullopt;
    }

    const std::string productCode_;
    const ConnectCallback callback_;
    const int timeSlot_;
    std::string connectData_;  // c_data of the last connect reply, sent back by the follow-ups
};

}  // namespace

void SetSpeedEngineWaitsForTesting(std::optional<int> waits) {
    g_speedEngineWaits.store(waits.value_or(kSpeedEngineWaits));
}

}  // namespace corelink

using namespace corelink;

// The session token is checked first, then a null callback is rejected with the token error. Each
// call builds a fresh flow, so no connect data from one call reaches the next.
extern "C" CORELINK_API int ConnectServer(const char* sessionToken, const char* productCode,
                                          ConnectCallback callback, const char* /*unused*/, int timeSlot) {
    LOG_ERROR("connect server\n");
    if (!CheckSessionToken(sessionToken)) return -1;
    if (!callback) {
        SaveLastErrorText(kCategoryToken, kErrToken, kTextToken);
        LOG_ERROR("check sdktoken failed ");
        return -1;
    }
    return ConnectFlow(Text(productCode), callback, timeSlot).Run();
}
