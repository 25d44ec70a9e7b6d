// The recharge page's choice of how to pay: Alipay or WeChat, WeChat at first.
#pragma once

#include <QAbstractButton>
#include <QButtonGroup>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "widgets/Widget.h"

class Payment : public Widget<QVBoxLayout> {
    Q_OBJECT

  public:
    static constexpr int kAlipay = 1;
    static constexpr int kWechat = 2;

    explicit Payment(QWidget* parent = nullptr);

    // 1 for the button named "Alipay", 2 for any other.
    static int typeOf(const QAbstractButton* button);

    QButtonGroup* group() const { return group_; }
    QPushButton* alipayButton() const { return alipay_; }
    QPushButton* wechatButton() const { return wechat_; }

  private:
    QButtonGroup* group_;
    QPushButton* alipay_;
    QPushButton* wechat_;
    QLabel* title_;
    QGridLayout* grid_;
};
