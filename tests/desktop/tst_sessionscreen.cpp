// The session screen: its form (tree, names, spacers, palettes, font, texts)
// and its behaviour full screen under a window manager on a real X server:
// where the countdown line and the surface sit, what the screen shows, Escape,
// and what survives hiding.

#include "flashscreen.h"
#include "screenpixels.h"
#include "sessionscreen.h"
#include "ui_sessionscreen.h"

#include <QApplication>
#include <QBoxLayout>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QSpacerItem>
#include <QtTest>

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace {

// Finds the label by object name, so it works both on a SessionScreen and on a plain QDialog that
// setupUi has filled. If no QLabel has that name the result is null.
QLabel *countdownLabel(QDialog &dialog)
{
    return dialog.findChild<QLabel *>(QStringLiteral("timerLabel_3"));
}

// The class matters as well as the name: findChild casts through the meta-object, so a plain
// QWidget called "widget" would give null here.
FlashScreen *surfaceOf(QDialog &dialog)
{
    return dialog.findChild<FlashScreen *>(QStringLiteral("widget"));
}

using ScreenPixels::globalRect;
using ScreenPixels::mismatch;
QImage onScreen(const QRect &rect)
{
    return ScreenPixels::grab(rect);
}

// Grabs the surface's rectangle from the screen afresh on each call, which lets QTRY_VERIFY2
// repeat it. Callers take an empty string as a match and print anything else as the failure text.
QString surfaceMismatch(QDialog &dialog, const QColor &colour)
{
    return mismatch(onScreen(globalRect(surfaceOf(dialog))), colour);
}

// Counts the paint events a widget receives.
class PaintCounter : public QObject
{
public:
    // The filter sees an event before the widget does. Qt drops the filter by itself when the
    // counter is destroyed, so the counter may go before the widget.
    explicit PaintCounter(QWidget *widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        // False passes the event on to the widget, so counting paints does not stop them.
        return false;
    }
};

// What the form should give one palette role. Active and Inactive share a colour; only Disabled
// may differ.
struct RoleColours
{
    QPalette::ColorRole role;
    QColor activeAndInactive;
    QColor disabled;
};

// The tables below copy these colours during start-up. Globals in one source file are initialised
// from top to bottom, so the colours must stay above the tables.
const QColor white(255, 255, 255);
const QColor black(0, 0, 0);
const QColor toolTipYellow(255, 255, 220);

// Roles left out here, such as Highlight and Link, are tested as inherited from the application.
// Removing an entry therefore does not skip its role but changes what the test expects of it.
const RoleColours dialogRoles[] = {
    {QPalette::WindowText, white, black},    {QPalette::Button, black, black},
    {QPalette::Light, black, black},         {QPalette::Midlight, black, black},
    {QPalette::Dark, black, black},          {QPalette::Mid, black, black},
    {QPalette::Text, white, black},          {QPalette::BrightText, white, white},
    {QPalette::ButtonText, white, black},    {QPalette::Base, black, black},
    {QPalette::Window, black, black},        {QPalette::Shadow, black, black},
    {QPalette::AlternateBase, black, black}, {QPalette::ToolTipBase, toolTipYellow, toolTipYellow},
    {QPalette::ToolTipText, black, black},
};

// The label has only these roles of its own. Window, for instance, is missing, so the label is
// expected to show the dialog's black there.
const RoleColours labelRoles[] = {
    {QPalette::WindowText, white, QColor(69, 69, 69)},
    {QPalette::Text, white, QColor(69, 69, 69)},
    {QPalette::ButtonText, white, QColor(106, 104, 100)},
    {QPalette::Highlight, white, QColor(208, 208, 208)},
    {QPalette::HighlightedText, white, white},
    {QPalette::ToolTipText, white, white},
};

// The three groups for which a palette stores brushes. Current and All are only ways to address
// them and need no rows.
const QPalette::ColorGroup groups[] = {QPalette::Active, QPalette::Inactive, QPalette::Disabled};

// The text comes from Qt's meta-object data and is static, so nobody frees it.
const char *groupName(QPalette::ColorGroup group)
{
    return QMetaEnum::fromType<QPalette::ColorGroup>().valueToKey(group);
}

const char *roleName(QPalette::ColorRole role)
{
    return QMetaEnum::fromType<QPalette::ColorRole>().valueToKey(role);
}

// One row per group and role: the listed roles with their colours, every
// other role marked as inherited.
void addPaletteRows(const RoleColours *listed, std::size_t count)
{
    // The << chain at the end of the loop fills these columns in this order, and QTest checks each
    // value's type against its column. A new column needs its value at the same place in the
    // chain.
    QTest::addColumn<QPalette::ColorGroup>("group");
    QTest::addColumn<QPalette::ColorRole>("role");
    QTest::addColumn<bool>("setByForm");
    QTest::addColumn<QColor>("colour");
    for (QPalette::ColorGroup group : groups) {
        // NColorRoles is the enum's end marker, so the loop reaches roles that neither table
        // names. NoRole lies inside that range without being a colour, hence the test for it
        // below.
        for (int r = 0; r < QPalette::NColorRoles; ++r) {
            const auto role = QPalette::ColorRole(r);
            // PlaceholderText is not the form's: the toolkit derives it from Text.
            if (role == QPalette::NoRole || role == QPalette::PlaceholderText)
                continue;
            // Without a matching entry, find_if returns listed + count, one past the end. That
            // pointer may be compared but not read, so setByForm has to be worked out before entry
            // is used.
            const RoleColours *entry = std::find_if(
                listed, listed + count, [role](const RoleColours &e) { return e.role == role; });
            const bool setByForm = entry != listed + count;
            // Stays an invalid QColor for inherited roles. The tests read this column only when
            // setByForm is true.
            QColor colour;
            if (setByForm)
                colour = group == QPalette::Disabled ? entry->disabled : entry->activeAndInactive;
            // The tag is built from both names, for example "Disabled Text", so each row has its
            // own tag and a failure names the exact brush.
            QTest::addRow("%s %s", groupName(group), roleName(role))
                << group << role << setByForm << colour;
        }
    }
}

} // namespace

// QTest runs the private slots in the order declared and treats a slot ending in _data as the row
// source for its namesake. Each test builds its own screen, so none depends on what another left
// behind.
class TestSessionScreen : public QObject
{
    Q_OBJECT

private slots:
    void formRecordInFieldOrder();
    void widgetTree();
    void spacers_data();
    void spacers();
    void dialogPalette_data();
    void dialogPalette();
    void labelPalette_data();
    void labelPalette();
    void fontTextsAndSize();

    void fullScreenLayout();
    void screenShowsColourUnderCountdown();
    void setColorPaintsBeforeReturning_data();
    void setColorPaintsBeforeReturning();
    void setTimerConvertsLatin1_data();
    void setTimerConvertsLatin1();
    void escapeHides();
    void hiddenScreenKeepsColourAndText();

private:
    // Kept out of the slots section, since QTest would otherwise take it for a test.
    void showFull(SessionScreen &screen);
};

// Returns once the window is exposed, has its full size and the surface is mapped. The tests that
// read pixels or geometry rely on all three.
void TestSessionScreen::showFull(SessionScreen &screen)
{
    screen.showFullScreen();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    // The window manager resizes the window some time after it is shown, so the geometry is polled
    // and not compared once.
    QTRY_COMPARE(screen.geometry(), screen.screen()->geometry());
    // The light is a native window of its own inside the dialog, shown after
    // it; until the X server has exposed that one too, a repaint of it is
    // dropped (the next tick's would draw).
    FlashScreen *surface = surfaceOf(screen);
    // Null unless the surface has a native window of its own. The next line needs that handle, so
    // the check has to come first.
    QVERIFY(surface->windowHandle());
    QVERIFY(QTest::qWaitForWindowExposed(surface->windowHandle()));
    QTRY_VERIFY(surface->testAttribute(Qt::WA_Mapped));
}

// The record's fields are declared in build order and each points where the
// form put that item. The form also keeps an object name given beforehand.
void TestSessionScreen::formRecordInFieldOrder()
{
    // Nine pointers in declaration order, so entry i must lie at i times the pointer size. With
    // 8-byte pointers, widget has index 5 and must be at offset 40.
    const std::size_t offsets[] = {offsetof(Ui_SessionScreen, verticalLayout),
                                   offsetof(Ui_SessionScreen, horizontalLayout),
                                   offsetof(Ui_SessionScreen, labelLeftSpacer),
                                   offsetof(Ui_SessionScreen, timerLabel_3),
                                   offsetof(Ui_SessionScreen, labelRightSpacer),
                                   offsetof(Ui_SessionScreen, widget),
                                   offsetof(Ui_SessionScreen, verticalLayout_2),
                                   offsetof(Ui_SessionScreen, surfaceWidthSpacer),
                                   offsetof(Ui_SessionScreen, surfaceHeightSpacer)};
    for (std::size_t i = 0; i < std::size(offsets); ++i)
        QCOMPARE(offsets[i], i * sizeof(void *));
    // With 8-byte pointers this is 72. It catches a member added after the last one, which the
    // offsets alone would not show.
    QCOMPARE(sizeof(Ui_SessionScreen), std::size(offsets) * sizeof(void *));

    // A bare QDialog, so the checks below see what setupUi does without anything SessionScreen
    // might add.
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("keptName"));
    Ui_SessionScreen form;
    form.setupUi(&dialog);
    QCOMPARE(dialog.objectName(), QStringLiteral("keptName"));
    // From here each pointer in the record is compared with the object reached another way, by
    // layout position or by object name. Two fields filled the wrong way round would pass the
    // offset checks but fail here.
    QCOMPARE(form.verticalLayout, dialog.layout());
    QCOMPARE(form.horizontalLayout, form.verticalLayout->itemAt(0)->layout());
    QCOMPARE(form.labelLeftSpacer, form.horizontalLayout->itemAt(0)->spacerItem());
    QCOMPARE(form.timerLabel_3, countdownLabel(dialog));
    QCOMPARE(form.labelRightSpacer, form.horizontalLayout->itemAt(2)->spacerItem());
    QCOMPARE(form.widget, surfaceOf(dialog));
    QCOMPARE(form.verticalLayout_2, form.widget->layout());
    QCOMPARE(form.surfaceWidthSpacer, form.verticalLayout_2->itemAt(0)->spacerItem());
    QCOMPARE(form.surfaceHeightSpacer, form.verticalLayout_2->itemAt(1)->spacerItem());
}

void TestSessionScreen::widgetTree()
{
    SessionScreen screen;
    QCOMPARE(screen.objectName(), QStringLiteral("SessionScreen"));
    QCOMPARE(screen.parentWidget(), nullptr);
    QVERIFY(screen.isWindow());
    QVERIFY(!screen.isVisible());
    QVERIFY(!screen.isModal());
    QCOMPARE(QString(screen.metaObject()->className()), QStringLiteral("SessionScreen"));

    // The cast gives null for any other kind of layout, and the QVERIFY after it leaves the test
    // before the pointer is used. The row and the inner layout are handled the same way.
    auto *outer = qobject_cast<QVBoxLayout *>(screen.layout());
    QVERIFY(outer);
    QCOMPARE(outer->objectName(), QStringLiteral("verticalLayout"));
    QCOMPARE(outer->count(), 2);

    auto *row = qobject_cast<QHBoxLayout *>(outer->itemAt(0)->layout());
    QVERIFY(row);
    QCOMPARE(row->objectName(), QStringLiteral("horizontalLayout"));
    QCOMPARE(row->parent(), outer);
    QCOMPARE(row->count(), 3);
    QVERIFY(row->itemAt(0)->spacerItem());
    QLabel *label = countdownLabel(screen);
    QVERIFY(label);
    QCOMPARE(row->itemAt(1)->widget(), label);
    // A nested layout does not become the parent of its widgets. They belong to the widget that
    // holds the outermost layout, so the label's parent is the dialog, while the row's parent is
    // the outer layout.
    QCOMPARE(label->parentWidget(), &screen);
    QVERIFY(row->itemAt(2)->spacerItem());

    FlashScreen *surface = surfaceOf(screen);
    QVERIFY(surface);
    // The lookup by type would also accept a subclass of FlashScreen; comparing the class name
    // does not.
    QCOMPARE(QString(surface->metaObject()->className()), QStringLiteral("FlashScreen"));
    QCOMPARE(outer->itemAt(1)->widget(), surface);
    QCOMPARE(surface->parentWidget(), &screen);

    auto *inner = qobject_cast<QVBoxLayout *>(surface->layout());
    QVERIFY(inner);
    QCOMPARE(inner->objectName(), QStringLiteral("verticalLayout_2"));
    QCOMPARE(inner->count(), 2);
    QVERIFY(inner->itemAt(0)->spacerItem());
    QVERIFY(inner->itemAt(1)->spacerItem());

    // Stretch 0 and no alignment for the row, the label and the surface.
    QCOMPARE(outer->stretch(0), 0);
    QCOMPARE(outer->stretch(1), 0);
    QCOMPARE(row->stretch(1), 0);
    QCOMPARE(outer->itemAt(0)->alignment(), Qt::Alignment());
    QCOMPARE(outer->itemAt(1)->alignment(), Qt::Alignment());
    QCOMPARE(row->itemAt(1)->alignment(), Qt::Alignment());

    // The only widgets are the label and the surface.
    QCOMPARE(screen.findChildren<QWidget *>().size(), 2);
}

// The index counts items within the chosen layout. The label takes place 1 in its row, so the
// right spacer is item 2.
void TestSessionScreen::spacers_data()
{
    QTest::addColumn<bool>("inSurface");
    QTest::addColumn<int>("index");
    QTest::addColumn<QSize>("sizeHint");
    QTest::addColumn<QSizePolicy::Policy>("horizontal");
    QTest::addColumn<QSizePolicy::Policy>("vertical");
    QTest::newRow("labelLeftSpacer")
        << false << 0 << QSize(40, 20) << QSizePolicy::Expanding << QSizePolicy::Minimum;
    QTest::newRow("labelRightSpacer")
        << false << 2 << QSize(40, 20) << QSizePolicy::Expanding << QSizePolicy::Minimum;
    QTest::newRow("surfaceWidthSpacer")
        << true << 0 << QSize(459, 20) << QSizePolicy::Expanding << QSizePolicy::Minimum;
    QTest::newRow("surfaceHeightSpacer")
        << true << 1 << QSize(20, 331) << QSizePolicy::Minimum << QSizePolicy::Expanding;
}

void TestSessionScreen::spacers()
{
    QFETCH(bool, inSurface);
    QFETCH(int, index);
    QFETCH(QSize, sizeHint);
    QFETCH(QSizePolicy::Policy, horizontal);
    QFETCH(QSizePolicy::Policy, vertical);

    SessionScreen screen;
    // Both branches lead to a layout: the surface's own, or the countdown row, which is item 0 of
    // the dialog's layout.
    QLayout *layout =
        inSurface ? surfaceOf(screen)->layout() : screen.layout()->itemAt(0)->layout();
    QSpacerItem *spacer = layout->itemAt(index)->spacerItem();
    QVERIFY(spacer);
    QCOMPARE(spacer->sizeHint(), sizeHint);
    QCOMPARE(spacer->sizePolicy().horizontalPolicy(), horizontal);
    QCOMPARE(spacer->sizePolicy().verticalPolicy(), vertical);
}

void TestSessionScreen::dialogPalette_data()
{
    addPaletteRows(dialogRoles, std::size(dialogRoles));
}

// Listed roles carry their solid colour; the others keep the application's.
void TestSessionScreen::dialogPalette()
{
    QFETCH(QPalette::ColorGroup, group);
    QFETCH(QPalette::ColorRole, role);
    QFETCH(bool, setByForm);
    QFETCH(QColor, colour);

    SessionScreen screen;
    const QPalette palette = screen.palette();
    if (setByForm) {
        QCOMPARE(palette.brush(group, role).color(), colour);
        // The style is checked too, because a brush can report the right colour and still paint a
        // pattern or nothing at all.
        QCOMPARE(palette.brush(group, role).style(), Qt::SolidPattern);
    } else {
        // Passing the widget asks for the palette the application gives that widget's class, which
        // can differ from the general default.
        const QBrush inherited = QApplication::palette(&screen).brush(group, role);
        QCOMPARE(palette.brush(group, role).color(), inherited.color());
        QCOMPARE(palette.brush(group, role).style(), inherited.style());
    }
}

void TestSessionScreen::labelPalette_data()
{
    addPaletteRows(labelRoles, std::size(labelRoles));
}

// Listed roles carry their solid colour; the others are the dialog's.
void TestSessionScreen::labelPalette()
{
    QFETCH(QPalette::ColorGroup, group);
    QFETCH(QPalette::ColorRole, role);
    QFETCH(bool, setByForm);
    QFETCH(QColor, colour);

    SessionScreen screen;
    const QPalette palette = countdownLabel(screen)->palette();
    if (setByForm) {
        QCOMPARE(palette.brush(group, role).color(), colour);
        QCOMPARE(palette.brush(group, role).style(), Qt::SolidPattern);
    } else {
        // Compared with the dialog and not the application: the label sits inside the dialog, so a
        // role it does not set, such as Window, must show the dialog's black.
        const QBrush inherited = screen.palette().brush(group, role);
        QCOMPARE(palette.brush(group, role).color(), inherited.color());
        QCOMPARE(palette.brush(group, role).style(), inherited.style());
    }
}

void TestSessionScreen::fontTextsAndSize()
{
    SessionScreen screen;
    QCOMPARE(screen.size(), QSize(510, 447));
    QCOMPARE(screen.windowTitle(), QStringLiteral("Veloria"));

    // The form's 17 points, shown as 17 pixels: the size the layout was drawn for.
    QFont expected = QApplication::font();
    // Setting a pixel size clears the point size, and QFont's comparison looks at both. A form
    // font set to 17 points would therefore not equal this one.
    expected.setPixelSize(17);
    expected.setWeight(75);
    QCOMPARE(screen.font(), expected);
    QVERIFY(screen.font().bold());

    QLabel *label = countdownLabel(screen);
    QCOMPARE(label->text(), QStringLiteral("TextLabel"));
    QCOMPARE(label->alignment(), Qt::AlignCenter);
    QVERIFY2(!label->testAttribute(Qt::WA_SetFont), "the label inherits the dialog's font");
    QCOMPARE(label->font(), expected);
}

// The countdown row keeps its natural height at the top of the layout's
// contents; the surface takes the full width and everything below the row.
void TestSessionScreen::fullScreenLayout()
{
    SessionScreen screen;
    // Set before showing, so that the row's height and the label's size hint already belong to the
    // final text when they are measured.
    screen.setTimer("Time left 0:04:59 - press Esc to leave");
    showFull(screen);
    // Ties the test to a display of exactly 1280 by 800; on any other screen size this line fails.
    QCOMPARE(screen.geometry(), QRect(0, 0, 1280, 800));
    QTRY_VERIFY2(screen.isActiveWindow(), "a session screen shown full screen becomes active");

    QLayout *outer = screen.layout();
    // The layout's area less its margins. All positions below are measured against it, so the test
    // does not depend on the style's margin widths.
    const QRect contents = outer->contentsRect();
    QLayout *row = outer->itemAt(0)->layout();
    QLabel *label = countdownLabel(screen);
    FlashScreen *surface = surfaceOf(screen);

    QCOMPARE(row->geometry().top(), contents.top());
    QCOMPARE(row->geometry().width(), contents.width());
    QCOMPARE(label->height(), label->sizeHint().height());
    QCOMPARE(label->y(), contents.top());
    // QRect::center() rounds to whole pixels, so one pixel of difference is allowed. In an area
    // from 0 to 1279 the centre is 639; a label 301 wide starting at 490 ends at 790 and has its
    // centre at 640.
    QVERIFY2(qAbs(label->geometry().center().x() - contents.center().x()) <= 1,
             "the countdown line is centred");

    // QRect::bottom() is the last row inside the rectangle, hence the + 1. A row from 9 to 28 with
    // a spacing of 6 puts the surface at 28 + 1 + 6 = 35; with contents ending at 790 its height
    // is 791 - 35 = 756.
    const int surfaceTop = row->geometry().bottom() + 1 + outer->spacing();
    QCOMPARE(surface->geometry(), QRect(contents.left(), surfaceTop, contents.width(),
                                        contents.bottom() + 1 - surfaceTop));
    // A lower bound that does not lean on the layout's own figures. For a label 20 high on a
    // screen of 800, the surface must be taller than 800 - 40 - 40 = 720.
    QVERIFY(surface->height() > screen.height() - 2 * label->height() - 40);
}

// What the screen shows: the surface's colour in its whole area; around it the
// black window, and in the countdown row white text on black.
void TestSessionScreen::screenShowsColourUnderCountdown()
{
    SessionScreen screen;
    screen.setTimer("Time left 0:04:59 - press Esc to leave");
    showFull(screen);
    // Three different components, so swapped colour channels would show up as a mismatch.
    const QColor colour(0, 128, 255);
    screen.setColor(colour.red(), colour.green(), colour.blue());
    // Waits for the whole surface to be right, because the grab below is taken once and not
    // repeated.
    QTRY_VERIFY2(surfaceMismatch(screen, colour).isEmpty(),
                 qPrintable(surfaceMismatch(screen, colour)));

    // The child geometries are relative to the dialog, the image to the screen area. They can be
    // compared directly because the full-screen dialog starts at (0, 0).
    const QImage shot = onScreen(screen.geometry());
    const QRect surfaceRect = surfaceOf(screen)->geometry();
    const QRect labelRect = countdownLabel(screen)->geometry();
    int textPixels = 0;
    for (int y = 0; y < shot.height(); ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QPoint p(x, y);
            if (surfaceRect.contains(p))
                continue;
            const QColor c = shot.pixelColor(p);
            if (labelRect.contains(p)) {
                // Anti-aliased white on black: some shade of grey.
                QVERIFY2(c.red() == c.green() && c.green() == c.blue(),
                         qPrintable(QStringLiteral("(%1, %2) is %3 in the countdown line")
                                        .arg(x)
                                        .arg(y)
                                        .arg(c.name())));
                // The comparison adds 1 for a fully white pixel and 0 for a grey edge pixel.
                textPixels += c == Qt::white;
            } else {
                QVERIFY2(c == Qt::black,
                         qPrintable(
                             QStringLiteral("(%1, %2) is %3 outside").arg(x).arg(y).arg(c.name())));
            }
        }
    }
    // Needed because an entirely black row would pass every check in the loop; only this count
    // proves that text was drawn.
    QVERIFY2(textPixels > 100, "the countdown text shows in white");
}

void TestSessionScreen::setColorPaintsBeforeReturning_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::newRow("pure red") << QColor(255, 0, 0);
    QTest::newRow("white") << QColor(255, 255, 255);
    QTest::newRow("dim teal") << QColor(0, 60, 55);
    QTest::newRow("black") << QColor(0, 0, 0);
}

// No event processing between setColor and reading the screen: a queued
// update() would still show the previous colour.
void TestSessionScreen::setColorPaintsBeforeReturning()
{
    QFETCH(QColor, colour);
    SessionScreen screen;
    showFull(screen);
    // Paints the opposite colour first, for example (255, 195, 200) before dim teal (0, 60, 55).
    // As 255 is odd, no component equals its own complement, so a frame left over from this call
    // differs in all three.
    screen.setColor(255 - colour.red(), 255 - colour.green(), 255 - colour.blue());
    screen.setColor(colour.red(), colour.green(), colour.blue());
    const QString wrong = surfaceMismatch(screen, colour);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    FlashScreen *surface = surfaceOf(screen);
    QCOMPARE(QColor(surface->red, surface->green, surface->blue), colour);
}

void TestSessionScreen::setTimerConvertsLatin1_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("countdown") << QByteArray("Time left 12:54:59 - press Esc to leave")
                               << QStringLiteral("Time left 12:54:59 - press Esc to leave");
    // QCOMPARE treats a null QString and an empty one as equal, so the row asks only that no text
    // is left, not even the form's "TextLabel".
    QTest::newRow("empty") << QByteArray("") << QString();
    // The literal is split because a hex escape takes every hex digit after it: unsplit, the
    // following "e" would join \xe9. The lone byte 0xe9 is not valid UTF-8, so a conversion from
    // UTF-8 would not give the expected text.
    QTest::newRow("Latin-1 bytes") << QByteArray("Dur\xe9"
                                                 "e \xb7 5 m")
                                   << QString::fromUtf8("Dur\u00e9e \u00b7 5 m");
}

void TestSessionScreen::setTimerConvertsLatin1()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, shown);
    SessionScreen screen;
    screen.setTimer(text.constData());
    QCOMPARE(countdownLabel(screen)->text(), shown);
}

void TestSessionScreen::escapeHides()
{
    SessionScreen screen;
    showFull(screen);
    // keyClick delivers the key to the dialog before it returns, so the hiding is checked with no
    // wait.
    QTest::keyClick(&screen, Qt::Key_Escape);
    QVERIFY(!screen.isVisible());
    QCOMPARE(screen.result(), int(QDialog::Rejected));
    // Losing activation is reported by the window system later, unlike the hiding, so this check
    // is retried.
    QTRY_VERIFY(!screen.isActiveWindow());
}

// Writes while hidden paint nothing and show on the next showFullScreen.
void TestSessionScreen::hiddenScreenKeepsColourAndText()
{
    SessionScreen screen;
    showFull(screen);
    screen.setColor(255, 0, 0);
    screen.setTimer("Time left 0:10:00");
    QTest::keyClick(&screen, Qt::Key_Escape);
    QVERIFY(!screen.isVisible());

    // Installed after the screen is hidden, so the paints of the first showing do not count. Being
    // declared after the screen, it is also destroyed before it.
    PaintCounter counter(surfaceOf(screen));
    screen.setColor(20, 200, 40);
    screen.setTimer("Time left 0:09:59");
    // Checked before events run again, so it catches a paint made inside setColor itself. The
    // count is not read after the second showing, which has to paint.
    QCOMPARE(counter.paints, 0);

    showFull(screen);
    QTRY_VERIFY2(surfaceMismatch(screen, QColor(20, 200, 40)).isEmpty(),
                 qPrintable(surfaceMismatch(screen, QColor(20, 200, 40))));
    QCOMPARE(countdownLabel(screen)->text(), QStringLiteral("Time left 0:09:59"));
    QVERIFY(countdownLabel(screen)->isVisible());
}

// Creates the QApplication before any test runs. The moc file is included after this line because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestSessionScreen)
#include "tst_sessionscreen.moc"
