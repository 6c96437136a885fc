// What main() writes into the environment before its first thread
// (ProcessEnvironment): the values each part of the program would write
// itself, a user's own left alone, and nothing added once the window and
// everything it makes are there. Each case runs in a child process of its
// own environment, which prepares as main() does and then opens the window.

#include "appidentity.h"
#include "mainwindow.h"
#include "mainwindowinspector.h"
#include "processend.h"
#include "processenvironment.h"

#include <QApplication>
#include <QProcess>
#include <QtTest>

#include <cstdio>
#include <unistd.h>

namespace {

const char childArg[] = "--prepare-then-open-the-window";

const char *const variables[] = {
    "QT_ALSA_OUTPUT_BUFFER_TIME",
    "QT_ALSA_OUTPUT_PERIOD_TIME",
    "PULSE_PROP_OVERRIDE_application.name",
    "PULSE_PROP_OVERRIDE_application.version",
    "PULSE_PROP_OVERRIDE_application.icon_name",
    "PULSE_PROP_media.role",
    "PULSE_PROP",
    "PHONON_PULSEAUDIO_DISABLE",
    "LP_NUM_THREADS",
};

int environmentSize()
{
    int count = 0;
    for (char **entry = environ; *entry; ++entry)
        ++count;
    return count;
}

// The child: prints "NAME=VALUE" or "NAME unset" for each variable after the
// preparation, then opens the window as main() does, waits for the tone's
// output and the light's surface, and prints whether the environment moved
// or grew meanwhile.
int prepareThenOpenTheWindow(int argc, char **argv)
{
    ProcessEnvironment::prepare(argc, argv);
    for (const char *name : variables) {
        if (qEnvironmentVariableIsSet(name))
            std::printf("%s=%s\n", name, qgetenv(name).constData());
        else
            std::printf("%s unset\n", name);
    }
    char **const array = environ;
    const int size = environmentSize();
    int result = 0;
    {
        QApplication application(argc, argv);
        application.setApplicationName(QString::fromLatin1(AppIdentity::applicationName));
        AppIdentity::apply();
        {
            MainWindow window;
            window.show();
            MainWindowInspector inspect{window};
            if (!QTest::qWaitFor([&] { return inspect.audioOutput() != nullptr; }, 20000))
                result = 3;
            std::printf("afterwards moved=%d grew=%d\n", environ != array ? 1 : 0,
                        environmentSize() - size);
        }
        ProcessEnd::flushSessionBus();
        ProcessEnd::endNowIfThreadsLeftBehind(result);
    }
    ProcessEnd::exitNow(result);
}

} // namespace

class TestProcessEnvironment : public QObject
{
    Q_OBJECT

private slots:
    void writtenBeforeAnyThread_data();
    void writtenBeforeAnyThread();
};

using Values = QMap<QString, QString>; // name to value; a null value: unset

void TestProcessEnvironment::writtenBeforeAnyThread_data()
{
    QTest::addColumn<Values>("given");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Values>("expected");
    const Values program{
        // The tone sets no buffer of Qt's ALSA output: it plays through its
        // own realm.
        {QStringLiteral("QT_ALSA_OUTPUT_BUFFER_TIME"), QString()},
        {QStringLiteral("QT_ALSA_OUTPUT_PERIOD_TIME"), QString()},
        {QStringLiteral("PULSE_PROP_OVERRIDE_application.name"), QStringLiteral("Veloria")},
        {QStringLiteral("PULSE_PROP_OVERRIDE_application.version"), QString()},
        {QStringLiteral("PULSE_PROP_OVERRIDE_application.icon_name"),
         QString::fromLatin1(AppIdentity::applicationId)},
        {QStringLiteral("PULSE_PROP_media.role"), QStringLiteral("music")},
        {QStringLiteral("PHONON_PULSEAUDIO_DISABLE"), QStringLiteral("1")},
        // The test desktop draws with llvmpipe.
        {QStringLiteral("LP_NUM_THREADS"), QStringLiteral("0")},
    };
    QTest::newRow("nothing set") << Values() << QStringList() << program;

    Values user = program;
    user[QStringLiteral("QT_ALSA_OUTPUT_BUFFER_TIME")] = QString();
    user[QStringLiteral("QT_ALSA_OUTPUT_PERIOD_TIME")] = QStringLiteral("5000");
    user[QStringLiteral("PULSE_PROP_OVERRIDE_application.name")] = QStringLiteral("Mine");
    user[QStringLiteral("PULSE_PROP_OVERRIDE_application.icon_name")] = QStringLiteral("mine");
    user[QStringLiteral("PULSE_PROP_media.role")] = QStringLiteral("game");
    user[QStringLiteral("LP_NUM_THREADS")] = QStringLiteral("3");
    QTest::newRow("the user's own kept")
        << Values{{QStringLiteral("QT_ALSA_OUTPUT_PERIOD_TIME"), QStringLiteral("5000")},
                  {QStringLiteral("PULSE_PROP_OVERRIDE_application.name"), QStringLiteral("Mine")},
                  {QStringLiteral("PULSE_PROP_OVERRIDE_application.icon_name"),
                   QStringLiteral("mine")},
                  {QStringLiteral("PULSE_PROP_media.role"), QStringLiteral("game")},
                  {QStringLiteral("PHONON_PULSEAUDIO_DISABLE"), QStringLiteral("0")},
                  {QStringLiteral("LP_NUM_THREADS"), QStringLiteral("3")}}
        << QStringList() << user;

    Values buffer = program;
    buffer[QStringLiteral("QT_ALSA_OUTPUT_BUFFER_TIME")] = QStringLiteral("150000");
    buffer[QStringLiteral("QT_ALSA_OUTPUT_PERIOD_TIME")] = QString();
    QTest::newRow("the user's buffer alone")
        << Values{{QStringLiteral("QT_ALSA_OUTPUT_BUFFER_TIME"), QStringLiteral("150000")}}
        << QStringList() << buffer;

    // A role in the user's list of properties would lose to the program's.
    Values listed = program;
    listed[QStringLiteral("PULSE_PROP_media.role")] = QString();
    QTest::newRow("the user's role in PULSE_PROP")
        << Values{{QStringLiteral("PULSE_PROP"), QStringLiteral("media.role=game")}}
        << QStringList() << listed;

    // Qt falls back to the next platform when no compositor answers, and
    // the renderer is the X server's.
    QTest::newRow("Wayland first, no compositor")
        << Values{{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland;xcb")},
                  {QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("no-such-compositor")}}
        << QStringList() << program;
    QTest::newRow("-platform xcb over QT_QPA_PLATFORM")
        << Values{{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland")},
                  {QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("no-such-compositor")}}
        << QStringList{QStringLiteral("-platform"), QStringLiteral("xcb")} << program;
}

void TestProcessEnvironment::writtenBeforeAnyThread()
{
    QFETCH(Values, given);
    QFETCH(QStringList, arguments);
    QFETCH(Values, expected);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char *name : variables)
        environment.remove(QString::fromLatin1(name));
    for (auto it = given.cbegin(); it != given.cend(); ++it)
        environment.insert(it.key(), it.value());
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), QStringList{childArg} + arguments);
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);

    const QStringList lines =
        QString::fromLocal8Bit(child.readAllStandardOutput()).split(QLatin1Char('\n'));
    Values written;
    for (const QString &line : lines) {
        if (line.endsWith(QLatin1String(" unset")))
            written.insert(line.chopped(6), QString());
        else if (line.contains(QLatin1Char('=')) && !line.startsWith(QLatin1String("afterwards")))
            written.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
    }
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        QVERIFY2(written.contains(it.key()), qPrintable(it.key()));
        QCOMPARE(written.value(it.key()), it.value());
    }
    QVERIFY2(lines.contains(QStringLiteral("afterwards moved=0 grew=0")),
             qPrintable(lines.join(QLatin1String(" | "))));
}

int main(int argc, char *argv[])
{
    if (argc > 1 && qstrcmp(argv[1], childArg) == 0)
        return prepareThenOpenTheWindow(argc, argv);
    int result;
    {
        QCoreApplication application(argc, argv);
        TestProcessEnvironment test;
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&test, argc, argv);
    }
    return result;
}

#include "tst_processenvironment.moc"
