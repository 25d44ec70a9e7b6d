/*
 * Finds the clip for the hardware decoder benchmark. The deployment file is the path in
 * OV_DEPLOYMENT, used only when that variable is set and non-empty, or else "deployment.json"
 * found beside the module holding this function's address. The file is read whole and parsed, and
 * a non-empty string at probes.hardwareClip wins over the build's default.
 */
#include "Settings.h"

#include <rapidjson/document.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/Process.h"

namespace probekit {

std::string HardwareClipPath() {
    const char* named = std::getenv("OV_DEPLOYMENT");
    const std::string path =
        named && *named
            ? std::string(named)
            : platform::ProgramBeside(reinterpret_cast<const void*>(&HardwareClipPath), "deployment.json");
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    rapidjson::Document document;
    // A missing or unreadable file leaves the text empty, which fails to parse and falls through
    // to the default.
    document.Parse<rapidjson::kParseIterativeFlag>(text.str().c_str());
    if (!document.HasParseError() && document.IsObject()) {
        const auto probes = document.FindMember("probes");
        if (probes != document.MemberEnd() && probes->value.IsObject()) {
            const auto clip = probes->value.FindMember("hardwareClip");
            if (clip != probes->value.MemberEnd() && clip->value.IsString() &&
                clip->value.GetStringLength() > 0)
                return clip->value.GetString();
        }
    }
    // Reached on bad JSON, a non-object root, or a "probes" or "hardwareClip" entry that is
    // absent, of the wrong type or empty.
    return PROBEKIT_DEFAULT_CLIP;
}

}  // namespace probekit
