/*
 * Handles the connection-progress actions by passing the current product to `productStatus` and
 * the floating ball, and asks the service for a product's status. The constructor creates the
 * floating ball, points `connectionSources().ballProduct` at it and registers the handlers in the
 * action registry. `requestServiceStatus` queries CoreLink on a worker and hands the answer back
 * to `onUserServiceStatus` on the GUI thread. `ball_` is shared with the start-up worker under
 * `ballLock_`, and the destructor clears the product callback before it frees the ball.
 */
#include "pages/SubPage.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <chrono>
#include <memory>
#include <thread>

#include "core/ActionBinding.h"
#include "core/Analytics.h"
#include "core/ConnectionSources.h"
#include "core/CoreLinkApi.h"
#include "core/CurrentUser.h"
#include "core/GlobalContext.h"
#include "core/JsonValue.h"
#include "core/ProductStatus.h"
#include "core/PromptActions.h"
#include "core/Workers.h"
#include "session/FloatingBall.h"

namespace {

// Read at each call, so every handler sees the product current at that moment.
std::string currentProduct() { return GlobalContext::instance().currentProductCode.get(); }

}  // namespace

SubPage::SubPage(QWidget* parent) : Page(parent) {
    setProperty("class", "Page");
    // A window of its own above the player's, not a child of this hidden page.
    ball_ = new FloatingBall;
    qDebug("FloatingBall is true");
    // The `QPointer` makes a call after the page is gone do nothing; the destructor also clears
    // the callback.
    connectionSources().ballProduct = [page = QPointer<SubPage>(this)](const std::string& productCode) {
        if (page && page->ball_) page->ball_->setProductCode(productCode);
    };
    // Turns a member function into a registry handler that ignores its `void*` argument.
    const auto run = [this](void (SubPage::*slot)()) { return [this, slot](void*) { (this->*slot)(); }; };
    registerAction(actions::kConnectSuccess, this, run(&SubPage::onConnectSuccess));
    registerAction(actions::kConnectInQueue, this, run(&SubPage::onConnectInqueue));
    // Runs on the caller's thread, which only starts the request.
    (*ActionRegistry::instance())[actions::kGetProductStatus.text()] =
        [page = QPointer<SubPage>(this)](void* delay) {
            if (page) {
                page->requestServiceStatus(static_cast<int*>(delay));
            } else {
                delete static_cast<int*>(delay);
            }
        };
    registerAction(actions::kQueueSuccess, this, run(&SubPage::onQueSuccess));
    registerAction(actions::kQuitQueue, this, run(&SubPage::onQuitQueue));
    // Back on the desktop, the product's status may have changed with the session's end.
    connect(ball_, &FloatingBall::SigBackToDesktop, this, [this] { requestServiceStatus(nullptr); });
}

SubPage::~SubPage() {
    // Cleared first, so no product code is forwarded to a ball being deleted.
    connectionSources().ballProduct = nullptr;
    releaseBall();
}

void SubPage::startUp() {
    std::lock_guard<std::mutex> guard(ballLock_);
    if (ball_) ball_->startPlayerWatch();
}

void SubPage::releaseBall() {
    FloatingBall* ball = nullptr;
    {
        std::lock_guard<std::mutex> guard(ballLock_);
        // Swapped under the lock and deleted outside it, so `startUp` never waits on the deletion;
        // a second release deletes null, which does nothing.
        std::swap(ball, ball_);
    }
    delete ball;
}

void SubPage::onConnectInqueue() { productStatus::joinedQueue(connectingProduct()); }

void SubPage::onQuitQueue() { productStatus::leftQueue(); }

void SubPage::onQueSuccess() {
    const std::string product = currentProduct();
    tellBallProduct(product);
    productStatus::queueSucceeded(product);
}

void SubPage::onConnectSuccess() {
    const std::string product = currentProduct();
    tellBallProduct(product);
    productStatus::connected(product);

    const std::string token = APIWrapper::instance()->token();
    const char* address = nullptr;
    unsigned int length = 0;
    int flag = 0;
    coreLink().GetLastConnection(token.c_str(), product.c_str(), &address, &length, &flag);
    // The server address is "0" when CoreLink gives no text.
    const QString serverIp = length >= 1 && address ? QString::fromUtf8(address, static_cast<int>(length))
                                                    : QStringLiteral("0");
    analytics().uploadEvent("connection_succeeded", QJsonObject{{"enter_type", "0"},
                                                                {"product_code", QString::fromStdString(product)},
                                                                {"serverIp", serverIp},
                                                                {"idc", "0"}});
}

void SubPage::requestServiceStatus(int* delayMs) {
    // Taking ownership frees the delay on every return.
    std::unique_ptr<int> delay(delayMs);
    const std::string product = currentProduct();
    // With no product page open nothing is asked.
    if (product.empty()) return;
    const int waitMs = delay ? *delay : 0;
    QPointer<SubPage> page(this);
    runDetached([page, product, waitMs] {
        // The wait runs on the worker, not on the caller's thread.
        if (waitMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
        // Returns without asking unless `isLoginLocked` holds when the wait ends.
        if (!CurrentUser::getInstance()->isLoginLocked()) return;
        const std::string token = APIWrapper::instance()->token();
        const char* text = nullptr;
        unsigned int length = 0;
        WorkerResult record;
        record.result = coreLink().GetUserServiceStatus(token.c_str(), product.c_str(), &text, &length);
        // CoreLink's buffer is reused by its next call: the GUI thread gets a copy.
        if (record.result == 0 && text) record.text.assign(text, length);
        // The length is recorded even when no text was copied.
        record.length = length;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [page, product, record] {
                if (page) page->onUserServiceStatus(product, record);
            },
            Qt::QueuedConnection);
    });
}

void SubPage::onUserServiceStatus(const std::string& productCode, const WorkerResult& record) {
    // A negative result changes nothing.
    if (record.result < 0) return;
    const QJsonDocument document = jsonvalue::fromJson(QByteArray::fromStdString(record.text));
    if (!document.isObject()) {
        qDebug("service status of %s is not a JSON object: nothing changes", productCode.c_str());
        return;
    }
    // Answered for the product asked about, even when another page opened meanwhile.
    productStatus::serviceStatusHeard(productCode, jsonvalue::toBool(document.object().value(QLatin1String("status"))));
}
