/*
 * Turns point sizes into equal pixel counts across a widget tree, and shrinks a label's font until
 * its text fits.
 */
#include "formfonts.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QWidget>

void FormFonts::usePixelSizes(QWidget *root)
{
    QList<QWidget *> widgets = root->findChildren<QWidget *>();
    widgets.prepend(root);
    for (QWidget *widget : widgets) {
        QFont font = widget->font();
        // A font already set in pixels reports a point size of -1, so a second run leaves
        // converted widgets alone.
        const bool ownSize = widget->testAttribute(Qt::WA_SetFont) &&
                             (font.resolve() & QFont::SizeResolved) && font.pointSizeF() > 0;
        if (!ownSize)
            continue;
        font.setPixelSize(qRound(font.pointSizeF()));
        widget->setFont(font);
    }
}

QFont FormFonts::fitting(const QFont &font, const QString &text, int width)
{
    QFont fitted = font;
    // The size really drawn, since a font set in points has no pixel size of its own.
    int pixels = QFontInfo(font).pixelSize();
    while (pixels > 1 && QFontMetrics(fitted).horizontalAdvance(text) > width) {
        --pixels;
        fitted.setPixelSize(pixels);
    }
    return fitted;
}

void FormFonts::setFittedText(QLabel *label, const QString &text, const QFont &designed)
{
    label->setText(text);
    label->setFont(fitting(designed, text, label->contentsRect().width() - 2 * label->margin()));
}
