/*
 * Compares scheme, case-insensitive host and port, taking a missing port as the scheme's default.
 */
#include "core/Origin.h"

namespace {

int defaultPort(const QUrl& url) { return url.port(url.scheme() == QLatin1String("https") ? 443 : 80); }

}  // namespace

bool isSameOrigin(const QUrl& home, const QUrl& target) {
    return target.isValid() && home.scheme() == target.scheme() &&
           home.host().compare(target.host(), Qt::CaseInsensitive) == 0 && defaultPort(home) == defaultPort(target);
}
