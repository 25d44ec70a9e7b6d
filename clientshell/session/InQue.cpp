#include "session/InQue.h"

#include <QDebug>
#include <QHideEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <climits>
#include <mutex>

#include "core/ButtonOperations.h"
#include "core/CurrentUser.h"
#include "core/JsonValue.h"
#include "session/PromptSupport.h"
#include "widgets/Fonts.h"

namespace {

constexpr int kNoOrder = INT_MIN;

std::mutex instanceLock;
QPointer<InQue> instance;

void forget(InQue* dialog) {
    std::lock_guard<std::mutex> guard(instanceLock);
    if (instance == dialog) instance = nullptr;
}

QLabel* transparentLabel(const QString& text, const char* font) {
    auto* label = new QLabel(text);
    label->setFont(namedFont(font));
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

}  // namespace

InQue* InQue::getInstance(_MSGBOX_PARAM_* request) {
    std::lock_guard<std::mutex> guard(instanceLock);
    if (!instance && request) instance = new InQue(request);
    return instance;
}

InQue::InQue(_MSGBOX_PARAM_* request) : BaseDlg(request) {
    setObjectName(QStringLiteral("InQue"));
    setWindowTitle(QStringLiteral("排队中"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_DeleteOnClose);
    connect(this, &InQue::SigOnQueueUpdate, this, &InQue::showPosition);
    connect(this, &InQue::SigClose, this, &InQue::close);
    setFixedSize(327, 213);
}

InQue::~InQue() { forget(this); }

void InQue::hideEvent(QHideEvent* event) {
    // Closed, the dialog is gone for everyone at once, though its exec may still be unwinding
    // under a dialog opened meanwhile: nothing reaches it any more, and a new one may open.
    if (!event->spontaneous()) forget(this);
    BaseDlg::hideEvent(event);
}

void InQue::buildContent() {
    content_ = new QWidget;
    content_->setStyleSheet(QStringLiteral(
        "background-color:rgba(0,0,0,0); border-top-left-radius:3px;border-top-right-radius:3px;"));
    content_->setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(content_);
    layout->setContentsMargins(0, 0, 0, 0);

    closeButton_ = new QPushButton(this);
    closeButton_->setObjectName(QStringLiteral("InQueClose"));
    closeButton_->setFlat(true);
    closeButton_->setGeometry(286, 1, 36, 36);
    closeButton_->setStyleSheet(QStringLiteral(
        "QPushButton{background-color:#fafafa;border: 0px;image: url(:/icons/msgbox_close.png); width:15px;}"
        "QPushButton:hover{image: url(:/icons/msgbox_close_hover.png);width:15px;}"));
    connect(closeButton_, &QPushButton::clicked, this, &InQue::close);

    const bool vip = CurrentUser::getInstance()->preSell();
    kindLabel_ =
        transparentLabel(vip ? QStringLiteral("进入VIP队列") : QStringLiteral("进入普通队列"), "t18");
    kindLabel_->setObjectName(QStringLiteral("QueueKind"));
    kindLabel_->setFixedWidth(120);
    kindLabel_->setContentsMargins(10, 10, 0, 0);
    kindLabel_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    positionLabel_ = transparentLabel(QString(), "t50");
    positionLabel_->setObjectName(QStringLiteral("QueuePosition"));
    positionLabel_->setAlignment(Qt::AlignCenter);
    positionLabel_->setStyleSheet(vip ? QStringLiteral("color:#ff9000") : QStringLiteral("color:#484848"));
    noteLabel_ = transparentLabel(QStringLiteral("会员等级越高排队越快！"), "t15");
    noteLabel_->setAlignment(Qt::AlignCenter);
    noteLabel_->setStyleSheet(QStringLiteral("color:#595959; background-color:transparent;"));
    layout->addWidget(kindLabel_);
    layout->addWidget(positionLabel_);
    layout->addWidget(noteLabel_);
    mainLayout_->insertWidget(0, content_);
    closeButton_->raise();

    // The service's text is {"order": place, ...}; anything else shows no place until the
    // first update rather than a made-up one.
    const QByteArray text = QString::fromLocal8Bit(param_ && param_->text ? param_->text : "").toUtf8();
    if (const std::optional<QJsonObject> queue = jsonvalue::parseObject(text)) {
        const int order = jsonvalue::intOf(*queue, "order", kNoOrder);
        if (order != kNoOrder) showPosition(order);
    }
}

void InQue::showPosition(int position) {
    if (!positionLabel_ || lastPosition_ == position) return;
    lastPosition_ = position;
    positionLabel_->setText(QString::number(position));
}

void showInQueDialog(_MSGBOX_PARAM_* request) {
    request->buttons = kBothButtons;
    request->defaultButton = kFirstButton;
    prompts::styleAsRecharge(request->first);
    request->second.caption = QStringLiteral("取消排队");
    request->first.callback = buttons::goToRechargeFromQueue;
    request->second.callback = buttons::leaveQueue;
    if (InQue::getInstance()) {
        // One queue dialog at a time: a second start finds the user waiting already and
        // leaves the choice to the open one.
        qDebug("queue dialog open already: %s", request->text ? request->text : "");
        return;
    }
    InQue* dialog = InQue::getInstance(request);
    dialog->prepare();
    dialog->exec();
    qDebug("queue dialog result: %d", request->result);
    // Closed with its close button or by the service: the user is still queued, or no longer
    // needs the dialog; neither is a choice.
    if (request->result == 0 || request->result == 1) request->runChosenCallback();
}
