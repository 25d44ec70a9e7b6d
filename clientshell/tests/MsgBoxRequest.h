// Requests for the message-box tests.
#pragma once

#include "core/MsgBoxParam.h"

namespace testing_support {

// The preset sets the request up, then text, buttons and default button are set over it; the
// preset's other fields stay as it left them.
inline _MSGBOX_PARAM_ makeRequest(const char* text, int buttons, int defaultButton,
                                  _MSGBOX_PARAM_::Preset preset = _MSGBOX_PARAM_::Preset::Default) {
    _MSGBOX_PARAM_ param(preset);
    param.text = text;
    param.buttons = buttons;
    param.defaultButton = defaultButton;
    return param;
}

}  // namespace testing_support
