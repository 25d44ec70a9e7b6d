// The problem report against the scripted CoreLink: the category sent, the 200-character limit
// typed and pasted, pictures chosen, replaced, re-encoded and refused, the upload on a worker
// with its outcome, and the dialog's frame.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <deque>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "CoreTestSupport.h"
#include "DebugLog.h"
#include "EventLoop.h"
#include "WidgetShots.h"
#include "core/GlobalContext.h"
#include "core/GlobalMap.h"
#include "core/PromptActions.h"
#include "core/Workers.h"
#include "session/ProblemFB.h"
#include "widgets/Buttons.h"
#include "widgets/TitleBarUI.h"
#include "widgets/Toast.h"

using testing_support::serveEventsUntil;

namespace {

// The whole stylesheet the commit button must carry once a category is chosen, compared as one
// string, so any change to the dialog's styling of that button shows up here; only this state has
// a hover rule.
const QString kEnabledCommit = QStringLiteral(
    "#commit_bt{background-color:#1F73E5;color:white;font-size:16px;border-radius:19px;}\n"
    "#commit_bt:hover{background-color:#4b97ff;}");
// The grey stylesheet of a commit button with no category chosen yet, without a hover rule and
// ending in a newline that the comparison also checks.
const QString kDisabledCommit =
    QStringLiteral("#commit_bt{background-color:#8B8B8B;color:white;font-size:16px;border-radius:19px;}\n");

// Picture files in a folder of their own, and the chooser that hands them out one by one.
class Pictures {
  public:
    // All six good pictures hold the same solid 64 x 48 image, so only the file name and the
    // format it was saved in tell them apart; "shot.PNG.jpg" and "x_png.jpg" exist for the format
    // test, where the expected result is PNG when the path has a lowercase "png" and JPG when it
    // has only an uppercase one.
    Pictures() {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(QColor(40, 120, 200));
        for (const char* name : {"a.png", "c.png", "d.png"}) image.save(path(name), "PNG");
        for (const char* name : {"b.jpg", "shot.PNG.jpg", "x_png.jpg"}) image.save(path(name), "JPG");
        // The file exists but holds plain text, so the dialog can open it yet no decoder can read
        // it, unlike "missing.jpg", which is never written.
        QFile broken(path("broken.png"));
        broken.open(QIODevice::WriteOnly);
        broken.write("not a picture");
    }

    // Every path sits inside the temporary folder, which QTemporaryDir removes along with its
    // files when the Pictures object is destroyed.
    QString path(const char* name) const { return folder_.filePath(QString::fromLatin1(name)); }

    // The chooser of the dialog: the next queued path, or nothing chosen.
    ProblemFB::PictureChooser chooser() {
        // The lambda keeps a pointer to this object, so a dialog must not outlive the Pictures
        // that made its chooser; an empty queue gives the same empty string as a cancelled choice.
        return [this] {
            if (queue_.empty()) return QString();
            const QString next = queue_.front();
            queue_.pop_front();
            return next;
        };
    }
    // Each queued path is handed out once, by the next click on any slot, in the order queued.
    void choose(const char* name) { queue_.push_back(path(name)); }
    // Queues an empty string rather than doing nothing, so the next click sees a cancelled choice
    // even if other paths are queued after it.
    void chooseNothing() { queue_.push_back(QString()); }

  private:
    QTemporaryDir folder_;
    std::deque<QString> queue_;
};

// Finds a category button by its visible text; nullptr when no button has that text, which the
// tests assert on before clicking.
ButtonClick* category(ProblemFB& dialog, const QString& text) {
    for (ButtonClick* button : dialog.categoryButtons()) {
        if (button->text() == text) return button;
    }
    return nullptr;
}

// Empty when there is no popup or it is hidden, so a case that expects no toast compares against
// an empty QString.
QString toastText() {
    MsgPopup* toast = MsgPopup::current();
    return toast && toast->isVisible() ? toast->label()->text() : QString();
}

class ProblemFBTest : public ::testing::Test {
  protected:
    // The popup is created before any dialog, so a toast shown later is the one toastText finds
    // through MsgPopup::current().
    void SetUp() override {
        ASSERT_TRUE(core_.started);
        MsgPopup::instance();
    }
    // Workers are joined before the popup is released, so an upload that is still running cannot
    // report its outcome to a popup that is already gone.
    void TearDown() override {
        joinWorkers();
        MsgPopup::release();
    }

    // The arguments of the reports sent, after the token.
    std::vector<std::vector<std::string>> reports() const {
        // Keeps only the calls of the feedback method, in the order the scripted link recorded
        // them, so back() is the latest report.
        std::vector<std::vector<std::string>> sent;
        for (const auto& call : core_.calls()) {
            if (call.first == "ClientQuestionAndFeedback") sent.push_back(call.second);
        }
        return sent;
    }

    // Presses "提交" and waits for the upload to come back.
    bool commit(ProblemFB& dialog) {
        // Counting before the click means a report from an earlier case cannot satisfy the wait.
        const size_t before = reports().size();
        dialog.commitButton()->click();
        // A refused report leaves the dialog open with commit enabled again, and an accepted one
        // hides it; the second wait is tried only if the first returns false.
        return serveEventsUntil([&] { return reports().size() > before && dialog.commitButton()->isEnabled(); }) ||
               serveEventsUntil([&] { return reports().size() > before && dialog.isHidden(); });
    }

    // The scripted link records each call with its arguments and lets a test set a method's result
    // or hook its calls.
    StartedCoreLink core_;
    Pictures pictures_;
};

// Each case clicks categories in order and expects the code of the last one clicked; for example,
// "账号被封" then "其他问题" sends "5", the same code a lone click on "其他问题" would send.
TEST_F(ProblemFBTest, OnlyTheLastCategoryChosenIsSelectedAndSent) {
    struct Case {
        std::vector<QString> clicks;
        const char* sent;
    };
    const std::vector<Case> cases = {
        {{"卡顿延迟"}, "6"},
        {{"账号被封", "其他问题"}, "5"},
        {{"其他问题", "黑屏连接不上"}, "7"},
        {{"添加游戏", "优化建议", "卡顿延迟", "账号被封"}, "9"},
        {{"优化建议", "添加游戏"}, "10"},
        {{"账号被封", "优化建议"}, "11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent);
        ProblemFB dialog(pictures_.chooser());
        dialog.show();
        // Before any category is chosen, commit stays disabled whatever else the form holds.
        EXPECT_FALSE(dialog.commitButton()->isEnabled());
        EXPECT_EQ(dialog.commitButton()->styleSheet(), kDisabledCommit);
        for (const QString& text : c.clicks) {
            ASSERT_NE(category(dialog, text), nullptr) << text.toStdString();
            category(dialog, text)->click();
        }
        EXPECT_TRUE(dialog.commitButton()->isEnabled());
        EXPECT_EQ(dialog.commitButton()->styleSheet(), kEnabledCommit);
        // Clicking a second category deselects the first, so exactly one button is ever selected.
        ASSERT_EQ(dialog.selectedCategory().size(), 1);
        ButtonClick* chosen = dialog.selectedCategory().first();
        EXPECT_EQ(chosen->text(), c.clicks.back());
        // The green text color marks the selection, and it must be on the chosen button and on no
        // other.
        for (ButtonClick* button : dialog.categoryButtons()) {
            EXPECT_EQ(button->styleSheet().contains("color:#50D122"), button == chosen) << button->text().toStdString();
        }
        ASSERT_TRUE(commit(dialog));
        EXPECT_EQ(reports().back().at(0), c.sent);
    }
}

TEST_F(ProblemFBTest, TheDescriptionStopsAt200CharactersTypedOrPasted) {
    ProblemFB dialog(pictures_.chooser());
    dialog.show();
    QTextEdit* editor = dialog.description();
    editor->setFocus();
    QTest::keyClicks(editor, QString(199, QLatin1Char('x')));
    EXPECT_EQ(dialog.counter()->text(), "199/200");
    // With 199 characters already typed only "y" fits; "z" is dropped and the counter stops at
    // 200/200.
    QTest::keyClicks(editor, QStringLiteral("yz"));
    EXPECT_EQ(editor->toPlainText(), QString(199, QLatin1Char('x')) + "y");
    EXPECT_EQ(dialog.counter()->text(), "200/200");
    // At the limit an input method's text is dropped too; Backspace and Delete still work.
    QInputMethodEvent composed;
    composed.setCommitString(QStringLiteral("好"));
    QApplication::sendEvent(editor, &composed);
    EXPECT_EQ(editor->toPlainText().size(), 200);
    QTest::keyClick(editor, Qt::Key_Backspace);
    EXPECT_EQ(dialog.counter()->text(), "199/200");
    // After Backspace one place is free again, and a key press carrying "好" fills it, leaving the
    // text at exactly 200.
    QKeyEvent typed(QEvent::KeyPress, 0, Qt::NoModifier, QStringLiteral("好"));
    QApplication::sendEvent(editor, &typed);
    EXPECT_EQ(editor->toPlainText().size(), 200);
    EXPECT_TRUE(editor->toPlainText().endsWith(QStringLiteral("好")));

    struct Paste {
        const char* name;
        QString text;
        QString kept;
    };
    // At 199 characters only one UTF-16 unit is free, so the emoji would be split; the paste is
    // cut before it, and the "s" after it is lost too.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");  // two UTF-16 units
    // 250 pasted characters are cut to 200; exactly 200 are kept whole.
    const std::vector<Paste> pastes = {
        {"long", QString(250, QLatin1Char('p')), QString(200, QLatin1Char('p'))},
        {"exactly the limit", QString(200, QLatin1Char('q')), QString(200, QLatin1Char('q'))},
        {"a character across the limit", QString(199, QLatin1Char('r')) + emoji + "s", QString(199, QLatin1Char('r'))},
    };
    for (const Paste& paste : pastes) {
        SCOPED_TRACE(paste.name);
        // Cleared before each paste so that every paste counts against the limit from zero.
        editor->clear();
        QApplication::clipboard()->setText(paste.text);
        editor->paste();
        EXPECT_EQ(editor->toPlainText(), paste.kept);
        EXPECT_EQ(dialog.counter()->text(), QStringLiteral("%1/200").arg(paste.kept.size()));
    }

    // After the loop the editor still holds the 199 "r" characters of the last paste, and those
    // are what the report carries as its third argument.
    category(dialog, QStringLiteral("其他问题"))->click();
    ASSERT_TRUE(commit(dialog));
    EXPECT_EQ(reports().back().at(2), std::string(199, 'r'));
}

TEST_F(ProblemFBTest, ThreePicturesAtMostEachSlotReplacedWhenChosenAgain) {
    ProblemFB dialog(pictures_.chooser());
    dialog.show();
    // Only the first slot shows at the start; filling a slot reveals the next one, up to the
    // third.
    EXPECT_TRUE(dialog.pictureSlot(0)->isVisible());
    EXPECT_FALSE(dialog.pictureSlot(1)->isVisible());
    EXPECT_FALSE(dialog.pictureSlot(2)->isVisible());

    pictures_.choose("a.png");
    emit dialog.pictureSlot(0)->sigLableClick();
    // The add icon of a slot is hidden once the slot holds a picture.
    EXPECT_FALSE(dialog.addIcon(0)->isVisible());
    EXPECT_TRUE(dialog.pictureSlot(1)->isVisible());
    EXPECT_FALSE(dialog.pictureSlot(2)->isVisible());
    pictures_.choose("b.jpg");
    emit dialog.pictureSlot(1)->sigLableClick();
    EXPECT_TRUE(dialog.pictureSlot(2)->isVisible());
    pictures_.choose("c.png");
    emit dialog.pictureSlot(2)->sigLableClick();
    EXPECT_FALSE(dialog.addIcon(2)->isVisible());
    // A filled slot takes the new picture in place of its own; nothing cancelled changes nothing.
    pictures_.choose("d.png");
    // Slot 0 takes d.png in place of a.png, while the cancelled choice on slot 2 leaves c.png
    // there.
    emit dialog.pictureSlot(0)->sigLableClick();
    pictures_.chooseNothing();
    emit dialog.pictureSlot(2)->sigLableClick();

    // Pictures are listed in slot order, so a replaced picture keeps its position.
    const QList<ProblemFB::Picture> chosen = dialog.pictures();
    ASSERT_EQ(chosen.size(), 3);
    EXPECT_EQ(chosen[0].fileName, "d.png");
    EXPECT_EQ(chosen[1].fileName, "b.jpg");
    EXPECT_EQ(chosen[2].fileName, "c.png");
    for (const ProblemFB::Picture& picture : chosen) {
        EXPECT_FALSE(QImage::fromData(picture.bytes).isNull()) << picture.fileName.toStdString();
    }

    category(dialog, QStringLiteral("卡顿延迟"))->click();
    dialog.contact()->setText(QStringLiteral("10001"));
    dialog.friendAuth()->setText(QStringLiteral("岚机"));
    dialog.description()->setPlainText(QStringLiteral("画面卡顿"));
    ASSERT_TRUE(commit(dialog));
    // The expected report: category code, contact, description, number of pictures, each picture
    // as name and byte count, then the friend field last; the counts are of the encoded bytes the
    // dialog holds, not of the files on disk.
    const std::vector<std::string> expected = {
        "6",
        "10001",
        "画面卡顿",
        "3",
        "d.png:" + std::to_string(chosen[0].bytes.size()),
        "b.jpg:" + std::to_string(chosen[1].bytes.size()),
        "c.png:" + std::to_string(chosen[2].bytes.size()),
        "岚机"};
    EXPECT_EQ(reports().back(), expected);
}

TEST_F(ProblemFBTest, APictureIsEncodedAsPngOnlyWhenItsPathSaysPng) {
    struct Case {
        const char* file;
        const char* format;
    };
    for (const Case& c : {Case{"a.png", "PNG"}, Case{"shot.PNG.jpg", "JPG"}, Case{"b.jpg", "JPG"},
                          Case{"x_png.jpg", "PNG"}}) {
        SCOPED_TRACE(c.file);
        // The format is checked directly and then through every slot, so no slot encodes a picture
        // differently.
        EXPECT_STREQ(ProblemFB::pictureFormat(pictures_.path(c.file)), c.format);
        for (int slot = 0; slot < ProblemFB::kMaxPictures; ++slot) {
            ProblemFB dialog(pictures_.chooser());
            dialog.show();
            // Each slot in turn, the ones before it filled first.
            for (int before = 0; before < slot; ++before) {
                pictures_.choose("a.png");
                emit dialog.pictureSlot(before)->sigLableClick();
            }
            pictures_.choose(c.file);
            emit dialog.pictureSlot(slot)->sigLableClick();
            ASSERT_EQ(dialog.pictures().size(), slot + 1);
            const QByteArray bytes = dialog.pictures().at(slot).bytes;
            // The standard PNG signature and JPEG start-of-image marker show which encoder
            // produced the bytes.
            const bool png = bytes.startsWith("\x89PNG");
            const bool jpeg = bytes.startsWith("\xFF\xD8");
            EXPECT_EQ(png, std::string(c.format) == "PNG") << slot;
            EXPECT_EQ(jpeg, std::string(c.format) == "JPG") << slot;
        }
    }
}

TEST_F(ProblemFBTest, PicturesOverTwoMegabytesOrUnreadableLeaveTheSlotAsItWas) {
    // Over 2 MB as a file; and a noisy picture small as a JPEG but over 2 MB once encoded as the
    // PNG its name asks for.
    QImage noise(1200, 1000, QImage::Format_RGB32);
    // A fixed seed gives the same noise on every run, and random pixels leave PNG compression
    // little to gain; the OR keeps every pixel fully opaque.
    QRandomGenerator random(7);
    for (int y = 0; y < noise.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(noise.scanLine(y));
        for (int x = 0; x < noise.width(); ++x) line[x] = random.generate() | 0xFF000000u;
    }
    ASSERT_TRUE(noise.save(pictures_.path("big.png"), "PNG"));
    // These assertions check the premise of each case: the PNG is over the limit as a file, and
    // the low-quality JPEG stays under it.
    ASSERT_GT(QFile(pictures_.path("big.png")).size(), ProblemFB::kMaxPictureBytes);
    ASSERT_TRUE(noise.save(pictures_.path("noise_png.jpg"), "JPG", 30));
    ASSERT_LT(QFile(pictures_.path("noise_png.jpg")).size(), ProblemFB::kMaxPictureBytes);

    struct Case {
        const char* file;
        QString toast;
    };
    const QString tooBig = QStringLiteral("图片大小不能超过2M");
    // Both oversized cases show the size toast; the broken and missing files are refused without
    // any toast.
    for (const Case& c : {Case{"big.png", tooBig}, Case{"noise_png.jpg", tooBig}, Case{"broken.png", QString()},
                          Case{"missing.jpg", QString()}}) {
        SCOPED_TRACE(c.file);
        // The toast from the previous case is hidden, so an empty expectation cannot be failed by
        // it.
        MsgPopup::instance()->hide();
        ProblemFB dialog(pictures_.chooser());
        dialog.show();
        // The bad file is tried on an empty slot and on a filled one, and both must stay as they
        // were.
        pictures_.choose("a.png");
        emit dialog.pictureSlot(0)->sigLableClick();
        pictures_.choose(c.file);
        emit dialog.pictureSlot(1)->sigLableClick();
        pictures_.choose(c.file);
        emit dialog.pictureSlot(0)->sigLableClick();
        ASSERT_EQ(dialog.pictures().size(), 1);
        EXPECT_EQ(dialog.pictures().at(0).fileName, "a.png");
        EXPECT_TRUE(dialog.addIcon(1)->isVisible());
        EXPECT_FALSE(dialog.pictureSlot(2)->isVisible());
        EXPECT_EQ(toastText(), c.toast);
    }
}

TEST_F(ProblemFBTest, ARefusedReportKeepsTheFormAndNamesTheCode) {
    // A result of -2 makes the service refuse the report; the toast names that code.
    core_.fake.setResult("ClientQuestionAndFeedback", -2);
    ProblemFB dialog(pictures_.chooser());
    dialog.show();
    category(dialog, QStringLiteral("黑屏连接不上"))->click();
    dialog.description()->setPlainText(QStringLiteral("连接不上"));
    dialog.contact()->setText(QStringLiteral("12345"));
    pictures_.choose("a.png");
    emit dialog.pictureSlot(0)->sigLableClick();
    ASSERT_TRUE(commit(dialog));
    EXPECT_TRUE(serveEventsUntil([] { return toastText() == QStringLiteral("提交异常:-2"); })) << toastText().toStdString();
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_TRUE(dialog.commitButton()->isEnabled());
    EXPECT_EQ(dialog.description()->toPlainText(), QStringLiteral("连接不上"));
    EXPECT_EQ(dialog.contact()->text(), "12345");
    EXPECT_EQ(dialog.pictures().size(), 1);
    EXPECT_EQ(dialog.selectedCategory().first()->text(), QStringLiteral("黑屏连接不上"));

    // Sent again once the service takes it: the dialog closes.
    core_.fake.setResult("ClientQuestionAndFeedback", 0);
    dialog.commitButton()->click();
    EXPECT_TRUE(serveEventsUntil([&] { return dialog.isHidden(); }));
    EXPECT_EQ(reports().size(), 2u);
    EXPECT_EQ(reports().front(), reports().back());
}

TEST_F(ProblemFBTest, TheUploadRunsOnAWorkerWithCommitDisabledMeanwhile) {
    std::promise<std::thread::id> called;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // std::exchange returns the old value, so only the first call records its thread and blocks;
    // later calls pass straight through.
    bool first = true;
    core_.fake.onCall("ClientQuestionAndFeedback", [&called, released, &first] {
        if (!std::exchange(first, false)) return;
        called.set_value(std::this_thread::get_id());
        released.wait();
    });
    auto* dialog = new ProblemFB(pictures_.chooser());
    dialog->show();
    category(*dialog, QStringLiteral("优化建议"))->click();
    dialog->commitButton()->click();
    EXPECT_FALSE(dialog->commitButton()->isEnabled());
    std::future<std::thread::id> caller = called.get_future();
    caller.wait();
    EXPECT_NE(caller.get(), std::this_thread::get_id());
    // Pending events are delivered once, so a re-enable queued before the upload returns would
    // show up here.
    QCoreApplication::processEvents();
    EXPECT_FALSE(dialog->commitButton()->isEnabled());
    EXPECT_TRUE(dialog->isVisible());
    release.set_value();
    EXPECT_TRUE(serveEventsUntil([&] { return dialog->isHidden(); }));

    // A dialog replaced while its report is on its way: the answer finds nobody and is dropped.
    std::promise<void> secondRelease;
    std::shared_future<void> secondReleased = secondRelease.get_future().share();
    // The second hook blocks every call, and waitForCalls counts both reports, so the delete below
    // happens while the upload is still blocked.
    core_.fake.onCall("ClientQuestionAndFeedback", [secondReleased] { secondReleased.wait(); });
    dialog->show();
    dialog->commitButton()->click();
    ASSERT_TRUE(core_.fake.waitForCalls("ClientQuestionAndFeedback", 2));
    // The answer arrives after the dialog is destroyed; joining the workers and then processing
    // events delivers whatever the worker queued, and the test only requires that nothing reaches
    // the deleted dialog.
    QPointer<ProblemFB> gone(dialog);
    delete dialog;
    secondRelease.set_value();
    joinWorkers();
    QCoreApplication::processEvents();
    EXPECT_TRUE(gone.isNull());
}

TEST_F(ProblemFBTest, TheFrameSwallowsEscapeClosesFromItsTitleBarAndStaysOnScreen) {
    ProblemFB dialog(pictures_.chooser());
    dialog.show();
    EXPECT_EQ(dialog.objectName(), "login");
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("问题反馈"));
    EXPECT_EQ(dialog.size(), QSize(552, 670));
    // Escape is swallowed, and the dialog stays visible.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    EXPECT_TRUE(dialog.isVisible());

    TitleBarUI* bar = dialog.titleBar();
    EXPECT_EQ(bar->geometry(), QRect(0, 0, 552, 42));
    EXPECT_EQ(bar->titleLabel()->text(), QStringLiteral("问题反馈"));
    // Icons are compared as 42 x 42 images, since rendered pixels are what the title bar shows.
    const auto iconImage = [bar] { return bar->closeButton()->icon().pixmap(42, 42).toImage(); };
    const auto fileImage = [](const char* path) {
        return QIcon(QString::fromLatin1(path)).pixmap(42, 42).toImage();
    };
    EXPECT_EQ(iconImage(), fileImage(":/icons/close_window.png"));
    // Entering the button shows the hover file, and leaving it shows a file that differs from the
    // one used at the start.
    QEvent enter(QEvent::Enter);
    QApplication::sendEvent(bar->closeButton(), &enter);
    EXPECT_EQ(iconImage(), fileImage(":/icons/TitleBar/closewindow_hover.png"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(bar->closeButton(), &leave);
    EXPECT_EQ(iconImage(), fileImage(":/icons/TitleBar/closewindow.png"));
    bar->closeButton()->click();
    EXPECT_TRUE(dialog.isHidden());

    // Dragged past an edge of a 1920 x 1040 area, the 552 x 670 dialog comes back.
    const QRect area(0, 0, 1920, 1040);
    const QSize size(552, 670);
    struct Case {
        QPoint target;
        QPoint placed;
    };
    // The 552 x 670 dialog at x -522 leaves 30 columns inside the area and stays, while at -523 it
    // moves to x 0; at x 1901 it moves to 1920 - 552 = 1368; at y -651 it moves to y 5; at y 1021
    // it moves to 1040 - 670 = 370.
    for (const Case& c : {Case{{100, 100}, {100, 100}}, Case{{-522, 100}, {-522, 100}}, Case{{-523, 100}, {0, 100}},
                          Case{{1900, 100}, {1900, 100}}, Case{{1901, 100}, {1368, 100}},
                          Case{{100, -650}, {100, -650}}, Case{{100, -651}, {100, 5}},
                          Case{{100, 1020}, {100, 1020}}, Case{{100, 1021}, {100, 370}}}) {
        EXPECT_EQ(ProblemFB::keptOnScreen(c.target, size, area), c.placed) << c.target.x() << "," << c.target.y();
    }
}

TEST_F(ProblemFBTest, EachOpeningReplacesTheDialogWithAFreshOne) {
    QObject owner;
    // The action is registered under a local owner; showing it again must destroy the first dialog
    // along with what was typed in it and show an empty one.
    registerProblemFeedback(&owner);
    DebugLog log;
    ASSERT_TRUE(runAction(actions::kShowProblemFeedback));
    QPointer<QWidget> first = currentWindow().window;
    ASSERT_NE(qobject_cast<ProblemFB*>(first.data()), nullptr);
    EXPECT_TRUE(first->isVisible());
    static_cast<ProblemFB*>(first.data())->contact()->setText(QStringLiteral("typed"));

    runAction(actions::kShowProblemFeedback);
    EXPECT_TRUE(first.isNull());
    auto* second = qobject_cast<ProblemFB*>(currentWindow().window.data());
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(second->isVisible());
    EXPECT_TRUE(second->contact()->text().isEmpty());
    EXPECT_EQ(DebugLog::text().count(QStringLiteral("ProblemFB exit")), 1)
        << "written when the first one is made";
    // The registration made with the local owner is erased before the owner goes out of scope, so
    // later tests cannot run it.
    delete second;
    ActionRegistry::instance()->erase(actions::kShowProblemFeedback.text());
}

TEST_F(ProblemFBTest, Shot) {
    // The form is filled in every part, with a category, a description, two pictures and a
    // contact, before checkAndShoot is called with the name "problem_feedback".
    ProblemFB dialog(pictures_.chooser());
    category(dialog, QStringLiteral("黑屏连接不上"))->click();
    dialog.description()->setPlainText(QStringLiteral("连接后一直黑屏，重启客户端也不行。"));
    pictures_.choose("a.png");
    emit dialog.pictureSlot(0)->sigLableClick();
    pictures_.choose("b.jpg");
    emit dialog.pictureSlot(1)->sigLableClick();
    dialog.contact()->setText(QStringLiteral("10001"));
    checkAndShoot(&dialog, "problem_feedback");
}

}  // namespace
