// A settings file's bytes as the settings store reads them ("application.xml",
// "history.xml", "identifycode.xml"). Whatever the bytes, the streaming pass and the DOM may not
// crash or recurse without end; a document taken is within the store's bounds, and what the
// store would write of it reads back as the same document.
#include <QByteArray>
#include <QDomDocument>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "core/ConfigFile.h"

namespace {

int depthOf(const QDomNode& node) {
    int deepest = 0;
    for (QDomNode child = node.firstChildElement(); !child.isNull(); child = child.nextSiblingElement())
        deepest = std::max(deepest, depthOf(child));
    return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(size));
    QString why;
    const std::optional<QDomDocument> document = ConfigFile::parse(bytes, &why);
    if (!document) {
        if (why.isEmpty()) std::abort();
        return 0;
    }
    if (bytes.size() > ConfigFile::kMaxBytes || depthOf(document->documentElement()) > ConfigFile::kMaxDepth) {
        std::abort();
    }
    // What a flush writes; the store writes it only within its bound, and then it must load.
    const QByteArray written = document->toByteArray(1);
    if (written.size() > ConfigFile::kMaxBytes) return 0;
    const std::optional<QDomDocument> again = ConfigFile::parse(written);
    if (!again || again->toByteArray(1) != written) std::abort();
    return 0;
}
