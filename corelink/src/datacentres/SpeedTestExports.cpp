// The speed-test exports: measure every data centre now and hand the results out as JSON.
#include "core/LastError.h"
#include "core/LogService.h"
#include "core/ResultBuffer.h"
#include "core/SessionState.h"
#include "corelink.h"
#include "datacentres/SpeedTest.h"

namespace corelink {
namespace {

ResultBuffer<kListBufferSize> g_speedBuffer;  // shared by both exports

// The common tail: a failed test or the hand-out of the results as a JSON array.
int HandOutResults(int testResult, const IdcSpeedList& results, const char** text, unsigned int* length) {
    if (testResult != 0) {
        LOG_ERROR("SpeedTest failed and no idc ");
        SaveLastError(kCategoryLocal, testResult, ErrorMessage(kTextSpeedTestFailed));
        return -2;
    }
    LOG_INFO("SpeedTest success ");
    RapidJsonHelper::JsonArray<IdcSpeed> array;
    array.items = results;
    return g_speedBuffer.HandOut(RapidJsonHelper::ToJsonText(array), text, length, -3);
}

}  // namespace
}  // namespace corelink

using namespace corelink;

extern "C" CORELINK_API int IdcSpeedTest2(const char* sessionToken, const char** text, unsigned int* length) {
    if (!CheckSessionToken(sessionToken)) return -1;
    IdcSpeedList results;
    IdcResult2 list;
    const int testResult = SpeedTest2(results, list);
    const int result = HandOutResults(testResult, results, text, length);
    if (result == 0) SubmitIdcSpeedList(results, list);
    return result;
}

extern "C" CORELINK_API int IdcSpeedTest(const char* sessionToken, const char** text, unsigned int* length) {
    if (!CheckSessionToken(sessionToken)) return -1;
    IdcSpeedList results;
    return HandOutResults(SpeedTest(results), results, text, length);
}
