/*
 * A frameless, translucent panel beside the avatar shows the signed-in user's nickname, VIP badge
 * and balance, with a sign-out button. It listens to CurrentUser: a sign-in status change
 * refreshes all three, and a details change refreshes only the badge and the balance. The nickname
 * is read from CoreLink on a worker and posted back to the GUI thread, where a request counter
 * lets only the newest read be shown. Signing out asks for confirmation, then calls LogoutApp on a
 * worker and clears the user unless CoreLink refused the token.
 */
#include "pages/InfoDiag.h"

#include <QCoreApplication>
#include <QDebug>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QPropertyAnimation>

#include "core/APIWrapper.h"
#include "core/Analytics.h"
#include "core/CoreLinkApi.h"
#include "core/CurrentUser.h"
#include "core/JsonValue.h"
#include "core/Workers.h"
#include "widgets/Buttons.h"
#include "widgets/Fonts.h"
#include "widgets/MsgBox.h"

namespace {

// The nickname of the signed-in user, read on a worker; empty when CoreLink has none to give.
QString readNickname() {
    const std::string token = APIWrapper::instance()->token();
    const char* text = nullptr;
    unsigned int length = 0;
    // Any result other than 0 gives an empty nickname, and the text is read only when the call
    // succeeded.
    if (coreLink().GetUserInfo(token.c_str(), &text, &length) != 0) return QString();
    const std::optional<QJsonObject> details = jsonvalue::parseObject(text, length);
    if (!details) {
        qDebug("user panel: the user details are no JSON object");
        return QString();
    }
    return jsonvalue::textOf(*details, "nickname");
}

}  // namespace

InfoDiag::InfoDiag(QWidget* parent, int x, int y)
    : Widget<QVBoxLayout>(parent),
      name_(new QLabel(this)),
      vip_(new QLabel(this)),
      balanceIcon_(new QLabel(this)),
      balance_(new QLabel(this)),
      logout_(new ImgButton(this)),
      opacity_(new QGraphicsOpacityEffect(this)),
      showAnimation_(new QPropertyAnimation(opacity_, "opacity", this)),
      hideAnimation_(new QPropertyAnimation(opacity_, "opacity", this)) {
    // The panel sits 90 pixels to the right of the given point and is 200 by 76 pixels.
    setGeometry(x + 90, y, 200, 76);
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setProperty("class", "InfoDiag");
    setObjectName(QStringLiteral("InfoDiag"));
    setAutoFillBackground(true);
    layout_->setContentsMargins(20, 15, 20, 15);
    layout_->setSpacing(5);

    // First row: the nickname, then the badge, which takes the remaining width.
    auto* first = new QHBoxLayout;
    name_->setObjectName(QStringLiteral("LabelName"));
    name_->setFont(namedFont("t16"));
    name_->setStyleSheet(QStringLiteral("#LabelName{color:rgba(51, 51, 51, 1);}"));
    vip_->setObjectName(QStringLiteral("LabelVip"));
    first->addWidget(name_);
    first->addWidget(vip_, 1);
    layout_->addLayout(first);

    // Second row: the bean icon, the balance, and the sign-out button aligned to the bottom.
    auto* second = new QHBoxLayout;
    balanceIcon_->setObjectName(QStringLiteral("LabelBeanIcon"));
    balanceIcon_->setPixmap(QPixmap(QStringLiteral(":/icons/beans")));
    balanceIcon_->setFixedSize(25, 25);
    balanceIcon_->setScaledContents(true);
    balance_->setObjectName(QStringLiteral("LabelBeanNum"));
    balance_->setFixedSize(90, 24);
    balance_->setStyleSheet(QStringLiteral(
        "#LabelBeanNum{color:rgba(51, 51, 51, 1);font-family: Microsoft YaHei;font-size:15px}"));
    logout_->setObjectName(QStringLiteral("ButtonLogout"));
    logout_->setFixedHeight(25);
    logout_->setIconPaths(QStringLiteral(":/icons/logout.png"), QStringLiteral(":/icons/logout_hover.png"));
    logout_->setText(QStringLiteral("退出"));
    second->addWidget(balanceIcon_);
    second->addWidget(balance_, 1);
    second->addWidget(logout_, 0, Qt::AlignBottom);
    layout_->addLayout(second);

    // The panel starts fully opaque. Showing fades it from 0.5 to 1 over 500 ms, and the hide
    // animation runs the other way.
    opacity_->setOpacity(1);
    setGraphicsEffect(opacity_);
    showAnimation_->setDuration(500);
    showAnimation_->setStartValue(0.5);
    showAnimation_->setEndValue(1.0);
    hideAnimation_->setDuration(500);
    hideAnimation_->setStartValue(1.0);
    hideAnimation_->setEndValue(0.5);

    connect(logout_, &QPushButton::clicked, this, &InfoDiag::slotLogoutClicked);
    // The listeners outlive no panel: they hold it weakly.
    QPointer<InfoDiag> self(this);
    CurrentUser::getInstance()->addListener([self] {
        if (self) self->onStatusRefresh();
    });
    // Details changes touch only the grade and the balance; the nickname is read again only on a
    // status change.
    CurrentUser::getInstance()->addDetailListener([self] {
        if (self) self->showGradeAndBalance();
    });
}

QString InfoDiag::shownNickname(const QString& nickname) {
    // Counted in characters as the user sees them, so a cut never splits a surrogate pair.
    const QVector<uint> characters = nickname.toUcs4();
    // Counting code points means an emoji counts as one character even though it takes two UTF-16
    // units. A longer name keeps its first kNicknameShown characters and gets "..." appended.
    if (characters.size() <= kNicknameShown) return nickname;
    return QString::fromUcs4(characters.constData(), kNicknameShown) + QStringLiteral("...");
}

QString InfoDiag::badgeOf(int vipGrade) {
    // Only grades 1 to 8 have badges: 3 gives ":/icons/vipIcon/VIP3.png", while 0 or 9 give an
    // empty path, which the caller turns into a cleared pixmap.
    if (vipGrade < 1 || vipGrade > 8) return QString();
    return QStringLiteral(":/icons/vipIcon/VIP%1.png").arg(vipGrade);
}

void InfoDiag::onStatusRefresh() {
    // Every refresh takes a new number before either branch. A worker reply from an earlier
    // refresh is therefore dropped in slotNicknameRead, and a sign-out blanks the name at once
    // even while a read is still running.
    const quint64 request = ++nicknameRequest_;
    if (CurrentUser::getInstance()->isLogin()) {
        // GetUserInfo waits on the network: never on the GUI thread.
        QPointer<InfoDiag> self(this);
        runDetached([self, request] {
            const QString nickname = readNickname();
            // The pointer is looked at on the GUI thread only, where the panel may go away.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [self, request, nickname] {
                    if (self) self->slotNicknameRead(request, nickname);
                },
                Qt::QueuedConnection);
        });
    } else {
        slotNicknameRead(request, QString());
    }
    // The grade and the balance come from the local record, so they are shown at once without
    // waiting for the worker.
    showGradeAndBalance();
}

void InfoDiag::slotNicknameRead(quint64 request, const QString& nickname) {
    if (request != nicknameRequest_) return;
    name_->setText(shownNickname(nickname));
}

void InfoDiag::showGradeAndBalance() {
    const UserRecord user = CurrentUser::getInstance()->record();
    const QString badge = badgeOf(user.vipGrade);
    vip_->setPixmap(badge.isEmpty() ? QPixmap() : QPixmap(badge));
    balance_->setText(QString::number(user.ext));
}

void InfoDiag::slotSwitchDiag() {
    // One button toggles the panel: a visible panel is hidden, and otherwise it is shown above its
    // siblings with the fade-in.
    if (isVisible()) {
        slotHideDiag();
    } else {
        show();
        raise();
        showAnimation_->start();
    }
}

void InfoDiag::slotHideDiag() {
    hide();
    hideAnimation_->start();
}

void InfoDiag::slotLogoutClicked() {
    slotHideDiag();
    // The panel lives as long as the main window, which the quit never destroys; the quit
    // waits for this job before CoreLink closes.
    execMsgBox("确定要退出登录吗？", kBothButtons, kSecondButton, [this] { runDetached([this] { logoutService(); }); });
}

void InfoDiag::logoutService() {
    // This runs on the worker thread, so the signal is emitted from there, before LogoutApp is
    // called.
    emit SigLougoutHide();
    const std::string token = APIWrapper::instance()->token();
    const int result = coreLink().LogoutApp(token.c_str());
    // CoreLink forgets the user whatever the service answered, unless it refused our token:
    // staying signed in here would show a user CoreLink no longer has.
    if (result == -1) {
        qDebug("sign-out: CoreLink refused the session token; the user stays signed in");
        return;
    }
    if (result < 0) qDebug("sign-out: the service answered %d; signed out all the same", result);
    CurrentUser::getInstance()->clear();
    // Analytics hears of the sign-out only after the local user is cleared, and never when the
    // token was refused.
    analytics().uploadEvent("PC_app_logout", std::string(), std::string());
    analytics().uploadLoginState(false);
}

void InfoDiag::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The background picture is loaded from the resources on every paint and stretched over the
    // whole panel.
    painter.drawPixmap(rect(), QPixmap(QStringLiteral(":/icons/userinfo_bg.png")));
}
