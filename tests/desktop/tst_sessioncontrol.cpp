// Starting and stopping a session through the window's own buttons: the plan
// taken from the duration boxes, the countdown, the locked programme
// buttons, the audio, the ambient sound and the light; and that the session
// is the schedule's (SessionSchedule) and the renderer's (SessionTimeline) on
// every 20 ms tick.

#include "flashscreen.h"
#include "manualclock.h"
#include "sessionprogram.h"
#include "sessionschedule.h"
#include "sessiontimeline.h"
#include "testmain.h"
#include "windowfixture.h"

#include <QtTest>

class TestSessionControl : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void plan_data();
    void plan();
    void startAndStop();
    void startWithoutProgramme();
    void startWithoutLight();
    void toneBox();
    void restartRebuildsThePlanButKeepsTheFlicker();
    void visualizerBoxFollowsTheScreen();
    void isTheWindowsSession_data();
    void isTheWindowsSession();

private:
    QPushButton *programme(int number) const { return windowFixture.programButton(number); }
    QString screenText() const
    {
        return inspect()
            .sessionScreen()
            .findChild<QLabel *>(QStringLiteral("timerLabel_3"))
            ->text();
    }
    void click(QAbstractButton *button) const { QTest::mouseClick(button, Qt::LeftButton); }
    MainWindowInspector inspect() const { return windowFixture.inspect(); }

    ManualClock clock;
    WindowFixture windowFixture;
};

void TestSessionControl::init()
{
    QVERIFY(windowFixture.open(&clock));
}

void TestSessionControl::cleanup()
{
    windowFixture.close();
}

void TestSessionControl::plan_data()
{
    QTest::addColumn<int>("hours");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<int>("seconds");
    QTest::addColumn<int>("ramp");
    QTest::addColumn<int>("hold");
    QTest::addColumn<QString>("countdown");

    QTest::newRow("5 min") << 0 << 0 << 300 << 90 << 120 << "00:05:00";
    QTest::newRow("10 min") << 0 << 1 << 600 << 180 << 240 << "00:10:00";
    QTest::newRow("15 min") << 0 << 2 << 900 << 300 << 300 << "00:15:00";
    QTest::newRow("20 min") << 0 << 3 << 1200 << 390 << 420 << "00:20:00";
    QTest::newRow("25 min") << 0 << 4 << 1500 << 480 << 540 << "00:25:00";
    QTest::newRow("30 min") << 0 << 5 << 1800 << 600 << 600 << "00:30:00";
    QTest::newRow("1 h 5 m") << 1 << 0 << 3900 << 600 << 2700 << "01:05:00";
    QTest::newRow("12 h 55 m") << 12 << 10 << 46500 << 600 << 45300 << "12:55:00";
}

void TestSessionControl::plan()
{
    QFETCH(int, hours);
    QFETCH(int, minutes);
    QFETCH(int, ramp);
    QFETCH(int, hold);
    QFETCH(QString, countdown);

    const Ui_MainWindow &form = inspect().form();
    form.hours->setCurrentIndex(hours);
    form.minutes->setCurrentIndex(minutes);
    click(programme(1));
    click(form.startButton);

    QTEST(inspect().sessionSeconds(), "seconds");
    QCOMPARE(inspect().phaseSeconds(), ramp);
    QCOMPARE(inspect().finalRampSeconds(), ramp);
    QCOMPARE(inspect().holdSeconds(), hold);
    QCOMPARE(inspect().sessionPhase(), 1);
    QCOMPARE(form.selectedLabel->text(), countdown);
    QCOMPARE(screenText(),
             QStringLiteral("Time Left: %1 Press esc to exit visualizer").arg(countdown));
    click(form.startButton);
}

void TestSessionControl::startAndStop()
{
    const Ui_MainWindow &form = inspect().form();
    Generator *generator = inspect().beatGenerator();
    click(programme(3)); // Deep Sleep: 20 Hz first; Tone and Visualizer ticked
    click(form.startButton);

    QVERIFY(inspect().sessionRunning());
    QCOMPARE(form.startButton->text(), QStringLiteral("Stop"));
    for (int i = 1; i <= 11; ++i)
        QVERIFY(!programme(i)->isEnabled());
    for (QWidget *w : {static_cast<QWidget *>(form.startButton), static_cast<QWidget *>(form.hours),
                       static_cast<QWidget *>(form.minutes), static_cast<QWidget *>(form.comboBox),
                       static_cast<QWidget *>(form.Tone), static_cast<QWidget *>(form.Visualizer)})
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));

    // The first buffer is already at the start frequency, with the tone.
    QVERIFY(generator->secondaryTone);
    QCOMPARE(generator->beatFrequency, 20.0f);
    Generator expected(QAudioFormat::LittleEndian, nullptr);
    expected.carrierFrequency = 396.0f;
    expected.beatFrequency = 20.0f;
    expected.secondaryTone = true;
    expected.generateData();
    QCOMPARE(generator->pcmBuffer, expected.pcmBuffer);
    // The tone's own thread opens the generator and starts the output.
    QTRY_VERIFY_WITH_TIMEOUT(generator->isOpen(), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(inspect().audioOutput()->state() != QAudio::StoppedState, 20000);
    // Playing, not merely prepared: a stop while the back end still
    // prepares the sound (its pipeline paused) can be overtaken by the play
    // it was preparing (docs/design.md, "Ambient loop").
    QTRY_COMPARE_WITH_TIMEOUT(inspect().ambientPlayer()->state(), AmbientPlayer::State::Playing,
                              30000);

    QVERIFY(inspect().sessionScreen().isVisible());
    QVERIFY(inspect().sessionScreen().isFullScreen());
    QVERIFY(inspect().displaySleepHeld());

    clock.advance(5000);
    inspect().tick();
    QCOMPARE(form.selectedLabel->text(), QStringLiteral("00:04:55"));
    const auto *surface = inspect().sessionScreen().findChild<FlashScreen *>("widget");
    const int red = surface->red, green = surface->green, blue = surface->blue;

    click(form.startButton);
    QVERIFY(!inspect().sessionRunning());
    QCOMPARE(form.startButton->text(), QStringLiteral("Start"));
    for (int i = 1; i <= 11; ++i)
        QVERIFY(programme(i)->isEnabled());
    QCOMPARE(form.selectedLabel->text(), QStringLiteral("Deep Sleep"));
    QVERIFY(form.sessionDescription->toPlainText().startsWith("Like the previous program"));
    // The tone fades out on its own thread, then stops, rewound and closed.
    QTRY_VERIFY_WITH_TIMEOUT(!generator->isOpen(), 20000);
    QCOMPARE(generator->readPosition.load(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(inspect().audioOutput()->state(), QAudio::StoppedState, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(inspect().ambientPlayer()->state(), AmbientPlayer::State::Stopped,
                              20000);
    QVERIFY(!inspect().displaySleepHeld());
    // Stopped by the button, the screen stays up with its last colour and text
    // until the user leaves it.
    QVERIFY(inspect().sessionScreen().isVisible());
    QCOMPARE(screenText(), QStringLiteral("Time Left: 00:04:55 Press esc to exit visualizer"));
    QCOMPARE(surface->red, red);
    QCOMPARE(surface->green, green);
    QCOMPARE(surface->blue, blue);
    QCOMPARE(inspect().sessionPhase(), 1); // the button leaves the phase alone
}

void TestSessionControl::startWithoutProgramme()
{
    const Ui_MainWindow &form = inspect().form();
    click(form.startButton);
    QVERIFY(!inspect().sessionRunning());
    QCOMPARE(form.selectedLabel->text(), QStringLiteral("Select a session first!"));
    QCOMPARE(form.startButton->text(), QStringLiteral("Start"));
    QVERIFY(!inspect().beatGenerator()->isOpen());
    QVERIFY(!inspect().sessionScreen().isVisible());
    // The idle tick does not overwrite it while no programme is chosen...
    for (int i = 0; i < 5; ++i)
        inspect().tick();
    QCOMPARE(form.selectedLabel->text(), QStringLiteral("Select a session first!"));
    // ...and a choice replaces it.
    click(programme(5));
    QCOMPARE(form.selectedLabel->text(), QStringLiteral("Dream Sleep"));
}

void TestSessionControl::startWithoutLight()
{
    const Ui_MainWindow &form = inspect().form();
    click(form.Visualizer);
    click(form.Tone);
    QVERIFY(!form.Visualizer->isChecked());
    click(programme(7));
    click(form.startButton);
    QVERIFY(inspect().sessionRunning());
    QVERIFY(!inspect().sessionScreen().isVisible());
    QVERIFY(!inspect().displaySleepHeld());
    QVERIFY(!inspect().beatGenerator()->secondaryTone);
    Generator expected(QAudioFormat::LittleEndian, nullptr);
    expected.carrierFrequency = 396.0f;
    expected.beatFrequency = 20.0f;
    expected.generateData();
    QCOMPARE(inspect().beatGenerator()->pcmBuffer, expected.pcmBuffer);
    // The colour still reaches the hidden screen on every tick.
    clock.advance(1000);
    inspect().tick();
    QVERIFY(!inspect().sessionScreen().isVisible());
    click(form.startButton);
    QVERIFY(!inspect().displaySleepHeld());
}

void TestSessionControl::toneBox()
{
    const Ui_MainWindow &form = inspect().form();
    Generator *generator = inspect().beatGenerator();
    click(programme(4));
    const QString description = form.sessionDescription->toPlainText();

    // Idle: the flag follows the box, no notice.
    click(form.Tone);
    QVERIFY(!generator->secondaryTone);
    QCOMPARE(form.sessionDescription->toPlainText(), description);

    click(form.startButton);
    const QByteArray firstBuffer = generator->pcmBuffer;
    click(form.Tone);
    QVERIFY(generator->secondaryTone);
    QCOMPARE(form.sessionDescription->toPlainText(),
             QStringLiteral(
                 "Your changes will take effect during the next tone scheduled tone change."));
    QCOMPARE(generator->pcmBuffer, firstBuffer); // heard from the next rebuild on
    clock.advance(1000);
    inspect().tick();
    QVERIFY(form.sessionDescription->toPlainText().startsWith("Your changes"));

    click(form.startButton);
    QCOMPARE(form.sessionDescription->toPlainText(), description);
}

void TestSessionControl::restartRebuildsThePlanButKeepsTheFlicker()
{
    const Ui_MainWindow &form = inspect().form();
    click(programme(1));
    click(form.startButton);
    // Run into the hold phase, then stop on a falling half-cycle.
    for (int i = 0; i < 100 && inspect().sessionPhase() < 2; ++i) {
        clock.advance(1000);
        inspect().tick();
    }
    QCOMPARE(inspect().sessionPhase(), 2);
    for (int i = 0; i < 50 && inspect().flickerFalling() != 1; ++i) {
        clock.advance(20);
        inspect().tick();
    }
    QCOMPARE(inspect().flickerFalling(), 1);
    click(form.startButton);

    form.minutes->setCurrentIndex(1); // 10 minutes
    click(form.startButton);
    QCOMPARE(inspect().sessionSeconds(), 600);
    QCOMPARE(inspect().phaseSeconds(), 180);
    QCOMPARE(inspect().holdSeconds(), 240);
    QCOMPARE(inspect().sessionPhase(), 1);
    QCOMPARE(inspect().beatGenerator()->beatFrequency, 15.0f);
    QCOMPARE(inspect().currentColor().green, 1.0f); // yellow again
    QCOMPARE(inspect().flickerFalling(), 1);
    QCOMPARE(form.selectedLabel->text(), QStringLiteral("00:10:00"));
    click(form.startButton);
}

void TestSessionControl::visualizerBoxFollowsTheScreen()
{
    const Ui_MainWindow &form = inspect().form();
    SessionScreen &screen = inspect().sessionScreen();
    click(programme(2));
    click(form.startButton);
    QVERIFY(screen.isVisible());
    // Until the window manager has activated it, the screen has not been left.
    inspect().tick();
    QVERIFY(form.Visualizer->isChecked());
    QTRY_VERIFY(screen.isActiveWindow());
    inspect().tick();
    QVERIFY(form.Visualizer->isChecked());

    // Escape hides the screen; the next tick unticks the box, the session goes on.
    QTest::keyClick(&screen, Qt::Key_Escape);
    QVERIFY(!screen.isVisible());
    inspect().tick();
    QVERIFY(!form.Visualizer->isChecked());
    QVERIFY(inspect().sessionRunning());
    QVERIFY(inspect().beatGenerator()->isOpen());

    // Ticking it brings the light back, with the current countdown. A screen
    // shown again before the window manager has dealt with its hiding would
    // not be activated; it has once it has given the focus back to the main
    // window.
    QTRY_VERIFY(windowFixture.window().isActiveWindow());
    click(form.Visualizer);
    QVERIFY(screen.isVisible());
    QVERIFY(screen.isFullScreen());
    clock.advance(2000);
    inspect().tick();
    QCOMPARE(screenText(), QStringLiteral("Time Left: 00:04:58 Press esc to exit visualizer"));
    QTRY_VERIFY(screen.isActiveWindow());
    inspect().tick();
    QVERIFY(form.Visualizer->isChecked());

    // Another window taking over also counts as leaving the screen.
    // The window manager drops a request stamped before its own last focus
    // change (the X server ignores a focus set with an older time), and the
    // program's latest time may lag behind on a loaded machine: asked again
    // until it is taken, as a user would press Alt+Tab again.
    QWidget &other = windowFixture.window();
    bool taken = false;
    int asks = 0;
    while (asks < 20 && !taken) {
        ++asks;
        other.activateWindow();
        taken = QTest::qWaitFor([&other] { return other.isActiveWindow(); }, 1000);
    }
    if (asks > 1)
        qInfo("the main window was activated at the %d. request", asks);
    QVERIFY(taken);
    inspect().tick();
    QVERIFY(!form.Visualizer->isChecked());
    click(form.startButton);
}

void TestSessionControl::isTheWindowsSession_data()
{
    QTest::addColumn<int>("programme");
    QTest::addColumn<int>("minutesIndex"); // of the window's "minutes" box: 5 x (i + 1) min

    QTest::newRow("Active Concentration, 5 min") << 1 << 0;
    QTest::newRow("Complete Meditation, 10 min") << 2 << 1;
    QTest::newRow("Morning Wake, 20 min") << 6 << 3;
}

void TestSessionControl::isTheWindowsSession()
{
    QFETCH(int, programme);
    QFETCH(int, minutesIndex);

    // The session started by clicks and ticked by hand every 20 ms.
    const MainWindowInspector inspect = this->inspect();
    inspect.form().hours->setCurrentIndex(0);
    inspect.form().minutes->setCurrentIndex(minutesIndex);
    QTest::mouseClick(windowFixture.programButton(programme), Qt::LeftButton);
    QTest::mouseClick(inspect.form().startButton, Qt::LeftButton);
    QVERIFY(inspect.sessionRunning());

    const SessionTimeline timeline(ProgramCatalogue::entry(programme).plan,
                                   inspect.sessionSeconds());
    const SessionSchedule schedule(ProgramCatalogue::entry(programme).plan,
                                   inspect.sessionSeconds());
    QCOMPARE(timeline.sessionSeconds(), 5 * 60 * (minutesIndex + 1));
    QCOMPARE(int(inspect.beatGenerator()->beatFrequency), timeline.beatFrequencyAt(0));
    // After each tick the generator holds the beat a rebuild at that moment
    // would use: the timeline's, on every tick of the session.
    qint64 elapsedMs = 0;
    for (;;) {
        clock.advance(20);
        elapsedMs += 20;
        inspect.tick();
        if (!inspect.sessionRunning())
            break;
        const int phase = schedule.at(elapsedMs).phase;
        if (inspect.sessionPhase() != phase)
            QFAIL(qPrintable(QStringLiteral("at %1 ms the window's phase is %2, the schedule's %3")
                                 .arg(elapsedMs)
                                 .arg(inspect.sessionPhase())
                                 .arg(phase)));
        const int beat = int(inspect.beatGenerator()->beatFrequency);
        if (beat != timeline.beatFrequencyAt(elapsedMs))
            QFAIL(
                qPrintable(QStringLiteral("at %1 ms the window's beat is %2 Hz, the timeline's %3")
                               .arg(elapsedMs)
                               .arg(beat)
                               .arg(timeline.beatFrequencyAt(elapsedMs))));
    }
    // The session ends on the tick that reaches its length.
    QCOMPARE(elapsedMs, qint64(timeline.lengthSeconds()) * 1000);
    QCOMPARE(schedule.at(elapsedMs).phase, int(SessionSchedule::over));
}

VELORIA_TEST_MAIN(TestSessionControl)
#include "tst_sessioncontrol.moc"
