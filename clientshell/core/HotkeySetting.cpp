#include "core/HotkeySetting.h"

#include <QDebug>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <utility>

#include "core/GlobalContext.h"

namespace {

// The punctuation keys' codes, with the character each gives unshifted and shifted on a US
// keyboard: the user holds Shift while choosing, so both reach the capture.
struct Punctuation {
    int code;
    char plain;
    char shifted;
};
constexpr Punctuation kPunctuation[] = {
    {192, '`', '~'}, {189, '-', '_'}, {187, '=', '+'},  {219, '[', '{'}, {221, ']', '}'}, {220, '\\', '|'},
    {186, ';', ':'}, {222, '\'', '"'}, {188, ',', '<'}, {190, '.', '>'}, {191, '/', '?'},
};

// The digits' shifted characters, from 1 to 0 as they sit on the keyboard.
constexpr char kShiftedDigits[] = "!@#$%^&*()";

// Written whole or not at all (a cut file would read as no hot key at the next start), and
// readable by the user alone like the other files of the cache folder.
bool writePrivately(const QString& path, const QByteArray& text) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(text) != text.size() || !file.commit()) {
        qWarning("hotkeyconf not written (%s)", qPrintable(file.errorString()));
        return false;
    }
    return true;
}

}  // namespace

const std::map<int, QString>& hotkeyKeyNames() {
    static const std::map<int, QString> names = [] {
        std::map<int, QString> made;
        for (int letter = 'A'; letter <= 'Z'; ++letter) made[letter] = QChar(letter);
        for (int digit = 0; digit <= 9; ++digit) {
            made['0' + digit] = QString::number(digit);
            made[96 + digit] = QStringLiteral("Num%1").arg(digit);
        }
        for (int f = 1; f <= 12; ++f) made[111 + f] = QStringLiteral("F%1").arg(f);
        for (const Punctuation& key : kPunctuation) made[key.code] = QChar(key.plain);
        return made;
    }();
    return names;
}

QString hotkeyText(const HotkeySetting& setting) {
    const auto& names = hotkeyKeyNames();
    const auto name = names.find(setting.key);
    if (setting.modifiers == 0 || name == names.end()) return QStringLiteral("空");
    QString text;
    if (setting.modifiers & 2) text += QStringLiteral("Ctrl+");
    if (setting.modifiers & 1) text += QStringLiteral("Alt+");
    if (setting.modifiers & 4) text += QStringLiteral("Shift+");
    return text + name->second;
}

HotkeySetting readHotkeyFile(const QString& path) {
    QFile file(path);
    if (!file.exists()) {
        // The text a fresh profile has always had; it reads back as Ctrl+D.
        writePrivately(path, "2068");
        return kDefaultHotkey;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning("hotkeyconf not read (%s): no hot key", qPrintable(file.errorString()));
        return {};
    }
    // Four characters at most make a setting; anything longer is not one.
    const QString text = QString::fromLatin1(file.read(16)).trimmed();
    static const QRegularExpression form(QStringLiteral("^([0-9])([0-9]{1,3})$"));
    const QRegularExpressionMatch match = form.match(text);
    if (!match.hasMatch()) {
        qWarning("hotkeyconf holds no hot key: \"%s\"", qPrintable(text.left(8)));
        return {};
    }
    return {match.captured(1).toInt(), match.captured(2).toInt()};
}

bool writeHotkeyFile(const QString& path, const HotkeySetting& setting) {
    return writePrivately(path, QByteArray::number(setting.modifiers) + QByteArray::number(setting.key));
}

QString hotkeyFilePath() { return cacheFolder().filePath(QStringLiteral("hotkeyconf")); }

int virtualKeyOfQtKey(int qtKey, bool keypad) {
    if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return (keypad ? 96 : '0') + (qtKey - Qt::Key_0);
    if (keypad) return 0;
    if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return qtKey;
    if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) return 112 + (qtKey - Qt::Key_F1);
    for (int digit = 0; digit < 10; ++digit) {
        if (qtKey == kShiftedDigits[digit]) return '0' + (digit + 1) % 10;
    }
    for (const Punctuation& key : kPunctuation) {
        if (qtKey == key.plain || qtKey == key.shifted) return key.code;
    }
    return 0;
}
