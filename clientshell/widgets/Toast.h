// Toasts: short notices that show without taking the focus, let clicks through and hide
// three seconds after their latest text. One at the top of the screen for the whole
// program (MsgPopup), one inside the sign-in dialog (LoginMsgPop) and one inside the
// phone-binding dialogs (BindMsgPop). Any thread shows a text through the printf-style
// helpers; the text travels to the GUI thread by value.
#pragma once

#include <QHBoxLayout>
#include <QLabel>
#include <QMargins>
#include <QSize>
#include <QString>
#include <QWidget>
#include <mutex>
#include <utility>

class Toast : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kShownMs = 3000;
    // Longer texts are cut, between two characters.
    static constexpr int kMaxCharacters = 255;

    QLabel* label() const { return label_; }

  signals:
    void SigPopup(QString text);

  public slots:
    // Shows the text and (re)starts the three seconds.
    void showPopup(const QString& text);

  protected:
    Toast(QWidget* parent, const QSize& size, Qt::Alignment labelAlignment, const QMargins& labelMargins);

    // Where the toast shows, in its parent's coordinates (the screen's for MsgPopup).
    virtual QPoint placement() const = 0;
    QPoint centredAboveParent(int raise) const;

    void timerEvent(QTimerEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QHBoxLayout* layout_;
    QLabel* label_;
    int timerId_ = 0;
};

// One process-wide toast of a kind, and the mutex that guards its pointer, its creation,
// its deletion and every text sent to it.
template <class Kind>
class ToastOf : public Toast {
  public:
    // Deletes the toast; the helpers drop texts from then on.
    static void release() {
        Kind* toast = nullptr;
        {
            std::lock_guard lock(mutex_);
            toast = std::exchange(toast_, nullptr);
        }
        delete toast;
    }

    // The toast, or null when there is none.
    static Kind* current() {
        std::lock_guard lock(mutex_);
        return toast_;
    }

    // Sends the text to the toast when there is one; never creates it.
    static void popup(const QString& text) {
        std::lock_guard lock(mutex_);
        if (toast_) emit toast_->SigPopup(text);
    }

  protected:
    using Toast::Toast;

    // A dialog's toast dies with its dialog: the pointer must not outlive it.
    ~ToastOf() override {
        std::lock_guard lock(mutex_);
        if (toast_ == this) toast_ = nullptr;
    }

    template <class... Args>
    static Kind* instanceOf(Args&&... args) {
        std::lock_guard lock(mutex_);
        if (!toast_) toast_ = new Kind(std::forward<Args>(args)...);
        return toast_;
    }

  private:
    static inline std::mutex mutex_;
    static inline Kind* toast_ = nullptr;
};

// The program's toast, 800 x 75 at the top of its screen.
class MsgPopup : public ToastOf<MsgPopup> {
    Q_OBJECT

  public:
    // Created on the first call; the program makes it once its first window shows.
    static MsgPopup* instance() { return instanceOf(); }

  protected:
    QPoint placement() const override;

  private:
    friend class ToastOf<MsgPopup>;
    MsgPopup();
};

// A toast that lives inside a dialog, 330 pixels wide, 30 pixels above the dialog's middle.
template <class Kind>
class DialogToastOf : public ToastOf<Kind> {
  public:
    // Created on the first call as a child of the dialog.
    static Kind* instance(QWidget* dialog) { return ToastOf<Kind>::instanceOf(dialog); }

  protected:
    DialogToastOf(QWidget* dialog, int height)
        : ToastOf<Kind>(dialog, QSize(330, height), Qt::AlignLeft, QMargins(15, 10, 10, 0)) {}

    QPoint placement() const override { return this->centredAboveParent(30); }
};

// The sign-in dialog's toast, 110 pixels high.
class LoginMsgPop : public DialogToastOf<LoginMsgPop> {
    Q_OBJECT

  private:
    friend class ToastOf<LoginMsgPop>;
    explicit LoginMsgPop(QWidget* dialog);
};

// The phone-binding dialogs' toast, 90 pixels high.
class BindMsgPop : public DialogToastOf<BindMsgPop> {
    Q_OBJECT

  private:
    friend class ToastOf<BindMsgPop>;
    explicit BindMsgPop(QWidget* dialog);
};

// The text helpers, callable from any thread. The narrow ones take texts in the local 8-bit
// code page; the wide ones take wide texts, and "%ls" for a wide argument.
void popupMsg(const char* format, ...) __attribute__((format(printf, 1, 2)));
void popupMsgW(const wchar_t* format, ...);
void popupLoginMsg(const char* format, ...) __attribute__((format(printf, 1, 2)));
void popupLoginMsgW(const wchar_t* format, ...);
void popupBindMsg(const char* format, ...) __attribute__((format(printf, 1, 2)));
void popupBindMsgW(const wchar_t* format, ...);
