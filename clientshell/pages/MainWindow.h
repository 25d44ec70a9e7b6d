// ClientShell's one top-level window: the top bar over one page at a time (the home page
// first), the tray icon, the shade, and the named actions through which CoreLink's handlers,
// workers and other windows reach the screen. Closing it only hides it to the tray; the
// program ends through the quit confirmation.
#pragma once

#include <QPointer>
#include <QPixmap>
#include <QRect>
#include <QVBoxLayout>
#include <deque>
#include <shared_mutex>
#include <string>

#include "widgets/Page.h"
#include "widgets/Widget.h"

class Avatar;
class InfoDiag;
class MenuEntry;
class OnConnGame;
class QAction;
class QDialog;
class QLabel;
class QMenu;
#include <QPushButton>
class QScreen;
class QSystemTrayIcon;
class SubWindow;
class TitleBar;
class WebPage;

// Brings the session's player window forward when this user's player shows one, else
// `window`.
void bringClientToFront(QWidget* window);

class MainWindow : public Widget<QVBoxLayout> {
    Q_OBJECT

  public:
    // `updated`: started with option "n", so the quit installs the pending updater.
    explicit MainWindow(bool updated = false);
    ~MainWindow() override;

    // Shows the registered page of that name (0 forward, 1 backward); other names are ignored.
    void switchPage(const std::string& name, int direction);
    std::string currentPageName() const;
    std::deque<std::string> pageHistory() const { return pageHistory_; }

    // The sign-in dialog, which the program's windows hand over once they have made it;
    // "show_login_dg" shows it, "webautoLogin" runs its invokable autoLogin.
    void setSignInDialog(QDialog* dialog);

    void confirmQuit();
    void quit();

    TitleBar* titleBar() const { return titleBar_; }
    QPushButton* signInButton() const { return signInButton_; }
    QWidget* avatar() const;
    InfoDiag* userPanel() const { return userPanel_; }
    MenuEntry* menuEntry() const { return menuEntry_; }
    QPushButton* backButton() const { return backButton_; }
    QPushButton* settingsButton() const { return settingsButton_; }
    QLabel* pageTitle() const { return pageTitle_; }
    SubWindow* subWindow() const { return subWindow_; }
    QSystemTrayIcon* trayIcon() const { return trayIcon_; }
    QMenu* trayMenu() const { return trayMenu_; }
    QWidget* shade() const { return shade_; }
    const QRect& screenArea() const { return screenArea_; }

  signals:
    void SigResizeApp(QSize size);
    void SigSetHomePageFont(Page::emPageFont level);

  public slots:
    void updateAccountButton();
    void showLastError();
    void popupLastError();
    void printLastError();
    void slotSwitchPage(const std::string& name);
    void goBack();
    void openRecharge();
    void openSpeedTest();
    void showLoginDialog();
    void showOnConnGame();
    void hideSessionPage();
    void closeSessionPage();
    void showShade();
    void hideShade();
    void hideMainWindow();
    void showMainWindow();
    // A display change: the page size and the window follow a smaller screen.
    void resizeToScreen(QSize size);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void initFonts();
    void initTopBar();
    void initPages();
    void registerActions();
    void initTray();
    void placeUserPanel();
    void placeSessionPage();
    // The settings menu goes at once, without its slide.
    void hideMenu();
    void avatarClicked();
    void settingsClicked();
    void watchScreen(QScreen* screen);
    void openInSubWindow(const char* page, const char* event, const char* key);
    QWidget* ensureShade();

    QPixmap background_;
    std::deque<std::string> pageHistory_;
    mutable std::shared_mutex pageLock_;
    std::string currentPageName_;
    WebPage* homePage_ = nullptr;
    QPushButton* backButton_ = nullptr;
    QLabel* pageTitle_ = nullptr;
    QPointer<QDialog> signInDialog_;
    QMenu* trayMenu_ = nullptr;
    QSystemTrayIcon* trayIcon_ = nullptr;
    QAction* quitAction_ = nullptr;
    QRect screenArea_;
    QWidget* shade_ = nullptr;
    const bool updated_;
    QPointer<OnConnGame> sessionPage_;
    bool sessionPageShown_ = false;
    QPoint dragOrigin_;
    TitleBar* titleBar_ = nullptr;
    QLabel* logo_ = nullptr;
    QPushButton* signInButton_ = nullptr;
    QPushButton* rechargeButton_ = nullptr;
    Avatar* avatar_ = nullptr;
    InfoDiag* userPanel_ = nullptr;
    MenuEntry* menuEntry_ = nullptr;
    QPushButton* settingsButton_ = nullptr;
    SubWindow* subWindow_ = nullptr;
    QAction* showAction_ = nullptr;
    QAction* clientOnlyAction_ = nullptr;
    QAction* repairBallAction_ = nullptr;
    QMetaObject::Connection screenWatch_;
};
