// What opens over the main window's page: a frameless tool window of its own, not a child
// widget. Qt Quick draws the home page's web view, and with OpenGL (every PC with a graphics
// driver) the view is composed over the window's other widgets, so a sibling stacked over it
// cannot be seen. A window over the main window shows with either back end; it is kept at its
// place in the main window's coordinates when the main window moves, goes when the main window
// is hidden or minimised and comes back with it, and has no task-bar entry.
#pragma once

class QPixmap;
class QPoint;
class QWidget;

// Makes `overlay` such a window over `anchor`, which becomes its parent, at the place it had
// in the anchor.
void floatOver(QWidget* overlay, QWidget* anchor);

// Hides a floating overlay for good: also one hidden with its anchor does not come back with it.
void dismissOverlay(QWidget* overlay);

// Moves a floating overlay to `place` in its anchor's coordinates.
void placeOver(QWidget* overlay, const QPoint& place);

// The outline of the overlay's partly transparent picture becomes the window's: without a
// compositing manager the transparent part of a window would show black.
void outlineWith(QWidget* overlay, const QPixmap& picture);
