/*
 * Keeps one IdcInfo record per data-centre id in a process-wide map, created on first lookup, and
 * the button that shows one record. Each IDC button adds a listener to its record; notify runs
 * every listener, and the buttons still alive re-read the record in refresh. A press on a button
 * without a test result does nothing. Otherwise an unchecked button asks for confirmation before
 * it becomes checked and emits clicked.
 */
#include "session/IDC.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>

#include "widgets/Fonts.h"
#include "widgets/MsgBox.h"

// Copying also keeps the walk valid when a listener appends to the vector, which could otherwise
// reallocate it mid-loop.
void IdcInfo::notify() const {
    // A listener may add listeners (a new button for the record): walk a copy.
    const auto copy = listeners;
    for (const auto& listener : copy) listener();
}

std::map<int, std::unique_ptr<IdcInfo>>& IdcInfo::all() {
    // Records are never removed here, so a pointer from find or findOrCreate stays valid for the
    // rest of the run.
    static std::map<int, std::unique_ptr<IdcInfo>> records;
    return records;
}

IdcInfo* IdcInfo::find(int id) {
    const auto found = all().find(id);
    return found == all().end() ? nullptr : found->second.get();
}

IdcInfo& IdcInfo::findOrCreate(int id) {
    // operator[] inserts an empty pointer for a new id, which is then filled, so each id gets
    // exactly one record.
    auto& record = all()[id];
    if (!record) {
        record = std::make_unique<IdcInfo>();
        record->id = id;
    }
    return *record;
}

std::vector<std::pair<int, int>> IdcInfo::delays() {
    std::vector<std::pair<int, int>> list;
    // Listed in ascending id order, since the map is ordered.
    for (const auto& [id, record] : all()) list.emplace_back(id, record->delay);
    return list;
}

namespace {

QString dotText(const QString& name) {
    return QStringLiteral("<img src=':/icons/speed_test/%1.png' width=8 height=8>").arg(name);
}

}  // namespace

IDC::IDC(IdcInfo* info, QWidget* parent)
    : QPushButton(parent),
      info_(info),
      dot_(new QLabel),
      title_(new QLabel),
      delay_(new QLabel(QStringLiteral("无数据"))),
      failure_(new QLabel(this)) {
    setCheckable(true);
    setFixedSize(306, 60);
    setProperty("class", "IDC");

    auto* inner = new QWidget(this);
    inner->setGeometry(rect());
    inner->setStyleSheet(QStringLiteral("background-color:transparent;"));
    // Transparent to the mouse so every press reaches the button's own handlers.
    inner->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* row = new QHBoxLayout(inner);
    dot_->setFixedWidth(8);
    dot_->setTextFormat(Qt::RichText);
    dotName_ = QStringLiteral("no-data");
    dot_->setText(dotText(dotName_));
    title_->setFixedWidth(157);
    title_->setFont(namedFont("t20"));
    delay_->setStyleSheet(QStringLiteral("color:#b9b9b9;"));
    delay_->setFont(namedFont("t16"));
    for (QLabel* label : {dot_, title_, delay_}) {
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        row->addWidget(label);
    }

    failure_->setGeometry(rect());
    failure_->setPixmap(QPixmap(QStringLiteral(":/icons/speed_test/fail.png")));
    failure_->setScaledContents(true);
    failure_->hide();

    // The record outlives the button: its listener must not reach a deleted one.
    QPointer<IDC> self(this);
    info_->listeners.push_back([self] {
        if (self) self->refresh();
    });
    refresh();
}

void IDC::refresh() {
    title_->setText(info_->title);
    const bool noResult = !info_->hasResult();
    // kNoResult gives "no-data". Otherwise queues of 2 + 2 = 4 give "free" and 3 + 2 = 5 give
    // "busy".
    dotName_ = noResult ? QStringLiteral("no-data") : info_->isFree() ? QStringLiteral("free") : QStringLiteral("busy");
    dot_->setText(dotText(dotName_));
    // A centre that is not yet measured (-1) also shows "无数据", but it keeps its dot and stays
    // checkable.
    delay_->setText(noResult || info_->delay == IdcInfo::kNotMeasured
                        ? QStringLiteral("无数据")
                        : QStringLiteral("延时 %1ms").arg(info_->delay));
    setCheckable(!noResult);
    failure_->setVisible(noResult);
}

// Replaces QPushButton's press handling. An already checked button emits clicked again without
// asking. Choice 0 is the first button. The QPointer covers the button being deleted while the
// modal box runs.
void IDC::mousePressEvent(QMouseEvent* event) {
    event->accept();
    if (!info_->hasResult()) return;
    if (!isChecked()) {
        const QString question = QStringLiteral("您将切换到") + info_->title + QStringLiteral(", 是否确认切换？");
        QPointer<IDC> self(this);
        const int choice = execMsgBox(question.toLocal8Bit().constData(), kBothButtons, kFirstButton);
        if (!self || choice != 0) return;
        setChecked(true);
    }
    emit clicked(true);
}

// The release is swallowed so QPushButton cannot toggle the button or emit a second clicked.
void IDC::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
