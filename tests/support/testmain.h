#pragma once

#include "processend.h"

#include <QApplication>
#include <QtTest>

// QTEST_MAIN and QTEST_GUILESS_MAIN for a test whose process plays sound: the
// test runs as under Qt's macros (VELORIA_TEST_MAIN with a QApplication at
// 96 dpi), and the process then ends the way the program's own does
// (ProcessEnd), so that it cannot crash on its way out in the audio back end's
// exit-time teardown.
#define VELORIA_TEST_MAIN_WITH(TestObject, Application, setUp)                                     \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        int result;                                                                                \
        {                                                                                          \
            Application app(argc, argv);                                                           \
            setUp;                                                                                 \
            {                                                                                      \
                TestObject tc;                                                                     \
                QTEST_SET_MAIN_SOURCE_PATH                                                         \
                result = QTest::qExec(&tc, argc, argv);                                            \
            }                                                                                      \
            ProcessEnd::flushSessionBus();                                                         \
        }                                                                                          \
        ProcessEnd::exitNow(result);                                                               \
    }

#define VELORIA_TEST_MAIN(TestObject)                                                              \
    VELORIA_TEST_MAIN_WITH(TestObject, QApplication, app.setAttribute(Qt::AA_Use96Dpi, true))
#define VELORIA_TEST_GUILESS_MAIN(TestObject)                                                      \
    VELORIA_TEST_MAIN_WITH(TestObject, QCoreApplication, Q_UNUSED(app))
