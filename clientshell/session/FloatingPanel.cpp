#include "session/FloatingPanel.h"

#include <QMouseEvent>
#include <QNetworkReply>
#include <mutex>

#include "session/SessionProduct.h"

namespace {
std::mutex instanceLock;
QPointer<Floating_Panel> panelInstance;
}  // namespace

Floating_Panel* Floating_Panel::getInstance() {
    std::lock_guard<std::mutex> guard(instanceLock);
    if (!panelInstance) panelInstance = new Floating_Panel;
    return panelInstance.data();
}

Floating_Panel* Floating_Panel::existingInstance() {
    std::lock_guard<std::mutex> guard(instanceLock);
    return panelInstance.data();
}

Floating_Panel::Floating_Panel(QWidget* parent) : Dialog(parent) {
    qRegisterMetaType<CoreLinkReply>("CoreLinkReply");
    setObjectName(QStringLiteral("FloatingPanel"));
    setWindowTitle(QStringLiteral("在线时长"));
    titleLabel_ = titleLabel();
    bodyLayout_ = mainLayout();
    resize(542, 346);
}

Floating_Panel::~Floating_Panel() = default;

void Floating_Panel::showPanel(const std::string& productCode) {
    qDebug("product:%s", productCode.c_str());
    show();
}

void Floating_Panel::hideForPlayerExit() { hide(); }

void Floating_Panel::queryProductsInUse(std::set<std::string>& inUse) { SessionProduct::queryProductsInUse(inUse); }

bool Floating_Panel::hasProductInUse() {
    std::set<std::string> inUse;
    queryProductsInUse(inUse);
    return !inUse.empty();
}

void Floating_Panel::GetProductInUseService() {}

void Floating_Panel::replyDownload(QNetworkReply* reply) { reply->deleteLater(); }

void Floating_Panel::slotOnQualityButtonsToggeled(int, bool) {}

void Floating_Panel::mousePressEvent(QMouseEvent* event) { Dialog::mousePressEvent(event); }

void Floating_Panel::mouseMoveEvent(QMouseEvent* event) { Dialog::mouseMoveEvent(event); }

void Floating_Panel::resizeEvent(QResizeEvent* event) { Dialog::resizeEvent(event); }
