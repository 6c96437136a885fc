#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

class QWidget;

// What the X server really shows, read back from its root window, so that
// stacking and buffer swaps are part of what a test checks.
namespace ScreenPixels {

// The pixels in rect (global coordinates), as RGB32.
QImage grab(const QRect &rect);
// The widget's area in global coordinates.
QRect globalRect(const QWidget *widget);
// Empty when every pixel of image is colour; otherwise says how it differs.
QString mismatch(const QImage &image, const QColor &colour);

} // namespace ScreenPixels
