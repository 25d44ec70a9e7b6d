// White-box tests of requests and exports against the test bed: CoreLink's deployment,
// bases and log set up as InitCoreLink would, and a session with a user signed in as the
// sign-in would leave it.
#pragma once

#include <filesystem>
#include <string>

#include "TempFolder.h"
#include "core/Deployment.h"
#include "core/Endpoints.h"
#include "core/LogService.h"
#include "core/SessionState.h"
#include "platform/DataFolder.h"
#include "testbed/TestBedSuite.h"

// Module 3 offered by data centres 7 and 12.
inline testbed::DataCentreModule OneModule() {
    testbed::DataCentreModule module;
    module.resid = "3";
    module.name = "标准型";
    module.resource_code = "std";
    module.config_desc = "4核8G";
    module.entries = {testbed::ProbedCentre("7", "华东一区", 30001), testbed::ProbedCentre("12", "华南一区", 30002)};
    return module;
}

class SessionOnTestBed : public TestBedSuite {
  protected:
    static constexpr char kSessionToken[] = "0123456789abcdef0123456789abcdef";
    static constexpr char kUserToken[] = "ut-7f00c2";

    void SetUp() override {
        TestBedSuite::SetUp();
        UseDeployment({});
        std::filesystem::create_directories(folder_.Path() + "/OVClientShell");
        platform::SetRoamingAppDataFolderForTesting(folder_.Path());
        ASSERT_TRUE(corelink::LogService::Instance().Init());

        corelink::SessionState& s = corelink::Session();
        s = corelink::SessionState{};
        s.sessionToken = kSessionToken;
        s.userName = testbed::kDefaultUser;
        s.userToken = kUserToken;
        s.wssToken = testbed::kDefaultWssToken;
        s.trunk = "OV";
        s.vipGrade = 3;
        s.appKey = testbed::kDefaultAppKey;
        s.channelCode = "ovchannel";
        s.partner = testbed::kDefaultPartner;
        s.speedMode = 1;
    }

    void TearDown() override {
        corelink::Session() = corelink::SessionState{};
        platform::SetRoamingAppDataFolderForTesting(std::nullopt);
    }

    // Production bases of the front end's own app, as InitCoreLink(environment 1, mode 1).
    void UseDeployment(const testbed::DeploymentOptions& options) {
        corelink::DeploymentSettings d;
        std::string error;
        ASSERT_TRUE(corelink::LoadDeploymentFile(
            api_->WriteDeploymentFile(folder_.Path() + "/deploy", options), d, error))
            << error;
        corelink::SetDeployment(d);
        corelink::SelectServerEnvironment(1, 1);
    }

    std::string LogText() const { return ReadFile(corelink::LogService::Instance().Path()); }

    TempFolder folder_;
};
