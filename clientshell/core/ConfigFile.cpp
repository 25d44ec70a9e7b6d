#include "core/ConfigFile.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QXmlStreamReader>
#include <algorithm>
#include <mutex>
#include <set>
#include <tuple>
#include <vector>

namespace {

// Names tried for a refused file kept aside within one second.
constexpr int kMaxAsideNames = 100;
// Refused files kept aside per settings file: a file refused at every start would otherwise
// leave a copy a start.
constexpr int kKeptAside = 3;

// A refused file the store kept aside as "<name>.bad-<yyyyMMddhhmmss>[-<copy>]", in the order
// the store gave the names.
struct KeptAside {
    QString stamp;
    int copy = 0;
    QString name;
    bool operator<(const KeptAside& other) const { return std::tie(stamp, copy) < std::tie(other.stamp, other.copy); }
};

// The refused files kept aside for `fileName` in the folder, oldest first; names the store did
// not give are not among them.
std::vector<KeptAside> keptAside(const QDir& folder, const QString& fileName) {
    const QString prefix = fileName + QStringLiteral(".bad-");
    std::vector<KeptAside> kept;
    for (const QString& name : folder.entryList({prefix + QLatin1Char('*')}, QDir::Files | QDir::System)) {
        const QString rest = name.mid(prefix.size());
        const QString stamp = rest.left(14);
        bool digits = stamp.size() == 14;
        for (const QChar c : stamp) digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!digits) continue;
        int copy = 0;
        if (rest.size() > 14) {
            bool number = false;
            copy = rest.mid(15).toInt(&number);
            if (rest.at(14) != QLatin1Char('-') || !number || copy <= 0) continue;
        }
        kept.push_back({stamp, copy, name});
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

// Drops every processing instruction under the node, joining the texts on either side of one.
// They hold no setting, and the DOM writes a line break after each, which the text after it
// reads back as its own: that text would grow by a line at every save.
void dropProcessingInstructions(QDomNode node) {
    QDomNode child = node.firstChild();
    while (!child.isNull()) {
        QDomNode next = child.nextSibling();
        if (child.isProcessingInstruction()) {
            const QDomNode before = child.previousSibling();
            node.removeChild(child);
            if (before.nodeType() == QDomNode::TextNode && next.nodeType() == QDomNode::TextNode) {
                before.toText().appendData(next.nodeValue());
                const QDomNode joined = next;
                next = next.nextSibling();
                node.removeChild(joined);
            }
        } else if (child.isElement()) {
            dropProcessingInstructions(child);
        }
        child = next;
    }
}

// Every settings file alive, for the quit's flush. Never destroyed, so an owner that
// outlives static destruction still finds it.
std::mutex gLiveLock;
std::set<ConfigFile*>& liveFiles() {
    static auto* const files = new std::set<ConfigFile*>;
    return *files;
}

}  // namespace

ConfigFile::ConfigFile(const QString& fileName, const QDir& folder) : fileName_(fileName), folder_(folder) {
    const std::lock_guard<std::mutex> lock(gLiveLock);
    liveFiles().insert(this);
}

ConfigFile::~ConfigFile() {
    {
        const std::lock_guard<std::mutex> lock(gLiveLock);
        liveFiles().erase(this);
    }
    flush();
}

bool ConfigFile::load() {
    const QString path = folder_.absoluteFilePath(fileName_);
    const QFileInfo info(path);
    std::optional<QDomDocument> document;
    if (info.exists()) {
        QFile file(path);
        // Only a plain file is opened: a pipe in its place would hold the start for ever.
        if (!info.isFile() || !file.open(QIODevice::ReadOnly)) {
            qWarning().noquote() << "settings" << path << "cannot be read ("
                                 << (info.isFile() ? file.errorString() : QStringLiteral("not a plain file"))
                                 << "): defaults used, the file is left as it is";
            unreadable_ = true;
            return false;
        }
        // The size is looked at before a byte is read, so a huge file costs nothing; an empty
        // one holds nothing to keep.
        QString why;
        if (file.size() > kMaxBytes) {
            why = QStringLiteral("over %1 bytes").arg(kMaxBytes);
        } else if (const QByteArray bytes = file.read(kMaxBytes + 1); !bytes.isEmpty()) {
            document = parse(bytes, &why);
        }
        refused_ = !why.isEmpty();
        if (refused_) {
            qWarning().noquote() << "settings" << path << "refused (" + why
                                 << "): defaults used, the file is kept aside before the next write";
        }
    }
    if (!document) {
        document.emplace();
        document->setContent(defaultText_);
    }
    document_ = *document;
    root_ = document_.documentElement();
    return true;
}

std::optional<QDomDocument> ConfigFile::parse(const QByteArray& bytes, QString* why) {
    const auto refuse = [why](const QString& reason) -> std::optional<QDomDocument> {
        if (why) *why = reason;
        return std::nullopt;
    };
    if (bytes.size() > kMaxBytes) return refuse(QStringLiteral("over %1 bytes").arg(kMaxBytes));
    // The streaming pass holds one element per level: nothing it reads can grow the stack or
    // the heap before the depth and the document type are known to be harmless.
    QXmlStreamReader reader(bytes);
    int depth = 0;
    while (!reader.atEnd()) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        if (token == QXmlStreamReader::DTD) return refuse(QStringLiteral("declares a document type"));
        // The DOM writes UTF-8 whatever the declaration says: a file declaring another
        // encoding would be written back as one that no longer reads.
        if (token == QXmlStreamReader::StartDocument && !reader.documentEncoding().isEmpty() &&
            reader.documentEncoding().compare(QLatin1String("utf-8"), Qt::CaseInsensitive) != 0) {
            return refuse(QStringLiteral("declares the encoding ") + reader.documentEncoding() +
                          QStringLiteral(", not UTF-8"));
        }
        if (token == QXmlStreamReader::StartElement && ++depth > kMaxDepth) {
            return refuse(QStringLiteral("nested deeper than %1 elements").arg(kMaxDepth));
        }
        if (token == QXmlStreamReader::EndElement) --depth;
    }
    if (reader.hasError()) {
        return refuse(QStringLiteral("line %1 column %2: %3")
                          .arg(reader.lineNumber())
                          .arg(reader.columnNumber())
                          .arg(reader.errorString()));
    }
    QDomDocument document;
    QString error;
    int line = 0;
    int column = 0;
    if (!document.setContent(bytes, &error, &line, &column) || document.documentElement().isNull()) {
        return refuse(QStringLiteral("line %1 column %2: %3").arg(line).arg(column).arg(error));
    }
    dropProcessingInstructions(document.documentElement());
    return document;
}

QString ConfigFile::get(const QString& key, const char* section, const char* defaultValue) const {
    QDomElement parent = root_;
    if (section) parent = root_.firstChildElement(QString::fromUtf8(section));
    const QDomElement element = parent.firstChildElement(key);
    if (element.isNull()) return QString::fromUtf8(defaultValue);
    return element.firstChild().nodeValue();
}

QString ConfigFile::getAttribute(const QString& section, const QString& name, const QString& element) const {
    QDomElement holder = root_.firstChildElement(section);
    if (!element.isEmpty()) holder = holder.firstChildElement(element);
    return holder.isNull() ? QString() : holder.attribute(name);
}

void ConfigFile::set(const QString& key, const QString& value) {
    if (root_.isNull()) return;
    QDomElement element = root_.firstChildElement(key);
    if (element.isNull()) element = root_.appendChild(document_.createElement(key)).toElement();
    if (!element.hasChildNodes()) element.appendChild(document_.createTextNode(QStringLiteral(" ")));
    element.firstChild().setNodeValue(value);
    markChanged();
}

void ConfigFile::setAttribute(const QString& section, const QString& name, const QString& value) {
    QDomElement element = root_.firstChildElement(section);
    if (element.isNull()) return;
    element.setAttribute(name, value);
    markChanged();
}

void ConfigFile::appendElement(const QString& section, const QDomNode& node) {
    if (root_.isNull()) return;
    QDomElement element = root_.firstChildElement(section);
    if (element.isNull()) element = root_.appendChild(document_.createElement(section)).toElement();
    clearChildren(element);
    if (node.isDocument() || node.isDocumentFragment()) {
        for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling())
            element.appendChild(document_.importNode(child, true));
    } else {
        element.appendChild(document_.importNode(node, true));
    }
    markChanged();
}

void ConfigFile::clearChildren(QDomNode node) {
    while (node.hasChildNodes()) node.removeChild(node.firstChild());
}

void ConfigFile::appendTimeElement(const QString& section, const QString& name) {
    QDomElement holder = root_.firstChildElement(section);
    if (holder.isNull()) return;
    // Readers take the first element of the name: an empty one must be filled, not followed.
    QDomElement element = holder.firstChildElement(name);
    if (element.isNull()) element = holder.appendChild(document_.createElement(name)).toElement();
    clearChildren(element);
    element.appendChild(document_.createTextNode(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"))));
    markChanged();
}

void ConfigFile::markChanged() {
    if (!unreadable_) dirty_ = true;
}

bool ConfigFile::flush() {
    // A refused file goes aside even when nothing changed, so the next start does not refuse it
    // again: it starts on the defaults, as this one did.
    if (!dirty_) return !refused_ || keepRefusedAside();
    const QByteArray text = document_.toByteArray(1);
    // What is written must load again.
    if (text.size() > kMaxBytes) {
        qWarning().noquote() << "settings" << fileName_ << "not written: its" << text.size()
                             << "bytes are more than a settings file may hold";
        return false;
    }
    if (refused_ && !keepRefusedAside()) return false;
    // The whole text goes to a temporary file beside the old one, reaches the disk, and
    // replaces the old file in one rename.
    QSaveFile file(folder_.absoluteFilePath(fileName_));
    const bool written = file.open(QIODevice::WriteOnly) &&
                         file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                         file.write(text) == text.size() && file.commit();
    if (!written) {
        qWarning().noquote() << "settings" << file.fileName() << "not written (" + file.errorString()
                             << "): the changes stay in memory";
        return false;
    }
    qDebug().noquote() << "byte:" << text.size() << "written to" << file.fileName();
    dirty_ = false;
    return true;
}

bool ConfigFile::keepRefusedAside() {
    const QString path = folder_.absoluteFilePath(fileName_);
    if (!QFileInfo(path).exists()) {
        refused_ = false;
        return true;
    }
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddhhmmss"));
    // The new name sorts after every one kept before it in the same second, so the newest stay.
    std::vector<KeptAside> kept = keptAside(folder_, fileName_);
    int first = 0;
    for (const KeptAside& aside : kept) {
        if (aside.stamp == stamp) first = std::max(first, aside.copy + 1);
    }
    for (int copy = first; copy < first + kMaxAsideNames; ++copy) {
        const QString aside =
            path + QStringLiteral(".bad-") + stamp + (copy ? QStringLiteral("-%1").arg(copy) : QString());
        if (QFileInfo(aside).exists() || QFileInfo(aside).isSymLink()) continue;
        if (!QFile::rename(path, aside)) break;
        qWarning().noquote() << "settings" << path << "kept aside as" << aside;
        refused_ = false;
        kept.push_back({stamp, copy, QFileInfo(aside).fileName()});
        std::sort(kept.begin(), kept.end());
        for (size_t old = 0; old + kKeptAside < kept.size(); ++old) {
            const QString oldPath = folder_.absoluteFilePath(kept[old].name);
            if (QFile::remove(oldPath)) qDebug().noquote() << "settings: the older refused file" << oldPath << "removed";
        }
        return true;
    }
    qWarning().noquote() << "settings" << path << "cannot be kept aside: the changes stay in memory";
    return false;
}

void ConfigFile::flushAll() {
    const std::lock_guard<std::mutex> lock(gLiveLock);
    for (ConfigFile* file : liveFiles()) file->flush();
}
