/*
 * Shows an available update in a frameless dialog: the running version, the new one and its notes,
 * with buttons to start the updater or postpone. The registered action's handler builds the dialog
 * once, and later records only refill it through setRecord. A successful start runs the quit
 * function, while postponing or closing reports an analytics event and then closes. The dialog
 * drags itself from any press that reaches it.
 */
#include "widgets/UpdateDlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/ActionBinding.h"
#include "core/Analytics.h"
#include "core/Deployment.h"
#include "core/GlobalContext.h"
#include "core/PromptActions.h"
#include "core/Updater.h"
#include "widgets/Fonts.h"
#include "widgets/Stacking.h"
#include "widgets/Toast.h"
#include "widgets/WidgetHelpers.h"

namespace {

QLabel* namedLabel(QWidget* parent, const char* name, const QString& text, const char* font) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setFont(namedFont(font));
    return label;
}

QPushButton* namedButton(QWidget* parent, const char* name, const QString& text, const QSize& size) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QLatin1String(name));
    button->setFixedSize(size);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

}  // namespace

UpdateDlg::UpdateDlg(const _DATA_& record, std::function<void()> quit) : quit_(std::move(quit)) {
    setObjectName(QStringLiteral("UpdateDlg"));
    setWindowTitle(QStringLiteral("版本更新"));
    setWindowFlags(Qt::SubWindow | Qt::FramelessWindowHint);
    ownDialog(this);
    setAttribute(Qt::WA_TranslucentBackground);
    // The panel sits 18 pixels in on every side: 18 + 424 + 18 = 460 and 18 + 318 + 18 = 354.
    setFixedSize(460, 354);

    auto* panel = new QWidget(this);
    panel->setObjectName(QStringLiteral("panel"));
    panel->setProperty("class", QStringLiteral("UpdateDlg"));
    panel->setAttribute(Qt::WA_StyledBackground);
    loadStyleSheet(panel, QStringLiteral("update_dlg"));
    panel->setFixedSize(424, 318);
    panel->move(18, 18);

    auto* title = namedLabel(panel, "lbTitle", QStringLiteral("版本更新"), "t16");
    title->setFixedHeight(30);
    // The title and close button are placed by hand, outside the layout. The layout's 33-pixel top
    // margin keeps its rows below them.
    title->move(24, 4);
    auto* close = namedButton(panel, "btClose", QString(), QSize(30, 30));
    close->setIcon(QIcon(QStringLiteral(":/icons/close_window.png")));
    // The close button sits 4 pixels from the panel's right edge: 424 - 30 - 4 = 390.
    close->move(panel->width() - 30 - 4, 4);

    const QString current = QString::fromStdString(GlobalContext::instance().clientVersion);
    auto* currentVersion = namedLabel(panel, "lbCurrVersion", QStringLiteral("当前版本：") + current, "t16");
    currentVersion->setFixedSize(376, 30);
    version_ = namedLabel(panel, "lbVersion", QString(), "t14");
    version_->setFixedSize(376, 30);
    version_->setContentsMargins(0, 0, 0, 10);

    auto* scroll = new QScrollArea(panel);
    scroll->setObjectName(QStringLiteral("saContent"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFixedSize(376, 147);
    scroll->setWidgetResizable(true);
    // Made on the panel, then handed to the scroll area. With widgetResizable the label takes the
    // viewport's width, so long notes wrap and scroll vertically.
    content_ = namedLabel(panel, "lbContent", QString(), "t14");
    content_->setContentsMargins(7, 4, 7, 4);
    content_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    content_->setWordWrap(true);
    // The notes come from the network: shown as they are, never as markup.
    content_->setTextFormat(Qt::PlainText);
    scroll->setWidget(content_);

    auto* ok = namedButton(panel, "btOK", QStringLiteral("立即更新"), QSize(126, 38));
    auto* later = namedButton(panel, "btCancel", QStringLiteral("下次再说"), QSize(126, 38));
    ok->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(48);
    buttons->setContentsMargins(0, 16, 0, 0);
    buttons->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    buttons->addWidget(ok);
    buttons->addWidget(later);

    auto* layout = new QVBoxLayout(panel);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 33, 0, 0);
    layout->addWidget(currentVersion, 0, Qt::AlignHCenter);
    layout->addWidget(version_, 0, Qt::AlignHCenter);
    layout->addWidget(scroll, 0, Qt::AlignHCenter);
    layout->addLayout(buttons);
    layout->addStretch();

    connect(ok, &QPushButton::clicked, this, &UpdateDlg::startUpdater);
    connect(later, &QPushButton::clicked, this, [this] { closeWithReport(false); });
    connect(close, &QPushButton::clicked, this, [this] { closeWithReport(true); });
    setRecord(record);
}

void UpdateDlg::setRecord(const _DATA_& record) {
    version_->setText(QStringLiteral("更新版本：") + QString::fromStdString(record.version));
    // Decoded with its size rather than up to the first null.
    content_->setText(QString::fromUtf8(record.description.data(), static_cast<int>(record.description.size())));
}

void UpdateDlg::startUpdater() {
    const int error = startSignedUpdater(updaterFolder(), Deployment::current().updateKey,
                                         GlobalContext::instance().clientVersion);
    // On failure the error code shows in the program's toast, and the dialog stays open for
    // another try or a postponement.
    if (error != 0) {
        popupMsgW(L"启动更新程序失败:%d", error);
        return;
    }
    // The updater replaces the client's files: the client ends through its quit sequence.
    if (quit_) quit_();
}

void UpdateDlg::closeWithReport(bool byCloseButton) {
    // Postponing sends "2" and the close button "0"; the dialog closes either way.
    analytics().uploadEvent("PC_frame_update", "frame_update_action", byCloseButton ? "0" : "2");
    close();
}

void UpdateDlg::mousePressEvent(QMouseEvent* event) {
    QDialog::mousePressEvent(event);
    if (event->button() == Qt::LeftButton) {
        // Set only by a left press that reaches the dialog itself. A move with the button held
        // after a press that a child took doesn't drag the dialog.
        dragging_ = true;
        dragOffset_ = event->globalPos() - pos();
    }
    event->accept();
}

void UpdateDlg::mouseMoveEvent(QMouseEvent* event) {
    QDialog::mouseMoveEvent(event);
    if (dragging_ && (event->buttons() & Qt::LeftButton)) move(event->globalPos() - dragOffset_);
    event->accept();
}

void UpdateDlg::mouseReleaseEvent(QMouseEvent* event) {
    QDialog::mouseReleaseEvent(event);
    dragging_ = false;
    event->accept();
}

void registerUpdateDialogAction(QObject* receiver, std::function<void()> quit) {
    registerCopyingAction<_DATA_>(actions::kShowUpdateDialog, receiver, [quit](const _DATA_& record) {
        // One dialog serves every call of every registration. The QPointer turns null when the
        // dialog is destroyed, and the next record then builds a new one. Until then each record
        // only refills it, and the dialog keeps the quit function of the call that built it.
        static QPointer<UpdateDlg> dialog;
        if (!dialog) {
            dialog = new UpdateDlg(record, quit);
        } else {
            dialog->setRecord(record);
        }
        // Centred, shown, raised and activated on each record, so an open dialog that another
        // window covers comes forward.
        centerOnScreen(dialog);
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
    });
}
