#include "flashscreen.h"

#include <QColor>

// No shared context and no window flags: the default OpenGL format applies.
FlashScreen::FlashScreen(QWidget *parent)
    : QGLWidget(parent, nullptr, Qt::WindowFlags()), red(0), green(0), blue(0)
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
