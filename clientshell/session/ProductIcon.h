// A product's icon, fetched the one way every picture is (PictureFetch.h) and made the size the
// return card shows it at.
#pragma once

#include <QString>

#include "core/PictureFetch.h"

class QObject;

// Runs `ready` on the GUI thread with the icon, or with a null image when there is none (an
// address that is not http(s), a failed download, a picture over the limits).
void fetchProductIcon(const QString& url, QObject* receiver, PictureReady ready);
