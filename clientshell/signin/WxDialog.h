// The WeChat page dialog: the WeChat open platform's QR-code authorisation page.
#pragma once

#include "signin/PlatformPageDialog.h"

class WxDialog : public PlatformPageDialog {
    Q_OBJECT

  public:
    explicit WxDialog(const PlatformPage& page) : PlatformPageDialog(openplatform::WeChat, page) {}

  signals:
    void signalGetData(const QString& code);

  protected:
    void deliverCode(const QString& code) override { emit signalGetData(code); }
};
