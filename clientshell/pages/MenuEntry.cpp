/*
 * Builds the settings menu and its bandwidth sub-menu as children of the owner window, loads
 * "application.xml" from the cache folder into the ConnectionSettings singleton, and writes each
 * change back at once. The constructor must keep its order: buildMenu reads the protocol and
 * hardware-decode values that loadSettings has just set. checkInstallDate must run after
 * construction, because it uses the bandwidth sub-menu. Calls that wait on CoreLink run on
 * detached workers, and their results come back through onGuiThread, guarded by a QPointer so that
 * a destroyed holder is skipped.
 */
#include "pages/MenuEntry.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

#include "core/APIWrapper.h"
#include "core/Analytics.h"
#include "core/ConfigFile.h"
#include "core/ConnectionSettings.h"
#include "core/CoreLinkApi.h"
#include "core/CurrentUser.h"
#include "core/Deployment.h"
#include "core/GlobalContext.h"
#include "core/GlobalMap.h"
#include "core/JsonValue.h"
#include "core/PromptActions.h"
#include "core/VersionCheck.h"
#include "core/Workers.h"
#include "pages/Menu.h"
#include "session/HotkeyConf.h"
#include "widgets/Buttons.h"
#include "widgets/Fonts.h"
#include "widgets/Toast.h"

namespace {

constexpr int kEntryWidth = 120;
constexpr int kEntryHeight = 36;
// Matches the nine entries buildMenu adds to the main menu; menuGeometry sizes the menu from this
// count.
constexpr int kEntries = 9;

}  // namespace

MenuEntry::MenuEntry(QWidget* owner) : QWidget(owner), owner_(owner) {
    setProperty("class", "MenuEntry");
    // The holder draws nothing and takes no press, whether the main window shows it or not.
    resize(0, 0);
    // The order matters: buildMenu sets the switch and the bandwidth caption from the
    // ConnectionSettings values that loadSettings fills.
    loadSettings();
    buildMenu();
    initConnections();
}

MenuEntry::~MenuEntry() {
    saveSettings();
    // Clears the global registration only if it still points at this file, which unique_ptr is
    // about to destroy; a registration made by another holder stays.
    if (applicationSettings() == settings_.get()) setApplicationSettings(nullptr);
}

QRect MenuEntry::menuGeometry() {
    // With a page 1280 wide, the menu lies at x 1060, y 45, and measures 120 by 324 (36 times 9).
    return QRect(pageSize.width() - 220, 45, kEntryWidth, kEntryHeight * kEntries);
}

void MenuEntry::writeSetting(const QString& key, const QString& value) {
    settings_->set(key, value);
    // Written at once: the quit ends the process without destroying this holder.
    if (!settings_->flush()) qWarning("settings: %s not written to application.xml", qPrintable(key));
}

void MenuEntry::loadSettings() {
    settings_ = std::make_unique<ConfigFile>(QStringLiteral("application.xml"), cacheFolder());
    settings_->load();
    setApplicationSettings(settings_.get());
    ConnectionSettings& connection = ConnectionSettings::instance();

    const QString protocol = settings_->get(QStringLiteral("Protocol"), nullptr, "UDP");
    // Only a stored "UDP" gives code 1; any other stored text gives code 4.
    connection.protocol = protocol == QLatin1String("UDP") ? 1 : 4;
    qDebug("settings: protocol code %d", connection.protocol.load());

    QString hwAccel = settings_->get(QStringLiteral("OpenHwAccel"));
    // An empty value counts as missing. Writing "0" back puts the key in the file, and only "1"
    // turns hardware decoding on.
    if (hwAccel.isEmpty()) {
        hwAccel = QStringLiteral("0");
        writeSetting(QStringLiteral("OpenHwAccel"), hwAccel);
    }
    connection.hwDecode = hwAccel == QLatin1String("1");

    QString frameRate = settings_->get(QStringLiteral("FrapsLevel"));
    if (frameRate.isEmpty()) {
        frameRate = QStringLiteral("1");
        writeSetting(QStringLiteral("FrapsLevel"), frameRate);
    }
    // The default is "1"; text that is not a number gives 0 from toInt.
    connection.frameRate = frameRate.toInt();
}

void MenuEntry::checkInstallDate(bool firstStart, const QDate& today) {
    static const QString kFormat = QStringLiteral("yyyy-MM-dd");
    GlobalContext& context = GlobalContext::instance();
    const QDate installed = QDate::fromString(settings_->get(QStringLiteral("InstallDate")), kFormat);
    // A date matching today marks the first day. A missing or unparsable date on a first start
    // records today and sets both flags. On a later start it records yesterday, so a rerun the
    // same day sets neither flag. An older valid date sets neither flag.
    if (installed == today) {
        context.isFirstDay = true;
    } else if (!installed.isValid()) {
        if (firstStart) {
            writeSetting(QStringLiteral("InstallDate"), today.toString(kFormat));
            context.isFirstStart = true;
            context.isFirstDay = true;
        } else {
            writeSetting(QStringLiteral("InstallDate"), today.addDays(-1).toString(kFormat));
        }
    }
    // Dereferences bandwidthMenu_, so buildMenu must have run. The code becomes 1 either way, but
    // the file is written only if the entry does not already show 15M.
    if (firstStart) setProtocol(bandwidthMenu_, QStringLiteral("UDP"));
}

void MenuEntry::buildMenu() {
    hide();
    // The menu is parented to the owner window, not to this zero-size holder.
    menu_ = new Menu(owner_);
    menu_->setObjectName(QStringLiteral("SettingsMenu"));
    menu_->setWindowTitle(QStringLiteral("设置"));
    // Built before the bandwidth entry so that createItemPair can attach it to that entry.
    bandwidthMenu_ = createBandwidthMenu();

    createMenuItemButton(menu_, QStringLiteral("测速选区"), [this] { emit SigSpeedTestOn(); });
    queueAssist_ = createSwitchPair(menu_, QStringLiteral("排队辅助"));
    hwAccel_ = createSwitchPair(menu_, QStringLiteral("硬件加速"));
    hwAccel_->setOpen(ConnectionSettings::instance().hwDecode.load());
    const bool lowBandwidth = ConnectionSettings::instance().protocol.load() == 4;
    bandwidthEntry_ = createItemPair(menu_, QStringLiteral("网络带宽"),
                                     lowBandwidth ? QStringLiteral("10M") : QStringLiteral("15M"), bandwidthMenu_);
    // The one-key hide holds its hot key from start-up on, with or without a session, and
    // keeps its entry's caption naming it.
    hotkeyConf_ = new HotkeyConf(this);
    hotkeyConf_->setCompanion(menu_);
    hotkeyConf_->refreshHotkeyLabel(
        createMenuItemButton(menu_, QStringLiteral("一键隐藏"), [this] { hotkeyConf_->resetHotkeyPage(); }));
    // The problem report and the environment check register these actions when they are built.
    createMenuItemButton(menu_, QStringLiteral("问题反馈"), [] { runAction(actions::kShowProblemFeedback); });
    createMenuItemButton(menu_, QStringLiteral("客服帮助 "), [this] { openCustomerService(); });
    createMenuItemButton(menu_, QStringLiteral("环境检测"), [] { runAction(actions::kShowEvnDetect); });
    // The value stays empty until slotRecvVersionInfo fills it.
    versionEntry_ = createItemPair(menu_, QStringLiteral("版本信息"), QString(), nullptr);
    for (QPushButton* part : {versionEntry_->keyButton(), versionEntry_->valueButton()}) {
        // Both buttons explain a missing answer. Later, bindClicked drops the value button's link
        // to this holder, while the key button keeps it; explainVersionEntry does nothing once an
        // answer is given.
        connect(part, &QPushButton::clicked, this, &MenuEntry::explainVersionEntry);
    }
}

Menu* MenuEntry::createBandwidthMenu() {
    auto* sub = new Menu(owner_);
    sub->setObjectName(QStringLiteral("BandwidthMenu"));
    sub->setWindowTitle(QStringLiteral("网络带宽"));
    // The lambda captures the sub-menu so that setProtocol can find the entry it hangs from
    // through parentItem.
    createMenuItemButton(sub, QStringLiteral("低带宽（10M）"), [this, sub] { setProtocol(sub, QStringLiteral("RUDP")); });
    createMenuItemButton(sub, QStringLiteral("高带宽（15M）"), [this, sub] { setProtocol(sub, QStringLiteral("UDP")); });
    // Two entries high, one for each choice.
    sub->resize(kEntryWidth, 2 * kEntryHeight);
    return sub;
}

void MenuEntry::initConnections() {
    syncQueueAssist();
    QPointer<MenuEntry> self(this);
    // Each change of the current user resyncs the switch; the QPointer makes a call after
    // destruction do nothing.
    CurrentUser::getInstance()->addListener([self] {
        if (self) self->syncQueueAssist();
    });
    connect(queueAssist_, &QPushButton::clicked, this, &MenuEntry::toggleQueueAssist);
    connect(hwAccel_, &QPushButton::clicked, this, &MenuEntry::toggleHwAccel);
}

QPushButton* MenuEntry::createMenuItemButton(Menu* menu, const QString& text, std::function<void()> action) {
    auto* button = new QPushButton(text, menu);
    button->installEventFilter(menu);
    button->setProperty("class", "item");
    button->setFont(namedFont("t12"));
    button->setFixedSize(kEntryWidth, kEntryHeight);
    // The menu is closed before the action runs. The connection lives as long as the menu, and an
    // empty action only closes it.
    connect(button, &QPushButton::clicked, menu, [menu, action = std::move(action)] {
        menu->setVisible(false);
        if (action) action();
    });
    menu->mainLayout()->addWidget(button);
    return button;
}

ItemPair* MenuEntry::createItemPair(Menu* menu, const QString& key, const QString& value, Menu* subMenu) {
    auto* item = new ItemPair(menu);
    item->installEventFilter(menu);
    item->setFixedSize(kEntryWidth, kEntryHeight);
    item->keyButton()->setText(key);
    item->valueButton()->setText(value);
    if (subMenu) {
        subMenu->attachTo(item);
        item->setSubMenu(subMenu);
        // Drops every connection made from the item's own signals.
        item->disconnect();
    }
    menu->mainLayout()->addWidget(item);
    return item;
}

SwitchButton* MenuEntry::createSwitchPair(Menu* menu, const QString& key) {
    auto* pair = new SwitchPair(menu);
    pair->setFixedSize(kEntryWidth, kEntryHeight);
    pair->keyButton()->setText(key);
    menu->mainLayout()->addWidget(pair);
    // Only the switch is returned; the pair stays owned by the menu.
    return pair->switchButton();
}

void MenuEntry::setIcon(ItemPair* item, const QString& path) {
    const QPixmap picture(path);
    item->valueButton()->setIcon(QIcon(picture));
    // The icon takes the pixmap's own size; a path that fails to load gives an empty size.
    item->valueButton()->setIconSize(picture.size());
}

void MenuEntry::bindClicked(ItemPair* item, std::function<void()> action) {
    // Removes every earlier connection from the value button to this holder, including
    // explainVersionEntry, so only the latest action runs on a click.
    item->valueButton()->disconnect(this);
    connect(item->valueButton(), &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    item->valueButton()->setCursor(Qt::PointingHandCursor);
}

void MenuEntry::toggleMenu() {
    analytics().uploadEvent("PC_tab_mine", std::string(), std::string());
    // Recomputed on each press because pageSize can change between presses.
    menu_->setTargetGeometry(menuGeometry());
    // A menu sliding closed is still visible, so a press then calls showAnimated(false), which
    // ignores it.
    menu_->showAnimated(!menu_->isVisible());
}

void MenuEntry::setProtocol(Menu* subMenu, const QString& protocol) {
    const bool low = protocol == QLatin1String("RUDP");
    // The code is set on every call, even when nothing changes or the sub-menu has no entry.
    ConnectionSettings::instance().protocol = low ? 4 : 1;
    const QString shown = low ? QStringLiteral("10M") : QStringLiteral("15M");
    ItemPair* entry = subMenu->parentItem();
    // Example: the entry shows 15M and RUDP is picked, so the code becomes 4, the entry shows 10M,
    // the file stores "RUDP" and analytics gets "0". Picking UDP while it shows 15M sets only the
    // code.
    if (!entry || entry->valueButton()->text() == shown) return;
    writeSetting(QStringLiteral("Protocol"), protocol);
    entry->valueButton()->setText(shown);
    analytics().uploadEvent("PC_setting_bandwidth_button", "setting_bandwidth_button", low ? "0" : "1");
}

void MenuEntry::toggleHwAccel() {
    // Reads the switch's state at the click and mirrors it into ConnectionSettings and the file.
    const QString value = hwAccel_->isOpen() ? QStringLiteral("1") : QStringLiteral("0");
    ConnectionSettings::instance().hwDecode = value == QLatin1String("1");
    writeSetting(QStringLiteral("OpenHwAccel"), value);
    analytics().uploadEvent("PC_setting_hardware_acceleration", "setting_hardware_acceleration", value);
}

namespace {

// Runs `work` on the GUI thread later, unless the holder is gone by then. The pointer is
// taken on the GUI thread and only looked at there.
void onGuiThread(QPointer<MenuEntry> holder, std::function<void(MenuEntry&)> work) {
    // Queued on the application object, which lives in the GUI thread, so the work runs later from
    // that thread's event loop.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [holder, work = std::move(work)] {
            if (holder) work(*holder);
        },
        Qt::QueuedConnection);
}

}  // namespace

void MenuEntry::toggleQueueAssist() {
    const bool open = queueAssist_->isOpen();
    if (!CurrentUser::getInstance()->isLogin()) {
        // The switch keeps the state it flipped to; the next sign-in sets it from the service.
        runAction(actions::kShowLoginDialog);
        return;
    }
    runDetached([holder = QPointer<MenuEntry>(this), open] {
        // Blocks on the service, so it runs on a worker; a negative result is a failure.
        const int result = APIWrapper::instance()->SetQueueAssist(open);
        if (result >= 0) return;
        onGuiThread(holder, [open](MenuEntry& entry) {
            popupMsg("排队辅助失败");
            // The service kept its setting: so does the switch.
            if (entry.queueAssist_->isOpen() == open) entry.queueAssist_->setOpen(!open);
        });
    });
}

void MenuEntry::syncQueueAssist() {
    if (!CurrentUser::getInstance()->isLogin()) {
        // Signed out, the switch goes off without asking the service.
        queueAssist_->setOpen(false);
        return;
    }
    runDetached([holder = QPointer<MenuEntry>(this)] {
        const std::string token = APIWrapper::instance()->token();
        int speedMode = 0;
        int queueAssist = 0;
        const int result = coreLink().GetDefaultSettings(token.c_str(), &speedMode, &queueAssist);
        onGuiThread(holder, [result, queueAssist](MenuEntry& entry) {
            // On a failed read the queue assist switch keeps its state. Hardware acceleration is
            // only ever opened here, never closed.
            if (result >= 0) entry.queueAssist_->setOpen(queueAssist != 0);
            if (ConnectionSettings::instance().hwDecode.load()) entry.hwAccel_->setOpen(true);
        });
    });
}

QString readPhone() {
    const std::string token = APIWrapper::instance()->token();
    const char* text = nullptr;
    unsigned int length = 0;
    // Both a failed call and a reply that is not a JSON object give an empty phone.
    if (coreLink().GetUserInfo(token.c_str(), &text, &length) < 0) return QString();
    // The user's details stay out of the log.
    const std::optional<QJsonObject> details = jsonvalue::parseObject(text, length);
    if (!details) return QString();
    const QJsonValue phone = details->value(QLatin1String("phone"));
    // A phone that is missing or not a string gives an empty string.
    return phone.isString() ? phone.toString() : QString();
}

QUrl customerServiceAddress(const std::string& base, const QString& phone) {
    QUrl address(QString::fromStdString(base));
    QUrlQuery query(address);
    query.addQueryItem(QStringLiteral("name"), QString());
    query.addQueryItem(QStringLiteral("email"), QString());
    // The phone is percent-encoded first, so "+1 555" becomes "%2B1%20555". Name and email are
    // added empty.
    query.addQueryItem(QStringLiteral("phone"), QString::fromUtf8(QUrl::toPercentEncoding(phone)));
    address.setQuery(query);
    return address;
}

void MenuEntry::openCustomerService() {
    // Signed out, the sign-in dialog is shown instead.
    if (!CurrentUser::getInstance()->isLogin()) {
        runAction(actions::kShowLoginDialog);
        return;
    }
    // GetUserInfo waits on the network: the phone is read on a worker.
    runDetached([holder = QPointer<MenuEntry>(this)] {
        const QString phone = readPhone();
        onGuiThread(holder, [phone](MenuEntry&) {
            if (!QDesktopServices::openUrl(
                    customerServiceAddress(Deployment::current().customerServiceUrl, phone))) {
                popupMsg("未能打开浏览器，请设置默认浏览器后再打开客服帮助");
            }
            analytics().uploadEvent("PC_tab_customer_service", std::string(), std::string());
        });
    });
}

void MenuEntry::slotNoVersionInfo() { versionAnswer_ = VersionAnswer::Missing; }

void MenuEntry::explainVersionEntry() {
    // Once an answer is given, the entry's own binding (if any) handles the click, and nothing is
    // shown here.
    if (versionAnswer_ == VersionAnswer::Given) return;
    popupMsg("%s", versionAnswer_ == VersionAnswer::Awaited ? "正在获取版本信息，请稍候"
                                                            : "无法连接更新服务器，暂时无法获取版本信息");
}

void MenuEntry::slotRecvVersionInfo(const VersionInfo& answer) {
    version_ = answer;
    versionAnswer_ = VersionAnswer::Given;
    const std::string& current = GlobalContext::instance().clientVersion;
    // Only a newer version rebinds the entry and adds the icon; otherwise the entry just shows its
    // text.
    if (isNewerVersion(current, answer.version)) {
        bindClicked(versionEntry_, [this] { openUpdateDialog(); });
        setIcon(versionEntry_, QStringLiteral(":/icons/new_version.png"));
    }
    versionEntry_->valueButton()->setText(QStringLiteral("v") + versionEntryText(current, answer));
}

void MenuEntry::openUpdateDialog() {
    analytics().uploadEvent("PC_tab_update", std::string(), std::string());
    // A local copy, handed by address to the action, which copies it in turn.
    VersionInfo answer = version_;
    // The update dialog registers this action; it copies the record.
    runAction(actions::kShowUpdateDialog, &answer);
}

QString MenuEntry::idcDelayText(const IdcDelays& delays) {
    QString text;
    // Example: {{3, 40}, {7, 0}} gives "3:40;7:0;"; an empty list gives an empty string.
    for (const auto& [id, delay] : delays) text += QStringLiteral("%1:%2;").arg(id).arg(delay);
    return text;
}

void MenuEntry::saveSettings() {
    if (!settings_) return;
    if (idcDelays_) {
        const IdcDelays delays = idcDelays_();
        // A list whose delays are all zero holds no measurement and would overwrite stored delays,
        // so it is skipped.
        const bool measured = std::any_of(delays.begin(), delays.end(), [](const auto& entry) { return entry.second != 0; });
        if (measured) settings_->set(QStringLiteral("IdcDelay"), idcDelayText(delays));
    }
    if (evnDetect_) settings_->set(QStringLiteral("EvnDetect"), evnDetect_());
    // Flushed once, after both values, together with any other unwritten change.
    settings_->flush();
}
