// The pieces the sign-in, password-reset and binding dialogs are made of alike: a 280-pixel
// page, the mobile-number and code fields with the "获取验证码" button inside the code field,
// the slider, a field's clear button and the dialog's white title.
#pragma once

#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;
class QRegExpValidator;
class QObject;
class QVBoxLayout;
class QWidget;
class Slider;
class TitleBar;

namespace signin {

// The page's top-centred column without margins.
QVBoxLayout* makePage(QWidget* page, int spacing);
// Digits only, for the mobile number and the code.
QRegExpValidator* digitsValidator(QObject* parent);
QLineEdit* makePhoneEdit(QWidget* parent, QRegExpValidator* digits, const char* font);
// The code field with its get-code button, disabled until a number is typed.
QLineEdit* makeCodeEdit(QWidget* parent, QRegExpValidator* digits, const char* font, QPushButton** getCode);
// Hidden until the service asks for the human check.
Slider* makeSlider(QWidget* parent);
// A hidden button at the field's right end that empties it.
QPushButton* makeClearButton(QLineEdit* edit);
// The white title at the start of a dialog's title bar, whose close button keeps no icon.
QLabel* addTitle(TitleBar* bar, const QString& text, const QString& objectName);

}  // namespace signin
