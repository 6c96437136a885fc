/*
 * Copies part of the primary screen into an image and checks an image against one colour. A
 * widget's global rectangle can go straight into the grab, and its image into the check.
 */
#include "screenpixels.h"

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QWidget>

QImage ScreenPixels::grab(const QRect &rect)
{
    return QGuiApplication::primaryScreen()
        ->grabWindow(0, rect.x(), rect.y(), rect.width(), rect.height())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}

QRect ScreenPixels::globalRect(const QWidget *widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

QString ScreenPixels::mismatch(const QImage &image, const QColor &colour)
{
    const QRgb want = colour.rgb();
    int wrong = 0;
    QPoint first;
    for (int y = 0; y < image.height(); ++y) {
        // Reading a line as QRgb needs 32-bit pixels, which the conversion in grab() provides.
        const QRgb *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // The counter rises only on a differing pixel, so first keeps the earliest in row
            // order.
            if (line[x] != want && wrong++ == 0)
                first = QPoint(x, y);
        }
    }
    if (wrong == 0)
        return QString();
    return QStringLiteral("%1 of %2 pixels differ from %3; first at (%4, %5) is %6")
        .arg(wrong)
        .arg(image.width() * image.height())
        .arg(colour.name())
        .arg(first.x())
        .arg(first.y())
        .arg(QColor(image.pixel(first)).name());
}
