// The update dialog's answers: the report of how it was closed, an updater that cannot be
// started, release notes shown as text, and the action that shows it with a copy of the record.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "EventLoop.h"
#include "core/ActionBinding.h"
#include "core/Analytics.h"
#include "core/GlobalMap.h"
#include "core/PromptActions.h"
#include "widgets/Toast.h"
#include "widgets/UpdateDlg.h"

namespace {

// A sample offer; its version appears in the caption that the action test checks.
_DATA_ offered(const std::string& notes = "修复已知问题") {
    _DATA_ record;
    record.version = "6.2.4.0";
    record.description = notes;
    return record;
}

class UpdateDialogTest : public ::testing::Test {
  protected:
    // Each test's analytics go to events_; TearDown uninstalls it before events_ is destroyed and
    // releases any toast the dialog raised.
    void SetUp() override { installAnalytics(&events_); }
    void TearDown() override {
        installAnalytics(nullptr);
        MsgPopup::release();
    }

    RecordedAnalytics events_;
};

TEST_F(UpdateDialogTest, ClosingReportsWhichWayItWasClosed) {
    const struct {
        const char* button;
        const char* reported;
    } cases[] = {{"btCancel", "2"}, {"btClose", "0"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.button);
        events_.clear();
        // Neither way of closing may call the quit callback.
        UpdateDlg dialog(offered(), [] { ADD_FAILURE() << "no quit"; });
        dialog.show();
        dialog.findChild<QPushButton*>(c.button)->click();
        EXPECT_FALSE(dialog.isVisible());
        // One event per close, carrying the close code under frame_update_action.
        ASSERT_EQ(events_.records().size(), 1u);
        const QJsonObject record = events_.records()[0];
        EXPECT_EQ(record.value("ev_name").toString(), "PC_frame_update");
        EXPECT_EQ(record.value("data").toObject(), (QJsonObject{{"frame_update_action", c.reported}}));
    }
}

// No updater beside the program in the test's build: the toast says why, nothing quits, the
// dialog stays for another try.
TEST_F(UpdateDialogTest, AnUpdaterThatCannotStartIsReportedAndTheClientStays) {
    bool quit = false;
    UpdateDlg dialog(offered(), [&] { quit = true; });
    dialog.show();
    MsgPopup* toast = MsgPopup::instance();
    // With no updater to start, the toast must show the failure text ending in 2, quit is not
    // called, and the dialog stays open.
    dialog.findChild<QPushButton*>("btOK")->click();
    ASSERT_TRUE(testing_support::serveEventsUntil([&] { return toast->isVisible(); }));
    EXPECT_EQ(toast->label()->text(), QStringLiteral("启动更新程序失败:2"));
    EXPECT_FALSE(quit);
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(UpdateDialogTest, TheActionShowsACopyOfTheRecordWithTheNotesAsText) {
    QObject gui;
    // The action is later given a pointer to a record that goes out of scope at the end of the
    // block below.
    registerUpdateDialogAction(&gui, nullptr);
    {
        _DATA_ record = offered("<b>粗体</b> & <a href='x'>链接</a>");
        runAction(actions::kShowUpdateDialog, &record);
        // The record is changed and then destroyed right after the call, so the dialog shows the
        // right version only if the action kept its own copy.
        record.version = "changed after the call";
    }
    UpdateDlg* dialog = nullptr;
    // The dialog appears through the event loop, so top-level widgets are searched until a visible
    // UpdateDlg turns up.
    ASSERT_TRUE(testing_support::serveEventsUntil([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<UpdateDlg*>(widget); found && found->isVisible()) dialog = found;
        }
        return dialog != nullptr;
    }));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("版本更新"));
    EXPECT_EQ(dialog->findChild<QLabel*>("lbVersion")->text(), QStringLiteral("更新版本：6.2.4.0"));
    // The current version does not come from the record.
    EXPECT_EQ(dialog->findChild<QLabel*>("lbCurrVersion")->text(), QStringLiteral("当前版本：6.2.3.0"));
    QLabel* notes = dialog->findChild<QLabel*>("lbContent");
    // Plain text, so the tags and the ampersand appear literally rather than as markup or a link.
    EXPECT_EQ(notes->textFormat(), Qt::PlainText);
    EXPECT_EQ(notes->text(), QStringLiteral("<b>粗体</b> & <a href='x'>链接</a>"));
    // The dialog is top-level, with no parent to delete it.
    delete dialog;
}

}  // namespace
