// A web origin as the home page and its bridge compare it: scheme, host and port.
#pragma once

#include <QUrl>

// Whether `target` is on the origin (scheme, host, port) of `home`; a port left out is the
// scheme's own (443 for https, 80 otherwise).
bool isSameOrigin(const QUrl& home, const QUrl& target);
