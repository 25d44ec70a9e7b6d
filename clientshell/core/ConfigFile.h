// One small XML settings file of the cache folder ("application.xml", "history.xml",
// "identifycode.xml"), held in memory as a DOM document under a `Config` root. It is read
// once by its owner, changed in memory, and written back in one piece when it is flushed or
// destroyed, if it was changed.
//
// Writing replaces the file atomically and leaves it readable by the user alone: a crash or
// a full disk leaves the previous file in place, never a truncated one. A file that exists
// but cannot be read is never written over: it may hold a saved sign-in that is only
// unreadable for now.
//
// The files are small, and whatever else sits under their names (a file cut short, nested
// thousands deep, declaring entities, megabytes long) is refused by a streaming pass before
// the DOM sees it: the defaults are used, and the refused file is kept aside under
// "<name>.bad-<time>" at the first flush, before a new one is written in its place; only the
// newest few kept aside stay.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QDomDocument>
#include <QString>
#include <optional>

class ConfigFile {
  public:
    // Builds the empty document for the file of that name in the folder (the cache folder,
    // copied); nothing is read until load().
    ConfigFile(const QString& fileName, const QDir& folder);
    // Writes the file when it was changed.
    ~ConfigFile();
    ConfigFile(const ConfigFile&) = delete;
    ConfigFile& operator=(const ConfigFile&) = delete;

    // The document used when the file is missing or holds no XML document; an owner may
    // replace it before load().
    void setDefaultText(const QString& text) { defaultText_ = text; }

    // The largest file read, and the deepest nesting of elements taken.
    static constexpr qint64 kMaxBytes = 64 * 1024;
    static constexpr int kMaxDepth = 16;

    // Reads the file, or takes the default document when there is none or it is refused
    // (said in the log). False when the file exists but cannot be read: the object then acts
    // as an empty file whose changes are dropped.
    bool load();

    // The settings document of a file's bytes: nullopt, with the reason, when they are over
    // kMaxBytes, nested deeper than kMaxDepth, declare a document type or an encoding other
    // than UTF-8, or are no well-formed XML document. Processing instructions within the root
    // are left out, the texts around one joined: what is written of the document reads back as
    // the same document.
    static std::optional<QDomDocument> parse(const QByteArray& bytes, QString* why = nullptr);

    // The text of the root's first child element named `key`, or with a section, of that
    // element inside the root's first section element of that name. The default when either
    // element is missing; the empty text for an element without content.
    QString get(const QString& key, const char* section = nullptr, const char* defaultValue = "") const;
    // An attribute of the root's first section element, or with `element`, of that element's
    // first child of that name; empty when either is missing.
    QString getAttribute(const QString& section, const QString& name, const QString& element = QString()) const;
    // Sets the text of the root's first child element named `key`, appending it when absent.
    void set(const QString& key, const QString& value);
    // Sets an attribute of the root's section element; nothing when there is no such section.
    void setAttribute(const QString& section, const QString& name, const QString& value);
    // Replaces the children of the root's section element (appended when absent) with a copy
    // of the node: of its children when it is a document or a fragment.
    void appendElement(const QString& section, const QDomNode& node);
    static void clearChildren(QDomNode node);
    // Gives the section's first element of that name the current local time
    // ("yyyyMMddhhmmss"), appending the element when the section has none; nothing without
    // the section.
    void appendTimeElement(const QString& section, const QString& name);

    // Writes the file now when it was changed, and keeps a refused file aside even when it was
    // not; true when nothing is left undone.
    bool flush();
    // Flushes every settings file alive in the process: the quit ends the process without
    // destroying their owners. Call it on the GUI thread, where the owners use them.
    static void flushAll();

  private:
    void markChanged();
    // Moves a refused file out of the way of the next write, and drops all but the newest few
    // kept aside before; false when it stays in place.
    bool keepRefusedAside();

    QString fileName_;
    bool dirty_ = false;
    bool unreadable_ = false;
    // The file on disk was refused: it goes aside before the first write.
    bool refused_ = false;
    QDomDocument document_;
    QDomElement root_;
    QDir folder_;
    QString defaultText_ = QStringLiteral("<?xml version='1.0' encoding='utf-8'?><Config />");
};
