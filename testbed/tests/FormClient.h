// A plain libcurl client for the web API's endpoints: forms percent-encoded in field order,
// signed as the client signs them (auth over the raw values in name order, then the key).
#pragma once

#include <curl/curl.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "testbed/Codec.h"

namespace testbed::form {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Reply {
    long status = 0;
    std::string body;
};

inline size_t Collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Runs a prepared handle against the address and frees it.
inline Reply Perform(CURL* curl, const std::string& url) {
    Reply reply;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 5000L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_cleanup(curl);
    return reply;
}

// A POST with a body, or a GET without one.
inline Reply Send(const std::string& url, const std::string* body) {
    CURL* curl = curl_easy_init();
    if (body) curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body->c_str());
    return Perform(curl, url);
}

inline std::string Post(const std::string& url, const std::string& body) { return Send(url, &body).body; }

inline std::string Escape(const std::string& text) {
    char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
    std::string out(escaped);
    curl_free(escaped);
    return out;
}

inline std::string Body(const Fields& fields) {
    std::string body;
    for (const auto& [name, value] : fields) body += (body.empty() ? "" : "&") + name + "=" + Escape(value);
    return body;
}

inline std::string Auth(Fields fields, const std::string& key) {
    std::sort(fields.begin(), fields.end());
    std::string text;
    for (const auto& [name, value] : fields) text += name + "=" + value;
    return Md5Hex(text + key);
}

inline std::string SignedBody(const Fields& fields, const std::string& key) {
    return Body(fields) + "&auth=" + Auth(fields, key);
}

}  // namespace testbed::form
