// The pieces the sign-in, password-reset and binding dialogs are made of alike: a 280-pixel
// page, the phone / code / slider block that asks for an SMS code, a field's clear button and
// the dialog's white title.
#pragma once

#include <QString>

#include "signin/SmsCode.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class QWidget;
class Slider;
class TitleBar;

namespace signin {

// The page's top-centred column without margins.
QVBoxLayout* makePage(QWidget* page, int spacing);

// The mobile-number field (11 digits at most), the code field (6 digits) with "获取验证码"
// inside its right end, disabled until a number is typed, and the slider of the human check,
// hidden until the service asks for it; the SMS-code request drives them.
struct SmsCodeBlock {
    QWidget* page = nullptr;
    QVBoxLayout* layout = nullptr;
    QLineEdit* phoneEdit = nullptr;
    // The password reset's only: empties the number, shown once the user types.
    QPushButton* phoneClearButton = nullptr;
    QLineEdit* codeEdit = nullptr;
    QPushButton* getCodeButton = nullptr;
    Slider* slider = nullptr;
    SmsCodeRequest* request = nullptr;
};

enum class SmsCodeLook {
    // Sign-in and phone binding: the number, the code and the slider under it, in the larger font.
    SignIn,
    // Password reset: the number with its clear button, the slider and the code, 20 pixels apart,
    // in the smaller font.
    Reset,
};

// Builds the block as a page of the dialog, the request wired to the button, the slider and the
// typing into the number field (which lets the code be asked for).
SmsCodeBlock buildSmsCodeBlock(QWidget* dialog, SmsCodeLook look, SmsCodeKind kind);

// A hidden button at the field's right end that empties it.
QPushButton* makeClearButton(QLineEdit* edit);
// The white title at the start of a dialog's title bar, whose close button keeps no icon.
QLabel* addTitle(TitleBar* bar, const QString& text, const QString& objectName);

}  // namespace signin
