// The user's stored settings at the service (data-centre selection mode, queue assist) and
// the address of the user's last connection.
#pragma once

#include <string>
#include <tuple>

#include "core/RapidJsonHelper.h"

namespace corelink {

struct SettingData final : RapidJsonHelper::JsonRecord<SettingData> {
    int speed_mode = 0;
    bool show_root = false;
    int queue_assist = 0;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        using R = SettingData;
        return std::make_tuple(Field("speed_mode", &R::speed_mode), Field("show_root", &R::show_root),
                               Field("queue_assist", &R::queue_assist));
    }
};

// The settings reply has no status: a refusal is filed under code 0.
struct DefaultSetting final : RapidJsonHelper::JsonRecord<DefaultSetting> {
    bool success = false;
    std::string msg;
    SettingData data;

    static constexpr auto Fields() {
        using RapidJsonHelper::Field;
        using R = DefaultSetting;
        return std::make_tuple(Field("success", &R::success), Field("msg", &R::msg), Field("data", &R::data));
    }
};

constexpr size_t kLastConnectionBufferSize = 128;

int HttpReqUserSettings(std::string& reply);
int HttpReqSetQueueAssist(int isOpen, std::string& reply);

}  // namespace corelink
