// The main window at the desktop's scale factor and default font size: the
// window and every widget scale as a whole (the designed geometry times the
// factor, in device pixels), every frame keeps its four edges on screen, the
// light covers the whole screen, and whatever the default font's size, no
// text is clipped and no programme's description needs a scroll bar.
//
// The suite runs it once per desktop setting (Xft.dpi 96 to 192,
// QT_SCREEN_SCALE_FACTORS, a Wayland output scale); VELORIA_EXPECTED_SCALE
// names the factor that setting must give (1 when unset).

#include "displayscale.h"
#include "formfonts.h"
#include "manualclock.h"
#include "processend.h"
#include "screenpixels.h"
#include "sessionscreen.h"
#include "windowfixture.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QTextBrowser>
#include <QTextCursor>
#include <QWindow>
#include <QtTest>

#include <cmath>

namespace {

qreal expectedScale()
{
    bool ok = false;
    const qreal scale = qEnvironmentVariable("VELORIA_EXPECTED_SCALE").toDouble(&ok);
    return ok ? scale : 1.0;
}

bool onX11()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// The designed geometry of the form's widgets, in the window's coordinates
// (children of the two frames placed by their frame's origin).
struct Designed
{
    const char *name;
    QRect rect;
};
const Designed designed[] = {
    {"program1", {20, 60, 250, 32}},
    {"program6", {20, 210, 250, 32}},
    {"program11", {20, 360, 250, 32}},
    {"label", {42, 400, 171, 32}},
    {"startButton", {400, 400, 114, 32}},
    {"selectedLabel", {30, 10, 500, 40}},
    {"frame", {280, 310, 251, 71}},
    {"label_3", {280 + 11, 310 + 10, 231, 20}},
    {"comboBox", {280 + 10, 310 + 30, 231, 26}},
    {"frame_2", {280, 260, 251, 40}},
    {"Tone", {280 + 10, 260 + 10, 125, 20}},
    {"Visualizer", {280 + 140, 260 + 10, 101, 20}},
    {"hours", {220, 403, 81, 26}},
    {"minutes", {310, 403, 81, 26}},
    {"line", {415, 270, 20, 21}},
    {"sessionDescription", {280, 71, 250, 181}},
};

QRectF times(const QRect &rect, qreal factor)
{
    return QRectF(rect.x() * factor, rect.y() * factor, rect.width() * factor,
                  rect.height() * factor);
}

// Where the style draws a widget's text, and the texts it may have to show.
QRect textRoom(const QWidget *widget, QStringList *texts)
{
    if (auto *button = qobject_cast<const QPushButton *>(widget)) {
        QStyleOptionButton option;
        option.initFrom(button);
        *texts << button->text();
        return widget->style()->subElementRect(QStyle::SE_PushButtonContents, &option, widget);
    }
    if (auto *box = qobject_cast<const QCheckBox *>(widget)) {
        QStyleOptionButton option;
        option.initFrom(box);
        *texts << box->text();
        return widget->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, widget);
    }
    if (auto *combo = qobject_cast<const QComboBox *>(widget)) {
        QStyleOptionComboBox option;
        option.initFrom(combo);
        for (int i = 0; i < combo->count(); ++i)
            *texts << combo->itemText(i);
        return widget->style()
            ->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, widget)
            .adjusted(1, 0, -1, 0);
    }
    if (auto *label = qobject_cast<const QLabel *>(widget)) {
        *texts << label->text();
        return label->contentsRect().adjusted(label->margin(), label->margin(), -label->margin(),
                                              -label->margin());
    }
    return QRect();
}

// Empty when every text of widget fits where its style draws it, in the font
// it is shown in (or in `in` when one is given).
QString clipped(const QWidget *widget, const QFont *in = nullptr)
{
    QStringList texts;
    const QRect room = textRoom(widget, &texts);
    const auto widest = [&](const QFont &font) {
        QSize needed;
        for (const QString &text : texts)
            needed = needed.expandedTo(QFontMetrics(font).size(Qt::TextShowMnemonic, text));
        return needed;
    };
    const QSize needed = widest(in ? *in : widget->font());
    if (needed.width() > room.width() || needed.height() > room.height())
        return QStringLiteral("%1: \"%2\" needs %3×%4 px, has %5×%6")
            .arg(widget->objectName(), texts.join(QLatin1String("\", \"")))
            .arg(needed.width())
            .arg(needed.height())
            .arg(room.width())
            .arg(room.height());
    return QString();
}

// Whether the screen shows an edge of the frame along the device-pixel line
// `at` (within a pixel): a pixel on that line unlike the window's background
// on its outer side and the frame's inside on its inner one.
bool edgeShown(const QImage &shot, QPoint from, QPoint step, QPoint outward)
{
    for (int shift = -1; shift <= 1; ++shift) {
        const QPoint p = from + outward * shift;
        const QRgb here = shot.pixel(p);
        if (here != shot.pixel(p + outward * 3) && here != shot.pixel(p - outward * 3) &&
            here == shot.pixel(p + step))
            return true;
    }
    return false;
}

} // namespace

class TestFormScale : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void scaleFactor();
    void windowAndWidgets();
    void framesWhole_data();
    void framesWhole();
    void lightCoversTheScreen();
    void textsFit_data();
    void textsFit();
    void fontChangedWhileOpen();
    void groupsShareOneSize_data();
    void groupsShareOneSize();
    void durationRowAligned_data();
    void durationRowAligned();

private:
    // The desktop's font, as a platform theme gives it, at another size.
    void setDesktopPoints(int points);

    ManualClock clock;
    WindowFixture windowFixture;
    QFont applicationFont;
};

void TestFormScale::setDesktopPoints(int points)
{
    QFont font = applicationFont;
    font.setPointSize(points);
    QApplication::setFont(font);
}

void TestFormScale::init()
{
    applicationFont = QApplication::font();
}

void TestFormScale::cleanup()
{
    windowFixture.close();
    QApplication::setFont(applicationFont);
}

// The desktop's factor as it is, 1.25 and 1.75 too; a point stays 4/3 of a
// device-independent pixel, so texts keep their designed size within it.
void TestFormScale::scaleFactor()
{
    QVERIFY(windowFixture.open(&clock));
    QCOMPARE(windowFixture.window().devicePixelRatioF(), expectedScale());
    QCOMPARE(windowFixture.window().screen()->logicalDotsPerInch(), 96.0);
    // Run under qt5ct, the theme is loaded: its style is a proxy of its own.
    if (qEnvironmentVariable("QT_QPA_PLATFORMTHEME") == QLatin1String("qt5ct"))
        QVERIFY(qobject_cast<QProxyStyle *>(QApplication::style()));
}

// The window's contents on screen are 560 × 490 times the factor, and every
// widget keeps its designed geometry, so that in device pixels it is the
// designed rectangle times the factor, within a pixel.
void TestFormScale::windowAndWidgets()
{
    QVERIFY(windowFixture.open(&clock));
    MainWindow &window = windowFixture.window();
    const qreal factor = window.devicePixelRatioF();
    const QSize device = onX11() ? ScreenPixels::grab(ScreenPixels::globalRect(&window)).size()
                                 : window.grab().size();
    QVERIFY2(std::abs(device.width() - 560 * factor) <= 1 &&
                 std::abs(device.height() - 490 * factor) <= 1,
             qPrintable(QStringLiteral("%1×%2 device pixels at %3")
                            .arg(device.width())
                            .arg(device.height())
                            .arg(factor)));
    qInfo("window %d×%d device pixels at %g", device.width(), device.height(), factor);

    qreal worst = 0;
    for (const Designed &widget : designed) {
        QWidget *w = window.findChild<QWidget *>(QLatin1String(widget.name));
        QVERIFY2(w, widget.name);
        const QRect placed(w->mapTo(&window, QPoint(0, 0)), w->size());
        const QRectF shown = times(placed, w->devicePixelRatioF());
        const QRectF wanted = times(widget.rect, expectedScale());
        const qreal off = std::max(
            {std::abs(shown.left() - wanted.left()), std::abs(shown.top() - wanted.top()),
             std::abs(shown.right() - wanted.right()), std::abs(shown.bottom() - wanted.bottom())});
        worst = std::max(worst, off);
        QVERIFY2(off <= 1.0, qPrintable(QStringLiteral("%1 at (%2, %3, %4 × %5), wanted (%6, "
                                                       "%7, %8 × %9)")
                                            .arg(widget.name)
                                            .arg(shown.x())
                                            .arg(shown.y())
                                            .arg(shown.width())
                                            .arg(shown.height())
                                            .arg(wanted.x())
                                            .arg(wanted.y())
                                            .arg(wanted.width())
                                            .arg(wanted.height())));
    }
    qInfo("largest mismatch against the designed geometry × %g: %g device pixels", factor, worst);
}

void TestFormScale::framesWhole_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("sessionDescription") << "sessionDescription";
    QTest::newRow("frame") << "frame";
    QTest::newRow("frame_2") << "frame_2";
}

// Each frame's four edges are on screen where the designed geometry times
// the factor puts them.
void TestFormScale::framesWhole()
{
    QFETCH(QString, name);
    if (!onX11())
        QSKIP("the screen is read back through the X server");
    QVERIFY(windowFixture.open(&clock));
    MainWindow &window = windowFixture.window();
    QWidget *frame = window.findChild<QWidget *>(name);
    QVERIFY(frame);
    const qreal factor = window.devicePixelRatioF();
    const QRect around = ScreenPixels::globalRect(frame).adjusted(-4, -4, 4, 4);
    // Device pixels of the frame's outer edges within the grab.
    const int left = qRound(4 * factor), top = qRound(4 * factor);
    const int right = qRound((4 + frame->width()) * factor) - 1;
    const int bottom = qRound((4 + frame->height()) * factor) - 1;
    const int midX = (left + right) / 2, midY = (top + bottom) / 2;
    QImage shot;
    const auto whole = [&] {
        shot = ScreenPixels::grab(around);
        return edgeShown(shot, {midX, top}, {1, 0}, {0, -1}) &&
               edgeShown(shot, {midX, bottom}, {1, 0}, {0, 1}) &&
               edgeShown(shot, {left, midY}, {0, 1}, {-1, 0}) &&
               edgeShown(shot, {right, midY}, {0, 1}, {1, 0});
    };
    if (!QTest::qWaitFor(whole)) {
        const QString saved = QDir::temp().filePath(QStringLiteral("frame-%1.png").arg(name));
        shot.save(saved);
        QFAIL(qPrintable(QStringLiteral("an edge of %1 is missing at %2 (shot in %3)")
                             .arg(name)
                             .arg(factor)
                             .arg(saved)));
    }
}

// The session screen covers every device pixel of the screen: black around
// its light, which fills the surface's area, scaled as the rest.
void TestFormScale::lightCoversTheScreen()
{
    SessionScreen screen(nullptr);
    screen.showFullScreen();
    QVERIFY(QTest::qWaitForWindowExposed(&screen));
    const QRect whole = screen.screen()->geometry();
    if (!onX11()) { // where a Wayland surface lies is the compositor's to know
        QTRY_COMPARE(screen.size(), whole.size());
        QSKIP("the screen is read back through the X server");
    }
    QTRY_COMPARE(screen.geometry(), whole);
    QWidget *surface = screen.findChild<QWidget *>(QStringLiteral("widget"));
    QVERIFY(surface);
    screen.setColor(255, 0, 0);
    const qreal factor = screen.devicePixelRatioF();
    const QRectF light = times(ScreenPixels::globalRect(surface), factor).adjusted(1, 1, -1, -1);
    QImage shot;
    QString wrong;
    QVERIFY2(QTest::qWaitFor([&] {
                 shot = ScreenPixels::grab(whole);
                 wrong = ScreenPixels::mismatch(shot.copy(light.toAlignedRect()), Qt::red);
                 return wrong.isEmpty();
             }),
             qPrintable(wrong));
    QVERIFY(std::abs(shot.width() - whole.width() * factor) <= 1);
    QVERIFY(std::abs(shot.height() - whole.height() * factor) <= 1);
    for (const QPoint corner : {QPoint(0, 0), QPoint(shot.width() - 1, shot.height() - 1)})
        QCOMPARE(QColor(shot.pixel(corner)), QColor(Qt::black));
}

void TestFormScale::textsFit_data()
{
    QTest::addColumn<int>("points");
    for (int points : {9, 10, 11, 12})
        QTest::addRow("%d pt", points) << points;
}

// Whatever size the desktop gives its default font, no text of the form is
// clipped: a text that does not fit is drawn smaller, as large as fits, and
// no programme's description needs a scroll bar.
void TestFormScale::textsFit()
{
    QFETCH(int, points);
    setDesktopPoints(points);
    QVERIFY(windowFixture.open(&clock));
    MainWindow &window = windowFixture.window();
    const Ui_MainWindow &form = windowFixture.inspect().form();

    QStringList smaller;
    const auto check = [&](QWidget *widget) {
        const QString wrong = clipped(widget);
        if (FormFonts::drawnSmaller(widget))
            smaller << QStringLiteral("%1 %2 px")
                           .arg(widget->objectName())
                           .arg(QFontInfo(widget->font()).pixelSize());
        return wrong;
    };
    for (QWidget *widget : window.findChildren<QWidget *>()) {
        if (!qobject_cast<QAbstractButton *>(widget) && !qobject_cast<QComboBox *>(widget) &&
            !qobject_cast<QLabel *>(widget))
            continue;
        const QString wrong = check(widget);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    QTextBrowser *description = form.sessionDescription;
    for (int n = 1; n <= 11; ++n) {
        QTest::mouseClick(windowFixture.programButton(n), Qt::LeftButton);
        QVERIFY(description->toPlainText().size() > 40);

        QTRY_VERIFY2(!description->verticalScrollBar()->isVisible() &&
                         !description->horizontalScrollBar()->isVisible(),
                     qPrintable(QStringLiteral("programme %1 at %2 px")
                                    .arg(n)
                                    .arg(QFontInfo(description->font()).pixelSize())));
        QVERIFY(description->document()->size().height() <= description->viewport()->height());
        if (FormFonts::drawnSmaller(description))
            smaller << QStringLiteral("description %1 %2 px")
                           .arg(n)
                           .arg(QFontInfo(description->font()).pixelSize());
    }
    const QString started = form.startButton->text();
    qInfo("%d pt (%d px): drawn smaller: %s", points, QFontInfo(QApplication::font()).pixelSize(),
          smaller.isEmpty() ? "none" : qPrintable(smaller.join(QLatin1String(", "))));
    QCOMPARE(started, QStringLiteral("Start"));
}

// A desktop font changed while the window is open: the texts fitted to the
// old size are fitted again to the new one, larger and smaller.
void TestFormScale::fontChangedWhileOpen()
{
    // From Qt's own 9 pt, whatever a platform theme gave.
    setDesktopPoints(9);
    QVERIFY(windowFixture.open(&clock));
    const Ui_MainWindow &form = windowFixture.inspect().form();
    QVERIFY(!FormFonts::drawnSmaller(form.Tone));
    setDesktopPoints(12);
    QTRY_VERIFY(FormFonts::drawnSmaller(form.Tone));
    for (QWidget *widget :
         std::initializer_list<QWidget *>{form.Tone, form.program9, form.Visualizer}) {
        const QString wrong = clipped(widget);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }
    setDesktopPoints(9);
    QTRY_VERIFY(!FormFonts::drawnSmaller(form.Tone));
    QCOMPARE(form.Tone->font(), QApplication::font(form.Tone));
}

void TestFormScale::groupsShareOneSize_data()
{
    textsFit_data();
}

// The texts of one group (the programme buttons; the two check boxes; the
// duration label with its boxes) keep the sizes the form gives them where all
// of them fit; where any would not, all are drawn in one size, the largest at
// which every one fits. The description box shows every one of its texts (the
// opening help, each programme's) in one size too, none with a scroll bar.
void TestFormScale::groupsShareOneSize()
{
    QFETCH(int, points);
    setDesktopPoints(points);
    QVERIFY(windowFixture.open(&clock));
    const Ui_MainWindow &form = windowFixture.inspect().form();
    const int desktop = QFontInfo(QApplication::font()).pixelSize();

    QList<QWidget *> buttons;
    for (int n = 1; n <= 11; ++n)
        buttons << windowFixture.programButton(n);
    const QList<QPair<const char *, QList<QWidget *>>> groups = {
        {"programme buttons", buttons},
        {"check boxes", {form.Tone, form.Visualizer}},
        {"duration line", {form.label, form.hours, form.minutes}}};
    QStringList sizes;
    for (const auto &group : groups) {
        // Their own sizes: the desktop's font (as the widget's parent has it),
        // and 16 px for the duration label.
        const auto own = [&](const QWidget *widget) {
            return widget == form.label ? 16 : widget->parentWidget()->fontInfo().pixelSize();
        };
        QSet<int> shown;
        bool smaller = false;
        for (const QWidget *widget : group.second) {
            shown << QFontInfo(widget->font()).pixelSize();
            smaller = smaller || FormFonts::drawnSmaller(widget);
            const QString wrong = clipped(widget);
            QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        }
        if (!smaller) {
            for (const QWidget *widget : group.second)
                QCOMPARE(QFontInfo(widget->font()).pixelSize(), own(widget));
            sizes << QStringLiteral("%1 as designed").arg(QLatin1String(group.first));
            continue;
        }
        QVERIFY2(shown.size() == 1, group.first);
        const int size = *shown.begin();
        bool largerFits = true;
        int smallestOwn = 1000;
        for (QWidget *widget : group.second) {
            QVERIFY2(FormFonts::drawnSmaller(widget), qPrintable(widget->objectName()));
            QFont larger = widget->font();
            larger.setPixelSize(size + 1);
            largerFits = largerFits && clipped(widget, &larger).isEmpty();
            smallestOwn = std::min(smallestOwn, own(widget));
        }
        QVERIFY2(!largerFits || size == smallestOwn,
                 qPrintable(QStringLiteral("%1 would all fit at %2 px")
                                .arg(QLatin1String(group.first))
                                .arg(size + 1)));
        sizes << QStringLiteral("%1 %2 px").arg(QLatin1String(group.first)).arg(size);
    }

    // The description: the opening text, then each programme's, in one size.
    QTextBrowser *description = form.sessionDescription;
    const auto documentSize = [description] {
        QTextCursor first(description->document());
        first.movePosition(QTextCursor::NextCharacter);
        return QFontInfo(first.charFormat().font()).pixelSize();
    };
    QSet<int> shown{documentSize()};
    const bool smaller = FormFonts::drawnSmaller(description);
    QCOMPARE(documentSize(), smaller ? QFontInfo(description->font()).pixelSize() : 13);
    for (int n = 1; n <= 11; ++n) {
        QTest::mouseClick(windowFixture.programButton(n), Qt::LeftButton);
        QTRY_VERIFY(!description->verticalScrollBar()->isVisible());
        QCOMPARE(FormFonts::drawnSmaller(description), smaller);
        shown << documentSize();
    }
    if (smaller)
        QVERIFY2(shown.size() == 1,
                 qPrintable(QStringLiteral("descriptions at %1 sizes").arg(shown.size())));
    else
        QCOMPARE(shown, (QSet<int>{13, description->parentWidget()
                                           ->fontInfo()
                                           .pixelSize()})); // as designed: the opening's 13 px
    sizes << (smaller ? QStringLiteral("descriptions %1 px").arg(*shown.begin())
                      : QStringLiteral("descriptions as designed"));
    qInfo("%d pt (%d px): %s", points, desktop, qPrintable(sizes.join(QLatin1String(", "))));
}

void TestFormScale::durationRowAligned_data()
{
    textsFit_data();
}

// The bottom row lines up at every factor and font size: the duration boxes
// are centred on Start's height, and the duration label's text, right-aligned,
// ends well clear of the hours box.
void TestFormScale::durationRowAligned()
{
    QFETCH(int, points);
    setDesktopPoints(points);
    QVERIFY(windowFixture.open(&clock));
    const Ui_MainWindow &form = windowFixture.inspect().form();
    const qreal factor = windowFixture.window().devicePixelRatioF();
    const auto middle = [factor](const QWidget *widget) {
        return (widget->y() + widget->height() / 2.0) * factor;
    };
    for (const QWidget *box : {form.hours, form.minutes})
        QVERIFY2(std::abs(middle(box) - middle(form.startButton)) <= 1.0,
                 qPrintable(QStringLiteral("%1 centred at %2 device pixels, Start at %3")
                                .arg(box->objectName())
                                .arg(middle(box))
                                .arg(middle(form.startButton))));

    const QLabel *label = form.label;
    QVERIFY(label->alignment() & Qt::AlignRight);
    const int textWidth = QFontMetrics(label->font()).horizontalAdvance(label->text());
    const QRect room = label->contentsRect().adjusted(label->margin(), 0, -label->margin(), 0);
    QVERIFY(textWidth <= room.width());
    const int gap = form.hours->x() - (label->x() + room.right() + 1);
    QVERIFY2(gap >= 6,
             qPrintable(QStringLiteral("the colon is %1 px from the hours box").arg(gap)));
}

int main(int argc, char *argv[])
{
    DisplayScale::enable();
    int result;
    {
        QApplication app(argc, argv);
        TestFormScale test;
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&test, argc, argv);
        ProcessEnd::flushSessionBus();
    }
    ProcessEnd::exitNow(result);
}

#include "tst_formscale.moc"
