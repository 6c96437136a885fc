#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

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

// The platform plugins Qt 5.15 tries for a QGuiApplication, in order, the
// first that loads and connects being the platform: from `platformArgument`
// (the program's -platform value, or empty) and the environment's
// QT_QPA_PLATFORM and XDG_SESSION_TYPE. Lower case, without the plugins'
// arguments.
QStringList platformsQtTries(const QByteArray &platformArgument, const QByteArray &qpaPlatform,
                             const QByteArray &sessionType);

// Once per process and before its first GL context (the QGuiApplication must
// exist): unless the user has set LP_NUM_THREADS, sets it as
// rasteriserThreads says for the probed renderer. Later calls do nothing.
void prepare();
// The same before the QGuiApplication is made (main() does, while the process
// has one thread): the platform is the first of platformsQtTries(), for the
// -platform of `argv`, whose window system answers. prepare() then does
// nothing.
void prepareBeforeApplication(int argc, char **argv);

} // namespace SoftwareGl
