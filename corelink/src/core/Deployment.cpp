/*
 * Reads the deployment JSON into a DeploymentSettings and holds the one current copy for the
 * library. DeploymentFilePath picks the file, and LoadDeploymentFile reads its bytes for
 * ReadDeploymentText. That function fills a local copy section by section and moves it into the
 * caller's settings only when every check has passed. SetDeployment stores the result in a single
 * global that Deployment hands out by reference, so it must run before anything reads hosts, keys
 * or time-outs.
 */
#include "core/Deployment.h"

#include <rapidjson/document.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>

#include "core/RapidJsonHelper.h"
#include "platform/Process.h"

namespace corelink {
namespace {

DeploymentSettings g_deployment;

// Absent, non-string and empty values all fail, leaving an error such as "missing hosts.testApi".
bool ReadText(const rapidjson::Value& object, const char* name, std::string& out, std::string& error,
              const char* section) {
    auto it = object.FindMember(name);
    if (it == object.MemberEnd() || !it->value.IsString() || it->value.GetStringLength() == 0) {
        error = std::string("missing ") + section + "." + name;
        return false;
    }
    out.assign(it->value.GetString(), it->value.GetStringLength());
    return true;
}

// An optional positive number; a present value of another kind is an error.
bool ReadPositive(const rapidjson::Value& object, const char* name, long& out, std::string& error) {
    auto it = object.FindMember(name);
    // Absence leaves out untouched, so the caller's default stays; zero, negatives, fractions and
    // strings fail without writing out.
    if (it == object.MemberEnd()) return true;
    if (!it->value.IsInt64() || it->value.GetInt64() <= 0) {
        error = std::string("bad value of ") + name;
        return false;
    }
    out = static_cast<long>(it->value.GetInt64());
    return true;
}

// "conf/d.json" gives "conf", a bare "d.json" gives ".", and "/d.json" gives an empty string, so a
// joined CA path still starts at the root.
std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

const char* const kDeploymentHostNames[20] = {
    "site",          "testWap",        "prereleaseWap",        "productionWap",     "prereleaseGateway",
    "productionGateway", "testApi",    "prereleaseApi",        "productionApi",     "testStatistics",
    "productionStatistics", "testOpen", "prereleaseOpen",      "productionOpen",    "testPush",
    "prereleasePush", "productionPush", "testServices",        "prereleaseServices", "productionServices",
};

// An unknown name gives an empty string rather than a failure, so a URL built on it is the path
// alone.
std::string DeploymentSettings::Host(const std::string& name) const {
    auto it = hosts.find(name);
    return it == hosts.end() ? std::string() : it->second;
}

// An empty OV_DEPLOYMENT counts as unset and falls through to deployment.json, located by
// platform::ProgramBeside.
std::string DeploymentFilePath() {
    if (const char* path = std::getenv("OV_DEPLOYMENT"); path && *path) return path;
    return platform::ProgramBeside(reinterpret_cast<const void*>(&DeploymentFilePath), "deployment.json");
}

bool LoadDeploymentFile(const std::string& path, DeploymentSettings& settings, std::string& error) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    std::stringstream text;
    text << in.rdbuf();
    return ReadDeploymentText(text.str(), path, settings, error);
}

bool ReadDeploymentText(std::string_view json, const std::string& path, DeploymentSettings& settings,
                        std::string& error) {
    rapidjson::Document doc;
    if (!RapidJsonHelper::ParseJson(doc, json) || !doc.IsObject()) {
        error = "not a JSON object: " + path;
        return false;
    }

    // Everything is filled in here so that any early return below leaves the caller's settings as
    // they were.
    DeploymentSettings result;
    result.sourcePath = path;

    auto hosts = doc.FindMember("hosts");
    auto keys = doc.FindMember("keys");
    if (hosts == doc.MemberEnd() || !hosts->value.IsObject() || keys == doc.MemberEnd() ||
        !keys->value.IsObject()) {
        error = "missing hosts or keys";
        return false;
    }
    // Only the listed names are read and each is required; extra members of hosts are ignored.
    for (const char* name : kDeploymentHostNames) {
        std::string base;
        if (!ReadText(hosts->value, name, base, error, "hosts")) return false;
        while (!base.empty() && base.back() == '/') base.pop_back();
        // Trailing slashes are dropped because every path-table entry starts with '/': "h/" is
        // stored as "h", so a joined URL never doubles the slash.
        result.hosts[name] = base;
    }
    const rapidjson::Value& k = keys->value;
    // The chain stops at the first failure, so error names only the first missing key.
    if (!ReadText(k, "signing", result.keys.signing, error, "keys") ||
        !ReadText(k, "statistics", result.keys.statistics, error, "keys") ||
        !ReadText(k, "pushPassPhrase", result.keys.pushPassPhrase, error, "keys") ||
        !ReadText(k, "request", result.keys.request, error, "keys") ||
        !ReadText(k, "reply", result.keys.reply, error, "keys") ||
        !ReadText(k, "userServiceStatus", result.keys.userServiceStatus, error, "keys")) {
        return false;
    }
    // An absent or non-string value leaves the member empty, while a present empty string is
    // accepted.
    for (const auto& [name, value] :
         {std::pair{"webLoginSuffix", &result.keys.webLoginSuffix}, {"updateSecret", &result.keys.updateSecret}}) {
        if (auto it = k.FindMember(name); it != k.MemberEnd() && it->value.IsString())
            value->assign(it->value.GetString(), it->value.GetStringLength());
    }

    // An absent or non-object tls section, or an empty caFile, keeps caFile empty and with it the
    // system store.
    if (auto tls = doc.FindMember("tls"); tls != doc.MemberEnd() && tls->value.IsObject()) {
        auto ca = tls->value.FindMember("caFile");
        if (ca != tls->value.MemberEnd() && ca->value.IsString() && ca->value.GetStringLength() > 0) {
            result.caFile = ca->value.GetString();
            if (result.caFile.front() != '/') result.caFile = FolderOf(path) + "/" + result.caFile;
        }
    }
    if (auto t = doc.FindMember("timeouts"); t != doc.MemberEnd() && t->value.IsObject()) {
        if (!ReadPositive(t->value, "connectMs", result.connectTimeoutMs, error) ||
            !ReadPositive(t->value, "transferMs", result.transferTimeoutMs, error) ||
            !ReadPositive(t->value, "dnsCacheSeconds", result.dnsCacheSeconds, error) ||
            !ReadPositive(t->value, "pushOpenHandshakeMs", result.pushOpenHandshakeMs, error)) {
            return false;
        }
    }
    if (auto l = doc.FindMember("limits"); l != doc.MemberEnd() && l->value.IsObject()) {
        // Seeded with the current default, 8u << 20 = 8388608, so an absent member keeps that
        // value through the round trip via long.
        long maxReply = static_cast<long>(result.maxReplyBytes);
        if (!ReadPositive(l->value, "maxReplyBytes", maxReply, error)) return false;
        result.maxReplyBytes = static_cast<size_t>(maxReply);
    }
    settings = std::move(result);
    return true;
}

// Returns a reference to the global itself, so a later SetDeployment changes what earlier callers
// see; no lock guards it.
const DeploymentSettings& Deployment() { return g_deployment; }

void SetDeployment(DeploymentSettings settings) { g_deployment = std::move(settings); }

}  // namespace corelink
