// What the front end does to a running or queued session: commands to the running player,
// leaving the queue, taking the free-resource offer, and the list of the user's services in use.
#pragma once

#include <string>
#include <tuple>

#include "core/RapidJsonHelper.h"
#include "push/PushRecords.h"

namespace corelink {

// The services gateway's answer to a taken offer: code 200 means accepted.
struct CommonResult2 final : RapidJsonHelper::JsonRecord<CommonResult2> {
    int code = 0;
    std::string msg;

    static constexpr auto Fields() {
        return std::make_tuple(RapidJsonHelper::Field("code", &CommonResult2::code),
                               RapidJsonHelper::Field("msg", &CommonResult2::msg));
    }
};

// The choice sent back when the user takes an offer. Written by the JSON writer, so a resid
// from a push stays one JSON string whatever it holds.
struct FreeResourceSelection final : RapidJsonHelper::JsonRecord<FreeResourceSelection> {
    std::string resid;
    int select_idc = 0;

    static constexpr auto Fields() {
        return std::make_tuple(RapidJsonHelper::Field("resid", &FreeResourceSelection::resid),
                               RapidJsonHelper::Field("select_idc", &FreeResourceSelection::select_idc));
    }
};

// {"resid":<the offer's resid>,"select_idc":<its idc_id>}
std::string SelectionOf(const FreeResource1& offer);

// The user's services in use; the reply is handed to the front end as the service wrote it.
int HttpReqGetProductInUseService(std::string& reply);

}  // namespace corelink
