// A product's icon, fetched the one way every session screen fetches it: an http(s) address
// only, TLS verified against the deployment's CA, the deployment's time-out and size cap.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

// Starts the download through `manager` (on the manager's thread); null when the address is
// not a web address, and then nothing is fetched.
QNetworkReply* fetchProductIcon(QNetworkAccessManager* manager, const QString& url);

// The icon of a finished download; nullopt when it failed or is larger than the cap. Logged
// either way.
std::optional<QByteArray> productIconBytes(QNetworkReply* reply);
