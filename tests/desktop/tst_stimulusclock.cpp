// The 20 ms tick of a running session, driven through a test clock: the phase
// machine, the beat frequency written on each tick, the flicker, the colour
// and the countdown, and the session's end by itself.

#include "flashscreen.h"
#include "manualclock.h"
#include "stimulus.h"
#include "testmain.h"
#include "windowfixture.h"

#include <QtTest>

namespace {
constexpr int tickMs = 20;

struct Sent
{
    int red, green, blue;
};
} // namespace

class TestStimulusClock : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void programmeOneOverFiveMinutes();
    void rampOvershootIsTruncated();
    void finalRampStartsWithOneTickOfTheEndColour();
    void flickerHalfCycles();
    void twelveHourSessionEndsOnTime();

private:
    // Selects a programme and a length by real clicks and starts the session.
    void start(int programme, int hoursIndex = 0, int minutesIndex = 0);
    // Moves the clock one tick on and runs the tick; returns the time since start.
    qint64 step(qint64 ms = tickMs);
    float beat() const { return inspect().beatGenerator()->beatFrequency; }
    Sent sent() const;
    MainWindowInspector inspect() const { return windowFixture.inspect(); }

    ManualClock manualClock;
    qint64 elapsed = 0;
    WindowFixture windowFixture;
};

void TestStimulusClock::init()
{
    QVERIFY(windowFixture.open(&manualClock));
    // The tick is driven by hand; the window's own timer only repeats it at
    // the same moment of the test clock, which changes nothing.
}

void TestStimulusClock::cleanup()
{
    windowFixture.close();
}

void TestStimulusClock::start(int programme, int hoursIndex, int minutesIndex)
{
    const Ui_MainWindow &form = inspect().form();
    form.hours->setCurrentIndex(hoursIndex);
    form.minutes->setCurrentIndex(minutesIndex);
    QTest::mouseClick(windowFixture.programButton(programme), Qt::LeftButton);
    QTest::mouseClick(form.startButton, Qt::LeftButton);
    QVERIFY(inspect().sessionRunning());
    elapsed = 0;
}

qint64 TestStimulusClock::step(qint64 ms)
{
    manualClock.advance(ms);
    elapsed += ms;
    inspect().tick();
    return elapsed;
}

Sent TestStimulusClock::sent() const
{
    const auto *surface =
        inspect().sessionScreen().findChild<FlashScreen *>(QStringLiteral("widget"));
    return {surface->red, surface->green, surface->blue};
}

void TestStimulusClock::programmeOneOverFiveMinutes()
{
    start(1); // 15 -> 27 -> 20 Hz, 90 s ramp, 120 s hold, 90 s ramp
    const Ui_MainWindow &form = inspect().form();
    QCOMPARE(beat(), 15.0f);

    qint64 first27 = -1, holdStart = -1, finalStart = -1, first19 = -1, end = -1;
    float previous = 15.0f;
    bool rising = true, falling = true;
    while (inspect().sessionRunning()) {
        const int phaseBefore = inspect().sessionPhase();
        const qint64 t = step();
        const float value = beat();
        QCOMPARE(value, float(int(value))); // whole hertz only
        const int phase = inspect().sessionPhase();
        if (phase == 1) {
            rising = rising && value >= previous && value <= 27.0f;
            if (value == 27.0f && first27 < 0)
                first27 = t;
        }
        if (phase == 2 && phaseBefore == 1)
            holdStart = t;
        if (phase == 2)
            QCOMPARE(value, 27.0f);
        if (phase == 3 && phaseBefore == 2)
            finalStart = t;
        if (phase == 3) {
            falling = falling && value <= previous && value >= 19.0f;
            if (value == 19.0f && first19 < 0)
                first19 = t;
        }
        if (t == 60000)
            QCOMPARE(form.selectedLabel->text(), QStringLiteral("00:04:00"));
        previous = value;
        if (!inspect().sessionRunning())
            end = t;
        QVERIFY2(t < 310000, "the session did not end");
    }
    QVERIFY(rising);
    QVERIFY(falling);
    // 27 first when the ramp's fraction reaches 1; a phase advances once its
    // whole seconds exceed the plan, so each lasts a second longer.
    QCOMPARE(first27, 90000);
    QCOMPARE(holdStart, 91000);
    QCOMPARE(finalStart, 91000 + 121000);
    QVERIFY2(first19 >= finalStart + 90000 && first19 < finalStart + 91000,
             qPrintable(QString::number(first19)));
    QCOMPARE(end, finalStart + 91000); // 303 s after the start

    // The end: stopped, phase 0, screen hidden, and the countdown written on
    // that same tick left "Ending..." until the next, idle tick.
    QCOMPARE(inspect().sessionPhase(), 0);
    QVERIFY(!inspect().sessionScreen().isVisible());
    QCOMPARE(form.startButton->text(), QStringLiteral("Start"));
    QVERIFY(form.program1->isEnabled());
    QCOMPARE(form.selectedLabel->text(), QStringLiteral("Ending..."));
    QTRY_VERIFY_WITH_TIMEOUT(!inspect().beatGenerator()->isOpen(), 20000);
    QVERIFY(!inspect().displaySleepHeld());
    step();
    QCOMPARE(form.selectedLabel->text(), QStringLiteral("Active Concentration"));
}

void TestStimulusClock::rampOvershootIsTruncated()
{
    start(2); // 20 -> 3 Hz over 90 s
    bool sawTwo = false;
    while (inspect().sessionPhase() == 1) {
        const qint64 t = step();
        if (beat() == 2.0f) {
            QVERIFY2(t > 90000 && t < 91000, qPrintable(QString::number(t)));
            sawTwo = true;
        }
        QVERIFY(beat() >= 2.0f);
    }
    QVERIFY(sawTwo);
    QCOMPARE(inspect().sessionPhase(), 2);
    QCOMPARE(beat(), 3.0f); // the phase change sets the target exactly
}

void TestStimulusClock::finalRampStartsWithOneTickOfTheEndColour()
{
    start(2); // yellow -> blue, then blue -> red
    while (inspect().sessionPhase() < 3)
        step(inspect().sessionPhase() == 2 && elapsed < 200000 ? 1000 : tickMs);
    // This tick interpolated with the hold's fraction, a little above 1,
    // between blue and red: about red.
    const RgbColor first = inspect().currentColor();
    QCOMPARE(first.red, 1.0f);
    QVERIFY(first.blue < 0.0f && first.blue > -0.02f);
    QCOMPARE(first.green, 0.0f);
    step();
    const RgbColor next = inspect().currentColor();
    QVERIFY(next.red < 0.01f);
    QVERIFY(next.blue > 0.99f);
}

void TestStimulusClock::flickerHalfCycles()
{
    start(6); // magenta at 13 Hz: a half-cycle of about 77 ms
    int risingEnds = 0, fallingEnds = 0;
    for (int i = 0; i < 200; ++i) {
        const int direction = inspect().flickerFalling();
        step();
        if (inspect().flickerFalling() == direction)
            continue;
        if (direction == 0) {
            // A rising half ends with the brightness held at exactly 1.
            QCOMPARE(inspect().brightness(), 1.0f);
            // ...and the screen gets the colour of the moment at full strength.
            QCOMPARE(sent().red, int(double(inspect().currentColor().red) * 255.0));
            QCOMPARE(sent().blue, int(double(inspect().currentColor().blue) * 255.0));
            QCOMPARE(sent().blue, 255); // blue stays full from magenta to cyan
            ++risingEnds;
        } else {
            // A falling half ends at or below 0: black.
            QVERIFY(inspect().brightness() <= 0.0f);
            QCOMPARE(sent().red, 0);
            QCOMPARE(sent().green, 0);
            QCOMPARE(sent().blue, 0);
            ++fallingEnds;
        }
    }
    QVERIFY(risingEnds > 10);
    QVERIFY(fallingEnds > 10);

    // Within a half-cycle each component is the colour of the moment scaled by
    // the brightness.
    for (int i = 0; i < 20; ++i) {
        step();
        const float b = inspect().brightness();
        const RgbColor &c = inspect().currentColor();
        QCOMPARE(sent().red, Stimulus::outputComponent(b, c.red));
        QCOMPARE(sent().green, Stimulus::outputComponent(b, c.green));
        QCOMPARE(sent().blue, b <= 0.0f ? 0 : int(double(b) * 255.0));
    }
}

void TestStimulusClock::twelveHourSessionEndsOnTime()
{
    start(10, 12, 10); // 46500 s: 600 s ramp, 45300 s hold, 600 s ramp
    QCOMPARE(inspect().sessionSeconds(), 46500);
    const Ui_MainWindow &form = inspect().form();
    QCOMPARE(form.selectedLabel->text(), QStringLiteral("12:55:00"));
    qint64 phase2 = -1, phase3 = -1, end = -1;
    while (inspect().sessionRunning()) {
        const int before = inspect().sessionPhase();
        const qint64 t = step(250);
        if (before == 1 && inspect().sessionPhase() == 2)
            phase2 = t;
        if (before == 2 && inspect().sessionPhase() == 3)
            phase3 = t;
        if (!inspect().sessionRunning())
            end = t;
        if (t == 3600000)
            QCOMPARE(form.selectedLabel->text(), QStringLiteral("11:55:00"));
        QVERIFY(t < 47000000);
    }
    QCOMPARE(phase2, 601000);
    QCOMPARE(phase3, 601000 + 45301000);
    QCOMPARE(end, 601000 + 45301000 + 601000);
    QCOMPARE(beat(), 20.0f); // the end frequency was reached (3 -> 20)
}

VELORIA_TEST_MAIN(TestStimulusClock)
#include "tst_stimulusclock.moc"
