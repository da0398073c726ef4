#pragma once
// Icons for surfaces that keep the terminal colours in every theme (the
// logcat view's empty state, the webcam's video well): painted once in the
// dark theme's colour of a tone, so they never need repainting on a theme
// switch. UI thread only.
#include <QPixmap>
#include <QString>

namespace velmora::gui {

// A square pixmap of the named icon, `size` logical pixels on each side, in
// the dark theme's hue of `tone`. A ratio of 0 or less takes the
// application's device pixel ratio (1.0 without an application). The pixmap
// has round(size * ratio) pixels on each side (halves to even) and the ratio
// as its device pixel ratio. An unknown icon name, markup the renderer
// rejects, or a size of 0 leaves it transparent.
QPixmap terminal_icon_pixmap(const QString& name, int size, const QString& tone, double ratio = 0);

}  // namespace velmora::gui
