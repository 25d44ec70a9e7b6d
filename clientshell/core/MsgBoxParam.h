// The request of every modal message box: texts, which buttons show and which is the
// default, an optional count-down, each button's caption, colours and callback, and the
// user's choice written back. Plain records without widgets, so that the callback handlers
// of core/ can fill them; the boxes that show them live in widgets/.
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <utility>

// Bits of _MSGBOX_PARAM_::buttons; kFirstButton in defaultButton makes the first button
// the default, any other value the second.
constexpr int kFirstButton = 0x4000;
constexpr int kSecondButton = 0x10000;
constexpr int kBothButtons = kFirstButton | kSecondButton;

struct _BUTTON_PARAM_ {
    QString caption;
    // "#rrggbb" each.
    std::string background;
    std::string hoverBackground;
    std::string textColour;
    std::string hoverTextColour;
    // Runs after the box has closed when this button was chosen; empty does nothing.
    std::function<void()> callback;
};

struct _MSGBOX_PARAM_ {
    enum class Preset { Default, SessionPrompt };

    explicit _MSGBOX_PARAM_(Preset preset = Preset::Default)
        : first{preset == Preset::SessionPrompt ? QStringLiteral("继续游戏") : QStringLiteral("确定"),
                "#5f7188", "#0a6ff5", "#ffffff", "#ffffff", {}},
          second{preset == Preset::SessionPrompt ? QStringLiteral("注销") : QStringLiteral("取消"),
                 "#ffffff", "#ffffff", "#181818", "#ff3737", {}} {}

    // Both texts in the local 8-bit code page, owned by the caller; a null title shows no
    // title strip, a null text an empty message.
    const char* title = nullptr;
    const char* text = nullptr;
    int buttons = 0;
    int defaultButton = 0;
    // 0: the first button was chosen. A box closed any other way (the second button,
    // Escape, a count-down) leaves 1, so a reader never sees an unwritten answer.
    int result = 1;
    int countdownSeconds = 0;  // 0: none
    _BUTTON_PARAM_ first;
    _BUTTON_PARAM_ second;

    const _BUTTON_PARAM_& chosen() const { return result == 0 ? first : second; }
    void runChosenCallback() const {
        if (const auto& callback = chosen().callback) callback();
    }
};
