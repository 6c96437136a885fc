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

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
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
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        break;
    case Answer::CloseWindow:
        warning->close();
        break;
    }
}
// Takes from this thread, for good, the capabilities with which root reads
// and writes any file, so that the modes of the test's files hold for it as
// they do for an ordinary user (the thread runs the window and its settings).
// True when they hold.
bool withoutFileOverrides()
{
    if (geteuid() != 0)
        return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    for (const int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) {
        (void)prctl(PR_CAPBSET_DROP, capability, 0, 0, 0);
        const quint32 bit = 1u << (capability % 32);
        __user_cap_data_struct &word = data[capability / 32];
        word.effective &= ~bit;
        word.permitted &= ~bit;
        word.inheritable &= ~bit;
    }
    return syscall(SYS_capset, &header, data) == 0;
}

// The warnings the window writes to standard error while a test watches.
QStringList warnings;
QtMessageHandler earlierHandler = nullptr;
void noteWarning(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtWarningMsg)
        warnings << message;
    earlierHandler(type, context, message);
}

} // namespace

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
    void consentNotKept_data();
    void consentNotKept();

private:
    MainWindowInspector inspect() const { return windowFixture.inspect(); }
    void click(QAbstractButton *button) const { QTest::mouseClick(button, Qt::LeftButton); }
    // The warning once it is shown and has the keyboard focus.
    FlashWarning *shownWarning() const;

    ManualClock clock;
    WindowFixture windowFixture;
};

void TestFlashWarning::cleanup()
{
    windowFixture.close();
}

FlashWarning *TestFlashWarning::shownWarning() const
{
    if (!QTest::qWaitFor(
            [this] { return inspect().flashWarning() && inspect().flashWarning()->isVisible(); }))
        return nullptr;
    FlashWarning *warning = inspect().flashWarning();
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
    for (const char *fact :
         {"1.5 to 13.5 times a second", "whole screen", "red", "photosensitive epilepsy",
          "ever had a seizure", "Escape at any moment to leave the light"})
        QVERIFY2(description.contains(QLatin1String(fact)), fact);
    // What a sighted user reads says the same as what a screen reader says.
    QString shown;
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
    QSignalSpy finished(&warning, &QDialog::finished);
    warning.open();
    QVERIFY(QTest::qWaitForWindowActive(&warning));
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
    QTest::newRow("yes") << QByteArray("[light]\nflashWarningAccepted=yes\n") << false;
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
        QFile out(settings.home() + QStringLiteral("/Veloria/Veloria.conf"));
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(file);
    }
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
    QVERIFY(windowFixture.open(&clock, TestSettings::NoConsent));
    const Ui_MainWindow &form = inspect().form();
    click(windowFixture.programButton(1));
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
    QVERIFY(inspect().sessionRunning());
    QCOMPARE(form.startButton->text(), QStringLiteral("Stop"));
    QCOMPARE(form.selectedLabel->text(), QStringLiteral("00:05:00"));
    QTRY_VERIFY_WITH_TIMEOUT(inspect().beatGenerator()->isOpen(), 20000);
    QCOMPARE(form.Visualizer->isChecked(), light);
    QCOMPARE(inspect().sessionScreen().isVisible(), light);
    QCOMPARE(inspect().displaySleepHeld(), light);
    QCOMPARE(windowFixture.settings().fileValue(consentKey).toString(),
             light ? QStringLiteral("true") : QString());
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
    QTest::newRow("consent given, with the light") << TestSettings::ConsentGiven << true;
    QTest::newRow("no consent, without the light") << TestSettings::NoConsent << false;
}

void TestFlashWarning::noQuestionWithConsentOrWithoutLight()
{
    QFETCH(TestSettings::Consent, consent);
    QFETCH(bool, light);
    QVERIFY(windowFixture.open(&clock, consent));
    const Ui_MainWindow &form = inspect().form();
    if (!light)
        click(form.Visualizer);
    click(windowFixture.programButton(4));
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
    QVERIFY(windowFixture.open(&clock, TestSettings::NoConsent));
    const Ui_MainWindow &form = inspect().form();
    click(form.Visualizer);
    click(windowFixture.programButton(2));
    click(form.startButton);
    QVERIFY(inspect().sessionRunning());

    click(form.Visualizer);
    FlashWarning *warning = shownWarning();
    QVERIFY(warning);
    QVERIFY(!inspect().sessionScreen().isVisible());
    QVERIFY(!inspect().displaySleepHeld());
    // Ticks while it asks: the session goes on.
    clock.advance(1000);
    inspect().tick();
    QVERIFY(inspect().sessionRunning());

    answer(warning, how);
    QVERIFY(inspect().sessionRunning());
    QCOMPARE(form.Visualizer->isChecked(), light);
    QCOMPARE(inspect().sessionScreen().isVisible(), light);
    QCOMPARE(inspect().displaySleepHeld(), light);
    QCOMPARE(windowFixture.settings().fileValue(consentKey).toString(),
             light ? QStringLiteral("true") : QString());
    click(form.startButton);
}

// The window goes while it asks: nothing starts, nothing is kept.
void TestFlashWarning::closingTheWindowUnanswered()
{
    QVERIFY(windowFixture.open(&clock, TestSettings::NoConsent));
    click(windowFixture.programButton(1));
    click(inspect().form().startButton);
    QPointer<FlashWarning> warning = shownWarning();
    QVERIFY(warning);
    windowFixture.close();
    QVERIFY(!warning);
}

void TestFlashWarning::consentNotKept_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("why");
    QTest::newRow("read-only file") << "read-only file"
                                    << "is read-only";
    QTest::newRow("unreadable file") << "unreadable file"
                                     << "cannot be read";
    QTest::newRow("directory in its place") << "directory"
                                            << "is a directory";
}

// A consent the settings file cannot keep: the dialog says so, standard error
// says it once, and the session runs as chosen; the file holds no consent, so
// the next start of the program asks again.
void TestFlashWarning::consentNotKept()
{
    QFETCH(QString, how);
    QFETCH(QString, why);
    QVERIFY(withoutFileOverrides());
    QVERIFY(windowFixture.open(&clock, TestSettings::NoConsent));
    const char original[] = "[General]\nvolume=3\n";
    const QString folder = windowFixture.settings().home() + QStringLiteral("/Veloria");
    const QString path = folder + QStringLiteral("/Veloria.conf");
    QVERIFY(QDir().mkpath(folder));
    if (how == QLatin1String("directory")) {
        QVERIFY(QDir().mkpath(path));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(original);
        file.close();
        QVERIFY(file.setPermissions(how == QLatin1String("read-only file")
                                        ? QFile::ReadOwner | QFile::ReadUser
                                        : QFile::Permissions()));
    }
    const QString notice = QStringLiteral("your choice cannot be saved: %1 %2; you will be "
                                          "asked again")
                               .arg(path, why);

    warnings.clear();
    earlierHandler = qInstallMessageHandler(noteWarning);
    const auto restore = qScopeGuard([] { qInstallMessageHandler(earlierHandler); });
    const Ui_MainWindow &form = inspect().form();
    click(windowFixture.programButton(5));
    click(form.startButton);
    FlashWarning *warning = shownWarning();
    QVERIFY(warning);
    QStringList shown;
    for (const QLabel *label : warning->findChildren<QLabel *>())
        shown << label->text();
    QVERIFY2(shown.filter(notice).size() == 1, qPrintable(shown.join(QLatin1Char('\n'))));
    QVERIFY(warning->accessibleDescription().contains(notice));

    answer(warning, Answer::ClickShowLight);
    QVERIFY(inspect().sessionRunning());
    QVERIFY(inspect().sessionScreen().isVisible());
    QVERIFY(form.Visualizer->isChecked());
    // The answer holds for the rest of this run.
    click(form.startButton);
    click(form.startButton);
    QVERIFY(inspect().sessionRunning());
    QTRY_VERIFY(!inspect().flashWarning());
    QVERIFY(inspect().sessionScreen().isVisible());
    click(form.startButton);

    QCOMPARE(warnings.filter(QStringLiteral("cannot be saved")), QStringList{notice});
    // Left as it was (the process's own settings objects still hold the
    // answer in memory, so the file is read as it stands).
    const QFileInfo left(path);
    QCOMPARE(left.isDir(), how == QLatin1String("directory"));
    if (!left.isDir())
        QCOMPARE(left.size(), qint64(sizeof(original) - 1));
    if (how == QLatin1String("read-only file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray(original));
    }
}

VELORIA_TEST_MAIN(TestFlashWarning)

#include "tst_flashwarning.moc"
