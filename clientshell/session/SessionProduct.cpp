/*
 * Keeps the session's product record as a mutex-guarded singleton. Setters and getters copy whole
 * values in and out under one lock, and connectInputs reads code and bitrate together so a
 * connection sees a matching pair. askProductsInUse queries CoreLink, parses the JSON reply and
 * passes the codes to heardInUse, which stores them as the latest list and may end the return
 * card. openCard checks that stored list, so a card whose product the latest answer left out is
 * refused.
 */
#include "session/SessionProduct.h"

#include <QDebug>
#include <QJsonArray>

#include "core/APIWrapper.h"
#include "core/GlobalMap.h"
#include "core/CoreLinkApi.h"
#include "core/JsonValue.h"
#include "core/PromptActions.h"

namespace {
// The service's "status" when services are in use.
constexpr int kInUse = 100;
}  // namespace

SessionProduct& SessionProduct::instance() {
    // A function-local static: built on the first call, and the language makes its initialisation
    // thread-safe.
    static SessionProduct record;
    return record;
}

void SessionProduct::setProduct(const QString& iconUrl, const QString& name, const std::string& code) {
    std::lock_guard<std::mutex> guard(lock_);
    product_ = Product{iconUrl, name, code};
}

SessionProduct::Product SessionProduct::product() const {
    std::lock_guard<std::mutex> guard(lock_);
    return product_;
}

void SessionProduct::setIcon(const QImage& icon) {
    std::lock_guard<std::mutex> guard(lock_);
    icon_ = icon;
}

QImage SessionProduct::icon() const {
    std::lock_guard<std::mutex> guard(lock_);
    return icon_;
}

void SessionProduct::setServiceTable(const ServiceTable& table) {
    std::lock_guard<std::mutex> guard(lock_);
    services_ = table;
}

SessionProduct::ServiceTable SessionProduct::serviceTable() const {
    std::lock_guard<std::mutex> guard(lock_);
    return services_;
}

void SessionProduct::setBitrateMode(int mode) {
    std::lock_guard<std::mutex> guard(lock_);
    bitrateMode_ = mode;
}

int SessionProduct::bitrateMode() const {
    std::lock_guard<std::mutex> guard(lock_);
    return bitrateMode_;
}

SessionProduct::ConnectInputs SessionProduct::connectInputs() const {
    std::lock_guard<std::mutex> guard(lock_);
    return ConnectInputs{product_.code, bitrateMode_};
}

SessionProduct::InUse SessionProduct::askProductsInUse() {
    InUse answer;
    const std::string token = APIWrapper::instance()->token();
    const char* text = nullptr;
    unsigned int length = 0;
    // CoreLink fills text and length. A negative result returns an answer with answered false, no
    // codes and an empty reply.
    const int result = coreLink().GetProductInUseService(token.c_str(), &text, &length);
    if (result < 0) {
        qDebug("products in use: the query failed (%d)", result);
        return answer;
    }
    // Copied at once: the text is CoreLink's until its next call.
    answer.reply = text ? QByteArray(text, static_cast<int>(length)) : QByteArray();
    // A reply that is not a JSON object is still returned in reply, but answered stays false and
    // the card is not touched.
    const std::optional<QJsonObject> reply = jsonvalue::parseObject(answer.reply);
    if (!reply) {
        qDebug("products in use: the reply is not a JSON object");
        return answer;
    }
    answer.answered = true;
    // Only status 100 yields codes. Any other status gives an answered reply with an empty list,
    // which heardInUse still takes as the whole latest list, so an open card then ends.
    if (jsonvalue::intOf(*reply, "status") == kInUse) {
        for (const QJsonValue& service : reply->value(QLatin1String("data")).toArray()) {
            const QString code = jsonvalue::textOf(service.toObject(), "productcode");
            // Entries without a productcode are skipped instead of being stored as empty codes.
            if (!code.isEmpty()) answer.codes.push_back(code.toStdString());
        }
    }
    // Reached only for answered replies, so a failed query never ends the card. The action runs
    // after heardInUse has released the lock.
    if (instance().heardInUse(answer.codes)) runAction(actions::kLogoutShowGame);
    return answer;
}

void SessionProduct::queryProductsInUse(std::set<std::string>& inUse) {
    const InUse answer = askProductsInUse();
    inUse.insert(answer.codes.begin(), answer.codes.end());
}

bool SessionProduct::heardInUse(const std::vector<std::string>& codes) {
    std::lock_guard<std::mutex> guard(lock_);
    inUse_ = std::set<std::string>(codes.begin(), codes.end());
    // Nothing ends when no card is open or its product is still listed. Example: with card "A",
    // the list {A, B} keeps it, while {B} clears the card and returns true.
    if (cardProduct_.empty() || inUse_->count(cardProduct_) != 0) return false;
    qDebug("the return card's %s is no longer in use: the card ends", cardProduct_.c_str());
    cardProduct_.clear();
    return true;
}

bool SessionProduct::openCard(const std::string& code) {
    std::lock_guard<std::mutex> guard(lock_);
    // An empty code always opens. A non-empty code is refused only once the service has answered
    // and left it out, so before any answer every card may open.
    if (!code.empty() && inUse_ && inUse_->count(code) == 0) return false;
    cardProduct_ = code;
    return true;
}

void SessionProduct::closeCard() {
    std::lock_guard<std::mutex> guard(lock_);
    cardProduct_.clear();
}

void SessionProduct::resetForTesting() {
    std::lock_guard<std::mutex> guard(lock_);
    product_ = Product{};
    icon_ = QImage();
    services_.clear();
    bitrateMode_ = 0;
    // Resetting brings back the state before any answer, in which openCard refuses nothing.
    inUse_.reset();
    cardProduct_.clear();
}
