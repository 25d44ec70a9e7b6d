// The QQ page dialog: the QQ open platform's authorisation page.
#pragma once

#include "signin/PlatformPageDialog.h"

class QQDialog : public PlatformPageDialog {
    Q_OBJECT

  public:
    explicit QQDialog(const PlatformPage& page) : PlatformPageDialog(openplatform::QQ, page) {}

  signals:
    void signalQQGetData(const QString& code);

  protected:
    void deliverCode(const QString& code) override { emit signalQQGetData(code); }
};
