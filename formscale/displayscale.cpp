/*
 * Records the scaling choices in Qt's static application settings, which need no application
 * object to exist yet.
 */
#include "displayscale.h"

#include <QGuiApplication>

void DisplayScale::enable()
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}
