// The user card of the recharge page: round picture, VIP grade, name, points and balance.
#pragma once

#include <QByteArray>
#include <QLabel>
#include <QVBoxLayout>

#include "widgets/Widget.h"

class Avatar;

class OVUserInfo : public Widget<QVBoxLayout> {
    Q_OBJECT

  public:
    OVUserInfo();

    // Reads the user's details again and updates CurrentUser with them. Callable from any
    // thread (the recharge check runs it on its own); it waits on the network, so never on
    // the GUI thread.
    void refresh() override;

    Avatar* avatar() const { return avatar_; }
    QLabel* nameLabel() const { return name_; }
    QLabel* pointsLabel() const { return points_; }
    QLabel* balanceLabel() const { return balance_; }
    QLabel* vipLabel() const { return vip_; }

  signals:
    // GetUserInfo's result and a copy of its text (empty unless the result is 0).
    void SigRecvUserInfo(int result, QByteArray text);
    // The user has just become a pre-sale member.
    void SigBecamePresell();

  private slots:
    void slotRecvUserInfo(int result, const QByteArray& text);

  private:
    void showUser(bool withPicture);

    Avatar* avatar_;
    QLabel* name_;
    QLabel* points_;
    QLabel* balance_;
    QLabel* vip_;
    const QString pointsPrefix_ = QStringLiteral("积分：");
    const QString balancePrefix_ = QStringLiteral("星贝：");
};
