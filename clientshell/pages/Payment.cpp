/*
 * Builds the payment selector: a title above one grid row with an Alipay and a WeChat button, both
 * checkable and in one exclusive group. WeChat is checked at construction, so from then on exactly
 * one stays checked. Other code reads the choice through group() and turns a button into a type
 * number with typeOf, which goes by the object name set here.
 */
#include "pages/Payment.h"

#include <QVariant>

#include "widgets/Fonts.h"

Payment::Payment(QWidget* parent)
    : Widget<QVBoxLayout>(parent),
      group_(new QButtonGroup(this)),
      alipay_(new QPushButton(this)),
      wechat_(new QPushButton(this)),
      title_(new QLabel(QStringLiteral("支付方式"), this)),
      grid_(new QGridLayout) {
    setProperty("class", "Payment");
    layout_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout_->setSpacing(10);
    title_->setFont(namedFont("t1"));
    layout_->addWidget(title_);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setSpacing(20);
    layout_->addLayout(grid_);
    const struct {
        QPushButton* button;
        const char* name;
        const char* icon;
        int column;
    } choices[] = {{alipay_, "Alipay", ":/icons/recharge/alipay.png", 0},
                   {wechat_, "Wechat", ":/icons/recharge/wechat_pay.png", 1}};
    for (const auto& choice : choices) {
        choice.button->setObjectName(QLatin1String(choice.name));
        choice.button->setFixedSize(210, 75);
        choice.button->setIcon(QIcon(QLatin1String(choice.icon)));
        choice.button->setIconSize(QSize(210, 75));
        choice.button->setCheckable(true);
        group_->addButton(choice.button);
        grid_->addWidget(choice.button, 1, choice.column);
    }
    group_->setExclusive(true);
    wechat_->setChecked(true);
}

int Payment::typeOf(const QAbstractButton* button) {
    // A null button, as when nothing is checked, falls to kWechat as well; renaming the Alipay
    // entry in choices would change the result.
    return button && button->objectName() == QLatin1String("Alipay") ? kAlipay : kWechat;
}
