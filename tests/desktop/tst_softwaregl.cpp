// How the light meets Mesa's software rasteriser: the renderer a connection of
// its own reports is the one the program's contexts get, and the light runs
// llvmpipe without rasteriser threads unless the user chose a count, which is
// kept. Run once as started (X11 or Wayland desktop) and once with
// LP_NUM_THREADS set by the caller.

#include "flashscreen.h"
#include "softwaregl.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QtTest>

namespace {

// The environment as the test was started, before the light could change it.
const bool userSetThreads = qEnvironmentVariableIsSet("LP_NUM_THREADS");
// Empty both when the variable is unset and when it is set to nothing, which is why userSetThreads
// is kept beside it.
const QByteArray userThreads = qgetenv("LP_NUM_THREADS");

// Mesa names its rasteriser threads "llvmpipe-N".
int rasteriserThreadCount()
{
    // Linux lists each thread of the process as a directory under /proc/self/task, with the
    // thread's name in its comm file. A thread that ends between the listing and the open is
    // simply not counted. The name is followed by a number and a line break, so only its start is
    // compared.
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile name(tasks.filePath(task + QStringLiteral("/comm")));
        if (name.open(QIODevice::ReadOnly) && name.readAll().startsWith("llvmpipe-"))
            ++count;
    }
    return count;
}

// glGetString needs a current context, so the surface's is made current first and stays so
// afterwards. The text is copied into the QByteArray, and a null answer becomes an empty array.
QByteArray rendererOf(QGLWidget &surface)
{
    surface.makeCurrent();
    return QByteArray(reinterpret_cast<const char *>(glGetString(GL_RENDERER)));
}

} // namespace

// The first two tests need a working OpenGL context. The two table tests only pass fixed strings
// to SoftwareGl and give the same result on any machine.
class TestSoftwareGl : public QObject
{
    Q_OBJECT

private slots:
    // First: Mesa sets up its screen, and reads the thread count, with the
    // process's first context.
    void lightThreads();
    void probeNamesTheRendererContextsGet();
    void threadsForRenderer_data();
    void threadsForRenderer();
    void platformsQtTries_data();
    void platformsQtTries();
};

void TestSoftwareGl::lightThreads()
{
    FlashScreen surface(nullptr);
    surface.resize(320, 240);
    surface.show();
    QVERIFY(QTest::qWaitForWindowExposed(&surface));
    surface.red = 255;
    // Draws a frame at once, so the threads are counted in a process that has already rendered.
    surface.repaint();

    const QByteArray renderer = rendererOf(surface);
    qInfo("renderer %s, LP_NUM_THREADS %s at start, %s now", renderer.constData(),
          userSetThreads ? userThreads.constData() : "unset",
          qgetenv("LP_NUM_THREADS").constData());
    // Which branch runs depends on the machine and the caller. Started with LP_NUM_THREADS=2 on
    // llvmpipe, the variable must still read "2" and two rasteriser threads must exist.
    if (userSetThreads) {
        QCOMPARE(qgetenv("LP_NUM_THREADS"), userThreads);
        if (SoftwareGl::isLlvmpipe(renderer))
            QCOMPARE(rasteriserThreadCount(), userThreads.toInt());
    } else if (SoftwareGl::isLlvmpipe(renderer)) {
        // With 0, llvmpipe rasterises in the thread that draws, so both the variable and the
        // actual thread count are checked.
        QCOMPARE(qgetenv("LP_NUM_THREADS"), QByteArray("0"));
        QCOMPARE(rasteriserThreadCount(), 0);
    } else {
        QVERIFY2(!qEnvironmentVariableIsSet("LP_NUM_THREADS"),
                 "a hardware renderer is left as it is");
    }
}

void TestSoftwareGl::probeNamesTheRendererContextsGet()
{
    const QByteArray probed = SoftwareGl::probeRenderer(QGuiApplication::platformName());
    QVERIFY2(!probed.isEmpty(), qPrintable(QGuiApplication::platformName()));

    // Gives the context something to be current on without showing a window.
    QOffscreenSurface offscreen;
    offscreen.create();
    QOpenGLContext context;
    QVERIFY(context.create());
    QVERIFY(context.makeCurrent(&offscreen));
    // Copied while the context is still current, as the string belongs to OpenGL; the comparison
    // comes after doneCurrent.
    const QByteArray renderer(
        reinterpret_cast<const char *>(context.functions()->glGetString(GL_RENDERER)));
    context.doneCurrent();
    QCOMPARE(probed, renderer);
}

void TestSoftwareGl::threadsForRenderer_data()
{
    // An empty value in the threads column means that no count is proposed for that renderer.
    QTest::addColumn<QByteArray>("renderer");
    QTest::addColumn<QByteArray>("threads");
    QTest::newRow("llvmpipe") << QByteArray("llvmpipe (LLVM 15.0.6, 256 bits)") << QByteArray("0");
    QTest::newRow("llvmpipe, older Mesa")
        << QByteArray("llvmpipe (LLVM 11.0.1, 128 bits)") << QByteArray("0");
    QTest::newRow("softpipe, single-threaded") << QByteArray("softpipe") << QByteArray();
    QTest::newRow("Intel") << QByteArray("Mesa Intel(R) UHD Graphics 620 (KBL GT2)")
                           << QByteArray();
    // This name contains "LLVM" although the renderer is hardware, so a match on that word alone
    // would fail here.
    QTest::newRow("AMD, built with LLVM")
        << QByteArray("AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)")
        << QByteArray();
    QTest::newRow("NVIDIA") << QByteArray("NVIDIA GeForce GTX 1060 6GB/PCIe/SSE2") << QByteArray();
    QTest::newRow("virtual GPU") << QByteArray("virgl (Intel(R) UHD Graphics 620)") << QByteArray();
    QTest::newRow("unknown") << QByteArray() << QByteArray();
}

void TestSoftwareGl::threadsForRenderer()
{
    QFETCH(QByteArray, renderer);
    // QTEST fetches the expected value from the named column itself, so only the input needs a
    // QFETCH.
    QTEST(SoftwareGl::rasteriserThreads(renderer), "threads");
}

void TestSoftwareGl::platformsQtTries_data()
{
    // The first three columns are the inputs in the order of the function's parameters; the last
    // is the expected list, whose order counts.
    QTest::addColumn<QByteArray>("argument");
    QTest::addColumn<QByteArray>("qpaPlatform");
    QTest::addColumn<QByteArray>("sessionType");
    QTest::addColumn<QStringList>("platforms");
    const QStringList xcb{QStringLiteral("xcb")};
    QTest::newRow("nothing said") << QByteArray() << QByteArray() << QByteArray() << xcb;
    QTest::newRow("X11 session") << QByteArray() << QByteArray() << QByteArray("x11") << xcb;
    QTest::newRow("Wayland session, X as the fallback")
        << QByteArray() << QByteArray() << QByteArray("wayland")
        << QStringList{QStringLiteral("wayland"), QStringLiteral("xcb")};
    QTest::newRow("other session") << QByteArray() << QByteArray() << QByteArray("tty") << xcb;
    QTest::newRow("QT_QPA_PLATFORM over the session")
        << QByteArray() << QByteArray("wayland-egl") << QByteArray("x11")
        << QStringList{QStringLiteral("wayland-egl")};
    // Split at the semicolons this gives "Wayland:scale=2", an empty entry and "xcb". The first
    // loses everything from the colon on and its capital, the empty one is dropped, and wayland
    // and xcb remain.
    QTest::newRow("QT_QPA_PLATFORM list, arguments and case")
        << QByteArray() << QByteArray("Wayland:scale=2;;xcb") << QByteArray()
        << QStringList{QStringLiteral("wayland"), QStringLiteral("xcb")};
    // The two environment values agree on wayland, so the result can only come from the argument.
    QTest::newRow("-platform over everything")
        << QByteArray("offscreen") << QByteArray("wayland") << QByteArray("wayland")
        << QStringList{QStringLiteral("offscreen")};
}

void TestSoftwareGl::platformsQtTries()
{
    QFETCH(QByteArray, argument);
    QFETCH(QByteArray, qpaPlatform);
    QFETCH(QByteArray, sessionType);
    QTEST(SoftwareGl::platformsQtTries(argument, qpaPlatform, sessionType), "platforms");
}

// The start-up environment is captured by the globals above before this main runs, and so before a
// platform plugin or the light is loaded.
QTEST_MAIN(TestSoftwareGl)
#include "tst_softwaregl.moc"
