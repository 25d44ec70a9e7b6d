// The data-centre page of the sub-window ("speed_test", "手动选区"): one tab per resource
// group with a button per data centre showing its queue and measured delay, the global speed
// test behind the slide-to-start control, and the user's choice of centre per group, which
// the service keeps. The delays of the last run come back from the settings file.
#pragma once

#include <QByteArray>
#include <QList>
#include <functional>
#include <vector>

#include "widgets/Page.h"

class IDC;
class QButtonGroup;
class QGridLayout;
class QLabel;
class QPushButton;
class QTabWidget;
class QVBoxLayout;
class SliderButton;

class SpeedTesting : public Page {
    Q_OBJECT

  public:
    explicit SpeedTesting(QWidget* parent = nullptr);
    ~SpeedTesting() override;

    // Its lists come with the sign-in and with the slide-to-start control.
    void startUp() override {}

    // Where the page reads the saved "IdcDelay" text at its first list; by default the
    // settings file in the cache folder.
    void setSavedDelaysReader(std::function<QString()> reader) { savedDelays_ = std::move(reader); }
    // The pause between two failed speed-test tries.
    static void setRetryPauseForTesting(int milliseconds);

    // Asks CoreLink for the data-centre list on a worker; a test follows when asked for.
    void requestIdcList(bool runTest);
    // The sign-in state changed: a signed-in user sees the tabs, loaded afresh.
    void onStatusRefresh();
    // Makes the centre the choice of that tab's resource group, on a worker.
    void setDefaultIdc(int idcId, int tabIndex);
    void applySavedDelays();
    // Free centres first, then by delay; with `choose`, each tab's first centre that has a
    // result becomes its choice.
    void sortIdcButtons(bool choose);

    QTabWidget* tabWidget() const { return tabs_; }
    SliderButton* slider() const { return slider_; }
    QPushButton* restartButton() const { return restart_; }
    // The dots' meanings over the tabs' right end.
    QWidget* legend() const { return legend_; }
    QWidget* view(int index) const { return views_[index]; }
    int tabCount() const { return static_cast<int>(groups_.size()); }
    // The tab's buttons in grid order, row by row.
    QList<IDC*> buttonsOf(int tab) const;
    QGridLayout* gridOf(int tab) const { return groups_[tab].grid; }
    QButtonGroup* groupOf(int tab) const { return groups_[tab].buttons; }

  signals:
    void SigRecvIDCList(int result, QByteArray text, bool runTest);
    void SigExecSpeedTest();
    // measured false: the list or every try of the test failed.
    void SigFinishSpeedTest(bool measured, QByteArray text);

  public slots:
    void slotRecvIDCList(int result, const QByteArray& text, bool runTest);
    // Runs the test on a worker: up to five tries of IdcSpeedTest2.
    void execSpeedTest();
    void slotFinishSpeedTest(bool measured, const QByteArray& text);
    void slotIDCClicked(bool checked);
    void switchPage(int index);

  protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Group {
        QWidget* page;
        QGridLayout* grid;
        QButtonGroup* buttons;
    };

    void addResourceTab(int resid, const QString& title);
    void buildLegend();
    void placeLegend();
    void startGlobalTest();

    QVBoxLayout* layout_;
    QTabWidget* tabs_;
    SliderButton* slider_;
    QPushButton* restart_;
    QWidget* legend_;
    QWidget* views_[2];
    std::vector<Group> groups_;
    bool firstList_ = true;
    std::function<QString()> savedDelays_;
};
