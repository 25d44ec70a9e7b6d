// The saved sign-in, without a widget: the last account sign-in made with "记住密码" checked
// in "history.xml" and the last SMS sign-in in "identifycode.xml", both in the cache folder,
// which is the user's alone like the files. The password and the SMS re-sign-in code are kept
// enciphered with the deployment's passwordKey; an older client's plain code is still read.
//
// The sign-in dialog owns one. It asks it at start whether "记住密码" was checked, tells it of
// each sign-in, hands it its fields when it closes, and starts whatever choose() picks for the
// automatic sign-in:
//     SavedSignIn saved;
//     const SavedSignIn::Choice choice = saved.choose(armed, signedIn);
//     if (choice.kind == SavedSignIn::Choice::Kind::Password) ... fill the fields, sign in
//     if (choice.kind == SavedSignIn::Choice::Kind::PhoneCode) ... sign in with the code
#pragma once

#include <QString>
#include <optional>

#include "core/ConfigFile.h"

class SavedSignIn {
  public:
    // What the automatic sign-in takes.
    struct Choice {
        enum class Kind {
            Nothing,
            // The remembered account and password, which the dialog shows in its fields.
            Password,
            // The last SMS sign-in's number and re-sign-in code, sent as they are.
            PhoneCode,
        };
        Kind kind = Kind::Nothing;
        QString account;
        QString secret;
    };

    // Reads both files (the defaults when one is missing or unusable) and makes their folder
    // the user's alone.
    SavedSignIn();

    // "记住密码" was checked when the dialog last closed.
    bool passwordRemembered() const;

    // The later of the two savings: the SMS sign-in when its time is strictly later than the
    // password's, else the password. `passwordArmed`: the saved password may sign in (the dialog
    // was not shown since start). Nobody is signed in again while someone is. A password saving
    // without a time is taken when armed, and gets the current time as its own; an unreadable
    // secret takes nothing.
    Choice choose(bool passwordArmed, bool signedIn);

    // The local time as the files keep it, "yyyyMMddhhmmss".
    static QString now();

    // An account sign-in starts now: its time goes with the account at the next writeConfig.
    void accountSignInStarted() { accountSignInTime_ = now(); }
    // The service accepted an SMS sign-in: writeByPhoneConfig keeps it from now on.
    void phoneSignedIn(const QString& phone, const QString& code, const QString& time);
    bool hasPhoneSignIn() const { return phoneSignedIn_; }

    // The dialog closes with these fields: "history.xml" keeps the account, and with
    // `remember` the password; without it no password stays on the disk. Returns whether
    // "记住密码" stays checked: a first remembering without an account unchecks it and
    // saves nothing.
    bool writeConfig(bool remember, const QString& account, const QString& password);
    // "identifycode.xml" takes the last SMS sign-in the service accepted.
    void writeByPhoneConfig();
    // Writes the files that changed.
    void flush();

    // The saved-password cipher: enciphers or deciphers the buffer in place, 8 bytes at a
    // time, with the deployment's password key; returns the bytes processed (the length
    // rounded up to 8). The buffer must hold that many bytes.
    static int ovfvm_Encrypt(unsigned char* buffer, int length, bool decipher);
    // A saved secret as the files keep it: Base64 of the enciphered bytes; empty for a secret
    // too long for the 1024-byte buffer.
    static QString encipherSaved(const QString& secret);
    // The secret back; nullopt when the decoded bytes do not fit the buffer.
    static std::optional<QString> decipherSaved(const QString& saved);

    ConfigFile& historyFile() { return historyFile_; }
    ConfigFile& identifyFile() { return identifyFile_; }

  private:
    static void open(ConfigFile& file, const QString& defaultText);
    std::optional<QString> identifyCode() const;

    ConfigFile historyFile_;
    ConfigFile identifyFile_;
    QString accountSignInTime_;
    // The last SMS sign-in the service accepted, for "identifycode.xml".
    QString phoneAccount_;
    QString phoneIdentifyCode_;
    QString phoneSignInTime_;
    bool phoneSignedIn_ = false;
};
