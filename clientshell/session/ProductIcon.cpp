/*
 * Fetches a product's icon through the shared picture fetch, asking for it scaled to the return
 * card's square side.
 */
#include "session/ProductIcon.h"

#include "session/SessionProduct.h"

void fetchProductIcon(const QString& url, QObject* receiver, PictureReady ready) {
    PictureRequest request;
    request.url = url;
    request.scaledTo = QSize(SessionProduct::kIconSide, SessionProduct::kIconSide);
    fetchPicture(request, receiver, std::move(ready));
}
