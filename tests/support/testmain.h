#pragma once

#include "processend.h"

#include <QApplication>
#include <QtTest>

#include <initializer_list>

// QTEST_MAIN and QTEST_GUILESS_MAIN for a test whose process plays sound: the
// test runs as under Qt's macros (VELORIA_TEST_MAIN with a QApplication at
// 96 dpi), and the process then ends the way the program's own does
// (ProcessEnd), so that it cannot crash on its way out in the audio back end's
// exit-time teardown.
//
// A suite that starts its own executable again as a child (to watch a process
// end) names its child modes in VELORIA_TEST_MAIN_WITH_CHILD_MODES: started
// with a mode's name as its first argument, the process runs that mode's
// function, in the same application, instead of the tests, and its result is
// the exit status. The session bus is flushed after either; a process that
// left a thread behind then ends before its application object goes.
namespace TestMain {

using ChildFunction = int (*)(int argc, char **argv);

struct ChildMode
{
    const char *name;
    ChildFunction run;
};

// The function of the mode named by argv[1], or nullptr.
inline ChildFunction childMode(int argc, char **argv, std::initializer_list<ChildMode> modes)
{
    if (argc < 2)
        return nullptr;
    for (const ChildMode &mode : modes) {
        if (qstrcmp(argv[1], mode.name) == 0)
            return mode.run;
    }
    return nullptr;
}

} // namespace TestMain

#define VELORIA_TEST_MAIN_WITH(TestObject, Application, setUp, ...)                                \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        int result;                                                                                \
        {                                                                                          \
            Application app(argc, argv);                                                           \
            setUp;                                                                                 \
            if (const TestMain::ChildFunction child =                                              \
                    TestMain::childMode(argc, argv, {__VA_ARGS__})) {                              \
                result = child(argc, argv);                                                        \
            } else {                                                                               \
                TestObject tc;                                                                     \
                QTEST_SET_MAIN_SOURCE_PATH                                                         \
                result = QTest::qExec(&tc, argc, argv);                                            \
            }                                                                                      \
            ProcessEnd::flushSessionBus();                                                         \
            ProcessEnd::endNowIfThreadsLeftBehind(result);                                         \
        }                                                                                          \
        ProcessEnd::exitNow(result);                                                               \
    }

#define VELORIA_TEST_MAIN(TestObject)                                                              \
    VELORIA_TEST_MAIN_WITH(TestObject, QApplication, app.setAttribute(Qt::AA_Use96Dpi, true))
#define VELORIA_TEST_GUILESS_MAIN(TestObject)                                                      \
    VELORIA_TEST_MAIN_WITH(TestObject, QCoreApplication, Q_UNUSED(app))
// VELORIA_TEST_MAIN with child modes: TestMain::ChildMode{"--name", function}, ...
#define VELORIA_TEST_MAIN_WITH_CHILD_MODES(TestObject, ...)                                        \
    VELORIA_TEST_MAIN_WITH(TestObject, QApplication, app.setAttribute(Qt::AA_Use96Dpi, true),      \
                           __VA_ARGS__)
