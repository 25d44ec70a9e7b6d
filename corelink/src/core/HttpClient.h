// One blocking HTTP POST per call, on the caller's thread. Returns libcurl's result code
// and appends the reply body; it neither looks at the HTTP status nor parses anything.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace corelink {

struct ImagePart {
    std::string name;      // the form field's name
    std::string fileName;  // the file name announced for the part
    const void* data = nullptr;
    int length = 0;
};

class HttpClient {
public:
    // Prints the exchange on standard output; off in every request.
    bool debug = false;

    int Post(const std::string& url, const std::string& body, std::string& reply);
    int PostMultipart(const std::string& url, const std::map<std::string, std::string>& fields,
                      const std::vector<ImagePart>& images, std::string& reply);
    int PostWithHeaders(const std::string& url, const std::string& body, const std::vector<std::string>& headers,
                        std::string& reply);
};

}  // namespace corelink
