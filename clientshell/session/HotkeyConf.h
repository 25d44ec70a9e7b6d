// The one-key hide: a system-wide hot key (Ctrl+D unless the user chose another) that hides the
// whole client, the session's player included, and brings it back on the next press; and the
// small page on which the user sets it, opened from the settings menu's "一键隐藏".
#pragma once

#include <QDialog>
#include <QPointer>
#include <memory>

#include "core/HotkeySetting.h"

class ButtonEdit;
class QAbstractButton;
class QLabel;
class QPushButton;

namespace platform {
class GlobalHotkey;
}

class HotkeyConf : public QDialog {
    Q_OBJECT

  public:
    // Reads "hotkeyconf" (a fresh profile gets Ctrl+D), registers the hot key and the named
    // action "show_hotkey_conf" that opens the page.
    explicit HotkeyConf(QWidget* parent = nullptr);
    ~HotkeyConf() override;

    // The settings menu, hidden with the client.
    void setCompanion(QWidget* companion) { companion_ = companion; }
    // Names the hot key on the menu's entry, now and after every change: "一键隐藏(Ctrl+D)",
    // elided to 520 pixels. Returns the whole caption.
    QString refreshHotkeyLabel(QAbstractButton* entry);

    HotkeySetting current() const { return current_; }
    ButtonEdit* keyEdit() const { return keyEdit_; }
    QPushButton* saveButton() const { return saveButton_; }
    QPushButton* closeButton() const { return closeButton_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QWidget* content() const { return content_; }

  public slots:
    // Opens the page over the shade; `entry` is the menu entry to keep named (null keeps the
    // one it has).
    void resetHotkeyPage(QAbstractButton* entry = nullptr);
    // Hides the client, or brings it back.
    void trigger_hotkey();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    // Makes current_ the system's hot key; false, with the hot key there was kept, when it
    // is no combination or the system refused it.
    bool registerHotkey(const HotkeySetting& wanted);
    void startCapture();
    void finishCapture(int result);
    // The capture's end: what the edit shows becomes its placeholder.
    void endCapture(const QString& placeholder);
    void setButtonStyle(bool focus);
    void showEditText(const QString& text);

    HotkeySetting current_;
    QPointer<QAbstractButton> menuEntry_;
    QPointer<QWidget> companion_;
    std::unique_ptr<platform::GlobalHotkey> hotkey_;
    QWidget* content_ = nullptr;
    QLabel* titleLabel_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    ButtonEdit* keyEdit_ = nullptr;
    bool captureDone_ = true;
    int captureModifiers_ = 0;
    HotkeySetting pending_;  // -1, -1: delete the hot key
    bool firstOpen_ = false;
};
