// Feeds arbitrary bytes through the steps every reply takes: null cleaning, reading into a record, and
// writing the record back. Whatever the bytes, nothing may crash, assert or read out of bounds, and the
// record must write JSON that reads back to the same record.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>

#include "core/JsonText.h"
#include "core/RapidJsonHelper.h"

namespace {

using corelink::RapidJsonHelper::Field;
using corelink::RapidJsonHelper::JsonArray;
using corelink::RapidJsonHelper::JsonRecord;

struct Entry final : JsonRecord<Entry> {
    int id = 0;
    std::string name;
    JsonArray<int> ports;
    JsonArray<std::string> tags;

    static constexpr auto Fields() {
        return std::make_tuple(Field("id", &Entry::id), Field("name", &Entry::name),
                               Field("ports", &Entry::ports), Field("tags", &Entry::tags));
    }
};

struct Data final : JsonRecord<Data> {
    int64_t balance = 0;
    double rate = 0;
    bool online = false;
    Entry current;
    JsonArray<Entry> list;

    static constexpr auto Fields() {
        return std::make_tuple(Field("balance", &Data::balance), Field("rate", &Data::rate),
                               Field("online", &Data::online), Field("current", &Data::current),
                               Field("list", &Data::list));
    }
};

struct Reply final : JsonRecord<Reply> {
    bool success = false;
    int status = 0;
    std::string msg;
    Data data;

    static constexpr auto Fields() {
        return std::make_tuple(Field("success", &Reply::success), Field("status", &Reply::status),
                               Field("msg", &Reply::msg), Field("data", &Reply::data));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string reply(reinterpret_cast<const char*>(data), size);
    corelink::CleanJsonNull(reply);

    Reply record;
    corelink::RapidJsonHelper::FromJsonText(record, reply);
    const std::string text = corelink::RapidJsonHelper::ToJsonText(record);

    // What we write must read back as the same record. The double may come back one unit in the last
    // place off (the parser rounds twice), so it is compared loosely and then set equal.
    Reply again;
    corelink::RapidJsonHelper::FromJsonText(again, text);
    const double rate = record.data.rate;
    if (std::fabs(again.data.rate - rate) > std::fabs(rate) * 1e-15 + 1e-300) std::abort();
    again.data.rate = rate;
    if (corelink::RapidJsonHelper::ToJsonText(again) != text) std::abort();
    return 0;
}
