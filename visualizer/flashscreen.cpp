#include "flashscreen.h"

#include "softwaregl.h"

#include <QColor>
#include <QGuiApplication>

namespace {
// Colour only: the surface never tests depth or stencil, so it asks for no
// such buffers (on X11 it then gets none; Qt's Wayland back end still picks a
// configuration that has them). Evaluated before the base class creates the
// context, in the program its first, so the software renderer is prepared
// here.
QGLFormat lightFormat()
{
    SoftwareGl::prepare();
    QGLFormat format = QGLFormat::defaultFormat();
    format.setDepth(false);
    format.setStencil(false);
    format.setAlpha(false);
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        format.setSwapInterval(0);
    return format;
}
} // namespace

// No shared context and no window flags.
FlashScreen::FlashScreen(QWidget *parent)
    : QGLWidget(lightFormat(), parent, nullptr, Qt::WindowFlags()), red(0), green(0), blue(0)
{
}

// The base destructor releases the context; it must be current while the
// surface's GL resources go.
FlashScreen::~FlashScreen()
{
    makeCurrent();
}

void FlashScreen::initializeGL()
{
    qglClearColor(Qt::black);
    glShadeModel(GL_FLAT);
}

// The viewport always covers the whole surface. The frustum is fixed and does
// not follow the aspect ratio; nothing is drawn through it.
void FlashScreen::resizeGL(int width, int height)
{
    glViewport(0, 0, width, height);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glFrustum(-1.0, 1.0, -1.0, 1.0, 5.0, 15.0);
    glMatrixMode(GL_MODELVIEW);
}

// One clear of the colour buffer; the base widget swaps the buffers afterwards.
void FlashScreen::paintGL()
{
    qglClearColor(QColor(red, green, blue, 255));
    glClear(GL_COLOR_BUFFER_BIT);
}
