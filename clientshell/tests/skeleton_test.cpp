/*
 * Two smoke checks. The test application runs on Qt's offscreen platform, and in the global action
 * registry a later assignment to a name replaces the earlier one, while runAction returns false
 * for a name never registered.
 */
#include <QApplication>
#include <gtest/gtest.h>

TEST(ClientShellTest, ApplicationRunsOffscreen) {
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("offscreen"));
}

#include "core/GlobalMap.h"

TEST(ActionRegistryTest, TheLaterRegistrationWinsAndUnknownNamesOnlyLog) {
    int ran = 0;
    (*ActionRegistry::instance())["skeleton_action"] = [&](void*) { ran = 1; };
    (*ActionRegistry::instance())["skeleton_action"] = [&](void* argument) { ran = *static_cast<int*>(argument); };
    int value = 7;
    // runAction hands the pointer to the registered function, so ran becoming 7 shows that the
    // second function replaced the first.
    EXPECT_TRUE(runAction("skeleton_action", &value));
    EXPECT_EQ(ran, 7);
    EXPECT_FALSE(runAction("no_such_action"));
}
