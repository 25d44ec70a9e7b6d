/*
 * Checks that tests run on Qt's offscreen platform, and that runAction uses the latest
 * registration for a name and returns false for a name never registered.
 */
#include <QApplication>
#include <gtest/gtest.h>

TEST(ClientShellTest, ApplicationRunsOffscreen) {
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
}

#include "core/GlobalMap.h"

TEST(ActionRegistryTest, TheLaterRegistrationWinsAndUnknownNamesOnlyLog) {
    constexpr ActionName kSkeleton{"skeleton_action"};
    // The same key is set twice, so the second lambda replaces the first and ran becomes 7, not 1.
    int ran = 0;
    (*ActionRegistry::instance())[kSkeleton.text()] = [&](void*) { ran = 1; };
    (*ActionRegistry::instance())[kSkeleton.text()] = [&](void* argument) { ran = *static_cast<int*>(argument); };
    int value = 7;
    EXPECT_TRUE(runAction(kSkeleton, &value));
    EXPECT_EQ(ran, 7);
    EXPECT_FALSE(runAction(ActionName{"no_such_action"}));
}
