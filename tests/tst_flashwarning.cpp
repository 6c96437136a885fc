// The warning before the first flash: the dialog itself (its texts, its
// default, its keyboard), the consent as the settings file holds it, and the
// window's start path around it: a Start with the light but without the
// consent asks first, and the answer decides the session and what is kept.

#include "flashwarning.h"
#include "lightconsent.h"
#include "manualclock.h"
#include "testmain.h"
#include "windowfixture.h"

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {
// QSettings reads the part before the slash as the group, so this names the flashWarningAccepted
// entry under [light] in the settings file.
const QString consentKey = QStringLiteral("light/flashWarningAccepted");

// How the user answers: a click on a button, or keys.
enum class Answer
{
    ClickSoundOnly,
    ClickShowLight,
    Escape,
    Return,
    TabThenSpace,
    CloseWindow
};

// Mouse clicks, Escape and close() go to the dialog or its buttons directly, but Return and Tab go
// to whatever widget has the application's focus. The dialog must therefore be the active window
// before this is called; answers() and shownWarning() both wait for that.
void answer(FlashWarning *warning, Answer how)
{
    switch (how) {
    case Answer::ClickSoundOnly:
        QTest::mouseClick(warning->soundOnlyButton(), Qt::LeftButton);
        break;
    case Answer::ClickShowLight:
        QTest::mouseClick(warning->showLightButton(), Qt::LeftButton);
        break;
    case Answer::Escape:
        QTest::keyClick(warning, Qt::Key_Escape);
        break;
    case Answer::Return:
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        break;
    case Answer::TabThenSpace:
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        // The focus widget is asked for again because Tab has just moved it. A pointer kept from
        // before the Tab would send Space to the button that was left.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        break;
    case Answer::CloseWindow:
        warning->close();
        break;
    }
}
} // namespace

// Needed for a test data column of this type: addColumn and QFETCH carry the value through Qt's
// meta-type system. The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Answer)
Q_DECLARE_METATYPE(TestSettings::Consent)

class TestFlashWarning : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();

    void dialogTexts();
    void answers_data();
    void answers();
    void storedConsent_data();
    void storedConsent();
    void acceptWritesTheFile();

    void startAsksFirst_data();
    void startAsksFirst();
    void noQuestionWithConsentOrWithoutLight_data();
    void noQuestionWithConsentOrWithoutLight();
    void tickingTheBoxMidSessionAsksFirst_data();
    void tickingTheBoxMidSessionAsksFirst();
    void closingTheWindowUnanswered();

private:
    MainWindowInspector inspect() const { return m_window.inspect(); }
    void click(QAbstractButton *button) const { QTest::mouseClick(button, Qt::LeftButton); }
    // The warning once it is shown and has the keyboard focus.
    FlashWarning *shownWarning() const;

    // Declared before the window fixture, which is given its address in open(). Members are
    // destroyed in reverse order, so the clock outlives the fixture.
    ManualClock m_clock;
    WindowFixture m_window;
};

void TestFlashWarning::cleanup()
{
    // Runs after each data row, also when a failed check has left the test early, so no open
    // window or running session reaches the next row. It also runs after tests that opened no
    // window or closed it themselves, so close() has to allow for both.
    m_window.close();
}

FlashWarning *TestFlashWarning::shownWarning() const
{
    // The dialog is looked up afresh on each poll, since it may not exist yet when the wait
    // begins. A timeout gives null, which callers must check before using the result.
    if (!QTest::qWaitFor(
            [this] { return inspect().flashWarning() && inspect().flashWarning()->isVisible(); }))
        return nullptr;
    FlashWarning *warning = inspect().flashWarning();
    // Being visible is not enough: keys sent by answer() go to the focus widget, which is in this
    // dialog once its window is active.
    if (!QTest::qWaitForWindowActive(warning))
        return nullptr;
    return warning;
}

void TestFlashWarning::dialogTexts()
{
    FlashWarning warning;
    QCOMPARE(warning.windowTitle(), QStringLiteral("Flashing light warning"));
    QCOMPARE(warning.accessibleName(), QStringLiteral("Flashing light warning"));
    const QString description = warning.accessibleDescription();
    // Each phrase is also the failure message, so a failing run names the one that is missing.
    for (const char *fact :
         {"1.5 to 13.5 times a second", "whole screen", "red", "photosensitive epilepsy",
          "ever had a seizure", "Escape at any moment to leave the light"})
        QVERIFY2(description.contains(QLatin1String(fact)), fact);
    // What a sighted user reads says the same as what a screen reader says.
    QString shown;
    // Labels are joined in object tree order with a newline after each, and trimmed() drops the
    // last one: "A" and "B" give "A\nB". A new label, or a changed order, must be matched in the
    // accessible description.
    for (QLabel *label : warning.findChildren<QLabel *>())
        shown += label->text() + QLatin1Char('\n');
    QCOMPARE(shown.trimmed(), description);

    QCOMPARE(warning.soundOnlyButton()->text(), QStringLiteral("Sound only"));
    QCOMPARE(warning.showLightButton()->text(), QStringLiteral("Show the light"));
    QVERIFY(warning.soundOnlyButton()->isDefault());
    QVERIFY(!warning.showLightButton()->isDefault());
    for (QPushButton *button : {warning.soundOnlyButton(), warning.showLightButton()})
        QVERIFY(button->focusPolicy() & Qt::TabFocus);
}

void TestFlashWarning::answers_data()
{
    QTest::addColumn<Answer>("how");
    QTest::addColumn<int>("result");
    QTest::newRow("click Sound only") << Answer::ClickSoundOnly << int(QDialog::Rejected);
    QTest::newRow("click Show the light") << Answer::ClickShowLight << int(QDialog::Accepted);
    QTest::newRow("Escape") << Answer::Escape << int(QDialog::Rejected);
    QTest::newRow("Return: the default") << Answer::Return << int(QDialog::Rejected);
    QTest::newRow("Tab, Space") << Answer::TabThenSpace << int(QDialog::Accepted);
    QTest::newRow("window closed") << Answer::CloseWindow << int(QDialog::Rejected);
}

void TestFlashWarning::answers()
{
    QFETCH(Answer, how);
    FlashWarning warning;
    // The spy is attached before the dialog opens so that it sees every finished signal. A count
    // of exactly one below also catches an answer that is reported twice.
    QSignalSpy finished(&warning, &QDialog::finished);
    // open() returns at once, where exec() would block here until somebody answered.
    warning.open();
    QVERIFY(QTest::qWaitForWindowActive(&warning));
    // The Return and Tab rows rest on this start: Return presses Sound only, and one Tab from it
    // reaches Show the light.
    QCOMPARE(QApplication::focusWidget(), warning.soundOnlyButton());
    answer(&warning, how);
    QCOMPARE(finished.count(), 1);
    QTEST(finished.at(0).at(0).toInt(), "result");
    QVERIFY(!warning.isVisible());
}

void TestFlashWarning::storedConsent_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("no file") << QByteArray() << false;
    QTest::newRow("true") << QByteArray("[light]\nflashWarningAccepted=true\n") << true;
    QTest::newRow("false") << QByteArray("[light]\nflashWarningAccepted=false\n") << false;
    QTest::newRow("empty") << QByteArray("[light]\nflashWarningAccepted=\n") << false;
    // QVariant's toBool() takes any text but an empty one, "0" and "false" as true, so this row
    // fails if the consent is read by that conversion alone.
    QTest::newRow("yes") << QByteArray("[light]\nflashWarningAccepted=yes\n") << false;
    // QSettings treats [General] in an INI file as the place for keys without a group, so this
    // entry is not light/flashWarningAccepted.
    QTest::newRow("other group") << QByteArray("[General]\nflashWarningAccepted=true\n") << false;
    QTest::newRow("beside others")
        << QByteArray("[General]\nx=1\n\n[light]\nother=2\nflashWarningAccepted=true\n") << true;
}

// What an administrator writes into a user's Veloria/Veloria.conf.
void TestFlashWarning::storedConsent()
{
    QFETCH(QByteArray, file);
    TestSettings settings(TestSettings::NoConsent);
    if (!file.isEmpty()) {
        QVERIFY(QDir().mkpath(settings.home() + QStringLiteral("/Veloria")));
        // The file object lives in this block alone: its destructor flushes and closes it before
        // QSettings reads the same path below.
        QFile out(settings.home() + QStringLiteral("/Veloria/Veloria.conf"));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
    }
    // With no file at that path the store is simply empty, which is the "no file" row.
    const QSettings store(settings.home() + QStringLiteral("/Veloria/Veloria.conf"),
                          QSettings::IniFormat);
    QTEST(LightConsent::accepted(store), "accepted");
}

void TestFlashWarning::acceptWritesTheFile()
{
    TestSettings settings(TestSettings::NoConsent);
    QVERIFY(!LightConsent::accepted(settings.store()));
    LightConsent::accept(settings.store());
    QVERIFY(LightConsent::accepted(settings.store()));
    QFile file(settings.home() + QStringLiteral("/Veloria/Veloria.conf"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Read straight after accept(), with no sync or event loop turn in this test, so accept() has
    // to leave the value on disk. The exact comparison also shows that no other key was written.
    QCOMPARE(file.readAll(), QByteArray("[light]\nflashWarningAccepted=true\n"));
}

void TestFlashWarning::startAsksFirst_data()
{
    QTest::addColumn<Answer>("how");
    QTest::addColumn<bool>("light");
    QTest::newRow("Sound only") << Answer::ClickSoundOnly << false;
    QTest::newRow("Escape") << Answer::Escape << false;
    QTest::newRow("Show the light") << Answer::ClickShowLight << true;
}

void TestFlashWarning::startAsksFirst()
{
    QFETCH(Answer, how);
    QFETCH(bool, light);
    QVERIFY(m_window.open(&m_clock, TestSettings::NoConsent));
    const Ui_MainWindow &form = inspect().form();
    click(m_window.programButton(1));
    // The box is ticked in a new window without a click. Other tests rely on this when a single
    // click on it is to turn the light off.
    QVERIFY(form.Visualizer->isChecked());
    click(form.startButton);

    // Asked, and nothing has started: no sound, no light, no assertion.
    FlashWarning *warning = shownWarning();
    QVERIFY(warning);
    QVERIFY(warning->isModal());
    QVERIFY(!inspect().sessionRunning());
    QCOMPARE(form.startButton->text(), QStringLiteral("Start"));
    QVERIFY(!inspect().sessionScreen().isVisible());
    QVERIFY(!inspect().displaySleepHeld());
    QVERIFY(!inspect().beatGenerator()->isOpen());
    // The idle tick runs on meanwhile and leaves the box alone.
    QVERIFY(inspect().waitForTicks(3, 5000));
    QVERIFY(form.Visualizer->isChecked());

    answer(warning, how);
    // Checked without waiting: the session has to start within the handling of the answer itself,
    // whichever it was. The sound output may open later, hence the polling below.
    QVERIFY(inspect().sessionRunning());
    QCOMPARE(form.startButton->text(), QStringLiteral("Stop"));
    QCOMPARE(form.selectedLabel->text(), QStringLiteral("00:05:00"));
    QTRY_VERIFY_WITH_TIMEOUT(inspect().beatGenerator()->isOpen(), 20000);
    // Declining unticks the box as well as hiding the light. That is why the next Start asks
    // nothing, although no consent is stored.
    QCOMPARE(form.Visualizer->isChecked(), light);
    QCOMPARE(inspect().sessionScreen().isVisible(), light);
    QCOMPARE(inspect().displaySleepHeld(), light);
    // A missing entry reads as an empty string, so declining must not store "false" or anything
    // else.
    QCOMPARE(m_window.settings().fileValue(consentKey).toString(),
             light ? QStringLiteral("true") : QString());
    // The wait lets the event loop run, as a deferred deletion needs it to.
    QTRY_VERIFY(!inspect().flashWarning()); // the dialog is gone, not only hidden

    // The next Start with the box as the answer left it asks no more.
    click(form.startButton);
    QVERIFY(!inspect().sessionRunning());
    click(form.startButton);
    QVERIFY(inspect().sessionRunning());
    QVERIFY(!inspect().flashWarning());
    QCOMPARE(inspect().sessionScreen().isVisible(), light);
    click(form.startButton);

    // Declined, the box ticked again asks again; accepted, never again.
    if (!light) {
        // The box was left unticked by the answer, so this click ticks it. The warning then stays
        // open at the end of the test, and cleanup() closes the window under it.
        click(form.Visualizer);
        click(form.startButton);
        QVERIFY(shownWarning());
        QVERIFY(!inspect().sessionRunning());
    }
}

void TestFlashWarning::noQuestionWithConsentOrWithoutLight_data()
{
    QTest::addColumn<TestSettings::Consent>("consent");
    QTest::addColumn<bool>("light");
    // Each row removes one of the two conditions for asking: here the missing consent, in the next
    // row the light.
    QTest::newRow("consent given, with the light") << TestSettings::ConsentGiven << true;
    QTest::newRow("no consent, without the light") << TestSettings::NoConsent << false;
}

void TestFlashWarning::noQuestionWithConsentOrWithoutLight()
{
    QFETCH(TestSettings::Consent, consent);
    QFETCH(bool, light);
    QVERIFY(m_window.open(&m_clock, consent));
    const Ui_MainWindow &form = inspect().form();
    if (!light)
        click(form.Visualizer);
    click(m_window.programButton(4));
    click(form.startButton);
    QVERIFY(inspect().sessionRunning());
    QVERIFY(!inspect().flashWarning());
    QCOMPARE(inspect().sessionScreen().isVisible(), light);
    click(form.startButton);
}

void TestFlashWarning::tickingTheBoxMidSessionAsksFirst_data()
{
    QTest::addColumn<Answer>("how");
    QTest::addColumn<bool>("light");
    QTest::newRow("Sound only") << Answer::ClickSoundOnly << false;
    QTest::newRow("Show the light") << Answer::ClickShowLight << true;
}

// A session started without the light, and the box ticked while it runs:
// the light is not shown before the warning is answered.
void TestFlashWarning::tickingTheBoxMidSessionAsksFirst()
{
    QFETCH(Answer, how);
    QFETCH(bool, light);
    QVERIFY(m_window.open(&m_clock, TestSettings::NoConsent));
    const Ui_MainWindow &form = inspect().form();
    // Unticks the box, so that the Start below runs at once without a question. The second click,
    // during the session, is the one that asks.
    click(form.Visualizer);
    click(m_window.programButton(2));
    click(form.startButton);
    QVERIFY(inspect().sessionRunning());

    click(form.Visualizer);
    FlashWarning *warning = shownWarning();
    QVERIFY(warning);
    QVERIFY(!inspect().sessionScreen().isVisible());
    QVERIFY(!inspect().displaySleepHeld());
    // Ticks while it asks: the session goes on.
    m_clock.advance(1000);
    // The manual clock is moved first and a tick is then run by hand, so the session handles
    // passed time while the warning is still open.
    inspect().tick();
    QVERIFY(inspect().sessionRunning());

    answer(warning, how);
    QVERIFY(inspect().sessionRunning());
    // Declining takes back the tick but leaves the session running with sound alone.
    QCOMPARE(form.Visualizer->isChecked(), light);
    QCOMPARE(inspect().sessionScreen().isVisible(), light);
    QCOMPARE(inspect().displaySleepHeld(), light);
    QCOMPARE(m_window.settings().fileValue(consentKey).toString(),
             light ? QStringLiteral("true") : QString());
    click(form.startButton);
}

// The window goes while it asks: nothing starts, nothing is kept.
void TestFlashWarning::closingTheWindowUnanswered()
{
    QVERIFY(m_window.open(&m_clock, TestSettings::NoConsent));
    click(m_window.programButton(1));
    click(inspect().form().startButton);
    // A QPointer turns null when its object is destroyed, where a plain pointer would dangle after
    // the close.
    QPointer<FlashWarning> warning = shownWarning();
    QVERIFY(warning);
    m_window.close();
    // No event loop turn comes between, so the dialog must be destroyed by the time close()
    // returns, not merely hidden or due for deletion.
    QVERIFY(!warning);
}

VELORIA_TEST_MAIN(TestFlashWarning)

#include "tst_flashwarning.moc"
