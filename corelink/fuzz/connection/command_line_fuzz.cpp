// Feeds arbitrary text to the command-line parsers the player and IdKeeper use. Nothing may
// crash, and a line whose values pass the safety check must split back to the same record
// when written again: that check is what keeps service values from shifting fields.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "protocol/PlayerCommandLine.h"

namespace {

// The writer puts "0" for an empty application value.
void ZeroEmptyValues(protocol::PlayerCommandLine& line) {
    if (!line.application) return;
    protocol::PlayerApplication& app = *line.application;
    for (std::string* value :
         {&app.path, &app.processName, &app.background, &app.account, &app.password, &app.mark}) {
        if (value->empty()) *value = "0";
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)protocol::SplitCommandLine(text);
    (void)protocol::ParseIdKeeperCommandLine(text);

    auto line = protocol::ParsePlayerCommandLine(text);
    if (!line || protocol::FirstUnsafeValue(*line)) return 0;
    ZeroEmptyValues(*line);
    const auto again = protocol::ParsePlayerCommandLine(
        protocol::WritePlayerCommandLine(*line, protocol::SecretForm::Inline));
    if (!again || !(*again == *line)) std::abort();
    return 0;
}
