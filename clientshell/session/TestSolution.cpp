#include "session/TestSolution.h"

#include <QPushButton>

#include "widgets/Fonts.h"

namespace {

// The tabs are part of the style as the dialog has always written it.
constexpr char kStyle[] =
    ".TestSolution{color:#ffffff;background-color:#4e4e4e;\t\t\t\t\t\t\t   "
    "border-top-left-radius:%1px;border-bottom-left-radius:%2px;}";

}  // namespace

TestSolution::TestSolution(QWidget* parent) : QLabel(parent), close_(new QPushButton(this)) {
    setProperty("class", QStringLiteral("TestSolution"));
    setWordWrap(true);
    setContentsMargins(20, 5, 10, 5);
    setFixedWidth(kWidth);
    setFont(namedFont("t12"));
    close_->setObjectName(QStringLiteral("btClose"));
    close_->setGeometry(267, 0, 18, 18);
    close_->setFlat(true);
    close_->setIcon(QIcon(QStringLiteral(":/icons/close_window.png")));
    close_->setIconSize(QSize(18, 18));
    close_->setCursor(Qt::PointingHandCursor);
    connect(close_, &QPushButton::clicked, this, &QWidget::hide);
    hide();
}

void TestSolution::showAdvice(const QString& advice, int rightEdge, int middle) {
    setText(advice);
    // A fixed height is also the minimum heightForWidth answers with: free it first.
    setMinimumHeight(0);
    setFixedHeight(heightForWidth(kWidth));
    move(rightEdge - width(), middle - height() / 2);
    const int radius = height() / 2;
    setStyleSheet(QString::fromLatin1(kStyle).arg(radius).arg(radius));
    raise();
    show();
}
