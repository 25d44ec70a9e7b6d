/*
 * Formats toast texts, cuts them to 255 characters and shows them in one of three toast windows. A
 * printf-style helper formats on the caller's thread and hands the text to its kind's popup, which
 * emits the toast's signal. The signal reaches showPopup, which sets the text, starts a timer,
 * places the toast and shows it; only the latest timer hides it again.
 */
#include "widgets/Toast.h"

#include <QDebug>
#include <QScreen>
#include <QTextBoundaryFinder>
#include <QTimerEvent>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <string>
#include <vector>

#include "widgets/Fonts.h"
#include "widgets/WidgetHelpers.h"

namespace {

// At most kMaxCharacters user-perceived characters: a cut never splits a surrogate pair
// or a character from its combining marks.
QString cutToToastLength(const QString& text) {
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, text);
    int characters = 0;
    // Each step passes one grapheme, and at the 255th the text is cut at that boundary. A text of
    // 255 or fewer graphemes, including an empty one, comes back whole.
    while (boundaries.toNextBoundary() != -1) {
        if (++characters == Toast::kMaxCharacters) return text.left(boundaries.position());
    }
    return text;
}

QString formatNarrow(const char* format, va_list args) {
    va_list sizing;
    // The first vsnprintf consumes the list it gets, so measuring uses a copy and the second call
    // gets the untouched original.
    va_copy(sizing, args);
    const int length = std::vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    if (length < 0) return QString();
    // One more char for the terminator vsnprintf writes: "%d files" with 12 measures 8 and gets 9.
    // A negative length above means a formatting error and gives an empty text.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, args);
    return cutToToastLength(QString::fromLocal8Bit(text.data(), length));
}

QString formatWide(const wchar_t* format, va_list args) {
    // vswprintf cannot tell the length it needs: grow the buffer until the text fits.
    for (size_t capacity = 256; capacity <= 65536; capacity *= 4) {
        std::vector<wchar_t> text(capacity);
        va_list attempt;
        va_copy(attempt, args);
        const int length = std::vswprintf(text.data(), text.size(), format, attempt);
        va_end(attempt);
        // vswprintf returns a negative value when the text doesn't fit. Only a success ends the
        // loop early, after tries of 256, 1024, 4096, 16384 and 65536 characters, each with a
        // fresh copy of the list.
        if (length >= 0) return cutToToastLength(QString::fromWCharArray(text.data(), length));
    }
    qDebug() << "toast text not formatted";
    return QString();
}

constexpr char kToastStyle[] = "border-radius:10px;background-color:rgba(0, 0, 0, 0.7); color:white;";

}  // namespace

Toast::Toast(QWidget* parent, const QSize& size, Qt::Alignment labelAlignment, const QMargins& labelMargins)
    : QWidget(parent), layout_(new QHBoxLayout(this)), label_(new QLabel(this)) {
    // The program's toast is a window of its own, left alone by the window manager like a tool
    // tip and so never a task in the desktop's task list; a dialog's lies inside its dialog.
    setWindowFlags((parent ? Qt::SubWindow : Qt::ToolTip) | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                   Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(size);
    layout_->setContentsMargins(0, 0, 0, 0);
    label_->setTextFormat(Qt::PlainText);
    label_->setWordWrap(true);
    label_->setFont(namedFont("t1"));
    label_->setStyleSheet(QString::fromLatin1(kToastStyle));
    label_->setAlignment(labelAlignment);
    label_->setContentsMargins(labelMargins);
    layout_->addWidget(label_);
    hide();
    // An automatic connection: when the signal is emitted from another thread, the call is queued
    // to the toast's thread.
    connect(this, &Toast::SigPopup, this, &Toast::showPopup);
}

void Toast::showPopup(const QString& text) {
    label_->setText(text);
    const int timer = startTimer(kShownMs, Qt::CoarseTimer);
    // When no timer can be started, the text is set but the toast isn't shown, and the previous
    // timer stays the one that hides.
    if (timer == 0) return;
    timerId_ = timer;
    // Placed anew for every text, so a dialog's toast follows its dialog's current size.
    move(placement());
    show();
}

void Toast::timerEvent(QTimerEvent* event) {
    // Each text starts its own timer; only the latest one's hides the toast.
    if (event->timerId() == timerId_) {
        hide();
        timerId_ = 0;
    }
    // Each timer is killed at its first firing, so it acts once. Text A at 0 s and B at 1 s leave
    // A's timer to fire at 3 s without hiding, and B's timer hides the toast at 4 s.
    killTimer(event->timerId());
}

void Toast::paintEvent(QPaintEvent*) { drawStyledBackground(this); }

QPoint Toast::centredAboveParent(int raise) const {
    const QWidget* parent = parentWidget();
    // Without a parent the toast stays where it is.
    if (!parent) return pos();
    return QPoint(halfDown(parent->width() - width()), halfDown(parent->height() - height()) - raise);
}

MsgPopup::MsgPopup() : ToastOf(nullptr, QSize(800, 75), Qt::AlignCenter, QMargins()) {
    setObjectName(QStringLiteral("MsgPopup"));
    setWindowTitle(QStringLiteral("提示"));
}

QPoint MsgPopup::placement() const { return QPoint(halfDown(screen()->geometry().width() - width()), 0); }

LoginMsgPop::LoginMsgPop(QWidget* dialog) : DialogToastOf(dialog, 110) {
    setObjectName(QStringLiteral("LoginMsgPop"));
}

BindMsgPop::BindMsgPop(QWidget* dialog) : DialogToastOf(dialog, 90) { setObjectName(QStringLiteral("BindMsgPop")); }

// va_start and va_end bracket only the formatting. The extra statement runs next, then the kind's
// popup, which drops the text when no toast of that kind exists.
#define TOAST_HELPER(name, Char, formatter, Kind, ...) \
    void name(const Char* format, ...) {                \
        va_list args;                                   \
        va_start(args, format);                         \
        const QString text = formatter(format, args);   \
        va_end(args);                                   \
        __VA_ARGS__;                                    \
        Kind::popup(text);                              \
    }

// The program-wide helper also writes each text to the debug log.
TOAST_HELPER(popupMsg, char, formatNarrow, MsgPopup, qDebug().noquote() << "99999999999999:" << text)
TOAST_HELPER(popupMsgW, wchar_t, formatWide, MsgPopup)
TOAST_HELPER(popupLoginMsg, char, formatNarrow, LoginMsgPop)
TOAST_HELPER(popupLoginMsgW, wchar_t, formatWide, LoginMsgPop)
TOAST_HELPER(popupBindMsg, char, formatNarrow, BindMsgPop)
TOAST_HELPER(popupBindMsgW, wchar_t, formatWide, BindMsgPop)
