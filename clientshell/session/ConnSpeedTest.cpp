/*
 * Builds and drives the speed-test dialog, of which at most one is open, tracked by openDialog.
 * Named actions, registered on a GUI-thread owner, turn CoreLink's messages into calls here: show
 * the dialog modally, mark the measurement finished, and hand over the chosen centre with the
 * promise the connection thread waits on. The progress bar runs on its own until finishing swaps
 * it for the result label and two buttons. Each way of closing goes through finish, which fills
 * the awaited promise once.
 */
#include "session/ConnSpeedTest.h"

#include <QCloseEvent>
#include <QDebug>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/ActionBinding.h"
#include "core/GlobalContext.h"
#include "core/JsonValue.h"
#include "core/PromptActions.h"
#include "widgets/Fonts.h"
#include "widgets/RotatedLabel.h"
#include "widgets/SliderButton.h"

namespace {

// The one dialog. Only the GUI thread reads or writes it: the handlers on CoreLink's thread
// go through the named actions, whose receivers run here.
QPointer<ConnSpeedTest> openDialog;

// Interval of the loading picture's rotation, which runs once the bar has reached its end before
// the test is finished.
constexpr int kRotationMs = 100;

QLabel* makeLabel(const QString& text, const char* font, const QString& style = QString()) {
    auto* label = new QLabel(text);
    label->setFont(namedFont(font));
    label->setAlignment(Qt::AlignCenter);
    if (!style.isEmpty()) label->setStyleSheet(style);
    // Labels pass mouse events through to what lies under them.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    return label;
}

}  // namespace

ConnSpeedTest* ConnSpeedTest::getInstance(_MSGBOX_PARAM_* request) {
    // Called with no request, this only looks up the open dialog, as the action handlers do. A
    // request while a dialog is open is ignored, and the open dialog is returned.
    if (!openDialog && request) {
        openDialog = new ConnSpeedTest(request);
        openDialog->prepare();
    }
    return openDialog;
}

ConnSpeedTest::ConnSpeedTest(_MSGBOX_PARAM_* request) : BaseDlg(request) {
    setObjectName(QStringLiteral("dlg_speedtest"));
    setProperty("class", "ConnSpeedTest");
    setWindowTitle(QStringLiteral("测速选区"));
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);
    // Deleting on close makes the QPointer openDialog null and runs the destructor's answer.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(328, 245);
    connect(this, &ConnSpeedTest::SigOnFinishTest, this, &ConnSpeedTest::onFinishTest);
    connect(this, &ConnSpeedTest::SigSetIdc, this, &ConnSpeedTest::onSetIdc);
}

ConnSpeedTest::~ConnSpeedTest() {
    // Gone without an answer (the program ends under it): CoreLink is told not to connect.
    answer(1);
}

void ConnSpeedTest::buildContent() {
    auto* widget = new QWidget(this);
    widget->setObjectName(QStringLiteral("TextWidget"));
    widget->setFixedSize(328, 182);
    content_ = new QVBoxLayout(widget);
    content_->setContentsMargins(33, 33, 33, 23);
    content_->setAlignment(Qt::AlignTop);

    title_ = makeLabel(QStringLiteral("测速选区"), "t24");
    content_->addWidget(title_);

    progressBox_ = new QWidget;
    progressBox_->setFixedSize(260, 63);
    auto* box = new QVBoxLayout(progressBox_);
    box->setSpacing(0);
    box->setContentsMargins(0, 0, 0, 10);
    progressText_ = makeLabel(QStringLiteral("正在测速，请稍候..."), "t14", QStringLiteral("color:#b6b6b6;"));
    box->addWidget(progressText_);
    auto* row = new QHBoxLayout;
    progress_ = new SliderButton;
    progress_->setFixedSize(222, 14);
    progress_->setStepInterval(200);
    progress_->setStepSize(5);
    // The bar is a progress display here: no caption over its 14 pixels.
    progress_->label()->hide();
    row->addWidget(progress_);
    row->addSpacing(14);
    loading_ = new RotatedLabel(QStringLiteral("0%"));
    loading_->setFixedWidth(30);
    loading_->setAlignment(Qt::AlignCenter);
    loading_->setStyleSheet(QStringLiteral("color:#0078ff;"));
    loading_->setFont(namedFont("t11"));
    loading_->setPicture(QStringLiteral(":/icons/speed_test/loading.png"));
    loading_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(loading_);
    box->addLayout(row);
    content_->addWidget(progressBox_);

    hint_ = makeLabel(QStringLiteral("可以在<font color=#599dce>测速选区</font>更改选区"), "t18",
                      QStringLiteral("color:#595959;background-color:transparent;"));
    content_->addWidget(hint_);

    result_ = makeLabel(QString(), "t24",
                        QStringLiteral("color:#176eff; background-color:#f5f8ff;border-radius:6px;"));
    result_->setFixedSize(260, 63);
    result_->hide();

    // The content goes at the top of the base dialog's layout.
    mainLayout_->insertWidget(0, widget);

    connect(progress_, &QSlider::valueChanged, loading_,
            [this](int value) { loading_->setText(QString::number(value) + QStringLiteral("%")); });
    connect(progress_, &SliderButton::SigOnMaxValue, this, &ConnSpeedTest::onProgressEnd);
    connect(loading_->timer(), &QTimer::timeout, loading_, &RotatedLabel::rotate);
    // The bar is started the way a click on it would start it, as soon as the content is built.
    emit progress_->SigOnClicked();
}

void ConnSpeedTest::onProgressEnd() {
    // Reaching the end after the test has finished changes nothing. Before that, the percentage
    // gives way to the spinning picture while a centre is chosen.
    if (testFinished_) return;
    progressText_->setText(QStringLiteral("正在选取最优节点，请稍候..."));
    loading_->setText(QString());
    loading_->timer()->start(kRotationMs);
}

void ConnSpeedTest::onFinishTest() {
    if (testFinished_) return;
    // testFinished_ is set first, so the SigOnMaxValue that filling the bar below may emit finds
    // onProgressEnd returning at once.
    testFinished_ = true;
    loading_->timer()->stop();
    title_->setText(QStringLiteral("当前已选中"));

    param_->buttons = kBothButtons;
    param_->defaultButton = kFirstButton;
    param_->first.caption = QStringLiteral("连接使用");
    param_->first.background = "#ff4444";
    param_->first.hoverBackground = "#db2121";
    param_->second.caption = QStringLiteral("更改选区");
    param_->second.callback = [] { showSubWindow("speed_test"); };

    progress_->stop();
    if (progress_->value() < progress_->maximum()) progress_->setValue(progress_->maximum());
    content_->removeWidget(progressBox_);
    progressBox_->hide();
    // The result label takes the progress box's place at index 1, under the title.
    content_->insertWidget(1, result_);
    result_->show();
    applyParam();
    // Enter takes the default button, which focus alone does not make in a window that has
    // not been activated yet.
    defaultButton()->setDefault(true);
}

void ConnSpeedTest::onSetIdc(const QString& text) {
    // An empty text means failure: only the title changes, and the result label keeps its text.
    if (text.isEmpty()) {
        title_->setText(QStringLiteral("测速失败"));
        return;
    }
    // Text that is not a JSON object is logged and leaves the label as it was.
    const std::optional<QJsonObject> centre = jsonvalue::parseObject(text.toUtf8());
    if (!centre) {
        qDebug("speed test: the chosen data centre is no JSON object");
        return;
    }
    result_->setText(jsonvalue::textOf(*centre, "title"));
}

void ConnSpeedTest::awaitChoice(std::shared_ptr<std::promise<int>> answer) {
    // A promise taken earlier and still unfilled is answered 1 before the new one is kept, so no
    // waiter is left blocked.
    this->answer(1);
    answer_ = std::move(answer);
    qDebug("speed test: measured, the user's choice awaited");
}

void ConnSpeedTest::answer(int result) {
    // exchange empties the slot before set_value, so each promise is filled once.
    if (auto slot = std::exchange(answer_, nullptr)) slot->set_value(result);
}

void ConnSpeedTest::finish(int button) {
    // Escape, the system close and the buttons all end here. closed_ stops a later one from
    // answering again, such as the closeEvent raised by close() below.
    if (closed_) return;
    closed_ = true;
    // Only button 1 answers 0, connect; every other button, including the 0 from Escape or the
    // system close, answers 1.
    param_->result = button == 1 ? 0 : 1;
    answer(param_->result);
    // openDialog is cleared before close, so a new request can open a dialog before this one is
    // deleted.
    if (openDialog == this) openDialog = nullptr;
    close();
}

void ConnSpeedTest::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        finish(0);
        return;
    }
    BaseDlg::keyPressEvent(event);
}

void ConnSpeedTest::closeEvent(QCloseEvent* event) {
    // The system's close counts as the second button, like Escape.
    finish(0);
    BaseDlg::closeEvent(event);
}

void showConnSpeedTestDialog() {
    if (ConnSpeedTest::getInstance()) {
        qDebug("show_conn_speedtest: the dialog is open already");
        return;
    }
    // The request lives on this stack frame while exec runs, and until the test finishes it offers
    // only the cancel button.
    _MSGBOX_PARAM_ request;
    request.buttons = kSecondButton;
    request.defaultButton = kSecondButton;
    request.second.caption = QStringLiteral("取消");
    ConnSpeedTest* dialog = ConnSpeedTest::getInstance(&request);
    dialog->exec();
    // The chosen button's callback runs after the modal loop has ended.
    request.runChosenCallback();
}

void ConnSpeedTest::registerActions(QObject* owner) {
    registerAction(
        actions::kShowConnSpeedTest, owner, [](void*) { showConnSpeedTestDialog(); }, Qt::QueuedConnection);
    registerCopyingAction<int>(actions::kSpeedTestFinished, owner, [](const int& length) {
        ConnSpeedTest* dialog = getInstance();
        // A finish report with no dialog, or with a hidden one, is dropped.
        if (!dialog || !dialog->isVisible()) return;
        emit dialog->SigOnFinishTest();
        // A length of -1 marks a failed measurement, shown as the failure title through an empty
        // centre text.
        if (length == -1) emit dialog->SigSetIdc(QString());
    });
    registerCopyingAction<actions::IdcChoice>(actions::kSpeedTestChooseIdc, owner,
                                              [](const actions::IdcChoice& choice) {
                                                  // A choice without a promise has nobody waiting on
                                                  // it and is ignored.
                                                  if (!choice.answer) return;
                                                  ConnSpeedTest* dialog = getInstance();
                                                  // With no dialog, the waiting thread is answered 1,
                                                  // do not connect, at once rather than left blocked.
                                                  if (!dialog) {
                                                      choice.answer->set_value(1);
                                                      return;
                                                  }
                                                  // The signal reaches the dialog directly on this
                                                  // thread, so the label is set before awaitChoice
                                                  // takes the promise.
                                                  emit dialog->SigSetIdc(QString::fromStdString(choice.idcJson));
                                                  dialog->awaitChoice(choice.answer);
                                              });
}
