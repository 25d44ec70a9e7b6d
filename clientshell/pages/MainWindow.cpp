/*
 * The client's main window. It builds the title bar, the tray icon and the pages, and routes named
 * actions to its own slots. Pages are looked up by name in PageRegistry. switchPage swaps the
 * layout's second item for the named page and slides it in; slotSwitchPage first records the page
 * being left, and goBack pops that record. currentPageName_ is written under a unique lock and
 * read under a shared one. CurrentUser's listener swaps the sign-in button for the avatar, and an
 * application-wide event filter closes the menu and the user panel on any outside press. Quitting
 * saves settings, releases the floating ball, then calls quitClient.
 */
#include "pages/MainWindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDebug>
#include <QDialog>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <cstring>
#include <mutex>

#include "core/APIWrapper.h"
#include "core/ActionBinding.h"
#include "core/Analytics.h"
#include "core/ConnectionSettings.h"
#include "core/ConnectionSources.h"
#include "core/CoreLinkApi.h"
#include "core/CurrentUser.h"
#include "core/GlobalContext.h"
#include "core/PlayerControl.h"
#include "core/ProductStatus.h"
#include "core/PromptActions.h"
#include "core/StartUp.h"
#include "core/Workers.h"
#include "pages/Avatar.h"
#include "pages/InfoDiag.h"
#include "pages/Menu.h"
#include "pages/MenuEntry.h"
#include "pages/Recharge.h"
#include "pages/SubPage.h"
#include "pages/SubWindow.h"
#include "pages/WebPage.h"
#include "session/CallbackMap.h"
#include "session/ConnSpeedTest.h"
#include "session/FloatingBall.h"
#include "session/FloatingPanel.h"
#include "session/OnConnGame.h"
#include "session/QueueDialogs.h"
#include "session/SessionProduct.h"
#include "session/SpeedTesting.h"
#include "signin/SignInSupport.h"
#include "widgets/Fonts.h"
#include "widgets/MsgBox.h"
#include "widgets/Overlay.h"
#include "widgets/QFlowLabel.h"
#include "widgets/TitleBar.h"
#include "widgets/Toast.h"
#include "widgets/WidgetHelpers.h"

namespace {

// Name the home page is registered under; switchPage compares against it to show the menu entry
// and hide the back button.
constexpr char kHomePage[] = "homepage";
// Page width the layout is designed for: resizeEvent picks the home page's font against it, and
// resizeToScreen treats it as the wide-screen minimum.
constexpr int kDesignWidth = 1280;

// kind is matched against the CORELINK_CAT_* values in showLastError; code is only ever printed.
struct LastError {
    int kind = 0;
    int code = 0;
    std::string message;
};

// CoreLink's last error; its message is in the local 8-bit code page (UTF-8 here).
LastError lastErrorRecord() {
    LastError error;
    // Zero-filled, so if nothing is written the message is empty, and popupLastError then shows
    // nothing.
    char message[1024] = {};
    // One byte short of the buffer, so the message ends in a NUL whatever CoreLink writes.
    coreLink().OVGetLastError(&error.kind, &error.code, message, sizeof message - 1);
    error.message = message;
    return error;
}

// Modal box with a single button, which is also the default.
void showText(const std::string& text) { execMsgBox(text.c_str(), kFirstButton, kFirstButton); }

// Uses find rather than operator[], so asking for an unknown name returns nullptr and never adds
// an empty entry to the registry.
Page* registeredPage(const std::string& name) {
    const auto* pages = PageRegistry::instance();
    const auto found = pages->find(name);
    return found == pages->end() ? nullptr : found->second;
}

// Null when "subpage" is missing or is not a SubPage; callers check the result before moving the
// ball.
FloatingBall* floatingBall() {
    auto* subPage = qobject_cast<SubPage*>(registeredPage("subpage"));
    return subPage ? subPage->floatingBall() : nullptr;
}

}  // namespace

// Prefers the player window when one exists, so a running session stays in front; only without one
// is the client restored. clientShown is set in either case.
void bringClientToFront(QWidget* window) {
    if (const PlayerWindowRef player = playerControl().findPlayerWindow()) {
        playerControl().bringForward(player);
    } else if (window) {
        window->showNormal();
        window->activateWindow();
    }
    clientShown = true;
}

// The order is needed: named fonts before the top bar uses "t14" and "t20", the top bar creates
// subWindow_ before initPages parents pages to it, and registerActions connects buttons the top
// bar made. The home page goes in last, without a history entry.
MainWindow::MainWindow(bool updated) : Widget<QVBoxLayout>(nullptr), updated_(updated) {
    setObjectName(QStringLiteral("MainWindow"));
    qRegisterMetaType<Page::emPageFont>("Page::emPageFont");
    loadStyleSheet(this, QStringLiteral("window"));
    initFonts();
    initTopBar();
    CallbackMap::registerEventHandlers();
    CallbackMap::registerConnectHandlers();
    initPages();
    registerActions();
    // After every sign-in the floating panel asks which products are in use: a machine of the
    // user's still in use becomes the session product and brings its return card.
    setSignedInHook([] { runDetached(&Floating_Panel::GetProductInUseService); });
    switchPage(kHomePage, 0);
    // A press anywhere on the window closes the menu and the user panel, also on the home page,
    // whose view takes every press it gets.
    qApp->installEventFilter(this);
}

MainWindow::~MainWindow() {
    setSignedInHook(nullptr);
    // The pages are this window's and the sub-window's children and go with them: nobody may
    // find them by name afterwards.
    auto* pages = PageRegistry::instance();
    // Drops every entry whose page sits in this window or the sub-window; entries with a null
    // page, or pages in other windows, stay.
    for (auto it = pages->begin(); it != pages->end();) {
        QWidget* top = it->second ? it->second->window() : nullptr;
        it = top == this || top == subWindow_ ? pages->erase(it) : std::next(it);
    }
    // The sub-window and the four actions were made without a parent, so only these deletes free
    // them. The rest are children, and deleting a child first removes it from its parent, so
    // nothing is freed twice.
    delete subWindow_;
    delete sessionPage_;
    delete trayIcon_;
    delete trayMenu_;
    delete showAction_;
    delete quitAction_;
    delete clientOnlyAction_;
    delete repairBallAction_;
}

void MainWindow::initFonts() {
    registerNamedFonts();
    auto& texts = *StatusTextRegistry::instance();
    // The "none" status maps to an empty text, so nothing is shown for it.
    texts[kStatusNone] = {QString()};
    texts[kStatusInUse] = {QStringLiteral("扣费中")};
    texts[kStatusQueued] = {QStringLiteral("排队中")};
}

void MainWindow::initTopBar() {
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint);
    setWindowTitle(QStringLiteral("晴舟岚机"));
    setAutoFillBackground(true);

    // screen() can be null before the window is placed, so this falls back to the primary screen.
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const int dpi = qRound(screen->logicalDotsPerInchX());
    const double scale = dpiScale(dpi);
    screenArea_ = screen->availableGeometry();
    // The page height uses the unscaled title bar height times the scale, before the next line
    // scales titleBarHeight itself. For example, 50 at scale 1.5 leaves a page 75 shorter than the
    // area and a 75-high bar; reversing the two lines would scale it twice.
    pageSize = QSize(screenArea_.width(), screenArea_.height() - static_cast<int>(titleBarHeight * scale));
    if (dpi != 96) titleBarHeight = static_cast<int>(titleBarHeight * scale);
    setGeometry(screenArea_);
    background_ = QPixmap(QStringLiteral(":/icons/background.jpg"));

    subWindow_ = new SubWindow;

    layout_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    titleBar_ = new TitleBar(this);
    titleBar_->setMode(TitleBar::MainWindowBar);
    titleBar_->setFixedHeight(titleBarHeight);
    layout_->addWidget(titleBar_);

    logo_ = titleBar_->createTitleLabel(QStringLiteral("logo"), QSize(140, 40), QStringLiteral(":/icons/LOGO.png"));
    QHBoxLayout* bar = titleBar_->mainLayout();
    // Stretch after the logo pushes every later button to the right edge.
    bar->insertStretch(1);

    signInButton_ = new QPushButton(QStringLiteral("登录"), titleBar_);
    signInButton_->setCursor(Qt::PointingHandCursor);
    signInButton_->setFont(namedFont("t14"));
    signInButton_->setObjectName(QStringLiteral("btlogin"));
    signInButton_->setFixedSize(60, 26);
    signInButton_->setStyleSheet(QStringLiteral("background-color:#F76874;color:white;border-radius:13px;"));
    bar->addWidget(signInButton_);
    bar->addSpacing(10);

    // Stands in the sign-in button's place while a user is signed in; a click opens the user
    // panel under it.
    avatar_ = new Avatar(titleBar_);
    avatar_->setObjectName(QStringLiteral("avatar"));
    avatar_->setFixedSize(35, 35);
    avatar_->imageButton()->setFixedSize(35, 35);
    avatar_->imageButton()->setIconSize(QSize(35, 35));
    avatar_->setImageIcon(QIcon(QStringLiteral(":/icons/default_photo.png")));
    avatar_->setCursor(Qt::PointingHandCursor);
    avatar_->hide();
    // Built at 0,0 and placed by placeUserPanel, which is run again on each resize.
    userPanel_ = new InfoDiag(this, 0, 0);
    userPanel_->hide();
    floatOver(userPanel_, this);
    placeUserPanel();
    // The picture's button takes the press where it covers the avatar, the avatar elsewhere.
    avatar_->setSecondCallback([this] { avatarClicked(); });
    connect(avatar_->imageButton(), &QPushButton::clicked, this, &MainWindow::avatarClicked);
    // The sign-out's worker says so, before it signs out: the return-to-session card belongs
    // to the session left.
    connect(userPanel_, &InfoDiag::SigLougoutHide, this, &MainWindow::closeSessionPage);

    rechargeButton_ = titleBar_->createTitleButton(QStringLiteral("recharge"), QStringLiteral(":/icons/recharge.png"),
                                                   [this] { openRecharge(); });
    settingsButton_ = titleBar_->createSizedButton(QStringLiteral("setting"), QString());
    menuEntry_ = new MenuEntry(this);
    connect(menuEntry_, &MenuEntry::SigSpeedTestOn, this, &MainWindow::openSpeedTest);
    connect(menuEntry_, &MenuEntry::SigLougoutHide, this, &MainWindow::closeSessionPage);
    titleBar_->createWindowButton(TitleBar::MinimizeButton);
    titleBar_->createWindowButton(TitleBar::CloseButton);

    // Sets the starting state now; the listener keeps it current on every later change.
    updateAccountButton();
    // QPointer becomes null once the window is destroyed, so a listener that outlives it does
    // nothing.
    CurrentUser::getInstance()->addListener([window = QPointer<MainWindow>(this)] {
        if (window) window->updateAccountButton();
    });

    backButton_ = new QPushButton(titleBar_);
    backButton_->setFixedSize(50, 50);
    backButton_->setProperty("class", "Forward_Backward");
    backButton_->setProperty("name", "Backward");
    backButton_->setIcon(QIcon(QStringLiteral(":/icons/go_back.png")));
    backButton_->setIconSize(QSize(20, 20));
    connect(backButton_, &QPushButton::clicked, this, &MainWindow::goBack);
    pageTitle_ = new QLabel(titleBar_);
    pageTitle_->setStyleSheet(QStringLiteral("background-color:none; color:white;"));
    pageTitle_->setProperty("class", "Title");
    pageTitle_->setWordWrap(true);
    pageTitle_->setFont(namedFont("t20"));
    pageTitle_->setContentsMargins(50, 0, 0, 0);
    // Beside the logo: where the user looks for the way back.
    bar->insertWidget(1, backButton_);
    // Inserting at 1 and 2 moves the stretch to index 3, so both sit right after the logo.
    bar->insertWidget(2, pageTitle_);

    registerAction(
        actions::kHideMainWindow, this, [this](void*) { hideMainWindow(); }, Qt::DirectConnection);
    registerAction(
        actions::kShowMainWindow, this, [this](void*) { showMainWindow(); }, Qt::DirectConnection);
    // The title bar's close callback asks before quitting rather than closing at once.
    titleBar_->setCallback([this] { confirmQuit(); });

    initTray();
}

void MainWindow::initTray() {
    showAction_ = new QAction(QStringLiteral("显示"));
    clientOnlyAction_ = new QAction(QStringLiteral("仅显示客户端"));
    repairBallAction_ = new QAction(QStringLiteral("修复悬浮球卡死"));
    quitAction_ = new QAction(QStringLiteral("退出"));
    // "Show" may bring the player forward instead; the client-only entry always shows this window;
    // the repair entry shows this window and then closes any player window.
    connect(showAction_, &QAction::triggered, this, [this] { bringClientToFront(this); });
    connect(clientOnlyAction_, &QAction::triggered, this, [this] { showMainWindow(); });
    connect(repairBallAction_, &QAction::triggered, this, [this] {
        showMainWindow();
        if (const PlayerWindowRef player = playerControl().findPlayerWindow()) playerControl().close(player);
    });
    connect(quitAction_, &QAction::triggered, this, &MainWindow::confirmQuit);

    trayMenu_ = new QMenu(this);
    trayMenu_->setObjectName(QStringLiteral("TrayMenu"));
    trayMenu_->setWindowTitle(QStringLiteral("晴舟云"));
    trayMenu_->addAction(showAction_);
    trayMenu_->addAction(clientOnlyAction_);
    trayMenu_->addAction(repairBallAction_);
    trayMenu_->addAction(quitAction_);
    trayIcon_ = new QSystemTrayIcon(this);
    trayIcon_->setIcon(QIcon(QStringLiteral(":/icons/logo-re.ico")));
    connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Only a plain click brings the client forward; other activations only log.
        if (reason == QSystemTrayIcon::Trigger) bringClientToFront(this);
        qDebug("show");
    });
    trayIcon_->setContextMenu(trayMenu_);
    // The icon is shown only where a tray exists; the tooltip is set either way.
    if (QSystemTrayIcon::isSystemTrayAvailable()) trayIcon_->show();
    trayIcon_->setToolTip(QStringLiteral("晴舟云"));
}

void MainWindow::initPages() {
    auto& pages = *PageRegistry::instance();
    // Home and sub page are children of this window; recharge and speed test are children of the
    // sub-window, which is also how the destructor's sweep tells them apart. The speed-test page
    // is created here but not registered.
    homePage_ = new WebPage(this);
    pages[kHomePage] = homePage_;
    auto* subPage = new SubPage(this);
    subPage->hide();
    pages["subpage"] = subPage;
    auto* recharge = new Recharge(subWindow_);
    recharge->hide();
    pages["recharge"] = recharge;
    auto* speedTest = new SpeedTesting(subWindow_);
    speedTest->hide();

    // A slide ends where it ends; the layout then gives the page its place back.
    for (QPropertyAnimation* slide : {pageAnimationIn(), pageAnimationOut()}) {
        // The slide sets the page's geometry directly; reactivating the layout gives it the
        // geometry the layout wants. Either animation may be null and is then skipped.
        if (slide) connect(slide, &QPropertyAnimation::finished, this, [this] { layout_->activate(); });
    }
}

void MainWindow::registerActions() {
    connect(this, &MainWindow::SigResizeApp, this, &MainWindow::resizeToScreen);
    connect(signInButton_, &QPushButton::clicked, this, &MainWindow::showLoginDialog);
    connect(settingsButton_, &QPushButton::clicked, this, &MainWindow::settingsClicked);
    watchScreen(screen() ? screen() : QGuiApplication::primaryScreen());
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &MainWindow::watchScreen);

    // Wraps a member function into an action handler that ignores its void* argument.
    const auto run = [this](auto member) { return [this, member](void*) { (this->*member)(); }; };
    registerAction(actions::kPrintLastError, this, run(&MainWindow::printLastError));
    registerAction(actions::kPopupLastError, this, run(&MainWindow::popupLastError));
    registerAction(actions::kShowLastError, this, run(&MainWindow::showLastError));
    registerMessageBoxActions(this);
    ConnSpeedTest::registerActions(this);
    registerQueueDialogActions(this);
    registerCopyingAction<std::string>(actions::kSwitchPage, this,
                                       [this](const std::string& name) { slotSwitchPage(name); });
    registerAction(actions::kShowLoginDialog, this, run(&MainWindow::showLoginDialog));
    registerAction(actions::kShowReturnGame, this, run(&MainWindow::showOnConnGame));
    registerAction(actions::kHideReturnGame, this, run(&MainWindow::hideSessionPage));
    registerAction(actions::kLogoutShowGame, this, run(&MainWindow::closeSessionPage));
    registerAction(actions::kWebAutoLogin, this, [this](void*) {
        // invokeMethod returns false when the dialog has no invokable autoLogin; that case and a
        // missing dialog are only logged.
        if (!signInDialog_ || !QMetaObject::invokeMethod(signInDialog_, "autoLogin")) {
            qDebug("webautoLogin: no sign-in dialog to sign in with");
        }
    });
    // Registered with an empty handler, so the action exists but does nothing here.
    registerAction(actions::kWebUpdateProductStatus, this, [](void*) {});
    // The product being connected is the one the home page last had connected, with the
    // streaming settings of the settings menu.
    connectionSources().connectingProduct = [] { return SessionProduct::instance().product().code; };
    connectionSources().settings = [] { return ConnectionSettings::instance().snapshot(); };
    registerAction(actions::kFreeResourceConnect, this, [](void*) {
        // Product and settings are read when the action runs and captured by value, so the thread
        // works on those copies. An empty product code stops before any thread starts.
        const std::string product = connectingProduct();
        if (product.empty()) {
            qDebug("FreeResConn: no product is being connected");
            return;
        }
        const ConnectSettings settings = connectSettings();
        startTrackedThread([product, settings] { freeResConnectThread(product, settings); });
    });
    registerAction(actions::kShowShade, this, run(&MainWindow::showShade), Qt::DirectConnection);
    registerAction(actions::kHideShade, this, run(&MainWindow::hideShade), Qt::DirectConnection);
    registerAction(
        actions::kHideSpeedTest, this, [this](void*) { subWindow_->hide(); }, Qt::DirectConnection);
    registerAction(
        actions::kHideLoginDialog, this,
        [this](void*) {
            if (signInDialog_) signInDialog_->hide();
            qDebug("slotHideLoginDialog");
        },
        Qt::DirectConnection);
}

// A null screen is ignored. Each call drops the previous connection, so only one screen is
// watched. A width of 1920 puts the ball at (1720, 100).
void MainWindow::watchScreen(QScreen* screen) {
    if (!screen) return;
    // The display-change message of old: the primary screen took a new size.
    disconnect(screenWatch_);
    screenWatch_ = connect(screen, &QScreen::geometryChanged, this, [this](const QRect& geometry) {
        emit SigResizeApp(geometry.size());
        qDebug("display changed to %dx%d: the floating ball goes to x %d", geometry.width(), geometry.height(),
               geometry.width() - 200);
        if (FloatingBall* ball = floatingBall()) ball->move(geometry.width() - 200, 100);
    });
}

std::string MainWindow::currentPageName() const {
    // Readers share the lock and don't block each other; switchPage takes it exclusively to write.
    std::shared_lock<std::shared_mutex> reading(pageLock_);
    return currentPageName_;
}

void MainWindow::setSignInDialog(QDialog* dialog) { signInDialog_ = dialog; }

// Finds whichever of the two widgets sits in the bar and returns if neither does. It deletes only
// the layout item, not the widget, hides it, and puts the widget matching the sign-in state at the
// same index. Signing out also resets the picture and closes the user panel.
void MainWindow::updateAccountButton() {
    QHBoxLayout* bar = titleBar_->mainLayout();
    int index = bar->indexOf(signInButton_);
    if (index < 0) index = bar->indexOf(avatar_);
    if (index < 0) return;
    QLayoutItem* item = bar->takeAt(index);
    QWidget* shown = item->widget();
    delete item;
    shown->hide();
    const UserRecord user = CurrentUser::getInstance()->record();
    QWidget* next = user.signedIn() ? static_cast<QWidget*>(avatar_) : signInButton_;
    if (user.signedIn()) {
        loadRemoteImage(avatar_, QString::fromStdString(user.avatar), false);
    } else {
        avatar_->setImageIcon(QIcon(QStringLiteral(":/icons/default_photo.png")));
        userPanel_->slotHideDiag();
    }
    bar->insertWidget(index, next);
    next->show();
}

// Layout item 0 is the title bar and item 1 the shown page. An unknown name leaves everything
// unchanged, and any direction other than 0 counts as sliding back.
void MainWindow::switchPage(const std::string& name, int direction) {
    Page* page = registeredPage(name);
    if (!page) {
        qDebug("switchPage: no page %s", name.c_str());
        return;
    }
    if (QLayoutItem* shown = layout_->takeAt(1)) {
        if (QWidget* widget = shown->widget()) widget->hide();
        delete shown;
    }
    {
        // Scoped so the lock is released before any layout work.
        std::unique_lock<std::shared_mutex> writing(pageLock_);
        currentPageName_ = name;
    }
    layout_->addWidget(page);
    backButton_->setVisible(name != kHomePage);
    menuEntry_->setVisible(name == kHomePage);
    page->showPage();
    pageTitle_->setText(page->title);

    const int width = pageSize.width(), height = pageSize.height(), bar = titleBarHeight;
    if (QPropertyAnimation* slide = direction == 0 ? pageAnimationIn() : pageAnimationOut()) {
        slide->stop();
        slide->setTargetObject(page);
        if (direction == 0) {
            // With width 1280, height 670 and bar 50, the page grows from QRect(0,25,0,335) to
            // QRect(0,50,640,335).
            slide->setStartValue(QRect(0, bar / 2, 0, height / 2));
            slide->setEndValue(QRect(0, bar, width / 2, height / 2));
        } else {
            slide->setStartValue(QRect(width / 2, bar / 2, 0, page->height() / 2));
            slide->setEndValue(QRect(0, bar / 2, width / 2, height / 2));
        }
        slide->start();
    }
    // Keeps the sliding page under the title bar so it never covers the bar.
    page->stackUnder(titleBar_);
}

void MainWindow::slotSwitchPage(const std::string& name) {
    // An unknown page is ignored, and leaves no step in the history to go back to.
    if (!registeredPage(name)) {
        qDebug("switch_page: no page %s", name.c_str());
        return;
    }
    // The session card is hidden only for the recharge and speed-test pages.
    if (sessionPage_ && sessionPage_->isVisible() && (name == "recharge" || name == "speed_test")) {
        sessionPage_->hide();
    }
    // The page being left is recorded even when the new page is the same one.
    pageHistory_.push_back(currentPageName());
    hideMenu();
    switchPage(name, 0);
}

// A visible session card is refreshed and raised. The entry is popped even if its page is no
// longer registered; switchPage then only logs.
void MainWindow::goBack() {
    if (sessionPage_ && sessionPage_->isVisible()) showOnConnGame();
    if (pageHistory_.empty()) return;
    const std::string previous = pageHistory_.back();
    switchPage(previous, 1);
    pageHistory_.pop_back();
}

void MainWindow::openInSubWindow(const char* page, const char* event, const char* key) {
    // Without a sign-in the login dialog opens instead, and no analytics event is sent.
    if (!CurrentUser::getInstance()->isLogin()) {
        runAction(actions::kShowLoginDialog);
        return;
    }
    subWindow_->switchPage(page);
    subWindow_->show();
    currentWindow().window = subWindow_;
    analytics().uploadEvent(event, key, std::string("1"));
}

void MainWindow::openRecharge() {
    hideMenu();
    if (userPanel_->isVisible()) userPanel_->slotHideDiag();
    openInSubWindow("recharge", "PC_recharge_event", "PC_recharge_event_position");
}

void MainWindow::openSpeedTest() {
    openInSubWindow("speed_test", "PC_setting_speedtest_switch", "setting_speedtest_switch_action");
}

void MainWindow::showLoginDialog() {
    if (!signInDialog_) {
        qDebug("show_login_dg: no sign-in dialog yet");
        return;
    }
    signInDialog_->show();
    // Records the dialog as the current window, as openInSubWindow does for the sub-window.
    currentWindow().window = signInDialog_.data();
}

void MainWindow::showOnConnGame() {
    sessionPageShown_ = true;
    // Created on first use and reused after; each call refreshes its name and product.
    if (!sessionPage_) {
        sessionPage_ = new OnConnGame(this);
        floatOver(sessionPage_, this);
        placeSessionPage();
    }
    sessionPage_->nameLabel()->setText(SessionProduct::instance().product().name);
    sessionPage_->refreshProduct();
    sessionPage_->show();
    sessionPage_->raise();
}

void MainWindow::hideSessionPage() {
    sessionPageShown_ = false;
    if (sessionPage_) sessionPage_->hide();
}

// Unlike hideSessionPage, leaves sessionPageShown_ as it was.
void MainWindow::closeSessionPage() {
    if (sessionPage_) sessionPage_->hide();
}

void MainWindow::showLastError() {
    const LastError error = lastErrorRecord();
    // Transport errors get a fixed text. Token errors get a fixed text when their message contains
    // the keyword, and their own message otherwise. The other three listed kinds show their
    // message, and any unknown kind shows nothing.
    switch (error.kind) {
        case CORELINK_CAT_TRANSPORT:
            showText("网络错误，请稍后再试。");
            break;
        case CORELINK_CAT_TOKEN:
            showText(error.message.find("令牌") != std::string::npos ? "登录信息已失效， 请重新登录！" : error.message);
            break;
        case CORELINK_CAT_SERVICE:
        case CORELINK_CAT_PLAYER:
        case CORELINK_CAT_LOCAL:
            showText(error.message);
            break;
        default:
            break;
    }
}

void MainWindow::popupLastError() {
    const LastError error = lastErrorRecord();
    if (!error.message.empty()) popupMsg("%s", error.message.c_str());
}

void MainWindow::printLastError() {
    const LastError error = lastErrorRecord();
    qDebug("slotGetLastError %d %d %s", error.kind, error.code, error.message.c_str());
}

// Created lazily as a child, so showShade and hideShade both go through here.
QWidget* MainWindow::ensureShade() {
    if (!shade_) {
        shade_ = new QWidget(this);
        shade_->setObjectName(QStringLiteral("shade"));
        shade_->setStyleSheet(QStringLiteral("QWidget{background-color:rgba(0,0,0,0.6);}"));
        shade_->setAttribute(Qt::WA_StyledBackground);
    }
    return shade_;
}

void MainWindow::showShade() {
    // Covers the whole available screen area, starting at the window's origin.
    ensureShade()->setGeometry(0, 0, screenArea_.width(), screenArea_.height());
    shade_->show();
    shade_->raise();
    qDebug("setShadeWindow %d %d", screenArea_.width(), screenArea_.height());
}

void MainWindow::hideShade() { ensureShade()->hide(); }

void MainWindow::hideMainWindow() {
    if (QWidget* focused = QApplication::focusWidget()) {
        // Posted, not sent, so the focused widget receives the Escape in a later event-loop pass,
        // after the hide.
        QCoreApplication::postEvent(focused, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    } else {
        qDebug("receiver  nullptr");
    }
    clientShown = false;
    hide();
}

void MainWindow::showMainWindow() {
    showNormal();
    activateWindow();
    clientShown = true;
}

void MainWindow::confirmQuit() {
    // Two buttons with the second as default; quit is handed over as the box's callback.
    execMsgBox("确认要退出吗，退出前，请确认关闭游戏服务。", kBothButtons, kSecondButton, [this] { quit(); });
}

QWidget* MainWindow::avatar() const { return avatar_; }

// Under the avatar, at the window's right whatever its width.
void MainWindow::placeUserPanel() {
    // Width 1920 gives x 1600 at titleBarHeight + 4.
    if (userPanel_) placeOver(userPanel_, QPoint(width() - 410 + 90, titleBarHeight + 4));
}

// At the window's right edge, in the middle of its height.
void MainWindow::placeSessionPage() {
    // Width 1920, height 1080 and a 400-high card give (1605, 340).
    if (sessionPage_) placeOver(sessionPage_, QPoint(width() - 315, (height() - sessionPage_->height()) / 2));
}

void MainWindow::hideMenu() {
    if (menuEntry_->menu()->isVisible()) menuEntry_->menu()->setVisible(false);
}

void MainWindow::avatarClicked() {
    hideMenu();
    userPanel_->slotSwitchDiag();
}

void MainWindow::settingsClicked() {
    menuEntry_->toggleMenu();
    if (userPanel_->isVisible()) userPanel_->slotHideDiag();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Only presses on widgets in this window count; presses in the sub-window or dialogs are
    // ignored.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        auto* pressed = static_cast<QWidget*>(watched);
        // The avatar and the settings button open and close their own panel on their click.
        const bool opener =
            pressed == settingsButton_ || pressed == avatar_ || avatar_->isAncestorOf(pressed);
        if (pressed->window() == this && !opener) {
            if (menuEntry_->menu()->isVisible()) menuEntry_->menu()->showAnimated(false);
            if (userPanel_->isVisible()) userPanel_->slotHideDiag();
        }
    }
    // Never consumes the event, so the pressed widget still receives its press.
    return Widget<QVBoxLayout>::eventFilter(watched, event);
}

void MainWindow::quit() {
    // The settings holder writes what it holds before anything can end the process; the
    // sequence then closes CoreLink off the GUI thread and ends the event loop.
    menuEntry_->saveSettings();
    // The ball's watch ends and the panel goes while CoreLink still serves what they started.
    if (auto* subPage = qobject_cast<SubPage*>(registeredPage("subpage"))) subPage->releaseBall();
    // Passes on the flag given to the constructor.
    quitClient(updated_);
}

void MainWindow::mousePressEvent(QMouseEvent* event) {
    // Keeps where inside the window the drag began, so the window moves with the cursor.
    if (event->button() == Qt::LeftButton) dragOrigin_ = event->pos();
}

void MainWindow::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    QPoint target = event->globalPos() - dragOrigin_;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Snaps to (0,0) when the title bar would end up above the screen's top, or the top edge below
    // the bottom. With an area height of 1040, a target y of 1035 gives 1045 > 1040, so the window
    // snaps back.
    if (target.y() + titleBarHeight < 10 || target.y() + 10 > area.y() + area.height()) target = QPoint(0, 0);
    move(target);
}

void MainWindow::resizeEvent(QResizeEvent* event) {
    paintWindowBackground(this, background_, event->size());
    placeUserPanel();
    placeSessionPage();
    const int width = event->size().width();
    // Width 1366 gives kWider, 1280 kExact and 1024 kNarrower.
    emit SigSetHomePageFont(width > kDesignWidth    ? Page::kWider
                            : width == kDesignWidth ? Page::kExact
                                                    : Page::kNarrower);
    event->accept();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    runAction(actions::kHideMainWindow);
    // Closing only hides the window; ignoring the event keeps it alive.
    event->ignore();
}

void MainWindow::resizeToScreen(QSize size) {
    // A 1024x768 screen gives a 964x668 page and a 964x718 window. If the page is already at least
    // 1280 wide on a large screen, nothing changes; if it is narrower, it becomes 1280x670 in a
    // 1280x720 window.
    if (size.width() < kDesignWidth || size.height() < 720) {
        pageSize = QSize(size.width() - 60, size.height() - 100);
    } else if (pageSize.width() < kDesignWidth) {
        pageSize = QSize(kDesignWidth, 670);
    } else {
        return;
    }
    resize(pageSize.width(), pageSize.height() + 50);
}
