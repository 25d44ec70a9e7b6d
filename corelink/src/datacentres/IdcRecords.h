// The data-centre family of records: the plain and the detailed list, the selection mode,
// and one speed-test job and result.
//
// The probe servers' addresses are read but never written: the records' JSON goes to the
// front end and to the service, and neither is to see where the probes go.
#pragma once

#include <string>
#include <tuple>

#include "core/RapidJsonHelper.h"

namespace corelink {

template <class T>
using JsonArrayOf = RapidJsonHelper::JsonArray<T>;

// One data centre of the plain list.
struct IdcData final : RapidJsonHelper::JsonRecord<IdcData> {
    std::string id;
    std::string title;
    std::string ip;    // the probe server
    std::string port;  // decimal text
    std::string use_status;
    bool is_default = false;
    std::string queue_num;
    std::string expqueue_num;
    std::string feequeue_num;
    std::string mark;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        using RapidJsonHelper::ReadOnlyField;
        return std::make_tuple(
            Field("id", &IdcData::id), Field("title", &IdcData::title),
            Field("use_status", &IdcData::use_status), Field("is_default", &IdcData::is_default),
            Field("queue_num", &IdcData::queue_num), Field("expqueue_num", &IdcData::expqueue_num),
            Field("feequeue_num", &IdcData::feequeue_num), Field("mark", &IdcData::mark),
            ReadOnlyField("ip", &IdcData::ip), ReadOnlyField("port", &IdcData::port));
    }
};

// One data centre under a resource module, with the measurement submitted for it.
struct IdcData2 final : RapidJsonHelper::JsonRecord<IdcData2> {
    std::string id;
    std::string title;
    std::string ip;       // the probe server the speed test measures
    std::string ping_ip;  // kept, used by nothing
    std::string port;     // decimal text
    std::string queue_num;
    std::string expqueue_num;
    std::string feequeue_num;
    bool is_default = false;
    int delay = 0;         // ms
    int level = 0;         // grade 1-4
    int netFluctuate = 0;  // jitter in percent

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        using RapidJsonHelper::ReadOnlyField;
        return std::make_tuple(
            Field("id", &IdcData2::id), Field("title", &IdcData2::title),
            Field("is_default", &IdcData2::is_default), Field("queue_num", &IdcData2::queue_num),
            Field("expqueue_num", &IdcData2::expqueue_num), Field("feequeue_num", &IdcData2::feequeue_num),
            Field("delay", &IdcData2::delay), Field("level", &IdcData2::level),
            Field("netFluctuate", &IdcData2::netFluctuate), ReadOnlyField("ip", &IdcData2::ip),
            ReadOnlyField("ping_ip", &IdcData2::ping_ip), ReadOnlyField("port", &IdcData2::port));
    }
};

// One machine configuration and the data centres that offer it.
struct IdcModule final : RapidJsonHelper::JsonRecord<IdcModule> {
    std::string resid;
    std::string name;
    std::string resource_code;
    std::string config_desc;
    JsonArrayOf<IdcData2> idc_list;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("resid", &IdcModule::resid), Field("name", &IdcModule::name),
                               Field("resource_code", &IdcModule::resource_code),
                               Field("config_desc", &IdcModule::config_desc),
                               Field("idc_list", &IdcModule::idc_list));
    }
};

// The largest delays (ms) of grades 1, 2 and 3.
struct DelayParam final : RapidJsonHelper::JsonRecord<DelayParam> {
    int excellent = 0;
    int medium = 0;
    int inferior = 0;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("excellent", &DelayParam::excellent),
                               Field("medium", &DelayParam::medium),
                               Field("inferior", &DelayParam::inferior));
    }
};

struct NetworkParam final : RapidJsonHelper::JsonRecord<NetworkParam> {
    int inferior = 0;

    static constexpr auto Fields() {
        return std::make_tuple(RapidJsonHelper::Field("inferior", &NetworkParam::inferior));
    }
};

// Display texts for the front end and the speed test's thresholds.
struct IdcExtra final : RapidJsonHelper::JsonRecord<IdcExtra> {
    std::string explainCon;
    int excellent = 0;
    int medium = 0;
    int max_idc = 0;
    DelayParam delay_param;
    NetworkParam netWork_param;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(
            Field("explainCon", &IdcExtra::explainCon), Field("excellent", &IdcExtra::excellent),
            Field("medium", &IdcExtra::medium), Field("max_idc", &IdcExtra::max_idc),
            Field("delay_param", &IdcExtra::delay_param), Field("netWork_param", &IdcExtra::netWork_param));
    }
};

// The reply of both list requests; Item is IdcData for the plain list, IdcModule for the detailed one.
template <class Item>
struct IdcListResult final : RapidJsonHelper::JsonRecord<IdcListResult<Item>> {
    bool success = false;
    std::string msg;
    JsonArrayOf<Item> data;
    IdcExtra extra;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("success", &IdcListResult::success), Field("msg", &IdcListResult::msg),
                               Field("data", &IdcListResult::data), Field("extra", &IdcListResult::extra));
    }
};

using IdcResult = IdcListResult<IdcData>;
using IdcResult2 = IdcListResult<IdcModule>;

struct SpeedModeData final : RapidJsonHelper::JsonRecord<SpeedModeData> {
    int speed_mode = 0;  // 1 the user picks the data centre, 2 intelligent selection

    static constexpr auto Fields() {
        return std::make_tuple(RapidJsonHelper::Field("speed_mode", &SpeedModeData::speed_mode));
    }
};

struct SpeedMode final : RapidJsonHelper::JsonRecord<SpeedMode> {
    bool success = false;
    std::string msg;
    SpeedModeData data;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        return std::make_tuple(Field("success", &SpeedMode::success), Field("msg", &SpeedMode::msg),
                               Field("data", &SpeedMode::data));
    }
};

// One speed-test job (id, ip, port and what the list gave) and, once measured, its result.
struct IdcSpeed final : RapidJsonHelper::JsonRecord<IdcSpeed> {
    std::string id;
    std::string ip;        // the probe host: dotted IPv4 address or host name
    int delay = 0;         // ms, the one-way estimate
    int netFluctuate = 0;  // percent
    int level = 0;         // 1-4
    std::string queue_num;
    std::string title;
    std::string resid;  // the module the data centre was listed under
    std::string port;   // the probe port, decimal text

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        using RapidJsonHelper::ReadOnlyField;
        return std::make_tuple(Field("id", &IdcSpeed::id), Field("delay", &IdcSpeed::delay),
                               Field("netFluctuate", &IdcSpeed::netFluctuate),
                               Field("level", &IdcSpeed::level), Field("title", &IdcSpeed::title),
                               Field("resid", &IdcSpeed::resid), Field("port", &IdcSpeed::port),
                               ReadOnlyField("ip", &IdcSpeed::ip),
                               ReadOnlyField("queue_num", &IdcSpeed::queue_num));
    }
};

}  // namespace corelink
