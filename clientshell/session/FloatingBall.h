// The small top-most window that stays above the streaming player while a session runs: the
// stream's download rate and delay, and a click (or Shift+Esc, on the ball or in the player)
// opens the floating panel. Its watch looks for the player's process once a second, shows the
// ball while one runs, and hides it, the panel with it, when the player is gone.
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

class Floating_Panel;
class QLabel;
class QVBoxLayout;

class FloatingBall : public QPushButton {
    Q_OBJECT

  public:
    // GUI thread. Made hidden; only the watch shows it.
    explicit FloatingBall(QWidget* parent = nullptr);
    // Stops the watch (at once, not after its sleep) and deletes the panel.
    ~FloatingBall() override;

    // Starts the watch; any thread, once (later calls do nothing).
    void startPlayerWatch();

    // The product of the running session, which the panel acts on (GUI thread).
    void setProductCode(const std::string& productCode) { productCode_ = productCode; }
    const std::string& productCode() const { return productCode_; }

    // The player's program name the watch looks for; before startPlayerWatch.
    void setPlayerImageForTesting(const std::string& imageName) { playerImage_ = imageName; }
    // How many scans of the process list the watch has finished.
    int watchScansForTesting() const { return scans_.load(); }

    QLabel* networkFlowLabel() const { return networkFlowLabel_; }
    QLabel* delayLabel() const { return delayLabel_; }
    // Whether the hover picture is the one painted.
    bool showsHoverPicture() const { return current_ == &hover_; }

  signals:
    void SigRecvNetworkFlow();
    void SigRecvDelay();
    void SigSetVisible(bool visible);
    void SigBackToDesktop();
    void SigMouseModeChanged(void* mode);

  public slots:
    void showDelay();
    void showNetworkFlow();
    void openPanel();
    void slotSetVisible(bool visible);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void watchPlayerProcess();

    QLabel* networkFlowLabel_ = nullptr;
    QLabel* delayLabel_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    QPointer<Floating_Panel> panel_;
    bool moved_ = false;
    int dragX_ = 0;
    int dragY_ = 0;
    QPixmap normal_;
    QPixmap hover_;
    const QPixmap* current_ = &normal_;
    std::string productCode_;
    std::string playerImage_;

    // The watch. Its last emitted state is its own: the widget's visibility belongs to the GUI
    // thread, and the ball may be hidden or shown there for other reasons.
    std::mutex watchLock_;
    std::condition_variable watchWake_;
    bool watchRunning_ = false;
    std::thread watchThread_;
    std::atomic<int> scans_{0};
    // The ball's own X window while it is shown on an X screen, else 0: the watch checks that
    // no player window lies over it, and puts the session's windows over each new player window.
    std::atomic<unsigned long> ownWindow_{0};
};
