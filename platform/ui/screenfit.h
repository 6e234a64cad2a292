#pragma once

// Windows fit the screen they are on: a window keeps the size it is laid out for where
// that fits into the screen's available area (the screen less its panels and taskbars),
// and otherwise takes what fits, so that every button stays on the screen.

#include <QMargins>
#include <QRect>
#include <QSize>

class QWidget;

namespace wk::ui {

// Where a window goes: 'wanted' is its client area as laid out (place and size), 'frame'
// the window frame around it, 'available' the screen's available area. The size is kept
// where the framed window fits, otherwise cut down to what fits but never below
// 'minimum'; the window stays where it was put when its whole frame lies inside the area,
// otherwise it is moved inside (its top left corner first, so the title bar stays
// reachable); a centred window is centred in the area. Returns the client area.
enum class Placement { Keep, Centre };
QRect fittedGeometry(const QRect& wanted, const QSize& minimum, const QMargins& frame,
                     const QRect& available, Placement placement = Placement::Keep);

// Applies fittedGeometry to a top-level window on the screen it is on. Call it when the
// window shows. A window that fits keeps its size, and its place unless it is to be
// centred or the program placed it; otherwise the window system places it. 'designed' is the client
// size the window is laid out for; an empty size keeps the window's current size. A maximised
// window is left to the window system.
void fitToScreen(QWidget* window, QSize designed = {}, Placement placement = Placement::Keep);

}  // namespace wk::ui
