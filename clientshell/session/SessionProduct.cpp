#include "session/SessionProduct.h"

#include <QDebug>
#include <QJsonArray>

#include "core/APIWrapper.h"
#include "core/CoreLinkApi.h"
#include "core/JsonValue.h"

namespace {
// The service's "status" when services are in use.
constexpr int kInUse = 100;
}  // namespace

SessionProduct& SessionProduct::instance() {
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

void SessionProduct::queryProductsInUse(std::set<std::string>& inUse) {
    const std::string token = APIWrapper::instance()->token();
    const char* text = nullptr;
    unsigned int length = 0;
    const int result = coreLink().GetProductInUseService(token.c_str(), &text, &length);
    if (result < 0) {
        qDebug("products in use: the query failed (%d)", result);
        return;
    }
    const std::optional<QJsonObject> reply = jsonvalue::parseObject(text, length);
    if (!reply) {
        qDebug("products in use: the reply is not a JSON object");
        return;
    }
    if (jsonvalue::intOf(*reply, "status") != kInUse) return;
    for (const QJsonValue& service : reply->value(QLatin1String("data")).toArray()) {
        const QString code = jsonvalue::textOf(service.toObject(), "productcode");
        if (!code.isEmpty()) inUse.insert(code.toStdString());
    }
}

void SessionProduct::resetForTesting() {
    std::lock_guard<std::mutex> guard(lock_);
    product_ = Product{};
    icon_ = QImage();
    services_.clear();
    bitrateMode_ = 0;
}
