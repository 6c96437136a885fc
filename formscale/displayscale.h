#pragma once

// How the program's windows follow the desktop's scale factor (why and what
// Qt 5 leaves wrong at fractional factors: docs/design.md, "The window at any
// scale and font size").
namespace DisplayScale {

// Turns on Qt's high-DPI scaling, with the desktop's factor used as it is
// (1.25, 1.5 and 1.75 too, not rounded to a whole factor) and high-resolution
// pixmaps. Every window then scales as a whole: fixed geometry counts in
// device-independent pixels, and a point is 1/72 in of them. Call it once,
// before the QApplication is made; Qt reads these settings as it starts.
void enable();

} // namespace DisplayScale
