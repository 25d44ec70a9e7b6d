// The dispatcher and its handlers read whatever a push message holds: no text may crash the
// reading of any record or the conversion of the machines it carries.
#include <cstddef>
#include <cstdint>
#include <string>

#include "push/PushDispatcher.h"
#include "push/PushRecords.h"

namespace {

template <class Record>
Record Read(const std::string& text) {
    Record record;
    corelink::RapidJsonHelper::FromJsonText(record, text);
    return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace corelink;
    const std::string text(reinterpret_cast<const char*>(data), size);
    RoutePushMessage(PushMessageKind(text), text.size());

    // The handlers' bodies, run here on the fuzzer's thread rather than on threads of their own.
    QueueReturnProc(text);
    ServerReadyProc(text);
    RestartFinishProc(text);
    DeductFailProc(text);
    ServerInvalidProc(text);
    FreeResouceProc(text);
    CancellationNoticeProc(text);

    Read<QueueOrderDataResp>(text);
    Read<TimeSlotPush2>(text);
    ToServerData(Read<QueueSerData>(text).data);
    ToServerData(Read<RebootOkResp>(text).data.package.data);
    RapidJsonHelper::ToJsonText(Read<FreeResourceResp>(text).data.package);
    return 0;
}
