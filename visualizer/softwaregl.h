#ifndef VELORIA_SOFTWAREGL_H
#define VELORIA_SOFTWAREGL_H

#include <QByteArray>
#include <QString>

// Where no GPU driver is at hand (virtual machines, remote desktops, headless
// servers) Mesa's software rasteriser, llvmpipe, draws the light. By default it
// runs one rasteriser thread per core and hands every frame out to them; for
// the light's one full-screen clear that hand-over costs several times the
// work itself. Without rasteriser threads the GUI thread clears the surface
// within its own paint.
//
// Mesa reads its thread count once, when it first sets up a screen for a
// window-system connection, so the choice has to be made before the process's
// first GL context. It is made from the renderer the window system's GL names,
// asked on a connection of its own, and never overrides a count the user set.
namespace SoftwareGl {

// Whether a GL_RENDERER string names Mesa's llvmpipe.
bool isLlvmpipe(const QByteArray &renderer);

// The value LP_NUM_THREADS takes for the renderer: "0" for llvmpipe, otherwise
// empty, which means: leave the environment alone.
QByteArray rasteriserThreads(const QByteArray &renderer);

// The GL_RENDERER this process would get from the window system of the Qt
// platform `platform` ("xcb" or "wayland"), asked through a connection of its
// own that is closed again. Empty for other platforms or when it cannot tell.
QByteArray probeRenderer(const QString &platform);

// Once per process and before its first GL context (the QGuiApplication must
// exist): unless the user has set LP_NUM_THREADS, sets it as
// rasteriserThreads says for the probed renderer. Later calls do nothing.
void prepare();

} // namespace SoftwareGl

#endif // VELORIA_SOFTWAREGL_H
