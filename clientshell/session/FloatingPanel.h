// The in-session control window the floating ball opens: how long the remote machine has been
// in use, what it cost, the balance, and the session's commands as a row of items (full-screen
// switch, monitoring chart, picture quality, sleep timer, leave desktop, repair, restart,
// log-out). One per process; the product it acts on is the session product record.
//
// The panel's window, pages, quality, chart and product query live in FloatingPanel.cpp; the
// sleep timer and the commands that end, restart or repair the remote machine in
// FloatingPanelCommands.cpp.
#pragma once

#include <QByteArray>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include "widgets/Dialog.h"

class GameRepair;
class QButtonGroup;
class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QNetworkAccessManager;
class QNetworkReply;
class QPushButton;
class QVBoxLayout;
class SChart;

// A CoreLink reply carried from a worker to the GUI thread: the text is copied out of CoreLink's
// buffer on the worker, before the call's buffer can be reused.
struct CoreLinkReply {
    QByteArray text;
    int result = -1;
};
Q_DECLARE_METATYPE(CoreLinkReply)

class Floating_Panel : public Dialog {
    Q_OBJECT

    // What the panel's commands share with their workers.
    struct CommandState {
        // The command that ends, restarts or repairs the remote machine now (null: none). One
        // runs at a time; another one meanwhile is dropped.
        std::atomic<const char*> running{nullptr};
        // `time_slot_in` of the last panel data (0 until one came); the log-out reads it.
        std::atomic<int> timeSlotFlag{0};
    };

  public:
    // What a command's worker holds of the panel: the commands' state, shared, and the panel
    // itself only through a guard that is read on the GUI thread. The quit deletes the panel
    // while a command may still wait in a slow CoreLink call; its worker then reaches nothing.
    class PanelRef {
      public:
        explicit PanelRef(Floating_Panel* panel);
        // Runs `work` with the panel on the GUI thread later, unless the panel is gone by then.
        void onGui(std::function<void(Floating_Panel*)> work) const;
        CommandState& state() const { return *state_; }

      private:
        QPointer<Floating_Panel> panel_;
        std::shared_ptr<CommandState> state_;
    };

    // The process-wide panel, made hidden on the first call (GUI thread). The floating ball
    // deletes it when the ball goes.
    static Floating_Panel* getInstance();
    // Null when the panel has not been made (or has been deleted): callers that must not make it.
    static Floating_Panel* existingInstance();

    ~Floating_Panel() override;

    // The ball's click: re-reads the current use on a worker and shows the panel.
    void showPanel(const std::string& productCode);
    // The player is gone: the panel, its full-screen item and promotion button are hidden and
    // the chart is cleared and hidden.
    void hideForPlayerExit();

    // Products in use, as the service reports them; waits on the network (never the GUI thread).
    static void queryProductsInUse(std::set<std::string>& inUse);
    static bool hasProductInUse();
    // The product query: the product in use becomes the session product, its icon is fetched
    // (on the GUI thread) and the return card shown. Waits on the network: any thread but the
    // GUI thread. Needs no panel: the icon goes to the one that exists by then, if any.
    static void GetProductInUseService();

    // `time_slot_in` of the last panel data (0 until one came); the log-out reads it.
    int timeSlotFlag() const { return commandState_->timeSlotFlag.load(); }
    // The chart object, null without NetChart.
    SChart* chart() const { return chart_; }

    // "ps_track", "async_reso", "hide_game_gui" and "close_game_client", as the panel registered
    // them when it was made: for tests that cleared the registry.
    void registerPanelActions();
    // Another chart object (null: none), for tests of a panel without NetChart.
    void setChartForTesting(SChart* chart) { chart_ = chart; }

    // The commands (FloatingPanelCommands.cpp). leaveDesktop runs on the GUI thread; the others
    // on a worker each, with the panel held through `panel`. The "Async" forms start them with
    // runDetached, as the panel's items and the return card do.
    void leaveDesktop();
    static void closeServer(const PanelRef& panel);
    static void logoutService(const PanelRef& panel);
    static void restartServer(const PanelRef& panel);
    static void repairServer(const PanelRef& panel);
    void logoutAsync();
    void restartAsync();
    void repairAsync();

  signals:
    void SigRecvPSdata(QByteArray sample);
    void SigRecvAsyncReso();
    void SigRecvCurrentUsed(CoreLinkReply reply);
    void SigSetEnabled(QWidget* item, bool enabled);
    void SigRecvUserOffTime(CoreLinkReply reply);
    void SigHidePanel();
    void SigShowGameGui();
    void SigHideGameGui();

  public slots:
    void replyDownload(QNetworkReply* reply);
    void slotRecvUserOffTime(const CoreLinkReply& reply);
    void slotOnQualityButtonsToggeled(int id, bool checked);
    void slotSleepTimerButtonsClicked(int id);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Escape closes the panel as its close button does, back to the default page.
    void keyPressEvent(QKeyEvent* event) override;

  private:
    explicit Floating_Panel(QWidget* parent = nullptr);

    // FloatingPanel.cpp
    void setUp();
    QWidget* createTextWidget();
    QWidget* createItemButton(const QString& caption, const QString& icon, std::function<void()> function);
    void createQualityPage();
    void createPromotionButton();
    void placePromotionButton();
    // The promotion button's click: offers the night package and switches to it when taken.
    void switchToTimeSlot();
    // On a worker: the reply reaches the panel on the GUI thread, unless it is gone by then.
    static void queryCurrentUsed(QPointer<Floating_Panel> panel);
    void showCurrentUsed(const CoreLinkReply& reply);
    void startOnlineTime(const QString& value);
    void tickOnlineTime();
    void showPage(QWidget* page, bool show);
    void showTextPage();
    void closePanel();
    void toggleQualityPage();
    void applyQuality();
    void switchDisplayMode();
    void updateFullScreenItem();
    void toggleMonitor();
    void forwardPsTrack(const QByteArray& sample);
    void fetchUrl(const QUrl& url);

    // FloatingPanelCommands.cpp
    void createSleepPage();
    void toggleSleepPage();
    static void queryLogoutTime(const PanelRef& panel);
    void applySleepTimer();
    static void setLogoutTime(int type, int value);

    QLabel* titleLabel_ = nullptr;
    QVBoxLayout* bodyLayout_ = nullptr;
    QWidget* defaultPage_ = nullptr;
    QHBoxLayout* buttonRowLayout_ = nullptr;
    QPushButton* promotionButton_ = nullptr;
    const std::shared_ptr<CommandState> commandState_ = std::make_shared<CommandState>();
    QString timeSlotMessage_;
    QWidget* leaveItem_ = nullptr;
    QWidget* restartItem_ = nullptr;
    QWidget* repairItem_ = nullptr;
    QWidget* logoutItem_ = nullptr;
    QWidget* sleepItem_ = nullptr;
    QWidget* qualityItem_ = nullptr;
    QWidget* fullScreenItem_ = nullptr;
    GameRepair* repair_ = nullptr;
    QButtonGroup* qualityGroup_ = nullptr;
    QPushButton* qualityApplyButton_ = nullptr;
    QWidget* qualityPage_ = nullptr;
    QButtonGroup* sleepGroup_ = nullptr;
    QLineEdit* customHoursEdit_ = nullptr;
    QWidget* sleepPage_ = nullptr;
    QPushButton* sleepApplyButton_ = nullptr;
    QLabel* onlineTimeLabel_ = nullptr;
    QLabel* usedMoneyLabel_ = nullptr;
    QLabel* balanceLabel_ = nullptr;
    QPoint dragOffset_;
    int hours_ = 0;
    int minutes_ = 0;
    int seconds_ = 0;
    int onlineSeconds_ = 0;
    QTimer onlineTimer_;
    SChart* chart_ = nullptr;
    QNetworkAccessManager* network_ = nullptr;
};
