// The fonts ClientShell's screens ask for by name, and what those names become on a machine
// without the Windows fonts.
#pragma once

#include <QFont>
#include <string>

#include "core/GlobalMap.h"

using FontRegistry = GlobalMap<std::string, QFont>;

// The family every Chinese text is drawn in.
inline constexpr char kCjkFamily[] = "WenQuanYi Micro Hei";

// Once at start, before the first widget: the local 8-bit code page is UTF-8, and the
// families the screens name ("Microsoft YaHei" in either spelling, "SimHei") resolve to the
// installed CJK font, so Chinese texts never show as boxes.
void setUpTextAndFonts();

// Fills the font registry with the named fonts ("t16", "t20_simhei", "t1", ...).
void registerNamedFonts();

// The registered font of that name; the application's font while none is (nothing is added).
QFont namedFont(const std::string& name);
