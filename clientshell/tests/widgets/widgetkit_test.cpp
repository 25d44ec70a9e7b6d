/*
 * Checks the shared widget kit: font resolution and the named-font registry, DPI scaling, rounded
 * pixmaps, resource style sheets, the title bars and the custom buttons. Most widgets are built on
 * the stack, or as children of a stack window so that Qt's parent ownership deletes them. They are
 * driven with QTest mouse events and checked by size, properties, masks or rendered icon images.
 * The font test expects a UTF-8 locale and an installed CJK font whose family is kCjkFamily.
 */
#include <QApplication>
#include <QBitmap>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCodec>

#include <gtest/gtest.h>

#include "widgets/Buttons.h"
#include "widgets/Fonts.h"
#include "widgets/TitleBar.h"
#include "widgets/WidgetHelpers.h"

namespace {

// Renders an icon at a given size so two icons can be compared pixel by pixel.
QImage imageOf(const QIcon& icon, const QSize& size) { return icon.pixmap(size).toImage(); }

// A window that counts the presses its children leave to it.
class PressCountingWindow : public QWidget {
  public:
    int presses = 0;

  protected:
    // Counts every press that reaches the window, including presses passed on by its children.
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

}  // namespace

TEST(FontsTest, TheScreensFontNamesDrawChineseWithTheInstalledCjkFont) {
    // Local 8-bit text must decode as UTF-8, or fromLocal8Bit would garble the Chinese literal
    // that follows.
    EXPECT_EQ(QTextCodec::codecForLocale()->name(), QByteArray("UTF-8"));
    EXPECT_EQ(QString::fromLocal8Bit("确定"), QStringLiteral("确定"));
    for (const char* family : {"Microsoft YaHei", "微软雅黑", "SimHei"}) {
        SCOPED_TRACE(family);
        const QFont font(QString::fromUtf8(family));
        // Each requested family, whether named in English or in Chinese, must resolve to the
        // installed CJK font.
        EXPECT_EQ(QFontInfo(font).family(), QString::fromLatin1(kCjkFamily));
        EXPECT_TRUE(QFontMetrics(font).inFont(QChar(0x786E)));  // 确
    }
}

TEST(FontsTest, NamedFontsKeepTheirUnitAndWeight) {
    // Named fonts are fixed sizes: t16 is 16 pixels at normal weight and t26_bold is 26 pixels at
    // weight 75, while t1 is set in points, 15 at weight 75.
    const QFont pixels = namedFont("t16");
    EXPECT_EQ(pixels.pixelSize(), 16);
    EXPECT_EQ(pixels.weight(), QFont::Normal);
    const QFont bold = namedFont("t26_bold");
    EXPECT_EQ(bold.pixelSize(), 26);
    EXPECT_EQ(bold.weight(), 75);
    const QFont points = namedFont("t1");
    EXPECT_EQ(points.pointSize(), 15);
    EXPECT_EQ(points.weight(), 75);
    EXPECT_EQ(namedFont("t20_simhei").family(), QStringLiteral("SimHei"));
    EXPECT_EQ(namedFont("t9_simhei").pointSize(), 10);

    // An unknown name returns the application font and adds no entry to the registry.
    const size_t registered = FontRegistry::instance()->size();
    EXPECT_EQ(namedFont("t404"), QApplication::font());
    EXPECT_EQ(FontRegistry::instance()->size(), registered) << "a look-up adds nothing";
}

TEST(WidgetHelpersTest, DpiScaleKnowsTheFourWindowsSettings) {
    // Only the standard settings from 96 to 192 map to a scale; 100 and 0 fall back to 1.0.
    const std::pair<int, double> cases[] = {{96, 1.0}, {120, 1.25}, {144, 1.5}, {168, 1.75}, {192, 2.0}, {100, 1.0}, {0, 1.0}};
    for (const auto& [dpi, scale] : cases) EXPECT_EQ(dpiScale(dpi), scale) << dpi;
}

TEST(WidgetHelpersTest, RoundedPixmapStretchesAndClipsTheCorners) {
    // A null pixmap gives a null result.
    EXPECT_TRUE(roundedPixmap(QPixmap(), QRect(0, 0, 40, 20), 8).isNull());

    QPixmap red(10, 10);
    red.fill(Qt::red);
    // The 10 by 10 source is stretched to the rect's 40 by 20 size with a corner radius of 8, so
    // the corner pixels are transparent and the edges between them stay red.
    const QImage rounded = roundedPixmap(red, QRect(5, 5, 40, 20), 8).toImage();
    EXPECT_EQ(rounded.size(), QSize(40, 20));
    EXPECT_EQ(qAlpha(rounded.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(rounded.pixel(39, 19)), 0);
    EXPECT_EQ(rounded.pixelColor(20, 10), QColor(Qt::red));
    EXPECT_EQ(rounded.pixelColor(0, 10), QColor(Qt::red)) << "only the corners are cut";
}

TEST(WidgetHelpersTest, StyleSheetsComeFromTheResourcesAndAMissingOneChangesNothing) {
    QWidget widget;
    loadStyleSheet(&widget, QStringLiteral("window"));
    EXPECT_TRUE(widget.styleSheet().contains(QStringLiteral(".TitleBar")));
    widget.setStyleSheet(QStringLiteral("QWidget{color:red;}"));
    // A name with no matching resource leaves the current style sheet unchanged.
    loadStyleSheet(&widget, QStringLiteral("no_such_sheet"));
    EXPECT_EQ(widget.styleSheet(), QStringLiteral("QWidget{color:red;}"));
}

TEST(TitleBarTest, TheCloseButtonClosesItsWindowUntilACallbackReplacesIt) {
    QWidget window;
    window.show();
    auto* bar = new TitleBar(&window);
    bar->addCloseButton();
    // A dialog bar is 50 high, and its close button is 60 by 50 with a 50 by 50 icon.
    EXPECT_EQ(bar->height(), 50);
    EXPECT_EQ(bar->mode(), TitleBar::DialogBar);
    QPushButton* close = bar->closeButton();
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->size(), QSize(60, 50));
    EXPECT_EQ(close->iconSize(), QSize(50, 50));
    EXPECT_EQ(close->property("class").toString(), QStringLiteral("TitleBT"));
    EXPECT_EQ(close->property("name").toString(), QStringLiteral("close"));
    EXPECT_FALSE(close->icon().isNull()) << "the close icon is a resource";

    int calls = 0;
    // Once a callback is set, the close button calls it instead of closing the window.
    bar->setCallback([&] { ++calls; });
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(window.isVisible());

    // A second bar with no callback closes the window as usual.
    auto* plain = new TitleBar(&window);
    plain->addCloseButton();
    QTest::mouseClick(plain->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());

    TitleBar orphan;  // made without a window: closing does nothing
    orphan.close();
}

TEST(TitleBarTest, PressesOnTheBarReachTheWindowBelow) {
    PressCountingWindow window;
    auto* bar = new TitleBar(&window);
    auto* label = bar->createTitleLabel(QStringLiteral("logo"), QSize(140, 40), QStringLiteral(":/icons/LOGO.png"));
    EXPECT_EQ(label->size(), QSize(140, 40));
    EXPECT_EQ(label->property("class").toString(), QStringLiteral("TitleLB"));
    window.show();
    // A press on the bar and a press on its title label both count, so neither widget keeps the
    // press to itself.
    QTest::mousePress(bar, Qt::LeftButton, Qt::NoModifier, QPoint(300, 10));
    QTest::mousePress(label, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    EXPECT_EQ(window.presses, 2);
}

TEST(TitleBarTest, TextBarCentresItsTitleBeforeTheCloseButton) {
    QWidget window;
    auto* bar = new TextBar(&window);
    bar->initUi();
    EXPECT_EQ(bar->height(), 50);
    EXPECT_EQ(bar->property("class").toString(), QStringLiteral("TextBar"));
    ASSERT_NE(bar->titleLabel(), nullptr);
    // The title label is 1230 by 40 and centres its text.
    EXPECT_EQ(bar->titleLabel()->size(), QSize(1230, 40));
    EXPECT_EQ(bar->titleLabel()->alignment(), Qt::AlignCenter);
    EXPECT_NE(bar->closeButton(), nullptr);
}

TEST(ButtonTest, ImagesLoadOncePerPrefixAndAClickLeavesTheButtonPressedAndDisabled) {
    QTemporaryDir folder;
    // Writes the normal, hover and press images that setImages loads for a prefix.
    const auto writeImages = [&](const QString& prefix) {
        for (const char* suffix : {"_normal.png", "_hover.png", "_press.png"}) {
            // A red square on white: the heuristic mask keeps the square.
            QImage image(10, 10, QImage::Format_RGB32);
            image.fill(Qt::white);
            QPainter(&image).fillRect(2, 2, 6, 6, Qt::red);
            ASSERT_TRUE(image.save(prefix + QLatin1String(suffix)));
        }
    };
    const QString first = folder.filePath(QStringLiteral("connect"));
    const QString second = folder.filePath(QStringLiteral("queue"));
    writeImages(first);
    writeImages(second);

    Button button;
    button.resize(40, 40);
    button.setImages(QSize(20, 20), first);
    // The mask follows the red square, so at 20 by 20 it is narrower than 20.
    const QRect masked = button.mask().boundingRect();
    EXPECT_LT(masked.width(), 20);
    // The same prefix at a new size loads nothing, so the mask keeps its old extent.
    button.setImages(QSize(40, 40), first);
    EXPECT_EQ(button.mask().boundingRect(), masked) << "the same prefix again changes nothing";
    button.setImages(QSize(40, 40), second);
    EXPECT_GT(button.mask().boundingRect().width(), 20) << "a new prefix loads at the new size";

    button.show();
    // After a click the button stays in the Pressed state and disables itself.
    QTest::mouseClick(&button, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    EXPECT_EQ(button.state(), Button::Pressed);
    EXPECT_FALSE(button.isEnabled());
}

TEST(ButtonTest, SwitchButtonFlipsOnALeftPressOnly) {
    SwitchButton toggle;
    toggle.resize(32, 22);
    toggle.setOpen(false);
    const QImage closed = imageOf(QIcon(QStringLiteral(":/icons/menu_close.png")), QSize(32, 22));
    const QImage open = imageOf(QIcon(QStringLiteral(":/icons/menu_open.png")), QSize(32, 22));
    EXPECT_EQ(imageOf(toggle.icon(), QSize(32, 22)), closed);
    QTest::mousePress(&toggle, Qt::LeftButton);
    EXPECT_TRUE(toggle.isOpen());
    EXPECT_EQ(imageOf(toggle.icon(), QSize(32, 22)), open);
    QTest::mouseRelease(&toggle, Qt::LeftButton);
    // A right press must not flip the switch back.
    QTest::mousePress(&toggle, Qt::RightButton);
    EXPECT_TRUE(toggle.isOpen());
}

TEST(ButtonTest, ClickableLabelReportsLeftPressesOnly) {
    LABLECLICK label(QStringLiteral("忘记密码？"));
    QSignalSpy clicks(&label, &LABLECLICK::sigLableClick);
    // Only the left press emits sigLableClick.
    QTest::mousePress(&label, Qt::RightButton);
    QTest::mousePress(&label, Qt::LeftButton);
    EXPECT_EQ(clicks.count(), 1);
}
