/*
 * Builds one fixed-height row of the check from five children laid out left to right: a 20x20
 * picture, the name, the status text, a description and a clickable advice link. Every status
 * change goes through refreshStatus, which the constructor connects to SigRefreshStatus. A test
 * running on another thread can therefore emit that signal, and Qt's default connection delivers
 * it on the row's own thread. A click on the link is passed on as SigSolutionClicked, and the row
 * starts as not tested.
 */
#include "session/TestItem.h"

#include <QLabel>
#include <QVariant>
#include <QPixmap>
#include <QStyle>

#include "widgets/Buttons.h"
#include "widgets/Fonts.h"

namespace {

// Makes a label of fixed size that carries a style-sheet class. A null font keeps the font
// inherited from the parent, as the picture label does.
QLabel* fixedLabel(QWidget* parent, const char* cssClass, const QSize& size, const char* font) {
    auto* label = new QLabel(parent);
    label->setProperty("class", QString::fromLatin1(cssClass));
    label->setFixedSize(size);
    if (font) label->setFont(namedFont(font));
    return label;
}

}  // namespace

TestItem::TestItem(const QString& name, const QString& picture, const QString& symptom, const QString& advice,
                   std::function<int()> test, QWidget* parent)
    : Widget<QHBoxLayout>(parent), name_(name), symptom_(symptom), advice_(advice), test_(std::move(test)) {
    setProperty("class", QStringLiteral("TestItem"));
    setFixedHeight(20);
    layout_->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // The picture is scaled to fit 20x20 and keeps its aspect ratio, so a 40x20 image becomes
    // 20x10 inside a 20x20 label.
    picture_ = fixedLabel(this, "lbPicture", QSize(20, 20), nullptr);
    picture_->setPixmap(QPixmap(picture).scaled(20, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    nameLabel_ = fixedLabel(this, "lbName", QSize(120, 20), "t16");
    nameLabel_->setIndent(10);
    nameLabel_->setText(name);
    status_ = fixedLabel(this, "lbStatus", QSize(60, 20), "t14");
    description_ = fixedLabel(this, "lbDesc", QSize(330, 20), "t14");
    solution_ = new LABLECLICK(QStringLiteral("<u>建议解决方法</u>"), this);
    solution_->setProperty("class", QStringLiteral("lbSolution"));
    solution_->setFixedSize(100, 20);
    solution_->setFont(namedFont("t14"));
    solution_->setCursor(Qt::PointingHandCursor);
    for (QWidget* part : {static_cast<QWidget*>(picture_), static_cast<QWidget*>(nameLabel_),
                          static_cast<QWidget*>(status_), static_cast<QWidget*>(description_),
                          static_cast<QWidget*>(solution_)}) {
        layout_->addWidget(part);
    }

    // The link's own signal is passed straight on as the row's signal, so listeners connect to the
    // row and not to the link.
    connect(solution_, &LABLECLICK::sigLableClick, this, &TestItem::SigSolutionClicked);
    // The signal is the only way to reach the private refreshStatus from outside. Emitted on the
    // GUI thread it runs at once; emitted on another thread it is queued.
    connect(this, &TestItem::SigRefreshStatus, this, &TestItem::refreshStatus);
    // Sets the first texts and hides the description and the link before the row is first shown.
    refreshStatus(NotTested);
}

// Passed changes the description only while the low-performance flag is set, and it does not touch
// the link's visibility.
void TestItem::refreshStatus(int status) {
    switch (status) {
        case Passed:
            status_->setText(QStringLiteral("正常使用"));
            status_->setProperty("result", QStringLiteral("passed"));
            if (lowPerformance()) {
                description_->setText(note_);
                description_->setVisible(true);
            }
            break;
        case NotPassed:
            status_->setText(QStringLiteral("未通过"));
            status_->setProperty("result", QStringLiteral("unpassed"));
            description_->setText(symptom_);
            description_->setVisible(true);
            solution_->setVisible(true);
            break;
        case Testing:
        case NotTested:
            // Testing and NotTested differ only in their text. Both hide the description and the
            // link.
            status_->setText(status == Testing ? QStringLiteral("检测中...") : QStringLiteral("暂未检测"));
            status_->setProperty("result", QStringLiteral("unknown"));
            description_->setVisible(false);
            solution_->setVisible(false);
            break;
        // An unknown value returns before the restyle and leaves the row exactly as it was.
        default:
            return;
    }
    // Rules keyed on "result" only take effect once the style is applied again.
    status_->style()->unpolish(status_);
    status_->style()->polish(status_);
}
