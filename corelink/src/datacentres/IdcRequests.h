// The web requests of the data-centre list and selection. Each is one blocking POST on the
// caller's thread: it appends the reply to `reply`, writes its outcome line and returns
// libcurl's code.
#pragma once

#include <string>

namespace corelink {

// The plain list. Reply: IdcResult.
int HttpReqGetIdcList(std::string& reply);
// The detailed list of modules; an empty product code lists every module. Reply: IdcResult2.
int HttpReqGetIdcList2(const std::string& productCode, std::string& reply);
// Makes the data centre the user's default. Reply: CommonResult.
int HttpReqSetDefaultIdc(int id, std::string& reply);
// Makes the data centre the user's default for one module. Reply: CommonResult.
int HttpReqSetDefaultIdc2(int selectIdc, int resid, std::string& reply);
// Intelligent (on) or manual data-centre selection. Reply: CommonResultStr.
int HttpReqSwitchIntelliIdc(bool on, std::string& reply);
// The user's selection mode. Reply: SpeedMode.
int HttpReqUserSpeedMode(std::string& reply);

}  // namespace corelink
