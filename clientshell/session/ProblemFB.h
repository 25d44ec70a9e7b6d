// The problem report: a category, a description of up to 200 characters, up to three pictures
// and two contact texts, sent to the service through CoreLink on a worker.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QList>
#include <QPoint>
#include <QString>
#include <array>
#include <functional>
#include <optional>

class ButtonClick;
class LABLECLICK;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
class TitleBarUI;

class ProblemFB : public QDialog {
    Q_OBJECT

  public:
    static constexpr int kMaxDescription = 200;
    static constexpr int kMaxPictures = 3;
    static constexpr qint64 kMaxPictureBytes = 2 * 1024 * 1024;

    // Asks the user for a picture file; an empty path when nothing was chosen.
    using PictureChooser = std::function<QString()>;
    // The system's open-file dialog, starting in the user's home folder.
    static QString choosePicture();

    explicit ProblemFB(PictureChooser chooser = &ProblemFB::choosePicture);

    // A picture as it goes out: the file's name and the picture encoded again.
    struct Picture {
        QString fileName;
        QByteArray bytes;
    };
    // The chosen pictures, slot by slot; a slot that was chosen again holds the later one.
    QList<Picture> pictures() const;
    // What JPG or PNG a chosen path is encoded as: "PNG" when the path holds "png" (in that
    // case), else "JPG".
    static const char* pictureFormat(const QString& path);
    // Where a drag puts the dialog: the cursor's target, brought back when the dialog would
    // leave the available screen area.
    static QPoint keptOnScreen(const QPoint& target, const QSize& size, const QRect& area);

    TitleBarUI* titleBar() const { return titleBar_; }
    QTextEdit* description() const { return description_; }
    QLabel* counter() const { return counter_; }
    LABLECLICK* pictureSlot(int index) const { return slots_[index].label; }
    QLabel* addIcon(int index) const { return slots_[index].addIcon; }
    QLineEdit* contact() const { return contact_; }
    QLineEdit* friendAuth() const { return friendAuth_; }
    QPushButton* commitButton() const { return commit_; }
    QList<ButtonClick*> categoryButtons() const { return categories_; }
    QList<ButtonClick*> selectedCategory() const { return selected_; }

  private slots:
    void slotTextChange();
    void slotProblemBtkdClick();
    void slotProblemBthpClick();
    void slotProblemBtzhClick();
    void slotProblemtjClick();
    void slotProblemyhClick();
    void slotProblemqtClick();
    void slotCommitClick();
    void slotAddImage();
    void slotAddImage1();
    void slotAddImage2();

  protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Slot {
        LABLECLICK* label = nullptr;
        QLabel* addIcon = nullptr;
        std::optional<Picture> picture;
    };

    void buildBody(QWidget* body);
    ButtonClick* addCategory(QWidget* body, const QString& text, int questionType, const QRect& place,
                             const QString& normalStyle, void (ProblemFB::*slot)());
    void selectCategory(ButtonClick* button, const QString& normalStyle, const QString& selectedStyle);
    void addImage(int index);
    void commitFinished(int result);

    const PictureChooser chooser_;
    TitleBarUI* titleBar_;
    QList<ButtonClick*> categories_;
    QList<ButtonClick*> selected_;
    QTextEdit* description_ = nullptr;
    QLabel* counter_ = nullptr;
    std::array<Slot, kMaxPictures> slots_;
    QLineEdit* contact_ = nullptr;
    QLineEdit* friendAuth_ = nullptr;
    QPushButton* commit_ = nullptr;
    QPoint pressPosition_;
};

// Registers "show_problem_feedback" on `owner`: each run replaces the dialog shown before with
// a fresh one, shows it and makes it the window the one-key hide hides.
void registerProblemFeedback(QObject* owner);
