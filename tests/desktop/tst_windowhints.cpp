// What the window manager is told about the program's windows, read back from
// the X server as a window manager reads it (openbox runs in the test
// desktop): the fixed-size main window offers no resizing and no Maximize,
// and shows no resize grip; the light's full-screen window belongs to the
// main window.

#include "manualclock.h"
#include "testmain.h"
#include "windowfixture.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSizeGrip>
#include <QStatusBar>
#include <QtTest>

namespace {

// What `xprop -id window property` prints for the property ("PROPERTY: not
// found." when it is not set).
QString xprop(WId window, const char *property)
{
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"),
                {QStringLiteral("-id"), QString::number(window), QString::fromLatin1(property)});
    if (!xprop.waitForFinished(10000))
        return QString();
    return QString::fromLocal8Bit(xprop.readAllStandardOutput()).trimmed();
}

// The numbers of a property of CARDINALs or a WINDOW, in hexadecimal or not.
QList<quint64> numbers(const QString &printed)
{
    QList<quint64> values;
    const int equals = printed.indexOf(QLatin1Char('='));
    const int hash = printed.indexOf(QLatin1Char('#'));
    const int from = hash >= 0 ? hash + 1 : equals + 1;
    if (from <= 0)
        return values;
    for (const QString &item : printed.mid(from).split(QLatin1Char(','))) {
        bool ok = false;
        const quint64 value = item.trimmed().toULongLong(&ok, 0);
        if (ok)
            values << value;
    }
    return values;
}

// _MOTIF_WM_HINTS: flags, functions, decorations, input mode, status.
constexpr quint64 motifFunctionsGiven = 1 << 0;
constexpr quint64 motifDecorationsGiven = 1 << 1;
constexpr quint64 motifFunctionMaximize = 1 << 4;
constexpr quint64 motifDecorationMaximize = 1 << 6;

} // namespace

class TestWindowHints : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void fixedWindowLooksFixed();
    void lightBelongsToTheWindow();

private:
    ManualClock clock;
    WindowFixture windowFixture;
};

void TestWindowHints::cleanup()
{
    windowFixture.close();
}

// No resize grip on the window, and the window manager offers neither
// resizing nor Maximize: the Motif hints ask for no Maximize function or
// button, and openbox lists no such action.
void TestWindowHints::fixedWindowLooksFixed()
{
    QVERIFY(windowFixture.open(&clock));
    MainWindow &window = windowFixture.window();
    QVERIFY(!window.statusBar()->isSizeGripEnabled());
    for (const QSizeGrip *grip : window.findChildren<QSizeGrip *>())
        QVERIFY2(!grip->isVisible(), "a resize grip is shown");

    const QString motif = xprop(window.winId(), "_MOTIF_WM_HINTS");
    const QList<quint64> hints = numbers(motif);
    QVERIFY2(hints.size() == 5, qPrintable(motif));
    QVERIFY2(hints[0] & motifFunctionsGiven && hints[0] & motifDecorationsGiven, qPrintable(motif));
    QVERIFY2(!(hints[1] & motifFunctionMaximize), qPrintable(motif));
    QVERIFY2(!(hints[2] & motifDecorationMaximize), qPrintable(motif));

    // openbox sets the list once it manages the window.
    QString actions;
    QVERIFY(QTest::qWaitFor([&] {
        actions = xprop(window.winId(), "_NET_WM_ALLOWED_ACTIONS");
        return actions.contains(QLatin1String("_NET_WM_ACTION_CLOSE"));
    }));
    for (const char *offered :
         {"_NET_WM_ACTION_MAXIMIZE_HORZ", "_NET_WM_ACTION_MAXIMIZE_VERT", "_NET_WM_ACTION_RESIZE"})
        QVERIFY2(!actions.contains(QLatin1String(offered)), qPrintable(actions));
    QVERIFY(actions.contains(QLatin1String("_NET_WM_ACTION_MINIMIZE")));
}

// The light's window is transient for the main window itself (not for the
// program's client leader), also when shown again.
void TestWindowHints::lightBelongsToTheWindow()
{
    QVERIFY(windowFixture.open(&clock));
    MainWindow &window = windowFixture.window();
    const Ui_MainWindow &form = windowFixture.inspect().form();
    SessionScreen &screen = windowFixture.inspect().sessionScreen();
    QVERIFY(form.Visualizer->isChecked());
    QTest::mouseClick(windowFixture.programButton(3), Qt::LeftButton);
    for (int shown = 0; shown < 2; ++shown) {
        QTest::mouseClick(form.startButton, Qt::LeftButton);
        QTRY_VERIFY(screen.isVisible());
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        const QString owner = xprop(screen.winId(), "WM_TRANSIENT_FOR");
        QCOMPARE(numbers(owner), QList<quint64>{quint64(window.winId())});
        QTest::mouseClick(form.startButton, Qt::LeftButton);
        screen.hide();
        QTRY_VERIFY(!windowFixture.inspect().sessionRunning());
    }
}

VELORIA_TEST_MAIN(TestWindowHints)
#include "tst_windowhints.moc"
