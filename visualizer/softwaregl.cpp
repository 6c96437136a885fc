/*
 * Finds out which renderer the window system's GL would use and, for llvmpipe, sets LP_NUM_THREADS
 * to 0 in the process's environment. prepare() runs the chain: the platform name picks the X11 or
 * Wayland probe, and the renderer string it returns is turned into the variable's value. Each
 * probe builds a short-lived context on its own connection and tears it down again. A probe that
 * fails returns an empty string, which passes through the chain and leaves the environment
 * unchanged.
 */
#include "softwaregl.h"

#include <QGuiApplication>

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xlib.h>
#include <wayland-client.h>

namespace {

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

QByteArray probeX11()
{
    Display *display = XOpenDisplay(nullptr);
    if (!display)
        return QByteArray();
    int errorBase = 0;
    int eventBase = 0;
    if (!glXQueryExtension(display, &errorBase, &eventBase)) {
        XCloseDisplay(display);
        return QByteArray();
    }
    // The handler is process-wide and also covers other Xlib connections, so the previous one is
    // put back below.
    const auto previousHandler = XSetErrorHandler(ignoreXError);
    QByteArray renderer;
    const int wanted[] = {GLX_DRAWABLE_TYPE, GLX_PBUFFER_BIT, GLX_RENDER_TYPE, GLX_RGBA_BIT, None};
    int count = 0;
    GLXFBConfig *configs = glXChooseFBConfig(display, DefaultScreen(display), wanted, &count);
    if (configs && count > 0) {
        // GLX gets a drawable to make the context current on; one pixel is enough, since nothing
        // is drawn.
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
    // X errors arrive asynchronously: this round trip brings in those of the requests above while
    // they are still ignored. Without it a late one could reach the restored handler.
    XSync(display, False);
    XSetErrorHandler(previousHandler);
    XCloseDisplay(display); // Mesa lets go of this connection's screen with it
    return renderer;
}

QByteArray probeWayland()
{
    wl_display *connection = wl_display_connect(nullptr);
    if (!connection)
        return QByteArray();
    QByteArray renderer;
    const EGLDisplay display = eglGetPlatformDisplay(EGL_PLATFORM_WAYLAND_KHR, connection, nullptr);
    if (display != EGL_NO_DISPLAY && eglInitialize(display, nullptr, nullptr)) {
        const EGLint wanted[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
        EGLConfig config = nullptr;
        EGLint count = 0;
        // EGL starts out bound to OpenGL ES, so desktop GL has to be bound before the context is
        // created.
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
    // Comes last because the EGL display uses this connection until it is terminated.
    wl_display_disconnect(connection);
    return renderer;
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
    if (platform == QLatin1String("xcb"))
        return probeX11();
    // The prefix also takes in variants such as "wayland-egl".
    if (platform.startsWith(QLatin1String("wayland")))
        return probeWayland();
    return QByteArray();
}

void SoftwareGl::prepare()
{
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    const char *variable = "LP_NUM_THREADS";
    // A variable set to an empty value counts as set too.
    if (qEnvironmentVariableIsSet(variable))
        return; // the user's choice; no need to ask the window system
    const QByteArray threads = rasteriserThreads(probeRenderer(QGuiApplication::platformName()));
    if (!threads.isEmpty())
        qputenv(variable, threads);
}
