#include "core/ConfigFile.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QSaveFile>
#include <mutex>
#include <set>

namespace {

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
    QFile file(path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly)) {
            qWarning().noquote() << "settings" << path << "cannot be read (" + file.errorString()
                                 << "): defaults used, the file is left as it is";
            unreadable_ = true;
            return false;
        }
        QString error;
        int line = 0;
        int column = 0;
        if (!document_.setContent(file.readAll(), &error, &line, &column) ||
            document_.documentElement().isNull()) {
            qWarning().noquote() << "settings" << path << "holds no XML document (line" << line << "column"
                                 << column << ":" << error + "): defaults used";
            document_.setContent(defaultText_);
        }
    } else {
        document_.setContent(defaultText_);
    }
    root_ = document_.documentElement();
    return true;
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
    if (!dirty_) return true;
    const QByteArray text = document_.toByteArray(1);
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

void ConfigFile::flushAll() {
    const std::lock_guard<std::mutex> lock(gLiveLock);
    for (ConfigFile* file : liveFiles()) file->flush();
}
