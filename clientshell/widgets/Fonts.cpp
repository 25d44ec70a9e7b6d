/*
 * Sets up the code page and font substitutions at start, then fills the shared registry with named
 * fonts that screens fetch through namedFont. Names made of a bare number are pixel sizes; the few
 * point-sized ones scale with the screen's DPI.
 */
#include "widgets/Fonts.h"

#include <QApplication>
#include <QTextCodec>

namespace {

constexpr char kYaHei[] = "Microsoft YaHei";
constexpr char kSimHei[] = "SimHei";

// A pixel size stays the same on any screen DPI, unlike pointFont below.
QFont pixelFont(const char* family, int pixels, int weight = QFont::Normal) {
    QFont font(family);
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

QFont pointFont(const char* family, int points, int weight) {
    QFont font(family);
    font.setPointSize(points);
    font.setWeight(weight);
    return font;
}

}  // namespace

void setUpTextAndFonts() {
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    for (const char* family : {kYaHei, "微软雅黑", kSimHei}) {
        QFont::insertSubstitution(QString::fromUtf8(family), QString::fromLatin1(kCjkFamily));
    }
}

void registerNamedFonts() {
    auto& fonts = *FontRegistry::instance();
    for (int pixels : {9, 11, 12, 13, 14, 15, 16, 18, 19, 20, 22, 24, 26, 28, 25, 50, 66}) {
        // For example 26 becomes "t26"; the bold loop below makes "t26_bold", which the slider
        // button asks for.
        fonts["t" + std::to_string(pixels)] = pixelFont(kYaHei, pixels);
    }
    for (int pixels : {11, 12, 20, 22, 26}) {
        fonts["t" + std::to_string(pixels) + "_bold"] = pixelFont(kYaHei, pixels, 75);
    }
    fonts["t20_simhei"] = pixelFont(kSimHei, 20);
    fonts["t1"] = pointFont(kYaHei, 15, 75);
    fonts["t18_75"] = pointFont(kYaHei, 18, 75);
    fonts["t8"] = pointFont(kYaHei, 8, 50);
    fonts["t7"] = pointFont(kYaHei, 7, 50);
    fonts["t9_simhei"] = pointFont(kSimHei, 10, 50);
}

QFont namedFont(const std::string& name) {
    const auto* fonts = FontRegistry::instance();
    const auto found = fonts->find(name);
    return found != fonts->end() ? found->second : QApplication::font();
}
