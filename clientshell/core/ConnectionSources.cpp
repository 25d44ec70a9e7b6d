/*
 * Keeps one ConnectionSources table for the process and checks each slot before calling it,
 * because calling an unset std::function would throw std::bad_function_call instead of giving the
 * fallback.
 */
#include "core/ConnectionSources.h"

ConnectionSources& connectionSources() {
    static ConnectionSources sources;
    return sources;
}

std::string connectingProduct() {
    const ConnectionSources& sources = connectionSources();
    return sources.connectingProduct ? sources.connectingProduct() : std::string();
}

void tellBallProduct(const std::string& productCode) {
    const ConnectionSources& sources = connectionSources();
    if (sources.ballProduct) sources.ballProduct(productCode);
}

ConnectSettings connectSettings() {
    const ConnectionSources& sources = connectionSources();
    return sources.settings ? sources.settings() : ConnectSettings{};
}
