// A test suite that shares one running test bed among its tests; each test starts with an
// empty record, no scripted replies and the store as the test bed starts it.
#pragma once

#include <gtest/gtest.h>

#include "testbed/WebApi.h"

class TestBedSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        api_ = new testbed::WebApi();
        api_->Start();
    }
    static void TearDownTestSuite() {
        delete api_;
        api_ = nullptr;
    }
    void SetUp() override {
        api_->ClearRecord();
        api_->ClearScripts();
        api_->ResetStore();
    }

    static inline testbed::WebApi* api_ = nullptr;
};
