#pragma once

class QFrame;

// Frames that keep all four edges at any scale factor (why: docs/design.md,
// "The window at any scale and font size").
namespace FormFrames {

// Has the frame's styled panel drawn whole at every scale factor, and for a
// scroll area (a text browser) the background inside it too: Fusion's frame
// line is a pen of one device-independent pixel centred on the widget's edge,
// and at factors other than 1 half of it, or all of it, falls outside the
// pixels the widget may paint or under its viewport. At factor 1, and under
// other styles, the style still draws the frame as before. A scroll area's
// viewport stops filling its own background; the area paints it instead. GUI
// thread; the filter is a child of the frame and goes with it.
void keepEdges(QFrame *frame);

} // namespace FormFrames
