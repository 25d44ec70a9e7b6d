// Each widget of the kit drawn with Chinese texts: every glyph found in the fonts and no
// text cut off. With OV_WIDGET_SHOTS=<folder> the drawings are saved there as PNGs, for a
// person to look at.
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QGlyphRun>
#include <QLabel>
#include <QMetaObject>
#include <QTextLayout>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "MsgBoxRequest.h"
#include "WidgetShots.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include "platform/DataFolder.h"
#include "signin/BindPhone.h"
#include "signin/ForgetPasswd.h"
#include "signin/Login.h"
#include "signin/Slider.h"

#include "widgets/Buttons.h"
#include "widgets/Dialog.h"
#include "widgets/MsgBox.h"
#include "widgets/TitleBar.h"
#include "widgets/Toast.h"
#include "widgets/UpdateDlg.h"

namespace {

// Shows the box first, then calls its countdownTick slot by name through the meta-object system,
// which reaches a private slot as well. BaseDlg's tick stops its timer and returns at once on a
// hidden dialog, so the tick must come after show.
void checkBox(_MSGBOX_PARAM_& param, const char* name, int countdownTicks = 0) {
    auto* box = new MsgBox(&param);
    box->prepare();
    box->show();
    for (int i = 0; i < countdownTicks; ++i) QMetaObject::invokeMethod(box, "countdownTick");
    checkAndShoot(box, name);
    // The box has no parent, so it is deleted here once its shot is taken.
    delete box;
}

// A dark stand-in for the sign-in or binding dialog, to show its toast in.
QDialog* darkDialog(const QSize& size) {
    // The dialog has no parent; the caller takes its shot and deletes it.
    auto* dialog = new QDialog;
    dialog->setStyleSheet(QStringLiteral("QDialog{background-color:rgb(35,35,35);}"));
    dialog->setFixedSize(size);
    return dialog;
}

TEST(WidgetShotsTest, UpdateDialog) {
    // A three-line description, so the shot shows the line breaks of a multi-line note.
    _DATA_ record;
    record.version = "6.2.4.0";
    record.description = "1. 修复已知问题\n2. 提升连接速度\n3. 优化排队体验";
    UpdateDlg dialog(record, nullptr);
    checkAndShoot(&dialog, "update_dialog");
}

}  // namespace

TEST(WidgetShotsTest, MessageBoxes) {
    // A private-use code point must come back as missing, or the test stops here. A glyph check
    // that never reports anything would let every shot below pass unseen.
    ASSERT_FALSE(missingGlyphs(QString::fromUcs4(U"\U0010FFFD"), QFont()).isEmpty()) << "the check sees a box";

    using testing_support::makeRequest;
    // Two buttons with the second as default. The sentence is longer than 13 characters, so
    // BaseDlg's message layout aligns it left.
    _MSGBOX_PARAM_ quit = makeRequest("确认要退出吗，退出前，请确认关闭游戏服务。", kBothButtons, kSecondButton);
    checkBox(quit, "msgbox_quit");

    // One button only. Four characters stay within the 13-character limit, so the message is
    // centred.
    _MSGBOX_PARAM_ notice = makeRequest("修复成功", kFirstButton, kFirstButton);
    checkBox(notice, "msgbox_notice");

    _MSGBOX_PARAM_ titled =
        makeRequest("您的账户余额不足，请充值后再连接云电脑。若已充值，请稍候片刻再试。", kBothButtons, kFirstButton);
    // A title adds a 45-pixel title strip on top and removes the message's 45-pixel top margin.
    titled.title = "提示";
    checkBox(titled, "msgbox_title");

    _MSGBOX_PARAM_ session = makeRequest("您已长时间未操作，是否继续游戏？", kBothButtons, kFirstButton,
                                         _MSGBOX_PARAM_::Preset::SessionPrompt);
    // Sixty seconds and one tick: with BaseDlg's tick, the default button reads its caption
    // followed by (59).
    session.countdownSeconds = 60;
    checkBox(session, "msgbox_countdown", 1);
}

TEST(WidgetShotsTest, Toasts) {
    // The main toast is a shared instance. It is released after its shot so no later test finds
    // it.
    MsgPopup* toast = MsgPopup::instance();
    toast->showPopup(QStringLiteral("更新完成"));
    checkAndShoot(toast, "toast_main");
    MsgPopup::release();

    QDialog* signIn = darkDialog(QSize(400, 500));
    // The sign-in and binding toasts are made for a dialog, so the shot is of the dark dialog
    // holding the toast.
    LoginMsgPop::instance(signIn)->showPopup(QStringLiteral("验证码错误，请重新获取验证码后再试。"));
    checkAndShoot(signIn, "toast_signin");
    delete signIn;

    QDialog* binding = darkDialog(QSize(380, 300));
    BindMsgPop::instance(binding)->showPopup(QStringLiteral("该手机号已绑定其他账号"));
    checkAndShoot(binding, "toast_binding");
    delete binding;
}

TEST(WidgetShotsTest, DialogTitleBarsAndButtons) {
    Dialog dialog;
    dialog.titleLabel()->setText(QStringLiteral("悬浮面板"));
    // The sheet paints the dialog, its labels and its title bar dark, so the white title text
    // shows.
    dialog.setStyleSheet(QStringLiteral("QDialog, QLabel, .TitleBar{background-color:#232832; color:white;}"));
    dialog.resize(400, 240);
    checkAndShoot(&dialog, "dialog");

    QWidget bars;
    bars.setStyleSheet(QStringLiteral("QWidget{background-color:#161a22;}"));
    auto* barsLayout = new QVBoxLayout(&bars);
    auto* textBar = new TextBar(&bars);
    textBar->initUi();
    textBar->titleLabel()->setText(QStringLiteral("设置新密码"));
    barsLayout->addWidget(textBar);
    auto* row = new QHBoxLayout;
    // One switch on and one off, to show both of SwitchButton's icons.
    for (bool open : {true, false}) {
        auto* toggle = new SwitchButton;
        toggle->setFixedSize(32, 22);
        toggle->setIconSize(QSize(32, 22));
        toggle->setFlat(true);
        toggle->setOpen(open);
        row->addWidget(toggle);
    }
    auto* link = new LABLECLICK(QStringLiteral("忘记密码？"));
    link->setStyleSheet(QStringLiteral("color:#507DAF;"));
    row->addWidget(link);
    auto* logout = new ImgButton;
    logout->setText(QStringLiteral("退出"));
    logout->setFixedSize(60, 24);
    // The white background is appended to ImgButton's own sheet. ImgButton's enter and leave
    // handlers replace the whole sheet, so the addition holds only until a hover.
    logout->setStyleSheet(logout->styleSheet() + QStringLiteral("background-color:white;"));
    row->addWidget(logout);
    barsLayout->addLayout(row);
    bars.resize(1280, 110);
    checkAndShoot(&bars, "titlebar_and_buttons");
}

TEST(WidgetShotsTest, SignInDialogs) {
    QTemporaryDir dataFolder;
    // The sign-in dialogs get a temporary roaming data folder for this test, and the override is
    // cleared at the end.
    platform::SetRoamingAppDataFolderForTesting(dataFolder.path().toStdString());
    {
        Login login;
        login.showDialog();
        checkAndShoot(&login, "signin_sms_code");
        // The slider and a counting resend caption are put up by hand for the second shot.
        login.slider()->show();
        login.getCodeButton()->setText(QStringLiteral("59s重新发送"));
        checkAndShoot(&login, "signin_slider");
        // Switches to account-and-password sign-in and fills both fields.
        login.slotAccountPasswordClick();
        login.accountEdit()->setText(QStringLiteral("ovuser"));
        login.passwordEdit()->setText(QStringLiteral("secret"));
        checkAndShoot(&login, "signin_password");
        // The sign-in toast current at this point is shown over the login dialog.
        LoginMsgPop::current()->showPopup(QStringLiteral("手机号或验证码不能为空！"));
        checkAndShoot(&login, "signin_toast");

        ForgetPasswd reset;
        reset.getCodeButton()->setText(QStringLiteral("59重新发送"));
        checkAndShoot(&reset, "signin_reset_password");
    }
    // The sign-in and reset dialogs are already destroyed when the binding dialogs are made.
    BindPhone weChat;
    weChat.setLoginData(QStringLiteral("u"), "{}", "{}");
    checkAndShoot(&weChat, "signin_bind_wechat");
    QQBindPhone qq;
    qq.setLoginData(QStringLiteral("o"), "{}", "{}", QStringLiteral("u"));
    // The QQ binding dialog is shot with its slider shown.
    qq.slider()->show();
    checkAndShoot(&qq, "signin_bind_qq_slider");
    platform::SetRoamingAppDataFolderForTesting(std::nullopt);
}
