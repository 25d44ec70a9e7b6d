// The settings button's menu and what stands behind it: the settings file "application.xml",
// the connection settings every connect request passes on, the install date, the queue assist
// kept in step with the service, and the version entry that announces a newer client.
#pragma once

#include <QDate>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/UpdateClient.h"

class ConfigFile;
class HotkeyConf;
class ItemPair;
class Menu;
class SwitchButton;

class MenuEntry : public QWidget {
    Q_OBJECT

  public:
    // The main window is the owner: both menus are its children, placed in its coordinates.
    explicit MenuEntry(QWidget* owner);
    // Writes what is left to write to the settings file.
    ~MenuEntry() override;

    // Run by main before the start-up worker, with whether this is the first start after
    // installation: sets the first-start and first-day flags the analytics start record carries.
    void checkInstallDate(bool firstStart, const QDate& today = QDate::currentDate());

    // The version check's answer: a newer client turns the version entry into the way to the
    // update dialog, else it shows the client's own version.
    void slotRecvVersionInfo(const VersionInfo& answer);
    // The update server gave no answer: the version entry says so when pressed.
    void slotNoVersionInfo();

    // The settings button.
    void toggleMenu();
    // Picks the bandwidth: "RUDP" for 10M, anything else UDP for 15M.
    void setProtocol(Menu* subMenu, const QString& protocol);

    // The data-centre delays ("IdcDelay") and the environment check's result ("EvnDetect") come
    // from their pages; each is written when it changes and again when the holder goes away.
    using IdcDelays = std::vector<std::pair<int, int>>;  // data-centre id, delay in ms
    void setIdcDelaySource(std::function<IdcDelays()> source) { idcDelays_ = std::move(source); }
    void setEvnDetectSource(std::function<QString()> source) { evnDetect_ = std::move(source); }
    static QString idcDelayText(const IdcDelays& delays);
    // Writes them now, then anything else changed: the quit ends the process without
    // destroying the holder, so it calls this first.
    void saveSettings();

    // Entry factories, also used by the version check.
    QPushButton* createMenuItemButton(Menu* menu, const QString& text, std::function<void()> action);
    ItemPair* createItemPair(Menu* menu, const QString& key, const QString& value, Menu* subMenu);
    SwitchButton* createSwitchPair(Menu* menu, const QString& key);
    void setIcon(ItemPair* item, const QString& path);
    void bindClicked(ItemPair* item, std::function<void()> action);

    Menu* menu() const { return menu_; }
    Menu* bandwidthMenu() const { return bandwidthMenu_; }
    ItemPair* bandwidthEntry() const { return bandwidthEntry_; }
    ItemPair* versionEntry() const { return versionEntry_; }
    SwitchButton* queueAssistSwitch() const { return queueAssist_; }
    SwitchButton* hwAccelSwitch() const { return hwAccel_; }
    ConfigFile* settingsFile() const { return settings_.get(); }

    // The menu's place and size: at the page's right, tall enough for its nine entries.
    static QRect menuGeometry();

  signals:
    void SigFinishSwitchIntl(bool finished);
    void SigLougoutHide();
    void SigSpeedTestOn();

  private:
    void loadSettings();
    void buildMenu();
    void initConnections();
    Menu* createBandwidthMenu();
    void writeSetting(const QString& key, const QString& value);

    void toggleQueueAssist();
    void toggleHwAccel();
    void syncQueueAssist();
    void openCustomerService();
    // The version entry pressed before an answer: a toast says why it has nothing to show.
    void explainVersionEntry();
    void openUpdateDialog();

    QWidget* const owner_;
    Menu* menu_ = nullptr;
    Menu* bandwidthMenu_ = nullptr;
    ItemPair* bandwidthEntry_ = nullptr;
    ItemPair* versionEntry_ = nullptr;
    SwitchButton* hwAccel_ = nullptr;
    SwitchButton* queueAssist_ = nullptr;
    std::unique_ptr<ConfigFile> settings_;
    VersionInfo version_;  // GUI thread only
    enum class VersionAnswer { Awaited, Given, Missing } versionAnswer_ = VersionAnswer::Awaited;
    std::function<IdcDelays()> idcDelays_;
    std::function<QString()> evnDetect_;
    HotkeyConf* hotkeyConf_ = nullptr;
};

// The customer-service address with the user's phone in its query.
QUrl customerServiceAddress(const std::string& base, const QString& phone);
// The phone number of the signed-in user; empty when CoreLink has none to give. Waits on the
// network.
QString readPhone();
