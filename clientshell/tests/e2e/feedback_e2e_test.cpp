// The problem report on the real CoreLink against the test bed: the signed-in user's report
// reaches the service as one multipart record with the category, the texts and three pictures
// in the order chosen; a report lost on the way names its code and keeps the form.
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <deque>
#include <thread>

#include <gtest/gtest.h>

#include "EventLoop.h"
#include "e2e/EndToEnd.h"
#include "core/APIWrapper.h"
#include "core/CoreLinkApi.h"
#include "core/Deployment.h"
#include "core/GlobalContext.h"
#include "core/Workers.h"
#include "platform/DataFolder.h"
#include "session/ProblemFB.h"
#include "testbed/WebApi.h"
#include "widgets/Buttons.h"
#include "widgets/Toast.h"

using testing_support::serveEventsUntil;

namespace {

constexpr char kReportPath[] = "/api/feedback/report.php";

// The test bed is started and signed in once for the whole suite, and the outcome is kept in the
// statics below. Each test then asserts on those flags in SetUp, so a failed start is reported in
// every test together with the client's init error.
class FeedbackEndToEnd : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        api_ = &e2e::bed().api;
        started_ = e2e::bed().started();
        // The short-circuit skips the sign-in when the bed never started, which leaves signedIn_
        // false.
        signedIn_ = started_ && e2e::bed().signIn();
    }

    void SetUp() override {
        ASSERT_TRUE(started_) << APIWrapper::instance()->initError();
        ASSERT_TRUE(signedIn_);
        // The toast is created before each test so the dialog's error message can be read back
        // through MsgPopup::current(). TearDown joins the workers before it releases the toast, so
        // any job the test started has ended first.
        MsgPopup::instance();
    }
    void TearDown() override {
        joinWorkers();
        MsgPopup::release();
    }

    // Writes a one-colour picture into the run folder and records its path in made_. The width
    // grows by ten for each picture already made: 40, then 50, then 60. That is why the third
    // report image must decode as 60x30.
    QString picture(const char* name, const QColor& colour, const char* format) {
        QImage image(40 + 10 * static_cast<int>(made_.size()), 30, QImage::Format_RGB32);
        image.fill(colour);
        const QString path = QString::fromStdString((e2e::runFolder() / name).string());
        // The file is written in the format passed in, whatever its name ends with, so
        // "shot.PNG.jpg" is written as JPEG.
        image.save(path, format);
        made_.push_back(path);
        return path;
    }

    static inline testbed::WebApi* api_ = nullptr;
    static inline bool started_ = false;
    static inline bool signedIn_ = false;
    std::vector<QString> made_;
};

TEST_F(FeedbackEndToEnd, TheReportReachesTheServiceWithItsPicturesInOrder) {
    std::deque<QString> chosen = {picture("first.png", Qt::red, "PNG"), picture("shot.PNG.jpg", Qt::green, "JPG"),
                                  picture("third.jpg", Qt::blue, "JPG")};
    // The dialog calls this chooser once for each picture it asks for. Each call hands out the
    // front path and removes it, so the slots receive the three files in the order they were made.
    ProblemFB dialog([&chosen] {
        const QString next = chosen.front();
        chosen.pop_front();
        return next;
    });
    dialog.show();
    for (ButtonClick* button : dialog.categoryButtons()) {
        if (button->text() == QStringLiteral("账号被封") || button->text() == QStringLiteral("其他问题")) button->click();
    }
    dialog.description()->setPlainText(QStringLiteral("账号登录后被封 & 无法使用=1"));
    dialog.contact()->setText(QStringLiteral("10001"));
    dialog.friendAuth()->setText(QStringLiteral("岚机"));
    // A click is emitted on every picture slot. The assertion below requires that exactly three
    // pictures were taken.
    for (int slot = 0; slot < ProblemFB::kMaxPictures; ++slot) emit dialog.pictureSlot(slot)->sigLableClick();
    const QList<ProblemFB::Picture> pictures = dialog.pictures();
    ASSERT_EQ(pictures.size(), 3);

    // Lost on the way first: the code shows and nothing entered is lost.
    api_->ClearRecord();
    // Only the first request to the report path is dropped, so the first commit fails and the
    // second one reaches the service.
    api_->Script(kReportPath, testbed::ScriptedReply::Drop(), 1);
    dialog.commitButton()->click();
    // The button is disabled while the commit runs and is enabled again when it ends, whether it
    // failed or not. Waiting for it to come back is how the test knows the failure has been shown.
    EXPECT_FALSE(dialog.commitButton()->isEnabled());
    ASSERT_TRUE(serveEventsUntil([&] { return dialog.commitButton()->isEnabled(); }));
    EXPECT_EQ(MsgPopup::current()->label()->text(), QStringLiteral("提交异常:-2"));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(dialog.pictures().size(), 3);
    EXPECT_EQ(dialog.contact()->text(), "10001");

    // The fields and pictures are the same as before, and on success the dialog hides.
    dialog.commitButton()->click();
    ASSERT_TRUE(serveEventsUntil([&] { return dialog.isHidden(); }));
    const std::vector<testbed::FeedbackReport> reports = api_->FeedbackReports();
    // The service keeps a report only when its signature and its parts hold.
    ASSERT_EQ(reports.size(), 1u);
    const testbed::FeedbackReport& report = reports.front();
    // The auth value is copied from the record's first field, so only its name and position are
    // compared. Every other field is compared by name and value.
    const testbed::FormFields expected = {{"auth", report.fields.at(0).second},
                                          {"contact", "10001"},
                                          {"desc", "账号登录后被封 & 无法使用=1"},
                                          {"friend_auth", "岚机"},
                                          {"platform", "4"},
                                          {"question_type", "5"},
                                          {"uname", testbed::kDefaultUser}};
    EXPECT_EQ(report.fields, expected);
    ASSERT_EQ(report.images.size(), 3u);
    const char* names[] = {"first.png", "shot.PNG.jpg", "third.jpg"};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(names[i]);
        // Parts are named images[0], images[1], images[2] in the chosen order. Each keeps the
        // chosen file name and carries the exact bytes the dialog held.
        EXPECT_EQ(report.images[i].name, "images[" + std::to_string(i) + "]");
        EXPECT_EQ(report.images[i].fileName, names[i]);
        EXPECT_EQ(report.images[i].data, pictures[i].bytes.toStdString());
    }
    // rfind(prefix, 0) == 0 checks that the data starts with that prefix.
    EXPECT_EQ(report.images[0].data.rfind("\x89PNG", 0), 0u);
    // "PNG" in capitals is no PNG: the second picture went out as JPEG.
    EXPECT_EQ(report.images[1].data.rfind("\xFF\xD8", 0), 0u);
    const QImage third = QImage::fromData(QByteArray::fromStdString(report.images[2].data));
    // 40 + 10 * 2 = 60 wide, because this was the third picture made.
    EXPECT_EQ(third.size(), QSize(60, 30));
}

}  // namespace
