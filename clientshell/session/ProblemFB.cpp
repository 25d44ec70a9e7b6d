/*
 * Builds and runs the problem-report dialog: a fixed 552 x 670 frameless window with a title bar
 * over a body of absolutely placed widgets. Picking a category enables submit. The description is
 * held to kMaxDescription by the event filter and the text-change handler together. Three picture
 * slots appear one after another, each filled through chooser_, encoded again and size-checked.
 * Submit copies every value into a detached worker that calls CoreLink, and the result returns on
 * the GUI thread through a QPointer that drops it if the dialog is gone.
 */
#include "session/ProblemFB.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScreen>
#include <QTextCursor>
#include <QTextEdit>
#include <QVariant>
#include <QtDebug>
#include <string>
#include <vector>

#include "core/APIWrapper.h"
#include "core/ActionBinding.h"
#include "core/CoreLinkApi.h"
#include "core/GlobalContext.h"
#include "core/PromptActions.h"
#include "core/Workers.h"
#include "widgets/Buttons.h"
#include "widgets/Stacking.h"
#include "widgets/TitleBarUI.h"
#include "widgets/Toast.h"

namespace {

constexpr int kWidth = 552;
constexpr int kTitleHeight = 42;
constexpr int kBodyHeight = 628;
constexpr int kMargin = 21;
constexpr int kSlotSize = 80;

constexpr char kSupportGroup[] = "613905274";

// The first category's pair differs from the other five's: the dialog has always had both.
const QString kDelayNormal = QStringLiteral("color:#FFFEFE;font-size:16px;border-radius:20px;border:1px solid #464646;");
const QString kDelaySelected = QStringLiteral("color:#50D122;border:1px solid #50D122;font-size:16px;border-radius:20px;");
const QString kNormal = QStringLiteral(
    "color:#FFFEFE;background-color:rgba(0, 0, 0, 0);font-size:16px;border-radius:20px;border: 1px solid #464646;");
const QString kSelected = QStringLiteral(
    "color:#50D122;background-color:rgba(0, 0, 0, 0);font-size:16px;border-radius:20px;border: 1px solid #50D122;");
const QString kCommitDisabled =
    QStringLiteral("#commit_bt{background-color:#8B8B8B;color:white;font-size:16px;border-radius:19px;}\n");
const QString kCommitEnabled = QStringLiteral(
    "#commit_bt{background-color:#1F73E5;color:white;font-size:16px;border-radius:19px;}\n"
    "#commit_bt:hover{background-color:#4b97ff;}");
const QString kHeadingStyle = QStringLiteral("color:white;font-size:16px;border:0px;");
const QString kLineEditStyle = QStringLiteral(
    "color:white;; background-color:#464646;font-size:16px;border-radius: 20px;border:0px;");

QLabel* heading(QWidget* body, const QString& text, int y) {
    auto* label = new QLabel(text, body);
    label->setStyleSheet(kHeadingStyle);
    label->setGeometry(kMargin, y, 300, 22);
    return label;
}

// Text margins of 20 px match the 20 px border radius, keeping the text off the rounded ends.
QLineEdit* lineEdit(QWidget* body, const QString& placeholder, const QRect& place) {
    auto* edit = new QLineEdit(body);
    edit->setPlaceholderText(placeholder);
    edit->setGeometry(place);
    edit->setStyleSheet(kLineEditStyle);
    edit->setTextMargins(20, 5, 20, 5);
    return edit;
}

}  // namespace

// Opened without a parent; it lists only .png and .jpg files and returns an empty string when
// cancelled.
QString ProblemFB::choosePicture() {
    return QFileDialog::getOpenFileName(nullptr, tr("标题"), QDir::homePath(), tr("Images (*.png *.jpg)"));
}

const char* ProblemFB::pictureFormat(const QString& path) {
    return path.contains(QLatin1String("png"), Qt::CaseSensitive) ? "PNG" : "JPG";
}

// Worked on a 1920 x 1080 area with the 552 x 670 dialog: a target x of -540 leaves 12 px showing,
// under 30, so x becomes 0; x 1910 lies past 1900, so x becomes 1368; y over 1060 becomes 410, and
// a y leaving under 20 px showing becomes 5. Any other target is kept, so the dialog may hang
// partly off screen.
QPoint ProblemFB::keptOnScreen(const QPoint& target, const QSize& size, const QRect& area) {
    const int right = area.x() + area.width();
    const int bottom = area.y() + area.height();
    QPoint place = target;
    if (place.x() + size.width() < 30) {
        place.setX(0);
    } else if (place.x() > right - 20) {
        place.setX(right - size.width());
    }
    if (place.y() + size.height() < 20) {
        place.setY(5);
    } else if (place.y() > bottom - 20) {
        place.setY(bottom - size.height());
    }
    return place;
}

ProblemFB::ProblemFB(PictureChooser chooser) : QDialog(nullptr), chooser_(std::move(chooser)) {
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    ownDialog(this);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(kWidth, kTitleHeight + kBodyHeight);
    setObjectName(QStringLiteral("login"));
    setWindowTitle(QStringLiteral("问题反馈"));
    setStyleSheet(QStringLiteral("border-radius:13px;"));

    titleBar_ = new TitleBarUI(this, kWidth, kTitleHeight, QStringLiteral("问题反馈"), [this] { close(); });
    auto* body = new QWidget(this);
    body->setAttribute(Qt::WA_StyledBackground);
    // The body starts under the title bar, and every widget in buildBody is placed in the body's
    // coordinates.
    body->setGeometry(0, kTitleHeight, kWidth, kBodyHeight);
    body->setStyleSheet(QStringLiteral(
        "background-color:#1F1F1F;border:1px solid #646464;border-top-width:0px;border-top-color:#232323;"
        "border-bottom-left-radius:3px;border-bottom-right-radius:3px;"));
    buildBody(body);
}

void ProblemFB::buildBody(QWidget* body) {
    heading(body, QStringLiteral("问题类型(必选)"), 18);
    // The numbers passed here are the question types sent on submit, stored as each button's
    // property. The call order fixes each button's index in categories_, which the six category
    // slots read.
    addCategory(body, QStringLiteral("卡顿延迟"), 6, QRect(kMargin, 50, 106, 40), kDelayNormal,
                &ProblemFB::slotProblemBtkdClick);
    addCategory(body, QStringLiteral("黑屏连接不上"), 7, QRect(kMargin + 121, 50, 155, 40), kNormal,
                &ProblemFB::slotProblemBthpClick);
    addCategory(body, QStringLiteral("账号被封"), 9, QRect(kMargin + 291, 50, 106, 40), kNormal,
                &ProblemFB::slotProblemBtzhClick);
    addCategory(body, QStringLiteral("添加游戏"), 10, QRect(kMargin, 102, 106, 40), kNormal,
                &ProblemFB::slotProblemtjClick);
    addCategory(body, QStringLiteral("优化建议"), 11, QRect(kMargin + 121, 102, 106, 40), kNormal,
                &ProblemFB::slotProblemyhClick);
    addCategory(body, QStringLiteral("其他问题"), 5, QRect(kMargin + 242, 102, 106, 40), kNormal,
                &ProblemFB::slotProblemqtClick);

    heading(body, QStringLiteral("具体内容"), 160);
    description_ = new QTextEdit(body);
    description_->setGeometry(kMargin, 190, 510, 110);
    description_->setStyleSheet(
        QStringLiteral("color:white; background-color:#464646;font-size:16px;border-radius:3px;border:0px;"));
    description_->setPlaceholderText(QStringLiteral("  请输入你想反馈的内容"));
    description_->setAcceptRichText(false);
    // The filter stops typing and input-method text once the limit is reached.
    description_->installEventFilter(this);
    counter_ = new QLabel(QStringLiteral("0/200"), description_);
    // A little larger than the design's 42 x 12 so the CJK font's digits fit; same lower right.
    counter_->setGeometry(460, 90, 46, 16);
    counter_->setStyleSheet(QStringLiteral("color:#616161; background-color:#464646;font-size:12px;"));
    connect(description_, &QTextEdit::textChanged, this, &ProblemFB::slotTextChange);

    // Maps slot index to its click handler, so slot i ends in addImage(i).
    void (ProblemFB::*const adders[kMaxPictures])() = {&ProblemFB::slotAddImage, &ProblemFB::slotAddImage1,
                                                       &ProblemFB::slotAddImage2};
    for (int i = 0; i < kMaxPictures; ++i) {
        Slot& slot = slots_[i];
        slot.label = new LABLECLICK(body);
        // Slots sit 90 px apart at x = 21, 111 and 201. Only the first is visible at start; each
        // later one appears once the slot before it holds a picture.
        slot.label->setGeometry(kMargin + i * (kSlotSize + 10), 316, kSlotSize, kSlotSize);
        slot.label->setStyleSheet(QStringLiteral("border-radius:3px;border:2px dashed #464646;"));
        slot.label->setAlignment(Qt::AlignCenter);
        slot.label->setCursor(Qt::PointingHandCursor);
        slot.label->setVisible(i == 0);
        slot.addIcon = new QLabel(slot.label);
        slot.addIcon->setPixmap(QPixmap(QStringLiteral(":/icons/problem_add.png")));
        slot.addIcon->setStyleSheet(QStringLiteral("border:0px;"));
        // (80 - 16) / 2 = 32 centres the 16 px plus icon, and the icon passes clicks through to
        // the slot label under it.
        slot.addIcon->setGeometry((kSlotSize - 16) / 2, (kSlotSize - 16) / 2, 16, 16);
        slot.addIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
        connect(slot.label, &LABLECLICK::sigLableClick, this, adders[i]);
    }
    auto* hint = new QLabel(QStringLiteral("图片大小不超过") + QStringLiteral("<font color=#FFFEFE>2M</font>") +
                                QStringLiteral(",最多上传") + QStringLiteral("<font color=#FFFEFE>") +
                                QStringLiteral("3张</font>") + QStringLiteral("图片。"),
                            body);
    hint->setStyleSheet(QStringLiteral("color:#616161;font-size:12px;border:0px;"));
    hint->setGeometry(kMargin, 404, 300, 18);

    heading(body, QStringLiteral("联系方式"), 436);
    contact_ = lineEdit(body, QStringLiteral("请输入您的QQ号"), QRect(kMargin, 466, 224, 40));
    friendAuth_ = lineEdit(body, QStringLiteral("您的好友验证答案是?"), QRect(kMargin + 236, 466, 274, 40));

    commit_ = new QPushButton(QStringLiteral("提交"), body);
    commit_->setObjectName(QStringLiteral("commit_bt"));
    commit_->setGeometry((kWidth - 200) / 2, 530, 200, 38);
    // Submit stays disabled until a category is chosen; selectCategory enables it.
    commit_->setEnabled(false);
    commit_->setStyleSheet(kCommitDisabled);
    connect(commit_, &QPushButton::clicked, this, &ProblemFB::slotCommitClick);

    auto* footer = new QLabel(QStringLiteral("如果您还有其他问题,可添加岚机官方群:"), body);
    footer->setStyleSheet(QStringLiteral("color:white;font-size:14px;border:0px;"));
    footer->setGeometry(kMargin + 70, 588, 270, 20);
    auto* groupIcon = new QLabel(body);
    groupIcon->setPixmap(QPixmap(QStringLiteral(":/icons/describe_qq.png")));
    groupIcon->setStyleSheet(QStringLiteral("border:0px;"));
    groupIcon->setGeometry(kMargin + 340, 588, 20, 20);
    auto* group = new QLabel(QString::fromLatin1(kSupportGroup), body);
    group->setStyleSheet(QStringLiteral("color:#50D122;font-size:14px;border:0px;"));
    group->setGeometry(kMargin + 364, 588, 90, 20);
}

ButtonClick* ProblemFB::addCategory(QWidget* body, const QString& text, int questionType, const QRect& place,
                                    const QString& normalStyle, void (ProblemFB::*slot)()) {
    auto* button = new ButtonClick(text, body);
    button->setProperty("question_type", questionType);
    button->setGeometry(place);
    button->setStyleSheet(normalStyle);
    button->setCursor(Qt::PointingHandCursor);
    connect(button, &QPushButton::clicked, this, slot);
    categories_.append(button);
    return button;
}

// selected_ holds at most one button. The first pick enables and restyles submit; each later pick
// takes the previous button out and gives it normalStyle before marking the new one. Clicking the
// chosen button again removes and re-adds it, so it stays selected.
void ProblemFB::selectCategory(ButtonClick* button, const QString& normalStyle, const QString& selectedStyle) {
    if (selected_.isEmpty()) {
        commit_->setEnabled(true);
        commit_->setStyleSheet(kCommitEnabled);
    } else {
        selected_.takeFirst()->setStyleSheet(normalStyle);
    }
    button->setStyleSheet(selectedStyle);
    selected_.append(button);
}

void ProblemFB::slotProblemBtkdClick() { selectCategory(categories_[0], kDelayNormal, kDelaySelected); }
void ProblemFB::slotProblemBthpClick() { selectCategory(categories_[1], kNormal, kSelected); }
void ProblemFB::slotProblemBtzhClick() { selectCategory(categories_[2], kNormal, kSelected); }
void ProblemFB::slotProblemtjClick() { selectCategory(categories_[3], kNormal, kSelected); }
void ProblemFB::slotProblemyhClick() { selectCategory(categories_[4], kNormal, kSelected); }
void ProblemFB::slotProblemqtClick() { selectCategory(categories_[5], kNormal, kSelected); }

void ProblemFB::slotTextChange() {
    const QString text = description_->toPlainText();
    if (text.length() > kMaxDescription) {
        // Typing stops at the limit, but a paste can go past it: the rest is cut, never half a
        // character. Cutting changes the text again, and that call sets the counter.
        const int keep = text.at(kMaxDescription - 1).isHighSurrogate() ? kMaxDescription - 1 : kMaxDescription;
        QTextCursor cursor(description_->document());
        cursor.setPosition(keep);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        return;
    }
    // Only text within the limit reaches this line, so the counter never shows more than 200/200.
    counter_->setText(QStringLiteral("%1/%2").arg(text.length()).arg(kMaxDescription));
}

bool ProblemFB::eventFilter(QObject* watched, QEvent* event) {
    // Once the text reaches the limit, only Backspace and Delete pass. Every other key press and
    // every input-method event is swallowed, so neither typing nor composed CJK input can add
    // text. Below the limit nothing is filtered.
    if (watched == description_ && description_->toPlainText().length() >= kMaxDescription) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key != Qt::Key_Backspace && key != Qt::Key_Delete) return true;
        } else if (event->type() == QEvent::InputMethod) {
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void ProblemFB::slotAddImage() { addImage(0); }
void ProblemFB::slotAddImage1() { addImage(1); }
void ProblemFB::slotAddImage2() { addImage(2); }

void ProblemFB::addImage(int index) {
    // With no chooser, or when the user cancels, the slot stays as it was.
    const QString path = chooser_ ? chooser_() : QString();
    if (path.isEmpty()) return;
    const char* format = pictureFormat(path);
    // The file on disk is checked before it is read, and the encoded bytes are checked again
    // below, since those are what gets sent; the limit is 2 * 1024 * 1024 = 2097152 bytes.
    if (QFileInfo(path).size() > kMaxPictureBytes) {
        popupMsg("图片大小不能超过2M");
        return;
    }
    // The decoder goes by the content: the format chosen from the path is only what the
    // picture is encoded as, and a path can say "png" in a folder's name.
    QImage image;
    // An unreadable picture is only logged; the user sees no message.
    if (!image.load(path)) {
        qWarning() << "ProblemFB: cannot read the picture" << path;
        return;
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    if (bytes.size() > kMaxPictureBytes) {
        popupMsg("图片大小不能超过2M");
        return;
    }

    Slot& slot = slots_[index];
    // Scaled to 76 x 76: the slot's 80 minus its 2 px border on each side.
    slot.label->setPixmap(QPixmap::fromImage(image).scaled(slot.label->size() - QSize(4, 4), Qt::KeepAspectRatio,
                                                           Qt::SmoothTransformation));
    slot.addIcon->hide();
    // Reveals the next slot, and the last slot reveals nothing. Choosing again in a filled slot
    // replaces its picture.
    if (index + 1 < kMaxPictures) slots_[index + 1].label->show();
    // Only the part after the last '/' is sent as the name; a path without '/' gives lastIndexOf
    // -1, so the whole path is used.
    slot.picture = Picture{path.mid(path.lastIndexOf(QLatin1Char('/')) + 1), bytes};
}

// Entries follow slot order and empty slots are skipped, so the list holds 0 to 3 entries.
QList<ProblemFB::Picture> ProblemFB::pictures() const {
    QList<Picture> list;
    for (const Slot& slot : slots_) {
        if (slot.picture) list.append(*slot.picture);
    }
    return list;
}

void ProblemFB::slotCommitClick() {
    // Type 5 is used when nothing is selected, though submit is only enabled after a pick.
    const int questionType = selected_.isEmpty() ? 5 : selected_.first()->property("question_type").toInt();
    const std::string description = description_->toPlainText().toLocal8Bit().toStdString();
    const std::string contact = contact_->text().toLocal8Bit().toStdString();
    const std::string friendAuth = friendAuth_->text().toLocal8Bit().toStdString();
    std::vector<std::string> names;
    std::vector<QByteArray> data;
    for (const Picture& picture : pictures()) {
        names.push_back(picture.fileName.toLocal8Bit().toStdString());
        data.push_back(picture.bytes);
    }
    // The upload waits on the network: a worker sends it and the dialog hears back by value.
    commit_->setEnabled(false);
    // Every value is captured by copy, so the worker reads nothing from the dialog; the QPointer
    // is only read back on the GUI thread.
    runDetached([self = QPointer<ProblemFB>(this), questionType, description, contact, friendAuth, names, data] {
        std::vector<const char*> nameTexts;
        std::vector<const unsigned char*> pictureData;
        std::vector<int> sizes;
        // names and data come from the same loop, so their sizes match; the raw pointers stay
        // valid because they point into the lambda's own copies.
        for (size_t i = 0; i < names.size(); ++i) {
            nameTexts.push_back(names[i].c_str());
            pictureData.push_back(reinterpret_cast<const unsigned char*>(data[i].constData()));
            sizes.push_back(data[i].size());
        }
        const std::string token = APIWrapper::instance()->token();
        const int result = coreLink().ClientQuestionAndFeedback(
            token.c_str(), questionType, contact.c_str(), description.c_str(), static_cast<int>(names.size()),
            nameTexts.data(), pictureData.data(), sizes.data(), friendAuth.c_str());
        qDebug() << "QuestionAndFeedback ret......" << result;
        // Posted to the application object with a queued connection, so commitFinished runs on the
        // GUI thread, and only if the dialog still exists.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, result] {
                if (self) self->commitFinished(result);
            },
            Qt::QueuedConnection);
    });
}

void ProblemFB::commitFinished(int result) {
    commit_->setEnabled(true);
    // A result of 0 closes the dialog; any other code is shown in a message, and the form stays
    // filled for another try.
    if (result == 0) {
        close();
        return;
    }
    popupMsg("%s:%d", "提交异常", result);
}

void ProblemFB::mousePressEvent(QMouseEvent* event) {
    // The press offset inside the dialog; moving to globalPos minus this offset keeps the grabbed
    // point under the cursor.
    if (event->button() == Qt::LeftButton) pressPosition_ = event->pos();
    QDialog::mousePressEvent(event);
}

void ProblemFB::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        const QScreen* screen = this->screen();
        const QRect area = screen ? screen->availableGeometry() : QRect(QPoint(0, 0), size());
        move(keptOnScreen(event->globalPos() - pressPosition_, size(), area));
    }
    QDialog::mouseMoveEvent(event);
}

void ProblemFB::keyPressEvent(QKeyEvent* event) {
    // Escape would close the dialog and lose what was entered.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void registerProblemFeedback(QObject* owner) {
    // Shared by every run of the action, so each run finds the dialog the run before created; the
    // QPointer turns null if that dialog is deleted elsewhere.
    auto shown = std::make_shared<QPointer<ProblemFB>>();
    registerAction(actions::kShowProblemFeedback, owner, [shown](void*) {
        // The log line appears whenever no earlier dialog is alive, including the first run;
        // deleting a null pointer does nothing.
        if (shown->isNull()) qDebug("ProblemFB exit");
        delete shown->data();
        auto* dialog = new ProblemFB;
        *shown = dialog;
        dialog->show();
        currentWindow().window = dialog;
    });
}
