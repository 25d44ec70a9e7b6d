// The generic replies of requests whose answer carries nothing the caller needs beyond success.
#pragma once

#include <string>
#include <tuple>

#include "core/RapidJsonHelper.h"

namespace corelink {

struct CommonResult final : RapidJsonHelper::JsonRecord<CommonResult> {
    bool success = false;
    int status = 0;
    std::string msg;

    static constexpr auto Fields() {
        return std::make_tuple(RapidJsonHelper::Field("success", &CommonResult::success),
                               RapidJsonHelper::Field("status", &CommonResult::status),
                               RapidJsonHelper::Field("msg", &CommonResult::msg));
    }
};

// The same reply from the endpoints that send the status as text.
struct CommonResultStr final : RapidJsonHelper::JsonRecord<CommonResultStr> {
    bool success = false;
    std::string status;
    std::string msg;

    static constexpr auto Fields() {
        return std::make_tuple(RapidJsonHelper::Field("success", &CommonResultStr::success),
                               RapidJsonHelper::Field("status", &CommonResultStr::status),
                               RapidJsonHelper::Field("msg", &CommonResultStr::msg));
    }
};

}  // namespace corelink
