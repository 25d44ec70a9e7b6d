#include "platform/Composition.h"

#include <gtest/gtest.h>

#include <optional>

#include "testbed/Desk.h"
#include "testbed/DisplayRule.h"

namespace {

// A compositing manager announces itself by owning the screen's _NET_WM_CM_S selection: the
// desktop composes while one holds it, and no longer once it has gone.
TEST(CompositionTest, TheDesktopComposesWhileACompositingManagerIsThere) {
    testbed::VirtualDisplay screen(320, 240);
    SKIP_WITHOUT_DISPLAY(screen.Ready());
    testbed::DisplayVariable display(screen.Name());
    EXPECT_FALSE(platform::CompositionEnabled()) << "a bare X server composes nothing";
    std::optional<testbed::CompositorAnnouncement> manager(std::in_place, screen.Name());
    ASSERT_TRUE(manager->Made());
    EXPECT_TRUE(platform::CompositionEnabled());
    manager.reset();
    EXPECT_FALSE(platform::CompositionEnabled()) << "gone";
}

TEST(CompositionTest, NoDisplayComposesNothing) {
    testbed::DisplayVariable display(":65000");
    EXPECT_FALSE(platform::CompositionEnabled());
}

}  // namespace
