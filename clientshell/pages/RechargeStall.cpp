/*
 * Builds the recharge tier grid. `reload` empties it and fetches the tiers from CoreLink on a
 * worker; the reply reaches the GUI thread through a queued call and `SigRecvRechargeStall`.
 * `onRecvStall` drops replies of older reloads by serial, makes one `StallItem` per tier, sets the
 * title and appends the `CustomItem`. The tiles share one exclusive `QButtonGroup` whose ids are
 * their grid indexes. Typing in the custom tile restarts a single-shot timer, and on its timeout
 * the group's `buttonClicked` is emitted for that tile.
 */
#include "pages/RechargeStall.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QRegExpValidator>

#include "core/APIWrapper.h"
#include "core/CoreLinkApi.h"
#include "core/CurrentUser.h"
#include "core/JsonValue.h"
#include "core/Workers.h"
#include "widgets/Fonts.h"
#include "widgets/WidgetHelpers.h"

namespace {

// Tile `i` goes to row `i / 4`, column `i % 4`.
constexpr int kTilesPerRow = 4;
// Used in the title when the reply lists no tiers.
constexpr int kDefaultFirstChargeAmount = 39;
// The amount named in the title while `preSell` holds.
constexpr int kMemberAmount = 50;
constexpr int kDefaultTypingPauseMs = 800;

// Lets the tile's own press and hover through its labels and picture.
void passMouseThrough(QWidget* widget) { widget->setAttribute(Qt::WA_TransparentForMouseEvents); }

}  // namespace

// Example: "<b>10 more</b>" has ">" at 2, leaving "10 more</b>", which is cut at "<" to "10 more";
// "plain" has neither mark and comes back whole.
QString giftTextOf(const QString& description) {
    const int open = description.indexOf(QLatin1Char('>'));
    QString text = open < 0 ? description : description.mid(open + 1);
    const int close = text.indexOf(QLatin1Char('<'));
    if (close >= 0) text.truncate(close);
    return text;
}

StallItem::StallItem(QWidget* parent)
    : QPushButton(parent),
      corner_(new ImgWrapper<QHBoxLayout>(this, true)),
      caption_(new QLabel(this)),
      amountLabel_(new QLabel(this)),
      gift_(new QLabel(this)) {
    // The "class" property lets the stylesheet select the tiles.
    setProperty("class", "StallItem");
    setAutoFillBackground(true);
    // Checkable, so the exclusive group keeps one tile selected.
    setCheckable(true);
    auto* grid = new QGridLayout(this);
    grid->setSpacing(5);
    grid->setContentsMargins(0, 0, 0, 0);
    caption_->setFont(namedFont("t13"));
    // 8, not 10, above the caption: the CJK font's line needs 17 of the 25 pixels.
    caption_->setContentsMargins(0, 8, 0, 0);
    caption_->setStyleSheet(QStringLiteral("color:#fafbcc;"));
    caption_->setFixedHeight(25);
    amountLabel_->setAlignment(Qt::AlignTop);
    amountLabel_->setContentsMargins(0, 0, 0, 0);
    amountLabel_->setFont(namedFont("t1"));
    amountLabel_->setFixedHeight(50);
    gift_->setFont(namedFont("t13"));
    gift_->setContentsMargins(0, 0, 0, 10);
    grid->addWidget(caption_, 0, 0, 1, 3, Qt::AlignHCenter | Qt::AlignTop);
    grid->addWidget(amountLabel_, 1, 0, 1, 3, Qt::AlignHCenter | Qt::AlignTop);
    grid->addWidget(gift_, 2, 0, 1, 3, Qt::AlignHCenter | Qt::AlignTop);
    // The corner picture lies over the tile's top-right corner: in the grid its 50 pixels
    // would push the amount onto the gift line.
    corner_->hide();
    // Every child is made transparent to the mouse, so presses and hovers reach the button itself.
    for (QWidget* part : {static_cast<QWidget*>(caption_), static_cast<QWidget*>(amountLabel_),
                          static_cast<QWidget*>(gift_), static_cast<QWidget*>(corner_)}) {
        passMouseThrough(part);
    }
    // The image button inside the corner is a widget of its own and needs the same attribute.
    passMouseThrough(corner_->imageButton());
}

void StallItem::setData(const QString& caption, const QString& credit, const QString& giftDescription, int amount,
                        const QString& cornerAddress) {
    caption_->setText(caption);
    // The credited number is coloured and enlarged, and the unit follows outside the font tag.
    amountLabel_->setText(QStringLiteral("<font color=#ffeb05 size='6'>") + credit + QStringLiteral("</font>星贝"));
    giftText_ = giftTextOf(giftDescription);
    gift_->setText(QStringLiteral("<font color=#ff3c3c>额外赠送</font>") + giftText_);
    amount_ = amount;
    // An empty address leaves the corner as it is.
    if (!cornerAddress.isEmpty()) {
        corner_->setFixedSize(50, 50);
        corner_->imageButton()->setFixedSize(50, 50);
        corner_->imageButton()->setIconSize(QSize(50, 50));
        // Placed from the current width: `onRecvStall` fixes the tile at 210 wide before calling
        // here, so the corner's x is 160.
        corner_->move(width() - 50, 0);
        corner_->show();
        corner_->raise();
        loadRemoteImage(corner_, cornerAddress, false);
    }
}

CustomItem::CustomItem(QWidget* parent) : QPushButton(parent), edit_(new QLineEdit(this)), label_(new QLabel(this)) {
    setProperty("class", "StallItem");
    setCheckable(true);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(10);
    row->setAlignment(Qt::AlignCenter);
    edit_->setFixedWidth(128);
    edit_->hide();
    edit_->setFont(namedFont("t18_75"));
    // Accepts 1 to 2000 with no leading zero, split as 1–9, 10–99, 100–999, 1000–1999 and 2000;
    // "0", "05" and "2001" are refused.
    edit_->setValidator(new QRegExpValidator(
        QRegExp(QStringLiteral("^([1-9]|[1-9]\\d|[1-9]\\d{2}|1\\d{3}|2000)$"), Qt::CaseSensitive), edit_));
    label_->setText(placeholder_);
    label_->setStyleSheet(QStringLiteral("color:#fafbcc;"));
    label_->setFont(namedFont("t18_75"));
    row->addWidget(edit_);
    row->addWidget(label_);
    connect(this, &QPushButton::toggled, this, &CustomItem::onToggled);
}

int CustomItem::value() const { return lineEditToInt(edit_); }

void CustomItem::onToggled(bool checked) {
    if (checked) {
        // Checking the tile clears any earlier amount and puts the cursor in the field so typing
        // can start at once.
        edit_->clear();
        edit_->setFocus(Qt::OtherFocusReason);
        label_->setText(unit_);
    } else {
        label_->setText(placeholder_);
    }
    // The field is visible only while the tile is checked.
    edit_->setVisible(checked);
}

RechargeStall::RechargeStall(QWidget* parent)
    : QWidget(parent),
      group_(new QButtonGroup(this)),
      grid_(new QGridLayout),
      layout_(new QVBoxLayout(this)),
      title_(new QLabel(this)),
      typingPause_(new QTimer(this)) {
    setProperty("class", "RechargeStall");
    layout_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(10);
    title_->setFont(namedFont("t22"));
    layout_->addWidget(title_);
    grid_->setSpacing(20);
    grid_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    grid_->setContentsMargins(0, 0, 0, 0);
    layout_->addLayout(grid_);
    group_->setExclusive(true);
    typingPause_->setSingleShot(true);
    typingPause_->setInterval(kDefaultTypingPauseMs);
    // Emitting the group's `buttonClicked` makes listeners treat the typed amount like a click on
    // a tile. `custom_` is null between `clear` and `addCustomItem`.
    connect(typingPause_, &QTimer::timeout, this, [this] {
        if (custom_) emit group_->buttonClicked(custom_);
    });
    // Both ends are this object, so the signal calls the slot directly.
    connect(this, &RechargeStall::SigRecvRechargeStall, this, &RechargeStall::onRecvStall);
}

void RechargeStall::reload() {
    clear();
    // The serial is bumped before the worker starts, and each reply is compared with
    // `latestReload_` when it arrives.
    const quint64 serial = ++latestReload_;
    // The `QPointer` makes a reply that arrives after the stall is destroyed do nothing.
    QPointer<RechargeStall> self(this);
    runDetached([self, serial] {
        const std::string token = APIWrapper::instance()->token();
        const char* text = nullptr;
        unsigned int length = 0;
        const int result = coreLink().GetRechargeStall(token.c_str(), &text, &length);
        // The text is copied on the worker before it is handed to the GUI thread; a failed call or
        // a null text gives an empty array.
        const QByteArray copy = result == 0 && text ? QByteArray(text, static_cast<int>(length)) : QByteArray();
        // Queued on the application object, so the lambda and the signal run on the GUI thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, result, copy, serial] {
                if (self) emit self->SigRecvRechargeStall(result, copy, serial);
            },
            Qt::QueuedConnection);
    });
}

void RechargeStall::onRecvStall(int result, const QByteArray& text, quint64 serial) {
    // A reload made since asked again: its reply fills the grid, this one would add a second set.
    if (serial != latestReload_) return;
    // A negative result leaves the grid empty, with no custom tile either.
    if (result < 0) return;
    if (const std::optional<QJsonObject> reply = jsonvalue::parseObject(text)) {
        int firstChargeAmount = kDefaultFirstChargeAmount;
        const QJsonArray tiers = reply->value(QLatin1String("data")).toArray();
        for (int i = 0; i < tiers.size(); ++i) {
            const QJsonObject tier = tiers.at(i).toObject();
            const int amount = jsonvalue::intOf(tier, "pay_money");
            // The first tier names the first charge unless a member tier follows; the last
            // member tier wins.
            if (i == 0 || jsonvalue::textOf(tier, "be_vip") == QLatin1String("1")) firstChargeAmount = amount;
            auto* item = new StallItem(this);
            item->setFixedSize(210, 110);
            item->setData(jsonvalue::textOf(tier, "desc"), jsonvalue::textOf(tier, "recharge_num"),
                          jsonvalue::textOf(tier, "gift_desc"), amount, jsonvalue::textOf(tier, "corner_icon"));
            // The button id equals the tile's grid index.
            group_->addButton(item, i);
            grid_->addWidget(item, i / kTilesPerRow, i % kTilesPerRow);
        }
        setTitle(firstChargeAmount);
        // Checks the first tier; with no tiers the custom tile is not added yet, so nothing is
        // checked.
        if (QLayoutItem* first = grid_->itemAt(0)) {
            if (auto* button = qobject_cast<QAbstractButton*>(first->widget())) button->setChecked(true);
        }
    } else {
        qDebug("recharge tiers: the reply is no JSON object");
    }
    // Reached after a reply that is not a JSON object too, so the custom tile is always offered
    // there.
    addCustomItem();
}

void RechargeStall::setTitle(int firstChargeAmount) {
    // `preSell` picks the wording with the fixed member amount; otherwise the title names the
    // first-charge amount chosen in `onRecvStall`.
    const QString text =
        CurrentUser::getInstance()->preSell()
            ? QStringLiteral("%1%2").arg(
                  QStringLiteral("%1%2%3").arg(QStringLiteral("<b>充值满"), QString::number(kMemberAmount),
                                               QStringLiteral("元即可获得对应成长值</b>")),
                  QStringLiteral("<font style=\" font-size:18px;\">&nbsp;&nbsp;&nbsp;"
                                 "成长值越高，等级越高，更多福利礼包免费送！</font>"))
            : QStringLiteral("%1%2").arg(
                  QStringLiteral("%1%2%3").arg(QStringLiteral("<b>首次充值满"), QString::number(firstChargeAmount),
                                               QStringLiteral("元成为永久会员</b>")),
                  QStringLiteral("<font style=\" font-size:18px;\">&nbsp;&nbsp;&nbsp;"
                                 "会员价格更实惠，海量游戏任你玩</font>"));
    title_->setText(text);
}

void RechargeStall::clear() {
    // Stops a pending typing pause from clicking a tile that is about to go.
    typingPause_->stop();
    // Walks backwards so `takeAt` leaves the indexes still to visit unchanged.
    for (int i = grid_->count() - 1; i >= 0; --i) {
        QLayoutItem* item = grid_->itemAt(i);
        QWidget* widget = item ? item->widget() : nullptr;
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) group_->removeButton(button);
        // Deletes the layout item only; the widget is handled below.
        delete grid_->takeAt(i);
        if (widget) {
            widget->hide();
            // Later: the click that asked for this reload may still be on its way through it.
            widget->deleteLater();
        }
    }
    // The custom tile was in the grid and is deleted with the others.
    custom_ = nullptr;
}

void RechargeStall::addCustomItem() {
    // Made without a parent; adding it to the grid reparents it to the stall.
    custom_ = new CustomItem;
    custom_->setFixedSize(210, 110);
    // `n` is the tier count, so the custom tile's id follows the tiers; after 4 tiers it lands in
    // row 1, column 0.
    const int n = grid_->count();
    group_->addButton(custom_, n);
    grid_->addWidget(custom_, n / kTilesPerRow, n % kTilesPerRow);
    // Each keystroke restarts the wait: "150" is one amount, not 1, 15 and 150.
    connect(custom_->lineEdit(), &QLineEdit::textChanged, typingPause_, qOverload<>(&QTimer::start));
}
