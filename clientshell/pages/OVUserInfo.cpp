#include "pages/OVUserInfo.h"

#include <QDebug>
#include <QPointer>
#include <QPushButton>

#include "core/APIWrapper.h"
#include "core/CoreLinkApi.h"
#include "core/CurrentUser.h"
#include "core/JsonValue.h"
#include "pages/Avatar.h"
#include "widgets/Fonts.h"

OVUserInfo::OVUserInfo()
    : avatar_(new Avatar(this)),
      name_(new QLabel(this)),
      points_(new QLabel(this)),
      balance_(new QLabel(this)),
      vip_(new QLabel(avatar_)) {
    setProperty("class", "UserInfo");
    setObjectName(QStringLiteral("OVUserInfo"));
    setAutoFillBackground(true);
    setFixedWidth(200);

    avatar_->setFixedSize(70, 70);
    avatar_->imageButton()->setFixedSize(70, 70);
    avatar_->imageButton()->setIconSize(QSize(70, 70));
    avatar_->setImageIcon(QIcon(QStringLiteral(":/icons/default_photo.png")));
    vip_->setFont(namedFont("t11_bold"));
    vip_->setProperty("class", "VIP");
    vip_->setContentsMargins(5, 0, 5, 0);
    // The grade sits over the picture's bottom-right corner: beside it in the avatar's
    // layout the 70-pixel picture leaves it no room.
    vip_->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    layout_->addWidget(avatar_, 0, Qt::AlignHCenter);

    layout_->setContentsMargins(20, 40, 20, 0);
    layout_->setSpacing(10);
    layout_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    name_->setFont(namedFont("t19"));
    layout_->addWidget(name_, 0, Qt::AlignHCenter);
    layout_->addSpacing(10);
    for (QLabel* label : {points_, balance_}) {
        label->setFont(namedFont("t13"));
        label->setStyleSheet(QStringLiteral("color:#989b9a;"));
        layout_->addWidget(label, 0, Qt::AlignHCenter);
    }

    connect(this, &OVUserInfo::SigRecvUserInfo, this, &OVUserInfo::slotRecvUserInfo);
    QPointer<OVUserInfo> self(this);
    CurrentUser::getInstance()->addListener([self] {
        if (self) self->showUser(true);
    });
    CurrentUser::getInstance()->addDetailListener([self] {
        if (self) self->showUser(false);
    });
}

void OVUserInfo::refresh() {
    const std::string token = APIWrapper::instance()->token();
    const char* text = nullptr;
    unsigned int length = 0;
    const int result = coreLink().GetUserInfo(token.c_str(), &text, &length);
    // The text stays CoreLink's and changes with its next call: the slot gets a copy, and
    // only of a text CoreLink handed out (a reply too long for its buffer sets the length
    // without one).
    QByteArray copy;
    if (result == 0 && text) copy = QByteArray(text, static_cast<int>(length));
    emit SigRecvUserInfo(result, copy);
}

void OVUserInfo::slotRecvUserInfo(int result, const QByteArray& text) {
    if (result != 0) return;
    const std::optional<QJsonObject> details = jsonvalue::parseObject(text);
    if (!details) {
        qDebug("user card: the user details are no JSON object");
        return;
    }
    const bool wasPresell = CurrentUser::getInstance()->preSell();
    const UserRecord user = UserRecord::fromJson(*details);
    if (user.preSell && !wasPresell) emit SigBecamePresell();
    CurrentUser::getInstance()->setInfo(user);
}

void OVUserInfo::showUser(bool withPicture) {
    const UserRecord user = CurrentUser::getInstance()->record();
    if (withPicture) {
        // Signed out there is no address: the card keeps its picture rather than ask for none.
        if (!user.avatar.empty()) loadRemoteImage(avatar_, QString::fromStdString(user.avatar), false);
        name_->setText(QString::fromStdString(user.userName));
        name_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    vip_->setText(QStringLiteral("SVIP") + QString::number(user.vipGrade));
    vip_->adjustSize();
    vip_->move(avatar_->width() - vip_->width(), avatar_->height() - vip_->height());
    vip_->raise();
    points_->setText(pointsPrefix_ + QString::number(user.points));
    balance_->setText(balancePrefix_ + QString::number(user.ext));
}
