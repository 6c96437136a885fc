// Choosing a programme: a click on its button selects its plan and shows its
// title and description, and the idle tick keeps them shown without getting
// in the reader's way.

#include "testmain.h"
#include "windowfixture.h"

#include <QScrollBar>
#include <QtTest>

// Clicks programme buttons in a window that init() opens and cleanup() closes around each test,
// then checks the selected plan and the texts on the form. The tests reach the plan and the
// widgets through an inspector, and let the window's ticks run to see what the idle tick rewrites.
// A table ties each number from 1 to 11 to its title, the start of its description, three
// frequencies and three colours. The metatype, comparison and printing of RgbColor let QtTest
// carry those colours in the table and report a mismatch.
Q_DECLARE_METATYPE(RgbColor)

static bool operator==(const RgbColor &a, const RgbColor &b)
{
    // Compared without tolerance: a plan's channels have to equal the table's 0s and 1s exactly.
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

namespace {
constexpr RgbColor yellow{1, 1, 0}, red{1, 0, 0}, blue{0, 0, 1}, magenta{1, 0, 1}, cyan{0, 1, 1};

const char *initialTitle = "Headphones required for best results";
} // namespace

namespace QTest {
// QtTest frees the returned text with delete[], so it must be a qstrdup() copy and not a pointer
// into the temporary QByteArray. Yellow prints as "RGB(1, 1, 0)". The specialization has to stand
// before the first comparison of colours that would use it.
template <>
char *toString(const RgbColor &c)
{
    return qstrdup(QByteArray("RGB(" + QByteArray::number(c.red) + ", " +
                              QByteArray::number(c.green) + ", " + QByteArray::number(c.blue) +
                              ")"));
}
} // namespace QTest

class TestProgramCatalogue : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void clickSelectsProgramme_data();
    void clickSelectsProgramme();
    void reselectingChangesNothingElse();
    void colourPlanFollowsSelection();
    void idleTickKeepsInitialTexts();
    void idleTickRestoresSelection();
    void idleTickKeepsScrollPosition();
    void buttonLock();

private:
    QPushButton *button(int number) const;
    // Gives a new inspector on each call. Tests keep references from form() and
    // programParameters() after that temporary is gone, so these must refer to data that outlives
    // the inspector.
    MainWindowInspector inspect() const { return window.inspect(); }
    WindowFixture window;
};

void TestProgramCatalogue::init()
{
    // When this fails QtTest skips the test function, so the tests need not check for a window
    // themselves.
    QVERIFY(window.open());
}

void TestProgramCatalogue::cleanup()
{
    // Done here and not at the end of each test, because a failed comparison returns from the test
    // early.
    window.close();
}

QPushButton *TestProgramCatalogue::button(int number) const
{
    return window.programButton(number);
}

void TestProgramCatalogue::clickSelectsProgramme_data()
{
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("descriptionStart");
    QTest::addColumn<int>("startFrequency");
    QTest::addColumn<int>("targetFrequency");
    QTest::addColumn<int>("endFrequency");
    QTest::addColumn<RgbColor>("startColor");
    QTest::addColumn<RgbColor>("targetColor");
    QTest::addColumn<RgbColor>("endColor");

    // clang-format off
    QTest::newRow("1")  << 1  << "Active Concentration" << "This program will raise your brain wave frequency" << 15 << 27 << 20 << yellow  << red  << yellow;
    QTest::newRow("2")  << 2  << "Complete Meditation" << "This program will take you from the average waking" << 20 << 3 << 20 << yellow << blue << red;
    QTest::newRow("3")  << 3  << "Deep Sleep" << "Like the previous program, this one also takes" << 20 << 3  << 20 << yellow  << red  << blue;
    QTest::newRow("4")  << 4  << "Deep Thought Meditation" << "Unlike the Complete Meditation program" << 20 << 6 << 15 << yellow << blue << red;
    QTest::newRow("5")  << 5  << "Dream Sleep" << "This program also takes you down to the theta" << 20 << 6 << 17 << yellow  << red  << blue;
    QTest::newRow("6")  << 6  << "Morning Wake" << "This selection is designed for short session" << 13 << 27 << 20 << magenta << cyan << blue;
    // The leading space belongs to the expected text: the description is compared untrimmed, so
    // removing it here would fail the row.
    QTest::newRow("7")  << 7  << "Quick Meditation" << " This program is designed for shorter duration" << 20 << 10 << 17 << yellow << red  << blue;
    QTest::newRow("8")  << 8  << "Relaxed to Deep Thought" << "This program is exactly like the Deep Thought" << 13 << 6 << 13 << yellow << blue << red;
    QTest::newRow("9")  << 9  << "Relaxed to Complete Meditation" << "This program is equivalent to the Complete" << 13 << 3 << 13 << yellow << blue << red;
    // The start is this long because programmes 10 and 11 open with the same words and differ only
    // where they name Deep Sleep or Dream Sleep.
    QTest::newRow("10") << 10 << "Tired to Deep Sleep" << "This program is designed for people who are already tired or relaxed and want to go down to the sleep state that the Deep Sleep program induces." << 13 << 3 << 20 << yellow << red << blue;
    QTest::newRow("11") << 11 << "Tired to Dreaming" << "This program is designed for people who are already tired or relaxed and want to go down to the sleep state that the Dream Sleep program induces." << 13 << 6 << 20 << yellow << red << blue;
    // clang-format on
}

void TestProgramCatalogue::clickSelectsProgramme()
{
    QFETCH(int, number);
    QFETCH(QString, title);
    QFETCH(QString, descriptionStart);

    // Nothing is selected in a fresh window, so the number found after the click can only come
    // from the click.
    QCOMPARE(inspect().currentProgram(), 0);
    QTest::mouseClick(button(number), Qt::LeftButton);

    QCOMPARE(inspect().currentProgram(), number);
    const SessionProgram &plan = inspect().programParameters();
    // QTEST takes the expected value from the named column of the current row, which is why the
    // frequencies and colours have no QFETCH above.
    QTEST(plan.startFrequency, "startFrequency");
    QTEST(plan.targetFrequency, "targetFrequency");
    QTEST(plan.endFrequency, "endFrequency");
    QTEST(plan.startColor, "startColor");
    QTEST(plan.targetColor, "targetColor");
    QTEST(plan.endColor, "endColor");

    const Ui_MainWindow &form = inspect().form();
    QCOMPARE(form.selectedLabel->text(), title);
    QCOMPARE(button(number)->text(), title);
    const QString description = form.sessionDescription->toPlainText();
    QVERIFY2(description.startsWith(descriptionStart), qPrintable(description));
    // One block means one paragraph: a line break that split the description would raise the
    // count.
    QCOMPARE(form.sessionDescription->document()->blockCount(), 1);
    // The description is shown as plain text, in the form's default look.
    QVERIFY(!form.sessionDescription->toHtml().contains("Lucida Grande"));
    QVERIFY(!button(number)->isDown());
}

void TestProgramCatalogue::reselectingChangesNothingElse()
{
    const Ui_MainWindow &form = inspect().form();
    QTest::mouseClick(button(4), Qt::LeftButton);
    const QString title = form.selectedLabel->text();
    const QString description = form.sessionDescription->toPlainText();
    // The texts were taken between the two clicks, so what follows shows only the effect of
    // choosing the same programme again.
    QTest::mouseClick(button(4), Qt::LeftButton);
    QCOMPARE(inspect().currentProgram(), 4);
    QCOMPARE(form.selectedLabel->text(), title);
    QCOMPARE(form.sessionDescription->toPlainText(), description);
    // The test never touches these controls, so they must still have their initial values; a
    // caption other than "Start" would mean the click did more than select.
    QCOMPARE(form.startButton->text(), QStringLiteral("Start"));
    QVERIFY(form.Tone->isChecked());
    QVERIFY(form.Visualizer->isChecked());
    QCOMPARE(form.hours->currentIndex(), 0);
    QCOMPARE(form.minutes->currentIndex(), 0);
    QCOMPARE(form.comboBox->currentIndex(), 0);
}

void TestProgramCatalogue::colourPlanFollowsSelection()
{
    // Programmes 2 and 3 share their frequencies but swap target and end colours.
    QTest::mouseClick(button(2), Qt::LeftButton);
    QCOMPARE(inspect().programParameters().targetColor, blue);
    QCOMPARE(inspect().programParameters().endColor, red);
    QTest::mouseClick(button(3), Qt::LeftButton);
    const SessionProgram &plan = inspect().programParameters();
    // A plan left over from programme 2 would pass these three checks with its own 20, 3 and 20;
    // only the colours below would give it away.
    QCOMPARE(plan.startFrequency, 20);
    QCOMPARE(plan.targetFrequency, 3);
    QCOMPARE(plan.endFrequency, 20);
    QCOMPARE(plan.targetColor, red);
    QCOMPARE(plan.endColor, blue);
}

void TestProgramCatalogue::idleTickKeepsInitialTexts()
{
    const Ui_MainWindow &form = inspect().form();
    // Kept as HTML so that a change of formatting counts as well as a change of words.
    const QString html = form.sessionDescription->toHtml();
    QVERIFY(inspect().waitForTicks(10));
    QCOMPARE(form.selectedLabel->text(), QString::fromLatin1(initialTitle));
    QCOMPARE(form.sessionDescription->toHtml(), html);
}

void TestProgramCatalogue::idleTickRestoresSelection()
{
    const Ui_MainWindow &form = inspect().form();
    QTest::mouseClick(button(7), Qt::LeftButton);
    // Both texts are overwritten directly, without changing the selection, so only a later tick
    // can bring back those of programme 7.
    form.selectedLabel->setText("something else");
    form.sessionDescription->setText("another text");
    QTRY_COMPARE(form.selectedLabel->text(), QStringLiteral("Quick Meditation"));
    QTRY_VERIFY(form.sessionDescription->toPlainText().startsWith(
        " This program is designed for shorter duration"));
}

void TestProgramCatalogue::idleTickKeepsScrollPosition()
{
    const Ui_MainWindow &form = inspect().form();
    // With a large font (as a reader may choose) the description outgrows the box.
    QFont large = form.sessionDescription->font();
    large.setPointSize(20);
    form.sessionDescription->setFont(large);
    QTest::mouseClick(button(2), Qt::LeftButton);
    QScrollBar *bar = form.sessionDescription->verticalScrollBar();
    // The scroll range follows the new layout, so it is waited for. With a maximum of 0 there
    // would be nothing to scroll and the test would prove nothing.
    QTRY_VERIFY(bar->maximum() > 0);
    bar->setValue(bar->maximum());
    const int bottom = bar->value();
    QVERIFY(bottom > 0);
    // Made after the click so that the selection's own change is not counted. It also catches a
    // rewrite with the very same text, which comparing the words would miss.
    QSignalSpy changes(form.sessionDescription->document(), &QTextDocument::contentsChanged);
    QVERIFY(inspect().waitForTicks(10));
    QCOMPARE(bar->value(), bottom);
    QCOMPARE(changes.count(), 0);
}

void TestProgramCatalogue::buttonLock()
{
    const Ui_MainWindow &form = inspect().form();
    // The lock covers only the programme buttons; these have to stay usable while it is on.
    QList<QWidget *> others = {form.startButton, form.comboBox, form.hours,
                               form.minutes,     form.Tone,     form.Visualizer};
    inspect().disableButtons();
    for (int i = 1; i <= 11; ++i)
        QVERIFY(!button(i)->isEnabled());
    for (QWidget *w : others)
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    // A locked button does not select.
    QTest::mouseClick(button(5), Qt::LeftButton);
    // Still 0, the value of a fresh window, so the click on the disabled button had no effect.
    QCOMPARE(inspect().currentProgram(), 0);

    inspect().enableButtons();
    for (int i = 1; i <= 11; ++i)
        QVERIFY(button(i)->isEnabled());
    // The same button as before: that it selects now shows that the lock, and not the button,
    // stopped the first click.
    QTest::mouseClick(button(5), Qt::LeftButton);
    QCOMPARE(inspect().currentProgram(), 5);
}

VELORIA_TEST_MAIN(TestProgramCatalogue)
#include "tst_programcatalogue.moc"
