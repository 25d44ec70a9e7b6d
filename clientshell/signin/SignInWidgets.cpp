/*
 * Builds the widgets the sign-in, reset and binding dialogs share. buildSmsCodeBlock lays out a
 * fixed-width page with the number field, the code field carrying its get-code button, and a
 * hidden slider. It hands all of them to an SmsCodeRequest and installs a PhoneTyping filter on
 * the number field; that filter's key and input-method events are what first enable the button.
 * makeClearButton and addTitle decorate an existing field or title bar.
 */
#include "signin/SignInWidgets.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegExpValidator>
#include <QVBoxLayout>

#include "signin/Slider.h"
#include "widgets/Fonts.h"
#include "widgets/TitleBar.h"

namespace {

// Digits only, for the mobile number and the code.
QRegExpValidator* digitsValidator(QObject* parent) {
    // Only characters the pattern admits can be typed, so neither field takes anything but the
    // digits 0 to 9.
    return new QRegExpValidator(QRegExp(QStringLiteral("[0-9]+$")), parent);
}

QLineEdit* makePhoneEdit(QWidget* parent, QRegExpValidator* digits, const char* font) {
    auto* edit = new QLineEdit(parent);
    edit->setValidator(digits);
    edit->setPlaceholderText(QStringLiteral("输入手机号"));
    edit->setTextMargins(20, 5, 20, 5);
    edit->setFont(namedFont(font));
    edit->setInputMethodHints(Qt::ImhDigitsOnly);
    edit->setMaxLength(11);
    edit->setFixedHeight(46);
    return edit;
}

// The code field with its get-code button, disabled until a number is typed.
QLineEdit* makeCodeEdit(QWidget* parent, QRegExpValidator* digits, const char* font, QPushButton** getCode) {
    auto* edit = new QLineEdit(parent);
    edit->setPlaceholderText(QStringLiteral("验证码"));
    edit->setValidator(digits);
    edit->setObjectName(QStringLiteral("Code"));
    edit->setFixedHeight(46);
    edit->setTextMargins(20, 5, 20, 5);
    edit->setFont(namedFont(font));
    edit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    edit->setMaxLength(6);
    auto* button = new QPushButton(QStringLiteral("获取验证码"), edit);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(namedFont("t13"));
    // The 36-pixel button sits 5 pixels below the field's top, so 5 + 36 + 5 fills the field's
    // 46-pixel height; as a child of the edit, its position is within the field.
    button->setGeometry(176, 5, 100, 36);
    button->setObjectName(QStringLiteral("GetCode"));
    button->setFixedSize(100, 36);
    // Stays off until PhoneTyping reports typing through SmsCodeRequest::phoneTyped.
    button->setEnabled(false);
    *getCode = button;
    return edit;
}

// Hidden until the service asks for the human check.
Slider* makeSlider(QWidget* parent) {
    auto* slider = new Slider(Qt::Horizontal, parent);
    slider->setObjectName(QStringLiteral("Slider"));
    slider->setFixedHeight(47);
    slider->hide();
    return slider;
}

// Typing into the number field (a key or an input method's text) lets the code be asked for,
// and shows the field's clear button where it has one.
class PhoneTyping : public QObject {
  public:
    // Parented to the number field, so the filter is deleted with it and the builder need keep no
    // pointer.
    PhoneTyping(QLineEdit* phoneEdit, SmsCodeRequest* request, QPushButton* clearButton)
        : QObject(phoneEdit), request_(request), clearButton_(clearButton) {
        phoneEdit->installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Any key counts, a backspace too, so the button can come on for an empty field;
        // slotOnGetCode then shows the empty-number text instead of asking.
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::InputMethod) {
            if (clearButton_) clearButton_->show();
            request_->phoneTyped();
        }
        // The base returns false here, so the field still receives the key and the text.
        return QObject::eventFilter(watched, event);
    }

  private:
    SmsCodeRequest* const request_;
    QPushButton* const clearButton_;
};

}  // namespace

namespace signin {

QVBoxLayout* makePage(QWidget* page, int spacing) {
    page->setFixedWidth(280);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    return layout;
}

SmsCodeBlock buildSmsCodeBlock(QWidget* dialog, SmsCodeLook look, SmsCodeKind kind) {
    const bool reset = look == SmsCodeLook::Reset;
    const char* font = reset ? "t16" : "t18";
    SmsCodeBlock block;
    block.page = new QWidget(dialog);
    block.layout = makePage(block.page, reset ? 20 : 0);
    QRegExpValidator* digits = digitsValidator(block.page);
    block.phoneEdit = makePhoneEdit(block.page, digits, font);
    block.layout->addWidget(block.phoneEdit);
    // Made top to bottom, so that the tab key goes down the block.
    if (reset) {
        // Only the reset look has a clear button; elsewhere PhoneTyping gets null and skips
        // showing one.
        block.phoneClearButton = makeClearButton(block.phoneEdit);
        block.slider = makeSlider(block.page);
        block.layout->addWidget(block.slider);
        block.codeEdit = makeCodeEdit(block.page, digits, font, &block.getCodeButton);
        block.layout->addWidget(block.codeEdit);
    } else {
        // The sign-in look spaces by hand because its page spacing is 0: 10 pixels above the code
        // field, 30 under it and 20 under the slider.
        block.layout->addSpacing(10);
        block.codeEdit = makeCodeEdit(block.page, digits, font, &block.getCodeButton);
        block.layout->addWidget(block.codeEdit);
        block.layout->addSpacing(30);
        block.slider = makeSlider(block.page);
        block.layout->addWidget(block.slider);
        block.layout->addSpacing(20);
    }
    // The request lives as long as the dialog, not the page.
    block.request = new SmsCodeRequest(block.phoneEdit, block.codeEdit, block.getCodeButton, block.slider,
                                       std::move(kind), dialog);
    new PhoneTyping(block.phoneEdit, block.request, block.phoneClearButton);
    return block;
}

QPushButton* makeClearButton(QLineEdit* edit) {
    auto* button = new QPushButton(edit);
    button->setFlat(true);
    button->setFixedSize(46, 46);
    button->setIcon(QIcon(QStringLiteral(":/icons/close_window.png")));
    button->setIconSize(QSize(46, 46));
    button->setProperty("class", QStringLiteral("LineEditClose"));
    button->setProperty("name", QStringLiteral("close"));
    button->setCursor(Qt::PointingHandCursor);
    // 234 + 46 = 280, the page's width, so the square button ends at x = 280 within the field and
    // spans its 46-pixel height.
    button->setGeometry(234, 0, 46, 46);
    button->hide();
    QObject::connect(button, &QPushButton::clicked, edit, &QLineEdit::clear);
    return button;
}

QLabel* addTitle(TitleBar* bar, const QString& text, const QString& objectName) {
    auto* label = new QLabel(text, bar);
    label->setObjectName(objectName);
    label->setAutoFillBackground(true);
    label->setIndent(15);
    label->setFont(namedFont("t20_simhei"));
    label->setStyleSheet(QStringLiteral("color:white; background-color:rgba(0, 0, 0, 0);"));
    // Index 0 puts the title before everything the bar already holds.
    bar->mainLayout()->insertWidget(0, label, 0, Qt::AlignLeft);
    // Bars without a close button are left as they are.
    if (bar->closeButton()) bar->closeButton()->setIcon(QIcon());
    return label;
}

}  // namespace signin
