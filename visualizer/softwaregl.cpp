#include "softwaregl.h"

#include <QGuiApplication>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <wayland-client.h>

namespace {

const char threadsVariable[] = "LP_NUM_THREADS";
// Qt's own platform when nothing else is said (QT_QPA_DEFAULT_PLATFORM_NAME
// of Qt's build on Linux).
const char defaultPlatform[] = "xcb";

// True for the first call in the process.
bool firstPreparation()
{
    static bool prepared = false;
    if (prepared)
        return false;
    prepared = true;
    return true;
}

void setThreadsFor(const QByteArray &renderer)
{
    const QByteArray threads = SoftwareGl::rasteriserThreads(renderer);
    if (!threads.isEmpty())
        qputenv(threadsVariable, threads);
}

QByteArray currentRenderer()
{
    // Null without a current context, so both probes call this only after making theirs current.
    // The text is copied, as it has to outlive that context.
    const GLubyte *text = glGetString(GL_RENDERER);
    return text ? QByteArray(reinterpret_cast<const char *>(text)) : QByteArray();
}

// An X error while probing (a server without GLX pbuffers, say) must not end
// the program, as Xlib's default handler would.
int ignoreXError(Display *, XErrorEvent *)
{
    return 0;
}

// Whether the X server answered; `renderer` is empty when it has no GL to
// ask.
bool probeX11(QByteArray &renderer)
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    int errorBase = 0;
    int eventBase = 0;
    if (!glXQueryExtension(display, &errorBase, &eventBase)) {
        XCloseDisplay(display);
        return true;
    }
    const auto previousHandler = XSetErrorHandler(ignoreXError);
    const int wanted[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, None};
    int count = 0;
    GLXFBConfig *configs = glXChooseFBConfig(display, DefaultScreen(display), wanted, &count);
    if (configs && count > 0) {
        const int size[] = {GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None};
        const GLXPbuffer pbuffer = glXCreatePbuffer(display, configs[0], size);
        const GLXContext context =
            glXCreateNewContext(display, configs[0], GLX_RGBA_TYPE, nullptr, True);
        if (pbuffer && context && glXMakeContextCurrent(display, pbuffer, pbuffer, context)) {
            renderer = currentRenderer();
            glXMakeContextCurrent(display, None, None, nullptr);
        }
        if (context)
            glXDestroyContext(display, context);
        if (pbuffer)
            glXDestroyPbuffer(display, pbuffer);
    }
    if (configs)
        XFree(configs);
    XSync(display, False);
    XSetErrorHandler(previousHandler);
    XCloseDisplay(display); // Mesa lets go of this connection's screen with it
    return true;
}

// Whether the compositor answered; `renderer` as for probeX11().
bool probeWayland(QByteArray &renderer)
{
    wl_display *connection = wl_display_connect(nullptr);
    if (!connection)
        return false;
    const EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_WAYLAND_KHR, connection, nullptr);
    if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)) {
        const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        EGLConfig config = nullptr;
        EGLint count = 0;
        if (eglBindAPI(EGL_OPENGL_API) && eglChooseConfig(display, wanted, &config, 1, &count) &&
            count > 0) {
            const EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
            // No surface: the renderer is known as soon as a context is current.
            if (context != EGL_NO_CONTEXT &&
                eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
                renderer = currentRenderer();
                eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            }
            if (context != EGL_NO_CONTEXT)
                eglDestroyContext(display, context);
        }
        eglTerminate(display); // Mesa lets go of this connection's screen
    }
    eglReleaseThread();
    wl_display_disconnect(connection);
    return true;
}

// Whether the window system of `platform` answered, its renderer in
// `renderer`; a platform of neither window system answers with none.
bool probe(const QString &platform, QByteArray &renderer)
{
    renderer.clear();
    if (platform == QLatin1String("xcb"))
        return probeX11(renderer);
    if (platform.startsWith(QLatin1String("wayland")))
        return probeWayland(renderer);
    return true;
}

} // namespace

bool SoftwareGl::isLlvmpipe(const QByteArray &renderer)
{
    // Only the start is compared, because Mesa appends build details to the name.
    return renderer.startsWith("llvmpipe");
}

QByteArray SoftwareGl::rasteriserThreads(const QByteArray &renderer)
{
    return isLlvmpipe(renderer) ? QByteArray("0") : QByteArray();
}

QByteArray SoftwareGl::probeRenderer(const QString &platform)
{
    QByteArray renderer;
    probe(platform, renderer);
    return renderer;
}

QStringList SoftwareGl::platformsQtTries(const QByteArray &platformArgument,
                                         const QByteArray &qpaPlatform,
                                         const QByteArray &sessionType)
{
    // As QGuiApplicationPrivate::createPlatformIntegration() and
    // init_platform() choose.
    QByteArray names = defaultPlatform;
    if (sessionType == "x11" && !names.contains("xcb"))
        names = "xcb";
    else if (sessionType == "wayland" && !names.contains("wayland"))
        names = "wayland";
    if (!names.contains(defaultPlatform))
        names += QByteArray(";") + defaultPlatform;
    if (!qpaPlatform.isEmpty())
        names = qpaPlatform;
    if (!platformArgument.isEmpty())
        names = platformArgument;
    QStringList platforms;
    for (const QString &entry : QString::fromLocal8Bit(names).split(QLatin1Char(';'))) {
        const QString name = entry.section(QLatin1Char(':'), 0, 0).toLower();
        if (!name.isEmpty())
            platforms << name;
    }
    return platforms;
}

void SoftwareGl::prepare()
{
    if (!firstPreparation())
        return;
    if (qEnvironmentVariableIsSet(threadsVariable))
        return; // the user's choice; no need to ask the window system
    setThreadsFor(probeRenderer(QGuiApplication::platformName()));
}

void SoftwareGl::prepareBeforeApplication(int argc, char **argv)
{
    if (!firstPreparation())
        return;
    if (qEnvironmentVariableIsSet(threadsVariable))
        return;
    QByteArray argument;
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "-platform") == 0 || qstrcmp(argv[i], "--platform") == 0)
            argument = argv[++i];
    }
    const QStringList platforms =
        platformsQtTries(argument, qgetenv("QT_QPA_PLATFORM"), qgetenv("XDG_SESSION_TYPE"));
    for (const QString &platform : platforms) {
        QByteArray renderer;
        if (probe(platform, renderer)) {
            setThreadsFor(renderer);
            return;
        }
    }
}
