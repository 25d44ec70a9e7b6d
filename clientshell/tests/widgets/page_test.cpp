#include <gtest/gtest.h>

#include "core/GlobalContext.h"
#include "widgets/Page.h"
#include "widgets/TitleBar.h"

namespace {
class BlankPage : public Page {
public:
    using Page::Page;
    void startUp() override {}
};
}  // namespace

TEST(PageTest, APageSitsUnderTheTitleBarAtThePageSizeAndShowsItself) {
    BlankPage page;
    EXPECT_EQ(page.geometry(), QRect(QPoint(0, titleBarHeight), pageSize));
    EXPECT_EQ(page.property("class").toString(), QStringLiteral("Page"));
    EXPECT_TRUE(page.title.isEmpty());
    page.showPage();
    EXPECT_TRUE(page.isVisible());
}

// ctest runs each test in a process of its own; run with the others in one process, an
// earlier test's page already made (and took away) the process's only animations.
TEST(PageTest, TheFirstPageOwnsTheSwitchAnimations) {
    {
        BlankPage first;
        BlankPage second;
        if (pageAnimationIn() == nullptr) GTEST_SKIP() << "an earlier page of this process made them";
        EXPECT_EQ(pageAnimationIn()->parent(), &first);
        EXPECT_EQ(pageAnimationOut()->duration(), 250);
        EXPECT_EQ(pageAnimationIn()->propertyName(), QByteArray("geometry"));
    }
    EXPECT_EQ(pageAnimationIn(), nullptr);
}
