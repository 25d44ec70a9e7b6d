// Every record a reply of the service is read into, fed the same bytes the way the requests
// feed them (null cleaning, then reading), then written as the JSON the front end is handed,
// with the conversions the exports apply on the way. Whatever the bytes, nothing may crash,
// assert or read out of bounds, and what a record writes must read back as the same record.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "account/CatalogueRecords.h"
#include "account/Charging.h"
#include "account/ProductDetailRecords.h"
#include "account/RechargeRecords.h"
#include "account/UserSettings.h"
#include "connection/ConnectionRecords.h"
#include "core/CommonResult.h"
#include "core/JsonText.h"
#include "datacentres/IdcRecords.h"
#include "datacentres/SpeedTest.h"
#include "push/PushRecords.h"
#include "session/MachineExit.h"
#include "session/SessionCommands.h"
#include "signin/MobileSignIn.h"
#include "signin/SignInRecords.h"

namespace {

using corelink::RapidJsonHelper::FromJsonText;
using corelink::RapidJsonHelper::ToJsonText;

template <class Record>
Record ReadWritten(const std::string& text) {
    Record record;
    FromJsonText(record, text);
    const std::string written = ToJsonText(record);
    Record again;
    FromJsonText(again, written);
    if (ToJsonText(again) != written) std::abort();
    return record;
}

template <class... Records>
void ReadWrittenAll(const std::string& text) {
    (ReadWritten<Records>(text), ...);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace corelink;
    std::string text(reinterpret_cast<const char*>(data), size);
    CleanJsonNull(text);

    // Sign-in, account and settings.
    ReadWrittenAll<CommonResult, CommonResultStr, CommonResult2, LoginResult, UserDetail, ClientLoginResult,
                   ClientLoginResultRes, MobileYzmMsg, MobileLoginResult, DefaultSetting>(text);
    // Catalogue, recharge and payment.
    ReadWrittenAll<ServiceInfoResult, ServiceList, ProductList, ProductData, ProductStatus, ProdcutOftenDetail,
                   ProductStatus2, BannerList, BannerList2, ProductDetail, ChargeStall, ChargeStallAes,
                   ChargeStallDetail, ChargeStallDetail2, UserServiceStatusAes, UserServiceStatus,
                   CheckGiftResult>(text);
    const RechargeResult order = ReadWritten<RechargeResult>(text);
    ChargeOrder handedOut;
    handedOut.paycode = order.paycode;
    handedOut.qrcodeUrl = QrCodeAddress(order.msg);
    ToJsonText(handedOut);
    // Connection, machines and their use.
    ReadWrittenAll<ConnectResult, AnlingConfirm, QueResult, TimeSlotMode, SerDataResult, CurrentUsed,
                   LogoutResult, LogoutSuccess>(text);
    SelectionOf(ReadWritten<FreeResource1>(text));
    // Data centres: the lists, and the speed test's jobs and submissions built from them.
    ReadWrittenAll<IdcResult, SpeedMode>(text);
    const IdcResult2 list = ReadWritten<IdcResult2>(text);
    IdcSpeedList results = BuildSpeedJobs(list);
    int delay = 0;
    for (IdcSpeed& result : results) result.delay = delay++;
    ToJsonText(SpeedListModules(results, list));
    ToJsonText(StoredResultModules(results, list));
    ToJsonText(SpecialModules(results, results.empty() ? std::string() : results.back().resid));
    QueueDelayListText(results);
    return 0;
}
