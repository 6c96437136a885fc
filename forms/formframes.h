#pragma once

class QAbstractScrollArea;

// Frames that keep all four edges at any scale factor (why: docs/design.md,
// "The window at any scale and font size").
namespace FormFrames {

// Has the scroll area's styled-panel frame, and the background inside it,
// drawn whole at every scale factor: Fusion's frame line is a pen of one
// device-independent pixel centred on the widget's edge, and at factors other
// than 1 half of it, or all of it, falls outside the pixels the widget may
// paint or under its viewport. At factor 1, and under other styles, the style
// still draws the frame as before. The area's viewport stops filling its own
// background; the area paints it instead. GUI thread; the filter is a child of
// the area and goes with it.
void keepEdges(QAbstractScrollArea *area);

} // namespace FormFrames
