#pragma once

class QIcon;

// What a desktop links the running program to: its application id
// (org.veloria.Veloria, the name of the launcher, the icon and the Wayland
// app_id) and its icon. GUI thread, after the QApplication exists and before
// the first window is shown.
namespace AppIdentity {

// The application's name, QCoreApplication::applicationName ("Veloria").
extern const char applicationName[];
extern const char applicationId[];

// The icon theme's org.veloria.Veloria, else the SVG compiled into the program
// (Qt's SVG icon engine draws both).
QIcon icon();
// Names the desktop file and sets icon() as every window's icon.
void apply();

} // namespace AppIdentity
