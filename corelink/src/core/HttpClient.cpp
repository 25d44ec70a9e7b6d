/*
 * Sends HTTP POST requests through libcurl, with a new easy handle for each call, on the caller's
 * thread. Each public method builds a ReplySink over the caller's reply and applies
 * SetCommonOptions for the URL, the deployment's time-outs, the TLS settings and the callbacks. It
 * then adds its own body and runs curl_easy_perform, returning the CURLcode as an int. Handles,
 * header lists and forms are owned by unique_ptrs, so they are freed on each return path.
 */
#include "core/HttpClient.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <mutex>

#include "core/Deployment.h"
#include "core/Workers.h"

namespace corelink {
namespace {

// Write target for one transfer: start is the reply's length before it, so text already in reply
// does not count against limit.
struct ReplySink {
    std::string* reply;
    size_t limit;  // of the bytes this transfer appends
    size_t start;
};

size_t WriteCallback(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<ReplySink*>(user);
    if (!data || !sink || !sink->reply) return 0;  // makes libcurl stop with its write error
    const size_t bytes = size * count;
    // A chunk that would carry this transfer past limit is refused whole. With 100 bytes already
    // in reply and the 8388608-byte default, up to 8388608 more may arrive; the chunk crossing
    // that makes libcurl stop with CURLE_WRITE_ERROR, and earlier chunks stay appended.
    if (sink->reply->size() - sink->start + bytes > sink->limit) return 0;
    sink->reply->append(data, bytes);
    return bytes;
}

// Lets CloseCoreLink cut short a transfer running on one of CoreLink's own threads.
int ProgressCallback(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // libcurl calls this only because CURLOPT_NOPROGRESS is set to 0; a non-zero return aborts the
    // transfer with CURLE_ABORTED_BY_CALLBACK.
    return Workers::StopRequested() ? 1 : 0;
}

// Prints only headers and body data, skipping libcurl's text and TLS records; %.*s prints exactly
// size bytes, since data carries no terminator.
int DebugCallback(CURL*, curl_infotype type, char* data, size_t size, void*) {
    const char* tag = nullptr;
    switch (type) {
        case CURLINFO_HEADER_IN: tag = "[HEADER_IN]"; break;
        case CURLINFO_HEADER_OUT: tag = "[HEADER_OUT]"; break;
        case CURLINFO_DATA_IN: tag = "[DATA_IN]"; break;
        case CURLINFO_DATA_OUT: tag = "[DATA_OUT]"; break;
        default: return 0;
    }
    std::printf("%s%.*s\n", tag, static_cast<int>(size), data);
    return 0;
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct MimeDeleter {
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

CurlHandle NewHandle() {
    static std::once_flag once;
    // call_once makes the global init run once even when the first requests start on several
    // threads at the same time.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    return CurlHandle(curl_easy_init());
}

// The options every request shares. Verification of TLS peers stays on; the CA bundle and
// the time-outs (milliseconds) come from the deployment.
void SetCommonOptions(CURL* curl, bool debug, const std::string& url, ReplySink* sink) {
    const DeploymentSettings& d = Deployment();
    if (debug) {
        curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
        curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, DebugCallback);
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, sink);
    // NOSIGNAL keeps libcurl from using signals for its time-outs, which matters because requests
    // run on several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The settings hold these values as long because curl_easy_setopt reads a long for these
    // options through its variable arguments.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, d.connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, d.transferTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_DNS_CACHE_TIMEOUT, d.dnsCacheSeconds);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!d.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, d.caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
}

int PostBody(bool debug, const std::string& url, const std::string& body, curl_slist* headers,
             std::string& reply) {
    CurlHandle curl = NewHandle();
    if (!curl) return CURLE_FAILED_INIT;
    ReplySink sink{&reply, Deployment().maxReplyBytes, reply.size()};
    if (headers) curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
    SetCommonOptions(curl.get(), debug, url, &sink);
    curl_easy_setopt(curl.get(), CURLOPT_POST, 1L);
    // The size is given explicitly so a body holding zero bytes is sent whole; POSTFIELDS does not
    // copy, and body outlives curl_easy_perform here.
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, body.c_str());
    return curl_easy_perform(curl.get());
}

}  // namespace

int HttpClient::Post(const std::string& url, const std::string& body, std::string& reply) {
    return PostBody(debug, url, body, nullptr, reply);
}

int HttpClient::PostWithHeaders(const std::string& url, const std::string& body,
                                const std::vector<std::string>& headers, std::string& reply) {
    curl_slist* raw = nullptr;
    for (const std::string& header : headers) {
        // curl_slist_append returns null on failure without freeing the list it was given, so the
        // partial list is freed here.
        curl_slist* grown = curl_slist_append(raw, header.c_str());
        if (!grown) {
            curl_slist_free_all(raw);
            return CURLE_OUT_OF_MEMORY;
        }
        raw = grown;
    }
    std::unique_ptr<curl_slist, SlistDeleter> list(raw);
    // An empty headers vector leaves list null, and the request goes out just as Post's does.
    return PostBody(debug, url, body, list.get(), reply);
}

int HttpClient::PostMultipart(const std::string& url, const std::map<std::string, std::string>& fields,
                              const std::vector<ImagePart>& images, std::string& reply) {
    CurlHandle curl = NewHandle();
    if (!curl) return CURLE_FAILED_INIT;
    std::unique_ptr<curl_mime, MimeDeleter> form(curl_mime_init(curl.get()));
    if (!form) return CURLE_OUT_OF_MEMORY;
    // Text fields go first, in the map's key order, then the images; curl_mime_data copies each
    // value into the form.
    for (const auto& [name, value] : fields) {
        curl_mimepart* part = curl_mime_addpart(form.get());
        curl_mime_name(part, name.c_str());
        curl_mime_data(part, value.data(), value.size());
    }
    for (const ImagePart& image : images) {
        curl_mimepart* part = curl_mime_addpart(form.get());
        curl_mime_name(part, image.name.c_str());
        curl_mime_filename(part, image.fileName.c_str());
        curl_mime_type(part, "image/*");
        // A negative length is sent as an empty part.
        curl_mime_data(part, static_cast<const char*>(image.data), image.length > 0 ? image.length : 0);
    }
    ReplySink sink{&reply, Deployment().maxReplyBytes, reply.size()};
    SetCommonOptions(curl.get(), debug, url, &sink);
    curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, form.get());
    return curl_easy_perform(curl.get());
}

}  // namespace corelink
