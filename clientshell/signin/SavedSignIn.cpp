/*
 * Keeps two remembered sign-ins in XML files in a private cache folder: an account with its
 * password, and a phone number with its SMS code, each with the time it was saved. choose compares
 * the two saved times and picks which one, if any, signs the user in automatically. writeConfig
 * and writeByPhoneConfig update the files, and flush writes them out. Secrets are enciphered with
 * a DES-based table cipher keyed from GlobalContext's passwordKey and stored as base64.
 * phoneSignedIn only holds values until writeByPhoneConfig stores them.
 */
#include "signin/SavedSignIn.h"

#include <QDateTime>
#include <QDebug>
#include <QDomDocument>
#include <QFile>
#include <algorithm>
#include <cstring>
#include <vector>

#include "ciphers/DesTableCipher.h"
#include "core/GlobalContext.h"

namespace {

// Fixed work buffer for enciphering and deciphering. A plaintext may use at most 1016 bytes,
// keeping 8 for the zero padding of its last block.
constexpr int kSavedBufferSize = 1024;
// The same format is written by now and parsed by choose. A saved time that does not match it
// parses as invalid.
const QString kTimeFormat = QStringLiteral("yyyyMMddhhmmss");
const QString kSection = QStringLiteral("Login");
// Marks a saved SMS re-sign-in code that is enciphered; files of older clients hold it plain.
const QString kCipherAttribute = QStringLiteral("cipher");
const QString kCipherName = QStringLiteral("ovfvm");

// A fresh history file starts with savePassword false, and a fresh code file with saveFlag false.
const QString kHistoryDefault = QStringLiteral(
    "<?xml version='1.0' encoding='utf-8'?><Config><Login savePassword=\"false\"></Login></Config>");
const QString kIdentifyDefault = QStringLiteral(
    "<?xml version='1.0' encoding='utf-8'?><Config><Login saveFlag=\"false\"></Login></Config>");

// Account, password (or code) and time as one unit, the password element optionally marked.
QDomDocument savedSection(const QString& account, const QString& password, bool markCipher,
                          const QString& time) {
    // The result holds three sibling elements at top level, appended into the Login section as one
    // unit.
    QDomDocument document;
    const auto add = [&document](const QString& name, const QString& text) {
        QDomElement element = document.createElement(name);
        element.appendChild(document.createTextNode(text));
        document.appendChild(element);
        return element;
    };
    add(QStringLiteral("Account"), account);
    QDomElement secret = add(QStringLiteral("Password"), password);
    // Only writeByPhoneConfig sets the mark. The history password is always read as enciphered,
    // with or without it.
    if (markCipher) secret.setAttribute(kCipherAttribute, kCipherName);
    add(QStringLiteral("time"), time);
    return document;
}

// The folder of the saved sign-in is the user's alone, like the files in it.
void makePrivateFolder(const QDir& folder) {
    // The folder is created first, then its permissions are set to owner read, write and execute
    // only.
    QDir().mkpath(folder.absolutePath());
    QFile::setPermissions(folder.absolutePath(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QString savedText(const ConfigFile& file, const char* element) {
    return file.get(QString::fromLatin1(element), "Login");
}

}  // namespace

SavedSignIn::SavedSignIn()
    : historyFile_(QStringLiteral("history.xml"), cacheFolder()),
      identifyFile_(QStringLiteral("identifycode.xml"), cacheFolder()) {
    // The folder is made private before either file is loaded from it.
    makePrivateFolder(cacheFolder());
    open(historyFile_, kHistoryDefault);
    open(identifyFile_, kIdentifyDefault);
}

QString SavedSignIn::now() { return QDateTime::currentDateTime().toString(kTimeFormat); }

void SavedSignIn::open(ConfigFile& file, const QString& defaultText) {
    file.setDefaultText(defaultText);
    file.load();
}

bool SavedSignIn::passwordRemembered() const {
    return historyFile_.getAttribute(kSection, QStringLiteral("savePassword")) == QLatin1String("true");
}

std::optional<QString> SavedSignIn::identifyCode() const {
    const QString saved = savedText(identifyFile_, "Password");
    const bool enciphered =
        identifyFile_.getAttribute(kSection, kCipherAttribute, QStringLiteral("Password")) == kCipherName;
    // A marked code is deciphered and may be refused as oversized. An unmarked one, as older
    // clients wrote it, is returned as stored.
    return enciphered ? decipherSaved(saved) : std::optional<QString>(saved);
}

// The SMS path counts only when saveFlag is true, and the password path only when armed; neither
// counts once signed in. When both have times, the code wins only if both parse and its time is
// strictly later. Equal or unparsable times choose the password.
SavedSignIn::Choice SavedSignIn::choose(bool passwordArmed, bool signedIn) {
    // A signed-in user is not signed in again: CoreLink would refuse it anyway.
    const bool identifySaved =
        identifyFile_.getAttribute(kSection, QStringLiteral("saveFlag")) == QLatin1String("true");
    const QString identifyTime = identifySaved && !signedIn ? savedText(identifyFile_, "time") : QString();
    const bool armed = passwordArmed && !signedIn;
    const QString historyTime = armed ? savedText(historyFile_, "time") : QString();

    bool identifyPath = false;
    bool historyPath = false;
    if (!identifyTime.isEmpty() && !historyTime.isEmpty()) {
        const QDateTime identifyAt = QDateTime::fromString(identifyTime, kTimeFormat);
        const QDateTime historyAt = QDateTime::fromString(historyTime, kTimeFormat);
        identifyPath = identifyAt.isValid() && historyAt.isValid() && identifyAt > historyAt;
        historyPath = !identifyPath;
    } else if (!identifyTime.isEmpty()) {
        identifyPath = true;
    } else if (!historyTime.isEmpty() || armed) {
        historyPath = true;
    }

    Choice choice;
    if (identifyPath) {
        const QString account = savedText(identifyFile_, "Account");
        const std::optional<QString> code = identifyCode();
        // A code that cannot be deciphered, an empty account or an empty code gives the empty
        // choice, not a fallback to the password.
        if (!code || account.isEmpty() || code->isEmpty()) {
            qDebug("saved SMS sign-in unusable: no automatic sign-in");
            return choice;
        }
        choice.kind = Choice::Kind::PhoneCode;
        choice.account = account;
        choice.secret = *code;
        return choice;
    }
    if (!historyPath) return choice;
    const std::optional<QString> password = decipherSaved(savedText(historyFile_, "Password"));
    if (historyTime.isEmpty() && savedText(historyFile_, "time").isEmpty()) {
        historyFile_.appendTimeElement(kSection, QStringLiteral("time"));
    }
    if (!password) {
        qDebug("saved password unusable: no automatic sign-in");
        return choice;
    }
    choice.kind = Choice::Kind::Password;
    choice.account = savedText(historyFile_, "Account");
    choice.secret = *password;
    return choice;
}

void SavedSignIn::phoneSignedIn(const QString& phone, const QString& code, const QString& time) {
    phoneAccount_ = phone;
    phoneIdentifyCode_ = code;
    phoneSignInTime_ = time;
    phoneSignedIn_ = true;
}

// Returns whether the password section was written. When the flag must change to true but the
// account is empty, remember turns false and the flag stays as it was.
bool SavedSignIn::writeConfig(bool remember, const QString& account, const QString& password) {
    const QString flag = remember ? QStringLiteral("true") : QStringLiteral("false");
    if (flag != historyFile_.getAttribute(kSection, QStringLiteral("savePassword"))) {
        if (remember && account.isEmpty()) {
            remember = false;
        } else {
            historyFile_.setAttribute(kSection, QStringLiteral("savePassword"), flag);
        }
    }
    if (remember) {
        historyFile_.appendElement(kSection,
                                   savedSection(account, encipherSaved(password), false, accountSignInTime_));
        return true;
    }
    // Not remembered: no password stays on the disk.
    if (!savedText(historyFile_, "Password").isEmpty()) {
        historyFile_.appendElement(kSection, savedSection(savedText(historyFile_, "Account"), QString(),
                                                          false, savedText(historyFile_, "time")));
    }
    return false;
}

void SavedSignIn::writeByPhoneConfig() {
    // Nothing is written unless phoneSignedIn has supplied the phone, code and time.
    if (!phoneSignedIn_) return;
    if (identifyFile_.getAttribute(kSection, QStringLiteral("saveFlag")) != QLatin1String("true")) {
        identifyFile_.setAttribute(kSection, QStringLiteral("saveFlag"), QStringLiteral("true"));
    }
    identifyFile_.appendElement(
        kSection, savedSection(phoneAccount_, encipherSaved(phoneIdentifyCode_), true, phoneSignInTime_));
}

void SavedSignIn::flush() {
    historyFile_.flush();
    identifyFile_.flush();
}

// The key is the first 8 bytes of passwordKey, zero-filled when it is shorter. The length is
// rounded up to whole 8-byte blocks. Example: a length of 10 ciphers blocks at offsets 0 and 8 and
// returns 16. The buffer must hold that rounded length.
int SavedSignIn::ovfvm_Encrypt(unsigned char* buffer, int length, bool decipher) {
    uint8_t key[8] = {};
    const std::string& keyText = GlobalContext::instance().passwordKey;
    std::memcpy(key, keyText.data(), std::min<size_t>(keyText.size(), sizeof key));
    desSetKey(key);
    if (length <= 0) return 0;
    int offset = 0;
    for (; offset < length; offset += 8) desCryptBlock(buffer + offset, buffer + offset, decipher ? 1 : 0);
    return offset;
}

QString SavedSignIn::encipherSaved(const QString& secret) {
    const QByteArray plain = secret.toUtf8();
    // Room for the zero padding of the last block.
    if (plain.size() > kSavedBufferSize - 8) return QString();
    std::vector<unsigned char> buffer(kSavedBufferSize, 0);
    std::memcpy(buffer.data(), plain.constData(), static_cast<size_t>(plain.size()));
    // The returned length includes the zero padding. A 5-byte secret becomes one 8-byte block,
    // then 12 base64 characters.
    const int length = ovfvm_Encrypt(buffer.data(), plain.size(), false);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(buffer.data()), length).toBase64());
}

std::optional<QString> SavedSignIn::decipherSaved(const QString& saved) {
    const QByteArray decoded = QByteArray::fromBase64(saved.toLatin1());
    // Decoded input up to 1024 bytes fits the buffer even after rounding up to whole blocks.
    if (decoded.size() > kSavedBufferSize) {
        qDebug("saved secret of %d bytes exceeds the buffer", static_cast<int>(decoded.size()));
        return std::nullopt;
    }
    std::vector<unsigned char> buffer(kSavedBufferSize, 0);
    std::memcpy(buffer.data(), decoded.constData(), static_cast<size_t>(decoded.size()));
    ovfvm_Encrypt(buffer.data(), decoded.size(), true);
    const char* text = reinterpret_cast<const char*>(buffer.data());
    // The text ends at the first zero byte, which drops the padding, or at 1024 bytes when there
    // is none.
    return QString::fromUtf8(text, static_cast<int>(strnlen(text, kSavedBufferSize)));
}
