/*
 * BaseDlg turns a _MSGBOX_PARAM_ request into a frameless, translucent, always-on-top panel. The
 * constructor builds a background widget and a bottom bar of two hidden buttons, then applyParam
 * styles and shows the buttons the request asks for and makes a count-down timer when it has one.
 * prepare runs the subclass's buildContent, which may call buildMessageContent to insert title and
 * message strips above the bar, and then centres the dialog. A button click writes the answer into
 * the request and closes the dialog, and each count-down tick updates the default button until the
 * time runs out. Mouse drags move the window.
 */
#include "widgets/BaseDlg.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "widgets/Fonts.h"
#include "widgets/Stacking.h"
#include "widgets/WidgetHelpers.h"

namespace {

// The button bar fills this width exactly: margins, buttons and spacing give 33 + 116 + 30 + 116 +
// 33 = 328. Text strips are fixed two pixels narrower.
constexpr int kWidth = 328;
// prepare centres the dialog by this height, not by its current one.
constexpr int kMinimumHeight = 193;
constexpr int kContentWidth = 326;
constexpr int kCountdownIntervalMs = 1000;
// A message longer than this reads as a paragraph and is aligned left.
constexpr int kCentredMessageLength = 13;

// %1 and %2 are the normal background and text colour, %3 the border width, and %4 and %5 the
// hover colours.
constexpr char kButtonStyle[] =
    "QPushButton{background-color: %1; color: %2; border: %3px solid #d0d0d0; border-radius:3px;}"
    "QPushButton:hover{background-color: %4; color: %5;}";
constexpr char kTopCorners[] = "border-top-left-radius:3px;border-top-right-radius:3px;";

void styleButton(QPushButton* button, const _BUTTON_PARAM_& param, int borderWidth) {
    // QString::arg fills the lowest-numbered markers left, so calling it in this order fills
    // %1-%2, then %3, then %4-%5.
    button->setStyleSheet(QString::fromLatin1(kButtonStyle)
                              .arg(QString::fromStdString(param.background), QString::fromStdString(param.textColour))
                              .arg(borderWidth)
                              .arg(QString::fromStdString(param.hoverBackground),
                                   QString::fromStdString(param.hoverTextColour)));
    button->setText(param.caption);
}

// A strip of the message layout holding one plain-text label of the content's width.
QLabel* addTextStrip(QVBoxLayout* mainLayout, int index, const char* text, bool topCorners, const QMargins& margins) {
    auto* strip = new QWidget;
    // Only the topmost strip rounds its top corners, so the strip follows the panel's rounded
    // border.
    strip->setStyleSheet(QStringLiteral("QWidget{background-color:rgba(0,0,0,0);%1}")
                             .arg(topCorners ? QLatin1String(kTopCorners) : QLatin1String()));
    auto* stripLayout = new QVBoxLayout(strip);
    stripLayout->setContentsMargins(0, 0, 0, 0);
    stripLayout->setSpacing(0);
    auto* label = new QLabel;
    // Plain text, so any markup in the request shows as written.
    label->setTextFormat(Qt::PlainText);
    label->setFixedWidth(kContentWidth);
    label->setAutoFillBackground(true);
    label->setContentsMargins(margins);
    label->setWordWrap(true);
    label->setFont(namedFont("t18"));
    // The request's text is taken as local 8-bit encoding, and a null text gives an empty label.
    label->setText(QString::fromLocal8Bit(text ? text : ""));
    stripLayout->addWidget(label, 1);
    // Inserting at an index puts the strips above the button bar, which the constructor added
    // first.
    mainLayout->insertWidget(index, strip);
    return label;
}

}  // namespace

BaseDlg::BaseDlg(_MSGBOX_PARAM_* param)
    : QDialog(nullptr),
      mainLayout_(new QVBoxLayout(this)),
      buttonBar_(new QWidget(this)),
      buttonBarLayout_(new QHBoxLayout(buttonBar_)),
      background_(new QWidget(this)),
      firstButton_(new QPushButton(buttonBar_)),
      secondButton_(new QPushButton(buttonBar_)),
      param_(param) {
    // A question of the moment, not a task of its own in the desktop's task list, and over a
    // session's player like the other windows of the session.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    keepOverPlayer(this);
    keepOutOfTaskList(this);
    // The translucent background leaves the area outside the panel's rounded border clear.
    setAttribute(Qt::WA_TranslucentBackground);
    setMinimumSize(kWidth, kMinimumHeight);
    setFixedWidth(kWidth);

    // The .MessageBox selector in the sheet matches this class property.
    background_->setProperty("class", "MessageBox");
    background_->setAutoFillBackground(true);
    background_->setStyleSheet(QStringLiteral(
        ".MessageBox{background-color:#fafafa; border:1px solid #646464; border-radius:3px;}"
        "QLabel{color:rgb(18, 18, 18); background-color:#fafafa;}QWidget{background-color:#fafafa;}"));
    // The background is not in the layout. It is lowered beneath the strips and the bar, and
    // resizeEvent sizes it to the dialog.
    background_->lower();

    mainLayout_->setContentsMargins(0, 0, 0, 0);
    mainLayout_->setSpacing(0);

    buttonBar_->setStyleSheet(QStringLiteral(
        "background-color:rgba(0, 0, 0, 0);border-bottom-left-radius:3px;border-bottom-right-radius:3px;"));
    buttonBar_->setMinimumHeight(25);
    buttonBar_->setMaximumHeight(63);
    buttonBar_->setAutoFillBackground(true);
    buttonBarLayout_->setSpacing(30);
    buttonBarLayout_->setContentsMargins(33, 0, 33, 25);
    buttonBarLayout_->setAlignment(Qt::AlignCenter);
    int index = 0;
    // Both buttons start hidden, and applyParam shows only those the request's button flags name.
    for (QPushButton* button : {firstButton_, secondButton_}) {
        button->setObjectName(index++ == 0 ? QStringLiteral("FirstButton") : QStringLiteral("SecondButton"));
        button->setFixedSize(116, 38);
        button->setFont(namedFont("t16"));
        button->hide();
        buttonBarLayout_->addWidget(button);
    }
    // The first button finishes with 1 and the second with 0, and finish maps these to the
    // request's result.
    connect(firstButton_, &QPushButton::clicked, this, [this] { finish(1); });
    connect(secondButton_, &QPushButton::clicked, this, [this] { finish(0); });
    mainLayout_->addWidget(buttonBar_, 0, Qt::AlignBottom);

    applyParam();
}

void BaseDlg::applyParam() {
    // With no request the buttons stay hidden, no timer is made and defaultButton_ stays null.
    if (!param_) return;
    // The timer exists only for a nonzero count-down, and countdownTick depends on it being there.
    if (param_->countdownSeconds != 0) {
        countdownTimer_ = new QTimer(this);
        connect(countdownTimer_, &QTimer::timeout, this, &BaseDlg::countdownTick);
        secondsLeft_ = param_->countdownSeconds;
    }
    // The first button gets no border and the second a 1px grey one.
    styleButton(firstButton_, param_->first, 0);
    styleButton(secondButton_, param_->second, 1);
    firstButton_->setVisible(param_->buttons & kFirstButton);
    secondButton_->setVisible(param_->buttons & kSecondButton);
    // Any default other than kFirstButton picks the second button.
    defaultButton_ = param_->defaultButton == kFirstButton ? firstButton_ : secondButton_;
    // The plain caption is kept so that each tick appends (n) to it rather than to the previous
    // count.
    defaultCaption_ = defaultButton_->text();
    defaultButton_->setFocus();
}

bool BaseDlg::prepare() {
    buildContent();
    const QRect screen = this->screen()->geometry();
    // On a 1920x1080 screen the spare room is 1592 by 887 pixels, and halfDown of each gives the
    // top-left corner.
    move(halfDown(screen.width() - width()), halfDown(screen.height() - minimumHeight()));
    return true;
}

void BaseDlg::finish(int button) {
    // The result is the inverse of the button number: the first button writes 0, and the second
    // writes 1, the same answer Escape gives.
    if (param_) param_->result = button == 1 ? 0 : 1;
    close();
}

QLabel* BaseDlg::buildMessageContent() {
    const char* title = param_ ? param_->title : nullptr;
    const char* text = param_ ? param_->text : nullptr;
    int index = 0;
    if (title) {
        QLabel* titleLabel = addTextStrip(mainLayout_, index++, title, true, QMargins(13, 10, 30, 0));
        titleLabel->setObjectName(QStringLiteral("MessageTitle"));
        // The title strip is fixed at 326 by 45 pixels, so a long title does not make it taller.
        titleLabel->parentWidget()->setFixedSize(kContentWidth, 45);
    }
    // The message strip rounds its top corners only when there is no title. Without a title, its
    // 45-pixel top margin takes the title strip's place.
    QLabel* message = addTextStrip(mainLayout_, index, text, !title, QMargins(30, title ? 0 : 45, 30, 20));
    message->setObjectName(QStringLiteral("MessageText"));
    // A four-character notice stays centred. The quit question is longer than 13 characters, so it
    // is aligned left.
    message->setAlignment(message->text().size() > kCentredMessageLength ? Qt::AlignLeft | Qt::AlignVCenter
                                                                         : Qt::AlignCenter);
    // The window title is the request's title, else its text, else empty.
    setWindowTitle(QString::fromLocal8Bit(title ? title : text ? text : ""));
    return message;
}

void BaseDlg::startCountdown() {
    if (countdownTimer_) countdownTimer_->start(kCountdownIntervalMs);
}

void BaseDlg::countdownTick() {
    // A dialog answered before the count-down ran out must not be answered again.
    if (!isVisible()) return countdownTimer_->stop();
    // From 60 seconds, the ticks show (59) down to (1). The 60th tick reaches 0, stops the timer
    // and clicks the button that is not the default.
    if (--secondsLeft_ > 0) {
        defaultButton_->setText(defaultCaption_ + QStringLiteral("(%1)").arg(secondsLeft_));
        return;
    }
    countdownTimer_->stop();
    (defaultButton_ == secondButton_ ? firstButton_ : secondButton_)->click();
}

void BaseDlg::mousePressEvent(QMouseEvent* event) {
    if (event->buttons() == Qt::LeftButton) {
        // Only a press of the left button alone starts a drag, and it remembers where in the
        // dialog the press landed.
        dragOffset_ = event->globalPos() - pos();
        dragging_ = true;
    }
    event->accept();
}

void BaseDlg::mouseMoveEvent(QMouseEvent* event) {
    // The dialog moves so that the grabbed point stays under the cursor.
    if (dragging_ && (event->buttons() & Qt::LeftButton)) move(event->globalPos() - dragOffset_);
    event->accept();
}

void BaseDlg::mouseReleaseEvent(QMouseEvent* event) {
    dragging_ = false;
    event->accept();
}

void BaseDlg::keyPressEvent(QKeyEvent* event) {
    // Escape writes 1, the second button's answer, before QDialog handles the key and closes the
    // dialog.
    if (event->key() == Qt::Key_Escape && param_) param_->result = 1;
    QDialog::keyPressEvent(event);
}

void BaseDlg::paintEvent(QPaintEvent*) { drawStyledBackground(this); }

void BaseDlg::resizeEvent(QResizeEvent* event) {
    // The background sits outside the layout, so it is sized by hand on every resize.
    background_->resize(size());
    QDialog::resizeEvent(event);
}

void BaseDlgSingel::keyPressEvent(QKeyEvent* event) { QDialog::keyPressEvent(event); }
