// What the connection's stages need to know from the session overlay and the settings: the
// product being connected (the floating panel's), where the floating ball learns the product
// in use, and the streaming settings a connect request passes. Each answers once its owner
// plugs it in (GUI thread, before CoreLink starts); until then no product is named, the ball
// hears nothing and the default settings go out.
#pragma once

#include <functional>
#include <string>

#include "core/APIWrapper.h"

struct ConnectionSources {
    std::function<std::string()> connectingProduct;
    std::function<void(const std::string& productCode)> ballProduct;
    std::function<ConnectSettings()> settings;
};

ConnectionSources& connectionSources();
std::string connectingProduct();
void tellBallProduct(const std::string& productCode);
ConnectSettings connectSettings();
