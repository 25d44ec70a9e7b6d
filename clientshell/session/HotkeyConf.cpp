/*
 * Sets up and runs the one-key hide. The constructor builds the settings page, opens the global
 * hot key, registers the combination saved in the settings file and registers the named action
 * that opens the page. The hot key's callback posts each press to trigger_hotkey on the GUI
 * thread, which hides or restores the client. On the page, resetHotkeyPage puts everything back in
 * its closed state. A click on the edit's button calls startCapture, which on the first capture
 * runs the page modally. While that runs, eventFilter builds pending_ from key presses, and
 * finishCapture then applies the outcome to the system, current_, the settings file and the menu
 * caption.
 */
#include "session/HotkeyConf.h"

#include <QAbstractButton>
#include <QDebug>
#include <QFontMetrics>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "core/ActionBinding.h"
#include "core/ClientLog.h"
#include "core/GlobalContext.h"
#include "core/GlobalMap.h"
#include "core/PlayerControl.h"
#include "core/PromptActions.h"
#include "platform/GlobalHotkey.h"
#include "widgets/ButtonEdit.h"
#include "widgets/Stacking.h"

namespace {

// The width in pixels that refreshHotkeyLabel elides the menu caption to.
constexpr int kCaptionWidth = 520;
// content_ and the dialog stay between these two sizes: startCapture grows them to kCapturingSize
// when the save button appears, and finishCapture shrinks them back.
const QSize kClosedSize(320, 180);
const QSize kCapturingSize(320, 206);

void log(const std::string& text) { ClientLog::instance()->info(text); }

// Modifier bits and key code as two decimals for the log, e.g. {6, 70} gives "6 70".
std::string numbers(const HotkeySetting& setting) {
    return std::to_string(setting.modifiers) + " " + std::to_string(setting.key);
}

}  // namespace

HotkeyConf::HotkeyConf(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("HotkeyConf"));
    setWindowTitle(QStringLiteral("一键隐藏快捷键设置"));
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    ownDialog(this);
    setWindowModality(Qt::WindowModal);
    log("hotkey start");

    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("content"));
    content_->setAttribute(Qt::WA_StyledBackground);
    keyEdit_ = new ButtonEdit(QStringLiteral(":icons/hotkey36.png"), content_);
    keyEdit_->setObjectName(QStringLiteral("bt"));
    keyEdit_->setContextMenuPolicy(Qt::NoContextMenu);
    keyEdit_->setAlignment(Qt::AlignCenter);
    titleLabel_ = new QLabel(QStringLiteral("一键隐藏快捷键设置"), content_);
    titleLabel_->setFocusPolicy(Qt::StrongFocus);
    saveButton_ = new QPushButton(QStringLiteral("保存并关闭"), content_);
    saveButton_->setObjectName(QStringLiteral("btSave"));
    closeButton_ = new QPushButton(content_);
    closeButton_->setObjectName(QStringLiteral("btClose"));
    for (QPushButton* button : {saveButton_, closeButton_}) button->setCursor(Qt::PointingHandCursor);

    // Connected once: each opening of the page used to add another round of connections.
    connect(saveButton_, &QPushButton::clicked, this, &QDialog::accept);
    // Hides the shade, then rejects. If the modal run is active, exec returns Rejected and
    // finishCapture leaves the setting as it was.
    connect(closeButton_, &QPushButton::clicked, this, [this] {
        runAction(actions::kHideShade);
        reject();
    });
    // The edit's own button is the only way a capture starts: the edit stays read-only until then.
    connect(keyEdit_, &ButtonEdit::buttonClicked, this, [this] { startCapture(); });
    // Key events for keyEdit_ reach eventFilter before the edit, so keystrokes build the
    // combination instead of text.
    keyEdit_->installEventFilter(this);

    hotkey_ = platform::OpenGlobalHotkey([this] {
        // The hot key's own thread: the client is hidden on the GUI thread. The hot key is
        // closed before this dialog goes, so no press outlives it.
        QMetaObject::invokeMethod(this, "trigger_hotkey", Qt::QueuedConnection);
    });
    // With hotkey_ null, registerHotkey always returns false and finishCapture skips Unregister.
    // The page still opens, but no combination can be set.
    if (!hotkey_) qWarning("no global hot key on this display: the one-key hide is off");

    const HotkeySetting saved = readHotkeyFile(hotkeyFilePath());
    // Modifiers 0 means no combination is saved, so nothing is registered. A failed registration
    // is only warned about.
    if (saved.modifiers != 0 && !registerHotkey(saved)) {
        qWarning("hot key %d %d not registered", saved.modifiers, saved.key);
    }
    // What the settings file says, even when the system would not take it now: the menu and
    // the page name the user's choice.
    current_ = saved;

    // The action's argument is cast to QAbstractButton*, so callers must pass a button or null.
    registerAction(actions::kShowHotkeyConf, this,
                   [this](void* entry) { resetHotkeyPage(static_cast<QAbstractButton*>(entry)); });
}

HotkeyConf::~HotkeyConf() {
    // The listener thread goes first: it posts to this object.
    hotkey_.reset();
}

// Modifiers 0 is no combination. finishCapture handles the -1 delete marker before it gets here.
bool HotkeyConf::registerHotkey(const HotkeySetting& wanted) {
    if (wanted.modifiers == 0 || !hotkey_) return false;
    return hotkey_->Register(wanted.modifiers, wanted.key);
}

// A non-null entry replaces the remembered one. If the remembered entry has been deleted, the
// QPointer is null: no text is set, but the full caption is still returned.
QString HotkeyConf::refreshHotkeyLabel(QAbstractButton* entry) {
    if (entry) menuEntry_ = entry;
    const QString caption = QStringLiteral("一键隐藏(") + hotkeyText(current_) + QStringLiteral(")");
    if (menuEntry_) {
        menuEntry_->setText(menuEntry_->fontMetrics().elidedText(caption, Qt::ElideRight, kCaptionWidth));
    }
    return caption;
}

void HotkeyConf::setButtonStyle(bool focus) {
    keyEdit_->button()->setStyleSheet(
        focus ? QStringLiteral("QPushButton#edit{background-color:#464646;background-image:url(:/icons/hotkey_focus.png);"
                               "border:none;}")
              : QStringLiteral("QPushButton#edit{background-image:url(:/icons/hotkey.png);border:none;}"
                               "QPushButton#edit:hover{background-image:url(:/icons/hotkey_focus.png);}"));
}

// Setting the placeholder as well keeps the combination visible after startCapture clears the
// edit.
void HotkeyConf::showEditText(const QString& text) {
    keyEdit_->setText(text);
    keyEdit_->setPlaceholderText(text);
}

// Each opening starts from the closed layout: read-only edit, save button hidden, closed size.
// firstOpen_ is set so the next capture enters the modal run.
void HotkeyConf::resetHotkeyPage(QAbstractButton* entry) {
    if (entry) menuEntry_ = entry;
    runAction(actions::kShowShade);
    titleLabel_->setFocus();
    keyEdit_->setReadOnly(true);
    keyEdit_->setCursor(Qt::PointingHandCursor);
    setButtonStyle(false);

    content_->setStyleSheet(QStringLiteral(
        "QWidget#content{background:#2D2C2E;border-radius:6px;}"
        "QLabel{color:#FFFFFF;font-family:SimHei;font-size:16px;}"
        "QPushButton#btSave{background:#5F7188;color:#FFFFFF;border:none;border-radius:4px;font-size:14px;}"
        "QPushButton#btSave:hover{background:#0A6FF5;}"
        "QPushButton#btClose{border-image:url(:/icons/close.png);}"
        "QPushButton#btClose:hover{border-image:url(:/icons/close_focus.png);}"));
    content_->setMinimumSize(kClosedSize);
    content_->setMaximumSize(kCapturingSize);
    content_->resize(kClosedSize);
    resize(kClosedSize);
    saveButton_->hide();

    // Shows what the settings file holds, not current_; the two differ only if the file was
    // changed elsewhere.
    showEditText(hotkeyText(readHotkeyFile(hotkeyFilePath())));
    keyEdit_->clearFocus();

    titleLabel_->move(28, 27);
    titleLabel_->adjustSize();
    keyEdit_->setGeometry(28, 78, 264, 40);
    saveButton_->setGeometry(162, 140, 130, 40);
    closeButton_->setGeometry(297, 11, 12, 12);

    firstOpen_ = true;
    show();
}

void HotkeyConf::startCapture() {
    captureModifiers_ = 0;
    keyEdit_->setReadOnly(false);
    keyEdit_->setFocusPolicy(Qt::StrongFocus);
    keyEdit_->setFocus();
    keyEdit_->clear();
    captureDone_ = false;
    setButtonStyle(true);

    // The save button stays visible for later captures in the same run, so only the first capture
    // grows the page.
    if (saveButton_->isHidden()) {
        saveButton_->show();
        content_->resize(kCapturingSize);
        resize(kCapturingSize);
    }
    // Later captures only reset the edit, because exec is already running below. The first capture
    // blocks in exec until the page is saved, closed or escaped, and then applies the result.
    if (!firstOpen_) return;
    firstOpen_ = false;
    // The page runs modally from here until it is saved or closed; shown again so the
    // modality takes.
    hide();
    finishCapture(exec());
}

void HotkeyConf::finishCapture(int result) {
    // Three outcomes: a saved delete, a saved complete combination, or nothing (rejected, or saved
    // without a finished capture).
    if (result == QDialog::Accepted && pending_.modifiers == -1) {
        current_ = {};
        // Unregistered before the empty setting is written, so the system and the file agree.
        if (hotkey_) hotkey_->Unregister();
        writeHotkeyFile(hotkeyFilePath(), current_);
        refreshHotkeyLabel(nullptr);
        log("delete_hotkey");
    } else if (result == QDialog::Accepted && pending_.modifiers != 0 && pending_.key != 0) {
        // The hot key there was stays until the new one is the system's.
        if (registerHotkey(pending_)) {
            current_ = pending_;
            writeHotkeyFile(hotkeyFilePath(), current_);
            refreshHotkeyLabel(nullptr);
            log("set_hotkey_success " + numbers(current_));
        } else {
            log("set_hotkey_fail " + numbers(pending_));
        }
    }
    // Cleared after every outcome, so no capture carries over into the next modal run.
    pending_ = {};
    // Stops eventFilter from capturing until startCapture clears the flag again.
    captureDone_ = true;
    hide();
    content_->resize(kClosedSize);
    resize(kClosedSize);
    runAction(actions::kHideShade);
}

void HotkeyConf::endCapture(const QString& placeholder) {
    keyEdit_->setPlaceholderText(placeholder);
    keyEdit_->clear();
    keyEdit_->setReadOnly(true);
    captureDone_ = true;
    setButtonStyle(false);
}

bool HotkeyConf::eventFilter(QObject* watched, QEvent* event) {
    // Only keyEdit_'s events are captured, and only while a capture is under way.
    if (watched != keyEdit_ || captureDone_) return QDialog::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            // A held modifier repeats on some keyboards: it is one modifier all the same.
            if (key->isAutoRepeat()) return true;
            switch (key->key()) {
                // Delete ends the capture with the marker {-1, -1}; Save then unregisters and
                // writes an empty setting.
                case Qt::Key_Delete:
                    captureModifiers_ = 0;
                    endCapture(QStringLiteral("空"));
                    pending_ = {-1, -1};
                    return true;
                // Modifier bits accumulate in press order: Ctrl then Shift gives 2 | 4 = 6 and the
                // text "Ctrl+Shift+".
                case Qt::Key_Control:
                    keyEdit_->setText(keyEdit_->text() + QStringLiteral("Ctrl+"));
                    captureModifiers_ |= 2;
                    return true;
                case Qt::Key_Shift:
                    keyEdit_->setText(keyEdit_->text() + QStringLiteral("Shift+"));
                    captureModifiers_ |= 4;
                    return true;
                case Qt::Key_Alt:
                    keyEdit_->setText(keyEdit_->text() + QStringLiteral("Alt+"));
                    captureModifiers_ |= 1;
                    return true;
                default:
                    break;
            }
            // Empty text means no modifier has been pressed in this capture, so the event goes on
            // to the edit.
            if (keyEdit_->text().isEmpty()) return false;  // typed into the edit as it is
            // The keypad flag is passed so a keypad key can map to a different code from its
            // main-keyboard twin.
            const int code = virtualKeyOfQtKey(key->key(), key->modifiers() & Qt::KeypadModifier);
            const auto& names = hotkeyKeyNames();
            const auto name = names.find(code);
            // Accepted only when the key has a name and a modifier is held: Ctrl then a named key
            // gives pending_ {2, code} and the placeholder "Ctrl+" plus its name. Anything else
            // shows "暂不支持" and pending_ is left as it was.
            if (name != names.end() && captureModifiers_ != 0) {
                pending_ = {captureModifiers_, code};
                endCapture(keyEdit_->text() + name->second);
            } else {
                captureModifiers_ = 0;
                endCapture(QStringLiteral("暂不支持"));
                keyEdit_->setFocusPolicy(Qt::NoFocus);
            }
            return true;
        }
        // A release before the combination is complete (e.g. Ctrl pressed and let go) clears the
        // modifiers and the text, so the user starts over. After endCapture, captureDone_ keeps
        // releases from reaching this.
        case QEvent::KeyRelease:
            if (static_cast<QKeyEvent*>(event)->isAutoRepeat()) return true;
            captureModifiers_ = 0;
            keyEdit_->clear();
            titleLabel_->setFocus();
            setButtonStyle(false);
            return true;
        // Composed text is swallowed so an input method cannot type into the edit during capture;
        // it is only logged.
        case QEvent::InputMethod:
            qDebug() << "hot-key capture: input method text" << static_cast<QInputMethodEvent*>(event)->commitString();
            return true;
        default:
            return QDialog::eventFilter(watched, event);
    }
}

// Escape restores the button style and hides the shade. QDialog's handling then rejects, so
// finishCapture sees Rejected.
void HotkeyConf::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        setButtonStyle(false);
        runAction(actions::kHideShade);
    }
    QDialog::keyPressEvent(event);
}

void HotkeyConf::trigger_hotkey() {
    log("trigger_hotkey");
    CurrentWindow& record = currentWindow();
    const PlayerWindowRef player = playerControl().findPlayerWindow();
    // The main window may have been closed while the player shows: then the player is the
    // client on the screen, and a press that only brought forward what shows would leave the
    // person under it.
    const bool shown = clientShown || (player && !playerControl().isHiddenOffScreen(player));
    if (shown) {
        // Still hidden from a round that brought back only the player, it stays owed.
        if (record.window && record.window->isVisible()) {
            record.hidden = true;
            record.window->hide();
        }
        hide();
        if (companion_) companion_->hide();
        if (player) playerControl().hideOffScreen(player);
        runAction(actions::kHideLoginDialog);
        runAction(actions::kHideShade);
        runAction(actions::kHideMainWindow);
        runAction(actions::kHideSpeedTest);
        clientShown = false;
    } else if (player) {
        playerControl().bringForward(player);
        clientShown = true;
    } else {
        // No player: the main window comes back, together with the remembered window if this code
        // hid it.
        runAction(actions::kShowMainWindow);
        if (record.window && record.hidden) record.window->show();
        record.hidden = false;
        clientShown = true;
    }
    log("trigger_hotkey  ++");
}
