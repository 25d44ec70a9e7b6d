// Draws each widget of the kit offscreen with Chinese texts and saves it as a PNG, so that a
// person can check the glyphs, the frames and that nothing is cut off.
//     clientshell_widget_shots <folder>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <cstdio>

#include "widgets/Buttons.h"
#include "widgets/Dialog.h"
#include "widgets/Fonts.h"
#include "widgets/MsgBox.h"
#include "widgets/StartFrame.h"
#include "widgets/TitleBar.h"
#include "widgets/Toast.h"

namespace {

// The output folder, set once in main before any shot; shoot joins each picture's name to it.
QString folder;
// Counts pictures that could not be written; any failure makes main return 1.
int failures = 0;

void shoot(QWidget* widget, const char* name) {
    // processEvents lets queued layout and polish work run, so grab renders the widget as it would
    // appear on screen.
    widget->show();
    QApplication::processEvents();
    const QString path = QDir(folder).filePath(QString::fromLatin1(name) + QStringLiteral(".png"));
    // Each saved path goes to standard output, one per line. A failed save goes to standard error
    // and is counted.
    if (widget->grab().save(path)) {
        std::printf("%s\n", qPrintable(path));
    } else {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        ++failures;
    }
}

void shootBox(_MSGBOX_PARAM_& param, const char* name, int ticks = 0) {
    auto* box = new MsgBox(&param);
    box->prepare();
    // Only a box with a count-down is shown and ticked here. BaseDlg's tick uses the timer made
    // only for a nonzero countdownSeconds, and it returns early on a hidden box. shoot shows every
    // box anyway.
    if (param.countdownSeconds) {
        // What the box shows after `ticks` seconds of its count-down.
        box->show();
        for (int i = 0; i < ticks; ++i) QMetaObject::invokeMethod(box, "countdownTick");
    }
    shoot(box, name);
    delete box;
}

// A dark stand-in for a sign-in or binding dialog, to show its toast in.
QDialog* darkDialog(const QSize& size) {
    // The dialog has no parent; main deletes it after its shot.
    auto* dialog = new QDialog;
    dialog->setStyleSheet(QStringLiteral("QDialog{background-color:rgb(35,35,35);}"));
    dialog->setFixedSize(size);
    return dialog;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Registers the clientshell resource collection before any widget is built.
    Q_INIT_RESOURCE(clientshell);
    // Offscreen is the default platform, so the tool runs without a display. A platform set in the
    // environment takes precedence.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // Text and fonts are set up before the first widget is built.
    setUpTextAndFonts();
    registerNamedFonts();
    // Without an argument the pictures go to widget-shots under the current directory. mkpath
    // makes any missing parents, and a folder that cannot be made shows up as failed saves.
    folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("widget-shots");
    QDir().mkpath(folder);

    _MSGBOX_PARAM_ quit;
    quit.text = "确认要退出吗，退出前，请确认关闭游戏服务。";
    quit.buttons = kBothButtons;
    quit.defaultButton = kSecondButton;
    // Both buttons, with the second as default. The message is longer than 13 characters, so it is
    // aligned left.
    shootBox(quit, "msgbox_quit");

    _MSGBOX_PARAM_ notice;
    notice.text = "修复成功";
    notice.buttons = kFirstButton;
    notice.defaultButton = kFirstButton;
    shootBox(notice, "msgbox_notice");

    _MSGBOX_PARAM_ titled;
    titled.title = "提示";
    titled.text = "您的账户余额不足，请充值后再连接云电脑。若已充值，请稍候片刻再试。";
    titled.buttons = kBothButtons;
    titled.defaultButton = kFirstButton;
    shootBox(titled, "msgbox_title");

    // The SessionPrompt preset is given at construction, and the fields set after it overwrite
    // what the preset set.
    _MSGBOX_PARAM_ session(_MSGBOX_PARAM_::Preset::SessionPrompt);
    session.text = "您已长时间未操作，是否继续游戏？";
    session.buttons = kBothButtons;
    session.defaultButton = kFirstButton;
    session.countdownSeconds = 60;
    // Sixty seconds and one tick: with BaseDlg's tick, the default button reads its caption
    // followed by (59).
    shootBox(session, "msgbox_countdown", 1);

    Dialog dialog;
    dialog.titleLabel()->setText(QStringLiteral("悬浮面板"));
    dialog.setStyleSheet(QStringLiteral("QDialog, QLabel, .TitleBar{background-color:#232832; color:white;}"));
    dialog.resize(400, 240);
    shoot(&dialog, "dialog");

    MsgPopup* toast = MsgPopup::instance();
    toast->showPopup(QStringLiteral("更新完成"));
    shoot(toast, "toast_main");
    // The toast is a shared instance, so it is released after its shot.
    MsgPopup::release();

    QDialog* signIn = darkDialog(QSize(400, 500));
    // The toast is made for the dark dialog, so the dialog is shot with it.
    LoginMsgPop::instance(signIn)->showPopup(QStringLiteral("验证码错误，请重新获取验证码后再试。"));
    shoot(signIn, "toast_signin");
    delete signIn;

    QDialog* binding = darkDialog(QSize(380, 300));
    BindMsgPop::instance(binding)->showPopup(QStringLiteral("该手机号已绑定其他账号"));
    shoot(binding, "toast_binding");
    delete binding;

    QWidget bars;
    bars.setStyleSheet(QStringLiteral("QWidget{background-color:#161a22;}"));
    auto* barsLayout = new QVBoxLayout(&bars);
    auto* textBar = new TextBar(&bars);
    textBar->initUi();
    textBar->titleLabel()->setText(QStringLiteral("设置新密码"));
    barsLayout->addWidget(textBar);
    auto* row = new QHBoxLayout;
    auto* open = new SwitchButton;
    open->setFixedSize(32, 22);
    open->setIconSize(QSize(32, 22));
    open->setFlat(true);
    open->setOpen(true);
    auto* closed = new SwitchButton;
    closed->setFixedSize(32, 22);
    closed->setIconSize(QSize(32, 22));
    closed->setFlat(true);
    closed->setOpen(false);
    auto* link = new LABLECLICK(QStringLiteral("忘记密码？"));
    link->setStyleSheet(QStringLiteral("color:#507DAF;"));
    auto* imageButton = new ImgButton;
    imageButton->setText(QStringLiteral("退出"));
    imageButton->setFixedSize(60, 24);
    // The white background is appended to ImgButton's own sheet. Its enter and leave handlers
    // replace the whole sheet, so the addition lasts only until a hover.
    imageButton->setStyleSheet(imageButton->styleSheet() + QStringLiteral("background-color:white;"));
    // The row holds the two switches, the link and the button in that order. Adding the row to a
    // layout on bars makes bars their parent.
    for (QWidget* widget : std::initializer_list<QWidget*>{open, closed, link, imageButton}) row->addWidget(widget);
    barsLayout->addLayout(row);
    bars.resize(1280, 110);
    shoot(&bars, "titlebar_and_buttons");

    StartFrame frame;
    // The start frame is shot as it comes, with no text set.
    shoot(&frame, "start_frame");
    // The exit code is 1 when any picture failed to save.
    return failures == 0 ? 0 : 1;
}
