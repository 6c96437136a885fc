// Keeping the display awake during a session with the light, through the
// screen-saver service on the test desktop's private session bus: one inhibit
// per session shown with the light, undone at every way a session or the
// program ends, and sessions that run on unhindered without the service or
// without a bus at all.
//
// The same file is built twice: tst_displaysleep runs with a session bus and a
// stand-in service; tst_displaysleep_nobus (VELORIA_NO_SESSION_BUS) runs with
// no bus at all, and is given only the test that needs no service.

#include "manualclock.h"
#include "screensaverassertion.h"
#include "screensaverstandin.h"
#include "testmain.h"
#include "windowfixture.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {
const char quitMidSessionArg[] = "--quit-mid-session";
const char closeMidSessionArg[] = "--close-mid-session";
// The child's second argument: whether the window has the service's answer
// when the program ends, or the answer is still held back by the service.
const char answeredArg[] = "answered";
const char onItsWayArg[] = "on-its-way";
// What a child prints once its event loop has ended, before its window goes.
const char endingLine[] = "ending";
const char serviceName[] = "org.freedesktop.ScreenSaver";
// Any step up to a second moves the phases along as the 20 ms tick would.
constexpr int stepMs = 500;

// Returns once the screen-saver service's answers to the calls this process
// sent it before have been handled: a round trip to the service (or, with
// none on the bus, to the bus, which then answers for it), whose answers come
// in the order of the calls, then the events that delivered them.
void deliverScreenSaverReplies()
{
    if (QDBusConnection::sessionBus().isConnected()) {
        const QString service = QLatin1String(serviceName);
        QDBusConnection::sessionBus().call(
            QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/ScreenSaver"),
                                           service, QStringLiteral("GetActive")),
            QDBus::Block, 5000);
    }
    QCoreApplication::processEvents();
}

QList<uint> sorted(QList<uint> cookies)
{
    std::sort(cookies.begin(), cookies.end());
    return cookies;
}

QList<uint> cookiesOf(const QList<ScreenSaverStandIn::Inhibit> &inhibits)
{
    QList<uint> cookies;
    for (const ScreenSaverStandIn::Inhibit &inhibit : inhibits)
        cookies.append(inhibit.cookie);
    return cookies;
}
} // namespace

class TestDisplaySleep : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startAndStop_data();
    void startAndStop();
    void sessionEndingByItselfReleases();
    void tickingTheBoxDuringASessionTakesOne();
    void slowServiceNeverKeepsTheClickWaiting_data();
    void slowServiceNeverKeepsTheClickWaiting();
    void destroyingTheWindowMidSessionReleases_data();
    void destroyingTheWindowMidSessionReleases();
    void quittingMidSessionRepeatedly();
    // The assertion on its own, ending while replies are on their way or in.
    void assertionEnds_data();
    void assertionEnds();
    void sessionsRunWithoutTheService();

private:
    MainWindowInspector inspect() const { return windowFixture.inspect(); }
    // Sets the Visualizer box, picks programme 1 and clicks Start, all by
    // real clicks; the length stays at its default of 0 h 5 m.
    void startSession(bool visualizer);
    void clickVisualizer();
    void clickStartButton();
    // Advances the test clock in steps and ticks until the session has ended
    // by itself; false when it runs far past its length.
    bool runToEnd();

    ManualClock manualClock;
    std::unique_ptr<ScreenSaverStandIn> standIn;
    WindowFixture windowFixture;
};

void TestDisplaySleep::init()
{
#ifdef VELORIA_NO_SESSION_BUS
    QVERIFY2(!QDBusConnection::sessionBus().isConnected(), "this run must have no session bus");
    if (qstrcmp(QTest::currentTestFunction(), "sessionsRunWithoutTheService") != 0)
        QSKIP("needs a session bus");
#else
    QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run inside tools/test-desktop");
    standIn = std::make_unique<ScreenSaverStandIn>();
    QVERIFY(standIn->registerOnBus());
#endif
    QVERIFY(windowFixture.open(&manualClock));
}

void TestDisplaySleep::cleanup()
{
    windowFixture.close();
    if (standIn) {
        // Whatever a test left running, the window's end has undone every
        // inhibit, each exactly once.
        QVERIFY(standIn->flush());
        QCOMPARE(sorted(standIn->uninhibits()), sorted(cookiesOf(standIn->inhibits())));
    }
    standIn.reset();
}

void TestDisplaySleep::startSession(bool visualizer)
{
    const Ui_MainWindow &form = inspect().form();
    if (form.Visualizer->isChecked() != visualizer)
        clickVisualizer();
    QCOMPARE(form.Visualizer->isChecked(), visualizer);
    QTest::mouseClick(form.program1, Qt::LeftButton);
    QCOMPARE(inspect().currentProgram(), 1);
    clickStartButton();
    QVERIFY(inspect().sessionRunning());
}

void TestDisplaySleep::clickVisualizer()
{
    QTest::mouseClick(inspect().form().Visualizer, Qt::LeftButton);
}

void TestDisplaySleep::clickStartButton()
{
    QTest::mouseClick(inspect().form().startButton, Qt::LeftButton);
}

bool TestDisplaySleep::runToEnd()
{
    const qint64 limitMs = 2LL * inspect().sessionSeconds() * 1000;
    for (qint64 elapsed = 0; inspect().sessionRunning(); elapsed += stepMs) {
        if (elapsed > limitMs)
            return false;
        manualClock.advance(stepMs);
        inspect().tick();
    }
    return inspect().sessionPhase() == 0;
}

void TestDisplaySleep::startAndStop_data()
{
    QTest::addColumn<bool>("visualizer");
    QTest::newRow("Visualizer ticked") << true;
    QTest::newRow("Visualizer unticked") << false;
}

void TestDisplaySleep::startAndStop()
{
    QFETCH(bool, visualizer);
    startSession(visualizer);
    QCOMPARE(inspect().displaySleepHeld(), visualizer);
    QVERIFY(standIn->flush());
    const QList<ScreenSaverStandIn::Inhibit> inhibits = standIn->inhibits();
    QCOMPARE(inhibits.size(), visualizer ? 1 : 0);
    if (visualizer) {
        QCOMPARE(inhibits[0].application, QStringLiteral("Veloria"));
        QVERIFY(!inhibits[0].reason.isEmpty());
        // The release needs the cookie, which comes with the reply.
        QTRY_COMPARE(standIn->answeredInhibits(), 1);
        QTRY_VERIFY(inspect().displaySleepCookieHeld()); // the cookie is in the window's hand
    }

    // Stop itself sends the UnInhibit with the cookie held: no event of the
    // window's runs before the service is asked what it received.
    clickStartButton();
    QVERIFY(!inspect().sessionRunning());
    QVERIFY(!inspect().displaySleepHeld());
    QVERIFY(standIn->flush());
    QCOMPARE(standIn->uninhibits(), cookiesOf(inhibits));
    QVERIFY(standIn->held().isEmpty());
}

void TestDisplaySleep::sessionEndingByItselfReleases()
{
    startSession(true);
    QTRY_COMPARE(standIn->answeredInhibits(), 1);
    QTRY_VERIFY(inspect().displaySleepCookieHeld()); // the cookie is in the window's hand
    const uint cookie = standIn->inhibits().value(0).cookie;

    // The end's own release sends the UnInhibit (the ticks run no events).
    QVERIFY(runToEnd());
    QVERIFY(!inspect().displaySleepHeld());
    QVERIFY(standIn->flush());
    QCOMPARE(standIn->uninhibits(), QList<uint>{cookie});
}

void TestDisplaySleep::tickingTheBoxDuringASessionTakesOne()
{
    const Ui_MainWindow &form = inspect().form();
    SessionScreen &screen = inspect().sessionScreen();
    startSession(false);
    inspect().tick();
    QVERIFY(!screen.isVisible());
    QVERIFY(standIn->flush());
    QVERIFY(standIn->inhibits().isEmpty());

    clickVisualizer();
    QVERIFY(form.Visualizer->isChecked());
    QVERIFY(screen.isVisible());
    QVERIFY(inspect().displaySleepHeld());
    QVERIFY(standIn->flush());
    QCOMPARE(standIn->inhibits().size(), 1);
    QTRY_COMPARE(standIn->answeredInhibits(), 1);

    // Leaving the light unticks the box; ticking it again shows the light
    // again under the assertion already held.
    QTest::keyClick(&screen, Qt::Key_Escape);
    QVERIFY(!screen.isVisible());
    inspect().tick();
    QVERIFY(!form.Visualizer->isChecked());
    clickVisualizer();
    QVERIFY(form.Visualizer->isChecked());
    QVERIFY(screen.isVisible());
    QVERIFY(standIn->flush());
    QCOMPARE(standIn->inhibits().size(), 1);

    clickStartButton();
    QVERIFY(!inspect().displaySleepHeld());
    QTRY_COMPARE(standIn->uninhibits(), cookiesOf(standIn->inhibits()));
}

void TestDisplaySleep::slowServiceNeverKeepsTheClickWaiting_data()
{
    QTest::addColumn<bool>("restart");
    QTest::newRow("stopped before the reply") << false;
    QTest::newRow("stopped and started again before the first reply") << true;
}

void TestDisplaySleep::slowServiceNeverKeepsTheClickWaiting()
{
    QFETCH(bool, restart);
    standIn->holdReplies();

    // The click comes back while the service holds its answer: it did not
    // wait for it (a click that waited would have given up on the call, and
    // the inhibit granted later would never be undone).
    startSession(true);
    QCOMPARE(standIn->answeredInhibits(), 0);
    QVERIFY(inspect().displaySleepHeld());
    clickStartButton();
    QVERIFY(!inspect().displaySleepHeld());
    if (restart) {
        clickStartButton();
        QVERIFY(inspect().sessionRunning());
        QVERIFY(inspect().displaySleepHeld());
    }
    QCOMPARE(standIn->answeredInhibits(), 0);

    // Once the replies are in, only the running session's inhibit is left.
    const int sessions = restart ? 2 : 1;
    QVERIFY(standIn->flush()); // every call has reached the service
    standIn->releaseReplies();
    QCOMPARE(standIn->answeredInhibits(), sessions);
    const QList<uint> cookies = cookiesOf(standIn->inhibits());
    QCOMPARE(cookies.size(), sessions);
    QTRY_COMPARE(standIn->uninhibits(), QList<uint>{cookies[0]});
    if (restart) {
        QCOMPARE(standIn->held(), QSet<uint>{cookies[1]});
        clickStartButton();
        QTRY_COMPARE(standIn->uninhibits(), cookies);
    }
    QVERIFY(standIn->flush());
    QVERIFY(standIn->held().isEmpty());
}

void TestDisplaySleep::destroyingTheWindowMidSessionReleases_data()
{
    QTest::addColumn<bool>("answered");
    QTest::newRow("inhibit answered") << true;
    QTest::newRow("reply still on its way") << false;
}

void TestDisplaySleep::destroyingTheWindowMidSessionReleases()
{
    QFETCH(bool, answered);
    if (!answered)
        standIn->holdReplies();
    startSession(true);
    if (answered) {
        QVERIFY(standIn->flush()); // the call has reached the service
        QCOMPARE(standIn->answeredInhibits(), 1);
        deliverScreenSaverReplies(); // the cookie is in the window's hand
    } else {
        QCOMPARE(standIn->answeredInhibits(), 0);
        QVERIFY(standIn->flush()); // the call has reached the service
        standIn->releaseReplies(); // sent, not yet received
    }

    windowFixture.close();
    // The window waited for its release to arrive before it was gone, and
    // released exactly once.
    QCOMPARE(standIn->uninhibits(), cookiesOf(standIn->inhibits()));
    QCOMPARE(standIn->uninhibits().size(), 1);
    QVERIFY(standIn->flush());
    QCOMPARE(standIn->uninhibits().size(), 1);
}

void TestDisplaySleep::quittingMidSessionRepeatedly()
{
    // The program ends during a session with the light, by quitting or by
    // closing the main window, with the inhibit answered or still on its way:
    // sixteen programs, half of them quitting and half closing. Those with the
    // answer in hand run four at a time; those whose answer is held back run
    // one at a time, as each must have it released within the assertion's
    // call timeout of its ending.
    constexpr int runs = 16;
    int run = 0;
    while (run < runs) {
        const bool replyOnItsWay = run / 4 % 2 == 1;
        const int together = replyOnItsWay ? 1 : 4;
        const char *reply = replyOnItsWay ? onItsWayArg : answeredArg;
        if (replyOnItsWay)
            standIn->holdReplies();

        QProcess children[4];
        QByteArray output[4];
        for (int i = 0; i < together; ++i) {
            const char *how = (run + i) % 2 == 0 ? quitMidSessionArg : closeMidSessionArg;
            children[i].setProcessChannelMode(QProcess::MergedChannels);
            children[i].start(QCoreApplication::applicationFilePath(),
                              {QString::fromLatin1(how), QString::fromLatin1(reply)});
        }
        if (replyOnItsWay) {
            // The child's event loop has ended with the answer held back;
            // released now, it reaches a program that is going.
            while (!output[0].contains(endingLine) && children[0].waitForReadyRead(30000))
                output[0] += children[0].readAll();
            QTRY_COMPARE(standIn->inhibits().size(), run + 1);
            QCOMPARE(standIn->answeredInhibits(), run);
            QVERIFY(standIn->flush());
            standIn->releaseReplies();
        }
        for (int i = 0; i < together; ++i) {
            QProcess &child = children[i];
            QVERIFY(child.waitForFinished(30000));
            output[i] += child.readAll();
            const QString context = QStringLiteral("run %1 (%2, %3): %4")
                                        .arg(run + i)
                                        .arg(child.arguments().value(0), QString::fromLatin1(reply),
                                             QString::fromLocal8Bit(output[i]));
            QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                     qPrintable(context));
            QVERIFY2(!output[i].contains("Assertion") && !output[i].contains("abort"),
                     qPrintable(context));
        }
        run += together;

        // Each child was gone only after its release had arrived.
        const QList<ScreenSaverStandIn::Inhibit> inhibits = standIn->inhibits();
        QCOMPARE(inhibits.size(), run);
        for (const ScreenSaverStandIn::Inhibit &inhibit : inhibits)
            QCOMPARE(inhibit.application, QStringLiteral("Veloria"));
        QCOMPARE(sorted(standIn->uninhibits()), sorted(cookiesOf(inhibits)));
        QVERIFY(standIn->held().isEmpty());
    }
}

void TestDisplaySleep::assertionEnds_data()
{
    QTest::addColumn<QString>("steps"); // t: take, r: release, all before any reply
    QTest::addColumn<bool>("heldAtEnd");
    QTest::addColumn<bool>("answered"); // whether the replies came before the end
    for (const bool answered : {false, true}) {
        const char *when = answered ? "answered" : "on their way";
        QTest::addRow("taken, replies %s", when) << "t" << true << answered;
        QTest::addRow("taken and released, replies %s", when) << "tr" << false << answered;
        QTest::addRow("taken, released, taken again, replies %s", when)
            << "trt" << true << answered;
        QTest::addRow("taken and released twice, replies %s", when) << "trtr" << false << answered;
    }
}

void TestDisplaySleep::assertionEnds()
{
    QFETCH(QString, steps);
    QFETCH(bool, heldAtEnd);
    QFETCH(bool, answered);
    standIn->holdReplies();
    auto assertion = std::make_unique<ScreenSaverAssertion>(QStringLiteral("test"));
    for (const QChar step : steps) {
        if (step == QLatin1Char('t'))
            assertion->take();
        else
            assertion->release();
    }
    QCOMPARE(assertion->isHeld(), heldAtEnd);
    QCOMPARE(standIn->answeredInhibits(), 0);
    const int takes = int(steps.count(QLatin1Char('t')));
    QVERIFY(standIn->flush()); // every call has reached the service
    standIn->releaseReplies();
    if (answered) {
        // Replies to released assertions are undone as they come.
        deliverScreenSaverReplies();
        QTRY_COMPARE(standIn->uninhibits().size(), heldAtEnd ? takes - 1 : takes);
    }

    // By the time the assertion is gone, every inhibit has been undone once.
    assertion.reset();
    QCOMPARE(standIn->inhibits().size(), takes);
    QCOMPARE(sorted(standIn->uninhibits()), sorted(cookiesOf(standIn->inhibits())));
    QVERIFY(standIn->flush());
    QCOMPARE(sorted(standIn->uninhibits()), sorted(cookiesOf(standIn->inhibits())));
}

void TestDisplaySleep::sessionsRunWithoutTheService()
{
    if (standIn) {
        standIn.reset();
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
            QLatin1String(serviceName)));
    }

    // Held in name only; the session runs its whole course and ends by itself.
    startSession(true);
    QVERIFY(inspect().displaySleepHeld());
    QVERIFY(inspect().sessionScreen().isVisible());
    QVERIFY(runToEnd());
    QVERIFY(!inspect().displaySleepHeld());

    // And one stopped by the button, with the events of the failed call in
    // between.
    clickStartButton();
    QVERIFY(inspect().sessionRunning());
    deliverScreenSaverReplies();
    manualClock.advance(stepMs);
    inspect().tick();
    QCOMPARE(inspect().sessionPhase(), 1);
    clickStartButton();
    QVERIFY(!inspect().sessionRunning());
    QVERIFY(!inspect().displaySleepHeld());
}

// Child mode: a session with the light, then the program ends by quitting or
// by closing its main window while the session runs and its sound plays.
// With the answer on its way, the light is ticked on mid-session: the service
// (in the parent) holds its answer, and the child says when its event loop has
// ended, so that the answer reaches a program that is going.
static int endMidSession(int argc, char **argv, bool close)
{
    const bool answered = argc > 2 && qstrcmp(argv[2], answeredArg) == 0;
    int result;
    {
        TestSettings settings;
        MainWindow window(nullptr, nullptr, &settings.store());
        window.show();
        MainWindowInspector inspect{window};
        const Ui_MainWindow &form = inspect.form();
        if (!answered)
            QTest::mouseClick(form.Visualizer, Qt::LeftButton);
        QTest::mouseClick(form.program1, Qt::LeftButton);
        QTest::mouseClick(form.startButton, Qt::LeftButton);
        QElapsedTimer waited;
        waited.start();
        while (inspect.audioOutput()->processedUSecs() == 0 && waited.elapsed() < 20000)
            QTest::qWait(10);
        if (answered)
            deliverScreenSaverReplies();
        else
            QTest::mouseClick(form.Visualizer, Qt::LeftButton);
        if (close)
            QTimer::singleShot(0, &window, &QWidget::close);
        else
            QTimer::singleShot(0, qApp, &QCoreApplication::quit);
        result = QCoreApplication::exec();
        std::printf("%s\n", endingLine);
        std::fflush(stdout);
        // Without a session with the light and sound at the end the run
        // proves nothing.
        if (!inspect.sessionRunning() || !inspect.displaySleepHeld() ||
            inspect.audioOutput()->processedUSecs() == 0)
            result = 3;
    }
    return result;
}

static int quitMidSession(int argc, char **argv)
{
    return endMidSession(argc, argv, false);
}

static int closeMidSession(int argc, char **argv)
{
    return endMidSession(argc, argv, true);
}

VELORIA_TEST_MAIN_WITH(TestDisplaySleep, QApplication,
                       QCoreApplication::setApplicationName(QStringLiteral("Veloria")),
                       TestMain::ChildMode{quitMidSessionArg, quitMidSession},
                       TestMain::ChildMode{closeMidSessionArg, closeMidSession})

#include "tst_displaysleep.moc"
