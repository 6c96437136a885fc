// The main window's form: every widget where it belongs, as it was designed,
// its texts at the pixel sizes the layout was drawn for and never wider than
// their labels, and each combo box tied to its label for screen readers.

#include "ambientsound.h"
#include "manualclock.h"
#include "screenpixels.h"
#include "testmain.h"
#include "windowfixture.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>
#include <QtTest>

namespace {

// The captions of program1 ... program11, each also the programme's title.
const QStringList programmeTitles = {"Active Concentration",
                                     "Complete Meditation",
                                     "Deep Sleep",
                                     "Deep Thought Meditation",
                                     "Dream Sleep",
                                     "Morning Wake",
                                     "Quick Meditation",
                                     "Relaxed to Deep Thought",
                                     "Relaxed to Complete Meditation",
                                     "Tired to Deep Sleep",
                                     "Tired to Dreaming"};

// Room for text in a label; a wider text would be clipped.
int textRoom(const QLabel *label)
{
    return label->contentsRect().width() - 2 * label->margin();
}

int advance(const QFont &font, const QString &text)
{
    return QFontMetrics(font).horizontalAdvance(text);
}

QFont withPixelSize(QFont font, int pixels)
{
    font.setPixelSize(pixels);
    return font;
}

// Empty when label shows its text in `designed` or, if that is too wide, in
// the largest smaller pixel size of the same font in which it fits.
QString fitMismatch(const QLabel *label, const QFont &designed)
{
    const QString text = label->text();
    const QFont shown = label->font();
    const int room = textRoom(label);
    if (advance(shown, text) > room)
        return QStringLiteral("%1 is %2 px wide at %3 px for %4 px")
            .arg(text)
            .arg(advance(shown, text))
            .arg(shown.pixelSize())
            .arg(room);
    if (advance(designed, text) <= room)
        return shown == designed ? QString()
                                 : QStringLiteral("%1 fits at its %2 px but is shown at %3 px")
                                       .arg(text)
                                       .arg(designed.pixelSize())
                                       .arg(shown.pixelSize());
    if (shown != withPixelSize(designed, shown.pixelSize()))
        return QStringLiteral("%1 is shown in another font than its own").arg(text);
    if (advance(withPixelSize(designed, shown.pixelSize() + 1), text) <= room)
        return QStringLiteral("%1 would fit at %2 px but is shown at %3 px")
            .arg(text)
            .arg(shown.pixelSize() + 1)
            .arg(shown.pixelSize());
    return QString();
}

} // namespace

class TestMainWindowForm : public QObject
{
    Q_OBJECT

private slots:
    // First: the first window of the process has its media object within
    // seconds; after the thirty windows the other tests open and close, the
    // sanitized build had not made it within 30 s.
    void ambientBackEndLoads();
    void init();
    void cleanup();

    void widget_data();
    void widget();
    void creationOrder();
    void settings();
    void comboItems_data();
    void comboItems();
    void initialRichText();
    void window();
    void titleTextsFit_data();
    void titleTextsFit();
    void idleTitleShownWhole();
    void comboBoxesLabelled_data();
    void comboBoxesLabelled();
    void labelledBoxActsAsComboBox();
    void chosenProgrammeChecked();
    void descriptionTabStopWhileItScrolls();

private:
    ManualClock clock;
    WindowFixture windowFixture;
};

void TestMainWindowForm::init()
{
    QVERIFY(windowFixture.open(&clock));
}

void TestMainWindowForm::cleanup()
{
    windowFixture.close();
}

// Pixel size -1 stands for the default application font. The form gives its
// other fonts in points; they are shown at as many pixels, smaller only where
// the text would not fit its label.
void TestMainWindowForm::widget_data()
{
    QTest::addColumn<QString>("className");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<int>("pixelSize");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QString>("text");

    const QStringList &titles = programmeTitles;
    for (int i = 0; i < titles.size(); ++i) {
        const QByteArray name = "program" + QByteArray::number(i + 1);
        QTest::newRow(name) << "QPushButton"
                            << "centralWidget" << QRect(20, 60 + 30 * i, 250, 32) << -1 << false
                            << titles[i];
    }
    // The duration label's text ends 7 px before the hours box (right-aligned),
    // and the duration boxes are centred on Start's height.
    QTest::newRow("label") << "QLabel"
                           << "centralWidget" << QRect(42, 400, 171, 32) << 16 << false
                           << "Set session duration:";
    QTest::newRow("startButton") << "QPushButton"
                                 << "centralWidget" << QRect(400, 400, 114, 32) << -1 << false
                                 << "Start";
    QTest::newRow("selectedLabel") << "QLabel"
                                   << "centralWidget" << QRect(30, 10, 500, 40) << 26 << true
                                   << "Headphones required for best results";
    QTest::newRow("frame") << "QFrame"
                           << "centralWidget" << QRect(280, 310, 251, 71) << -1 << false << "";
    QTest::newRow("label_3") << "QLabel"
                             << "frame" << QRect(11, 10, 231, 20) << -1 << false << "Ambient Audio";
    QTest::newRow("comboBox") << "QComboBox"
                              << "frame" << QRect(10, 30, 231, 26) << -1 << false << "Pink Noise";
    QTest::newRow("frame_2") << "QFrame"
                             << "centralWidget" << QRect(280, 260, 251, 40) << -1 << false << "";
    QTest::newRow("Tone") << "QCheckBox"
                          << "frame_2" << QRect(10, 10, 125, 20) << -1 << false << "Secondary Tone";
    QTest::newRow("Visualizer") << "QCheckBox"
                                << "frame_2" << QRect(140, 10, 101, 20) << -1 << false
                                << "Visualizer";
    QTest::newRow("hours") << "QComboBox"
                           << "centralWidget" << QRect(220, 403, 81, 26) << -1 << false << "0 h";
    QTest::newRow("minutes") << "QComboBox"
                             << "centralWidget" << QRect(310, 403, 81, 26) << -1 << false << "5 m";
    QTest::newRow("line") << "QFrame"
                          << "centralWidget" << QRect(415, 270, 20, 21) << -1 << false << "";
    QTest::newRow("sessionDescription")
        << "QTextBrowser"
        << "centralWidget" << QRect(280, 71, 250, 181) << -1 << false
        << "Please select a session from the list to the left. A description of the session "
           "will appear in this block. \n\nAfter you have chosen a session, choose an ambient "
           "noise, set the duration, and press start to begin the session. ";
}

void TestMainWindowForm::widget()
{
    QFETCH(QString, className);
    QFETCH(QString, parentName);
    QFETCH(QRect, geometry);
    QFETCH(int, pixelSize);
    QFETCH(bool, bold);
    QFETCH(QString, text);

    QWidget *w =
        windowFixture.window().findChild<QWidget *>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(w);
    QCOMPARE(QString::fromLatin1(w->metaObject()->className()), className);
    QVERIFY(w->parentWidget());
    QCOMPARE(w->parentWidget()->objectName(), parentName);
    QCOMPARE(w->geometry(), geometry);
    QVERIFY(w->isEnabled());
    QVERIFY(w->isVisible());

    const QFont defaultFont;
    if (pixelSize < 0) {
        QCOMPARE(w->font().pointSize(), defaultFont.pointSize());
    } else {
        QFont designed = defaultFont;
        designed.setPixelSize(pixelSize);
        designed.setBold(bold);
        if (bold)
            designed.setWeight(75);
        const QString wrong = fitMismatch(qobject_cast<QLabel *>(w), designed);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
    QCOMPARE(w->font().bold(), bold);
    if (bold)
        QCOMPARE(w->font().weight(), 75);
    QCOMPARE(w->font().family(), defaultFont.family());

    QString shown;
    if (auto button = qobject_cast<QAbstractButton *>(w))
        shown = button->text();
    else if (auto label = qobject_cast<QLabel *>(w))
        shown = label->text();
    else if (auto combo = qobject_cast<QComboBox *>(w))
        shown = combo->currentText();
    else if (auto browser = qobject_cast<QTextBrowser *>(w))
        shown = browser->toPlainText();
    QCOMPARE(shown, text);
}

void TestMainWindowForm::creationOrder()
{
    const Ui_MainWindow &form = windowFixture.inspect().form();
    QStringList names;
    for (QObject *child : form.centralWidget->children()) {
        if (child->isWidgetType())
            names << child->objectName();
    }
    QStringList expected;
    for (int i = 1; i <= 11; ++i)
        expected << QStringLiteral("program%1").arg(i);
    expected << "label"
             << "startButton"
             << "selectedLabel"
             << "frame"
             << "frame_2"
             << "hours"
             << "minutes"
             << "line"
             << "sessionDescription";
    QCOMPARE(names, expected);
    // line is created after frame_2, so it lies above it.
    QVERIFY(form.centralWidget->children().indexOf(form.line) >
            form.centralWidget->children().indexOf(form.frame_2));
}

void TestMainWindowForm::settings()
{
    const Ui_MainWindow &form = windowFixture.inspect().form();
    for (QPushButton *button : windowFixture.window().findChildren<QPushButton *>()) {
        QVERIFY2(!button->isCheckable(), qPrintable(button->objectName()));
        QVERIFY2(!button->isFlat(), qPrintable(button->objectName()));
    }
    QCOMPARE(form.selectedLabel->alignment(), Qt::AlignCenter);
    QCOMPARE(form.label_3->alignment(), Qt::AlignCenter);
    QCOMPARE(form.frame->frameShape(), QFrame::StyledPanel);
    QCOMPARE(form.frame->frameShadow(), QFrame::Sunken);
    QCOMPARE(form.frame_2->frameShape(), QFrame::StyledPanel);
    QCOMPARE(form.frame_2->frameShadow(), QFrame::Raised);
    QCOMPARE(form.line->frameShape(), QFrame::VLine);
    QCOMPARE(form.line->frameShadow(), QFrame::Sunken);
    QCOMPARE(form.sessionDescription->frameShape(), QFrame::StyledPanel);
    QCOMPARE(form.sessionDescription->frameShadow(), QFrame::Sunken);
    QCOMPARE(form.sessionDescription->textInteractionFlags(), Qt::NoTextInteraction);
    QCOMPARE(form.Tone->checkState(), Qt::Checked);
    QCOMPARE(form.Visualizer->checkState(), Qt::Checked);
    QCOMPARE(form.Tone->layoutDirection(), Qt::LeftToRight);
    QCOMPARE(form.Visualizer->layoutDirection(), Qt::RightToLeft);

    // Widgets without a caption of their own carry a name for screen readers.
    QCOMPARE(form.comboBox->accessibleName(), QStringLiteral("Ambient sound"));
    QCOMPARE(form.hours->accessibleName(), QStringLiteral("Session hours"));
    QCOMPARE(form.minutes->accessibleName(), QStringLiteral("Session minutes"));
    QCOMPARE(form.sessionDescription->accessibleName(), QStringLiteral("Programme description"));

    // The light flashes at 1.5 to 13.5 Hz; the box that turns it on warns of
    // that on hover and to a screen reader.
    const QString flashWarning =
        QStringLiteral("Flashing light: not for people with photosensitive epilepsy");
    QCOMPARE(form.Visualizer->toolTip(), flashWarning);
    QCOMPARE(form.Visualizer->accessibleDescription(), flashWarning);
    QCOMPARE(QAccessible::queryAccessibleInterface(form.Visualizer)->text(QAccessible::Description),
             flashWarning);

    // The description box takes no text interaction: a drag selects nothing
    // and typing changes nothing.
    QWidget *viewport = form.sessionDescription->viewport();
    QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseMove(viewport, QPoint(200, 60));
    QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(200, 60));
    QVERIFY(!form.sessionDescription->textCursor().hasSelection());
    const QString before = form.sessionDescription->toPlainText();
    QTest::keyClicks(form.sessionDescription, "typed");
    QCOMPARE(form.sessionDescription->toPlainText(), before);
}

void TestMainWindowForm::comboItems_data()
{
    QTest::addColumn<QStringList>("items");
    // The sound box's items are the table of sounds, in its order: the index
    // is the sound.
    QStringList sounds;
    for (const AmbientSound::Sound &sound : AmbientSound::sounds)
        sounds << QString::fromLatin1(sound.label);
    QTest::newRow("comboBox") << sounds;
    QStringList hours;
    for (int h = 0; h <= 12; ++h)
        hours << QStringLiteral("%1 h").arg(h);
    QTest::newRow("hours") << hours;
    QStringList minutes;
    for (int m = 5; m <= 55; m += 5)
        minutes << QStringLiteral("%1 m").arg(m);
    QTest::newRow("minutes") << minutes;
}

void TestMainWindowForm::comboItems()
{
    QFETCH(QStringList, items);
    auto combo =
        windowFixture.window().findChild<QComboBox *>(QString::fromLatin1(QTest::currentDataTag()));
    QVERIFY(combo);
    QStringList shown;
    for (int i = 0; i < combo->count(); ++i)
        shown << combo->itemText(i);
    QCOMPARE(shown, items);
    QCOMPARE(combo->currentIndex(), 0);
    QVERIFY(!combo->isEditable());
}

void TestMainWindowForm::initialRichText()
{
    QTextDocument *document = windowFixture.inspect().form().sessionDescription->document();
    QCOMPARE(document->blockCount(), 3);
    const QStringList paragraphs = {
        "Please select a session from the list to the left. A description of the session will "
        "appear in this block. ",
        "",
        "After you have chosen a session, choose an ambient noise, set the duration, and press "
        "start to begin the session. "};
    QTextBlock block = document->begin();
    for (const QString &paragraph : paragraphs) {
        QCOMPARE(block.text(), paragraph);
        const QTextBlockFormat format = block.blockFormat();
        QCOMPARE(format.topMargin(), 0.0);
        QCOMPARE(format.bottomMargin(), 0.0);
        QCOMPARE(format.leftMargin(), 0.0);
        QCOMPARE(format.rightMargin(), 0.0);
        QCOMPARE(format.indent(), 0);
        QCOMPARE(format.textIndent(), 0.0);
        const QTextCharFormat chars = block.charFormat();
        QCOMPARE(chars.fontFamily(), QStringLiteral("Lucida Grande"));
        QCOMPARE(chars.intProperty(QTextFormat::FontPixelSize), 13);
        QVERIFY(!chars.hasProperty(QTextFormat::FontPointSize));
        block = block.next();
    }
    const QString html = document->toHtml();
    QVERIFY(html.contains("-qt-paragraph-type:empty"));
    QVERIFY(html.contains("white-space: pre-wrap"));
}

void TestMainWindowForm::window()
{
    QCOMPARE(windowFixture.window().objectName(), QStringLiteral("MainWindow"));
    QCOMPARE(windowFixture.window().windowTitle(), QStringLiteral("Veloria"));
    QCOMPARE(windowFixture.window().size(), QSize(560, 490));
    QCOMPARE(windowFixture.window().minimumSize(), QSize(560, 490));
    QCOMPARE(windowFixture.window().maximumSize(), QSize(560, 490));
    // The window cannot be resized: a request is held to the fixed size.
    windowFixture.window().resize(800, 700);
    QCOMPARE(windowFixture.window().size(), QSize(560, 490));

    const Ui_MainWindow &form = windowFixture.inspect().form();
    QCOMPARE(windowFixture.window().centralWidget(), form.centralWidget);
    QCOMPARE(windowFixture.window().menuBar(), form.menuBar);
    QVERIFY(form.menuBar->actions().isEmpty());
    QCOMPARE(form.menuBar->parentWidget(), &windowFixture.window());
    // The window's layout owns the bar's height (an empty bar takes none), but
    // it spans the window's top edge.
    QCOMPARE(form.menuBar->geometry().topLeft(), QPoint(0, 0));
    QCOMPARE(form.menuBar->width(), 560);
    QCOMPARE(windowFixture.window().statusBar(), form.statusBar);

    // The session screen is a window of its own, hidden until a session shows it.
    const SessionScreen &screen = windowFixture.inspect().sessionScreen();
    QVERIFY(!screen.parent());
    QVERIFY(screen.isWindow());
    QVERIFY(!screen.isVisible());
    QVERIFY(form.statusBar->currentMessage().isEmpty());
}

// The window's ambient player loads the media back end, making its media
// object on its own thread once the audio server has answered.
void TestMainWindowForm::ambientBackEndLoads()
{
    QVERIFY(windowFixture.inspect().ambientPlayer());
}

// Every text the program writes into the title label, written the way the
// program writes it: at start-up, by a programme button, by Start without a
// programme, and by the ticks of the longest session down to its end.
void TestMainWindowForm::titleTextsFit_data()
{
    QTest::addColumn<int>("programme"); // clicked first; 0 for none
    QTest::addColumn<int>("elapsed");   // seconds into a 12 h 55 min session; -1: no Start
    QTest::addColumn<QString>("shown");

    QTest::newRow("start-up") << 0 << -1 << "Headphones required for best results";
    for (int n = 1; n <= 11; ++n)
        QTest::addRow("programme %d", n) << n << -1 << programmeTitles[n - 1];
    QTest::newRow("no programme") << 0 << 0 << "Select a session first!";
    QTest::newRow("12:55:00") << 9 << 0 << "12:55:00";
    QTest::newRow("10:08:48") << 9 << 9972 << "10:08:48";
    QTest::newRow("04:44:44") << 9 << 29416 << "04:44:44";
    QTest::newRow("00:00:01") << 9 << 46499 << "00:00:01";
    QTest::newRow("ending") << 9 << 46500 << "Ending...";
}

void TestMainWindowForm::titleTextsFit()
{
    QFETCH(int, programme);
    QFETCH(int, elapsed);
    QFETCH(QString, shown);

    const Ui_MainWindow &form = windowFixture.inspect().form();
    if (programme > 0)
        QTest::mouseClick(windowFixture.programButton(programme), Qt::LeftButton);
    if (elapsed >= 0) {
        form.Visualizer->setChecked(false);
        form.hours->setCurrentIndex(12);
        form.minutes->setCurrentIndex(10);
        QTest::mouseClick(form.startButton, Qt::LeftButton);
        if (elapsed > 0) {
            clock.advance(qint64(elapsed) * 1000);
            windowFixture.inspect().tick();
        }
    }
    QCOMPARE(form.selectedLabel->text(), shown);

    QFont designed;
    designed.setPixelSize(26);
    designed.setWeight(75);
    const QString wrong = fitMismatch(form.selectedLabel, designed);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    QCOMPARE(form.selectedLabel->alignment(), Qt::AlignCenter);
    QCOMPARE(form.selectedLabel->geometry(), QRect(30, 10, 500, 40));
    if (windowFixture.inspect().sessionRunning())
        QTest::mouseClick(form.startButton, Qt::LeftButton);
}

// What the X server shows of the title label at start-up: the whole title,
// with a blank column left at either end (a clipped, centred text runs off
// both), and as wide as its font says.
void TestMainWindowForm::idleTitleShownWhole()
{
    const QLabel *title = windowFixture.inspect().form().selectedLabel;
    QImage shot;
    int first = -1, last = -1;
    const auto findInk = [&] {
        shot = ScreenPixels::grab(ScreenPixels::globalRect(title));
        first = last = -1;
        for (int x = 0; x < shot.width(); ++x) {
            for (int y = 0; y < shot.height(); ++y) {
                if (qGray(shot.pixel(x, y)) < 128) {
                    if (first < 0)
                        first = x;
                    last = x;
                    break;
                }
            }
        }
        return first >= 0;
    };
    QTRY_VERIFY(findInk());
    const int width = advance(title->font(), title->text());
    QVERIFY2(first > 0 && last < shot.width() - 1,
             qPrintable(QStringLiteral("ink from x = %1 to %2 in a %3 px label")
                            .arg(first)
                            .arg(last)
                            .arg(shot.width())));
    QVERIFY2(
        last - first + 1 >= width * 9 / 10,
        qPrintable(
            QStringLiteral("%1 px of ink for a %2 px title").arg(last - first + 1).arg(width)));
}

void TestMainWindowForm::comboBoxesLabelled_data()
{
    QTest::addColumn<QString>("label");
    QTest::newRow("comboBox") << "label_3";
    QTest::newRow("hours") << "label";
    QTest::newRow("minutes") << "label";
}

// A screen reader names a combo box by the item it shows; what the box is for
// comes from its "labelled by" relation to the label beside it.
void TestMainWindowForm::comboBoxesLabelled()
{
    QFETCH(QString, label);
    auto *box =
        windowFixture.window().findChild<QComboBox *>(QString::fromLatin1(QTest::currentDataTag()));
    auto *caption = windowFixture.window().findChild<QLabel *>(label);
    QVERIFY(box && caption);

    QAccessibleInterface *boxInterface = QAccessible::queryAccessibleInterface(box);
    QAccessibleInterface *labelInterface = QAccessible::queryAccessibleInterface(caption);
    QVERIFY(boxInterface && labelInterface);
    QCOMPARE(boxInterface->role(), QAccessible::ComboBox);
    QCOMPARE(boxInterface->text(QAccessible::Name), box->currentText());
    int labels = 0;
    for (const auto &relation : boxInterface->relations(QAccessible::Label)) {
        QCOMPARE(relation.second, QAccessible::Label);
        labels += relation.first == labelInterface;
    }
    QCOMPARE(labels, 1);
    QCOMPARE(labelInterface->text(QAccessible::Name), caption->text());
}

// The minutes box shares its label with the hours box, the label's buddy; it
// still acts as any combo box does for assistive tools.
void TestMainWindowForm::labelledBoxActsAsComboBox()
{
    const Ui_MainWindow &form = windowFixture.inspect().form();
    QCOMPARE(form.label->buddy(), form.hours);
    QCOMPARE(form.label_3->buddy(), form.comboBox);

    QAccessibleInterface *minutes = QAccessible::queryAccessibleInterface(form.minutes);
    QCOMPARE(minutes->text(QAccessible::Value), QStringLiteral("5 m"));
    form.minutes->setCurrentIndex(3);
    QCOMPARE(minutes->text(QAccessible::Name), QStringLiteral("20 m"));
    QCOMPARE(minutes->childCount(), 1);
    QAccessibleInterface *popup = minutes->child(0);
    QVERIFY(popup);
    QCOMPARE(popup->object(), form.minutes->view());
    QCOMPARE(minutes->indexOfChild(popup), 0);
    QCOMPARE(minutes->parent()->object(), form.centralWidget);

    QAccessibleActionInterface *actions = minutes->actionInterface();
    QVERIFY(actions);
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
    actions->doAction(QAccessibleActionInterface::showMenuAction());
    QTRY_VERIFY(form.minutes->view()->isVisible());
    actions->doAction(QAccessibleActionInterface::showMenuAction());
    QTRY_VERIFY(!form.minutes->view()->isVisible());
    QCOMPARE(form.minutes->currentIndex(), 3);
}

// The programme buttons are drawn as plain push buttons, none staying pressed;
// to a screen reader each is a checkable button, the chosen one checked, and
// a change of choice is announced. A press through the accessibility
// interface chooses as a click does.
void TestMainWindowForm::chosenProgrammeChecked()
{
    QAccessibleInterface *third =
        QAccessible::queryAccessibleInterface(windowFixture.programButton(3));
    QVERIFY(third);
    const auto checked = [this] {
        QList<int> numbers;
        for (int n = 1; n <= 11; ++n) {
            QAccessibleInterface *button =
                QAccessible::queryAccessibleInterface(windowFixture.programButton(n));
            if (button->role() != QAccessible::Button || !button->state().checkable)
                return QList<int>{-n};
            if (button->state().checked)
                numbers << n;
            if (windowFixture.programButton(n)->isChecked() ||
                windowFixture.programButton(n)->isDown())
                return QList<int>{-100 - n};
        }
        return numbers;
    };
    QCOMPARE(checked(), QList<int>());
    QCOMPARE(third->text(QAccessible::Name), QStringLiteral("Deep Sleep"));

    QTest::mouseClick(windowFixture.programButton(3), Qt::LeftButton);
    QCOMPARE(checked(), QList<int>{3});
    QTest::mouseClick(windowFixture.programButton(9), Qt::LeftButton);
    QCOMPARE(checked(), QList<int>{9});

    QAccessibleActionInterface *press = third->actionInterface();
    QVERIFY(press && press->actionNames().contains(QAccessibleActionInterface::pressAction()));
    press->doAction(QAccessibleActionInterface::pressAction());
    QTRY_COMPARE(windowFixture.inspect().currentProgram(), 3);
    QCOMPARE(checked(), QList<int>{3});
}

// Tab from the last programme button goes to the description box only while
// the box has more text than it shows, so that the keyboard can scroll it;
// otherwise on to Secondary Tone.
void TestMainWindowForm::descriptionTabStopWhileItScrolls()
{
    const Ui_MainWindow &form = windowFixture.inspect().form();
    windowFixture.window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&windowFixture.window()));
    const auto tabFromLastProgramme = [&] {
        form.program11->setFocus();
        QTest::keyClick(form.program11, Qt::Key_Tab);
        return QApplication::focusWidget();
    };
    QVERIFY(!(form.sessionDescription->focusPolicy() & Qt::TabFocus));
    QCOMPARE(tabFromLastProgramme(), form.Tone);

    form.sessionDescription->setText(QStringLiteral("A long description. ").repeated(80));
    QTRY_VERIFY(form.sessionDescription->verticalScrollBar()->maximum() > 0);
    QCOMPARE(tabFromLastProgramme(), form.sessionDescription);
    QTest::keyClick(form.sessionDescription, Qt::Key_PageDown);
    QVERIFY(form.sessionDescription->verticalScrollBar()->value() > 0);
    QTest::keyClick(form.sessionDescription, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form.Tone);

    QTest::mouseClick(windowFixture.programButton(1), Qt::LeftButton);
    QTRY_COMPARE(form.sessionDescription->verticalScrollBar()->maximum(), 0);
    QCOMPARE(tabFromLastProgramme(), form.Tone);
}

VELORIA_TEST_MAIN(TestMainWindowForm)
#include "tst_mainwindowform.moc"
