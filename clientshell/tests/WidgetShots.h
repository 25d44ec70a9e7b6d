// What the screen tests check on every widget they draw: each glyph found in the fonts, no
// text cut off; with OV_WIDGET_SHOTS=<folder> the drawing is saved there as a PNG, for a
// person to look at.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QGlyphRun>
#include <QLabel>
#include <QTextLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

// The characters of the text that the font and its fallbacks have no glyph for: what would
// show as a box.
inline QString missingGlyphs(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QString missing;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        if (run.glyphIndexes().contains(0)) missing += text;
    }
    return missing;
}

// Checks every label and button of the widget, then saves its drawing when asked to.
inline void checkAndShoot(QWidget* widget, const char* name) {
    SCOPED_TRACE(name);
    widget->show();
    QApplication::processEvents();
    for (QLabel* label : widget->findChildren<QLabel*>()) {
        if (label->text().isEmpty() || !label->isVisible()) continue;
        EXPECT_EQ(missingGlyphs(label->text(), label->font()), QString()) << qPrintable(label->text());
        const QRect room = label->contentsRect();
        const QSize needed = label->wordWrap()
                                 ? QSize(room.width(), label->heightForWidth(label->width()) -
                                                           label->contentsMargins().top() -
                                                           label->contentsMargins().bottom())
                                 : label->sizeHint().shrunkBy(label->contentsMargins());
        EXPECT_LE(needed.height(), room.height()) << qPrintable(label->text()) << " is cut off";
        EXPECT_LE(needed.width(), room.width()) << qPrintable(label->text()) << " is cut off";
    }
    for (QAbstractButton* button : widget->findChildren<QAbstractButton*>()) {
        if (button->text().isEmpty() || !button->isVisible()) continue;
        EXPECT_EQ(missingGlyphs(button->text(), button->font()), QString()) << qPrintable(button->text());
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), button->width())
            << qPrintable(button->text()) << " is cut off";
    }
    const QString folder = qEnvironmentVariable("OV_WIDGET_SHOTS");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    EXPECT_TRUE(widget->grab().save(QDir(folder).filePath(QString::fromLatin1(name) + QStringLiteral(".png"))));
}

}  // namespace
