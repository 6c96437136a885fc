// The flash surface on a real X server with Mesa GL: what it clears to is read
// back from the screen itself, and its GL state is queried from its context.

#include "flashscreen.h"
#include "screenpixels.h"

#include <QColor>
#include <QImage>
#include <QScreen>
#include <QtTest>

#include <array>

namespace {

// The pixels the X server shows in the widget's area.
QImage onScreen(QWidget *widget)
{
    return ScreenPixels::grab(ScreenPixels::globalRect(widget));
}

// Empty when the image has the widget's size and every pixel is colour;
// otherwise says how it differs.
QString mismatch(const QImage &image, const QSize &size, const QColor &colour)
{
    if (image.size() != size)
        return QStringLiteral("grabbed %1x%2, expected %3x%4")
            .arg(image.width())
            .arg(image.height())
            .arg(size.width())
            .arg(size.height());
    return ScreenPixels::mismatch(image, colour);
}

void paint(FlashScreen &surface, const QColor &colour)
{
    surface.red = colour.red();
    surface.green = colour.green();
    surface.blue = colour.blue();
    surface.repaint();
}

// The projection glFrustum(-1, 1, -1, 1, 5, 15) gives, column-major.
using Matrix = std::array<GLdouble, 16>;
constexpr Matrix fixedFrustum = {5, 0, 0, 0, 0, 5, 0, 0, 0, 0, -2, -1, 0, 0, -15, 0};
constexpr Matrix identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Empty when the current context's matrix `which` equals expected.
QString matrixMismatch(GLenum which, const Matrix &expected)
{
    Matrix actual{};
    glGetDoublev(which, actual.data());
    for (int i = 0; i < 16; ++i) {
        if (!qFuzzyCompare(1.0 + actual[i], 1.0 + expected[i]))
            return QStringLiteral("element %1 is %2, expected %3")
                .arg(i)
                .arg(actual[i])
                .arg(expected[i]);
    }
    return QString();
}

} // namespace

class TestFlashScreen : public QObject
{
    Q_OBJECT

private slots:
    void blackBeforeAnyColour();
    void colourFillsWholeSurface_data();
    void colourFillsWholeSurface();
    void colourSurvivesRepaintResizeAndHiding();
    void viewportFollowsEveryResize_data();
    void viewportFollowsEveryResize();
    void colourBuffersOnly();

private:
    void showAt(FlashScreen &surface, const QSize &size);
};

void TestFlashScreen::showAt(FlashScreen &surface, const QSize &size)
{
    surface.resize(size);
    surface.show();
    QVERIFY(QTest::qWaitForWindowExposed(&surface));
    QTRY_COMPARE(surface.size(), size);
}

void TestFlashScreen::blackBeforeAnyColour()
{
    FlashScreen surface(nullptr);
    QCOMPARE(surface.red, 0);
    QCOMPARE(surface.green, 0);
    QCOMPARE(surface.blue, 0);

    // The first paint comes from the exposure alone; until then the window
    // shows whatever the server had there (Xvfb's root pattern).
    showAt(surface, QSize(320, 240));
    QTRY_VERIFY2(mismatch(onScreen(&surface), surface.size(), Qt::black).isEmpty(),
                 qPrintable(mismatch(onScreen(&surface), surface.size(), Qt::black)));
}

void TestFlashScreen::colourFillsWholeSurface_data()
{
    QTest::addColumn<QColor>("colour");
    QTest::newRow("pure red") << QColor(255, 0, 0);
    QTest::newRow("pure green") << QColor(0, 255, 0);
    QTest::newRow("pure blue") << QColor(0, 0, 255);
    QTest::newRow("white") << QColor(255, 255, 255);
    QTest::newRow("mid grey") << QColor(128, 128, 128);
    QTest::newRow("one step off black") << QColor(1, 0, 0);
    QTest::newRow("mixed odd components") << QColor(37, 201, 99);
}

// Each row first paints the complement, so a surface that ignored later colour
// changes, or painted only on the next event-loop pass, fails.
void TestFlashScreen::colourFillsWholeSurface()
{
    QFETCH(QColor, colour);
    const QColor complement(255 - colour.red(), 255 - colour.green(), 255 - colour.blue());

    FlashScreen surface(nullptr);
    showAt(surface, QSize(640, 400));

    paint(surface, complement);
    QString wrong = mismatch(onScreen(&surface), surface.size(), complement);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

    // No event processing between the repaint and the read-back.
    paint(surface, colour);
    wrong = mismatch(onScreen(&surface), surface.size(), colour);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    const QImage framebuffer = surface.grabFrameBuffer().convertToFormat(QImage::Format_RGB32);
    wrong = mismatch(framebuffer, surface.size(), colour);
    QVERIFY2(wrong.isEmpty(), qPrintable("framebuffer: " + wrong));
}

void TestFlashScreen::colourSurvivesRepaintResizeAndHiding()
{
    const QColor colour(200, 30, 90);
    FlashScreen surface(nullptr);
    showAt(surface, QSize(400, 300));
    paint(surface, colour);

    surface.repaint();
    QString wrong = mismatch(onScreen(&surface), surface.size(), colour);
    QVERIFY2(wrong.isEmpty(), qPrintable("after a plain repaint: " + wrong));

    surface.resize(500, 350);
    QTRY_COMPARE(surface.size(), QSize(500, 350));
    QTRY_VERIFY2(
        mismatch(onScreen(&surface), surface.size(), colour).isEmpty(),
        qPrintable("after a resize: " + mismatch(onScreen(&surface), surface.size(), colour)));

    surface.hide();
    surface.show();
    QVERIFY(QTest::qWaitForWindowExposed(&surface));
    QTRY_VERIFY2(mismatch(onScreen(&surface), surface.size(), colour).isEmpty(),
                 qPrintable("after hiding and showing: " +
                            mismatch(onScreen(&surface), surface.size(), colour)));
}

void TestFlashScreen::viewportFollowsEveryResize_data()
{
    QTest::addColumn<QSize>("size");
    QTest::newRow("one pixel") << QSize(1, 1);
    QTest::newRow("small") << QSize(64, 48);
    QTest::newRow("wide strip") << QSize(1280, 120);
    QTest::newRow("tall strip") << QSize(90, 800);
    QTest::newRow("whole screen") << QSize(1280, 800);
    QTest::newRow("odd sizes") << QSize(333, 777);
}

// The viewport covers the whole surface after each resize, while the projection
// stays the one fixed frustum whatever the aspect ratio. The surface starts at
// another size, so a viewport left at the context's first size is caught.
void TestFlashScreen::viewportFollowsEveryResize()
{
    QFETCH(QSize, size);
    const QSize start(320, 240);

    FlashScreen surface(nullptr);
    showAt(surface, start);

    for (const QSize &next : {size, start}) {
        surface.resize(next);
        QTRY_COMPARE(surface.size(), next);

        surface.makeCurrent();
        std::array<GLint, 4> viewport{};
        glGetIntegerv(GL_VIEWPORT, viewport.data());
        QCOMPARE(QRect(viewport[0], viewport[1], viewport[2], viewport[3]),
                 QRect(QPoint(0, 0), next));

        QString wrong = matrixMismatch(GL_PROJECTION_MATRIX, fixedFrustum);
        QVERIFY2(wrong.isEmpty(), qPrintable("projection: " + wrong));
        GLint mode = 0;
        glGetIntegerv(GL_MATRIX_MODE, &mode);
        QCOMPARE(mode, GLint(GL_MODELVIEW));
        wrong = matrixMismatch(GL_MODELVIEW_MATRIX, identity);
        QVERIFY2(wrong.isEmpty(), qPrintable("model-view: " + wrong));
        GLint shading = 0;
        glGetIntegerv(GL_SHADE_MODEL, &shading);
        QCOMPARE(shading, GLint(GL_FLAT));
    }
}

// The surface clears colour and nothing else, so it asks for no depth or
// stencil buffer (a renderer pays for buffers it hands out) and gets none on
// this X server; it stays double-buffered, 8 bits a component.
void TestFlashScreen::colourBuffersOnly()
{
    FlashScreen surface(nullptr);
    showAt(surface, QSize(320, 240));
    QVERIFY(surface.format().doubleBuffer());

    surface.makeCurrent();
    GLint depthBits = -1, stencilBits = -1, redBits = -1;
    glGetIntegerv(GL_DEPTH_BITS, &depthBits);
    glGetIntegerv(GL_STENCIL_BITS, &stencilBits);
    glGetIntegerv(GL_RED_BITS, &redBits);
    QCOMPARE(depthBits, 0);
    QCOMPARE(stencilBits, 0);
    QCOMPARE(redBits, 8);
}

QTEST_MAIN(TestFlashScreen)
#include "tst_flashscreen.moc"
