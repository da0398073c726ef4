#pragma once
// Named outline icons and one-colour glyph icons.
//
// Every icon of the desktop application is one of a fixed set of 24x24
// outline drawings, rendered from SVG markup at paint time in a colour of the
// active theme: one QIcon follows live theme switches without being
// recreated, so a single instance can serve every row of a table
// (cached_icon). A glyph icon turns one text character (a symbol or emoji)
// into a one-colour icon the same way.
//
// UI thread only: the renderer cache and the icon cache are not locked.
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <QStringList>

namespace velmora::gui {

// The stroke width every drawing uses unless a caller asks for another.
inline constexpr double DEFAULT_STROKE = 1.9;

// Whether the name, after alias resolution, has a drawing.
bool has_icon(const QString& name);

// The drawing names (no aliases), sorted.
QStringList icon_names();

// The markup of the drawing for `name` (aliases resolved) as one complete SVG
// document in `colour` with the given stroke width; "" for an unknown name.
QString svg(const QString& name, const QString& colour, double stroke = DEFAULT_STROKE);

// An icon that paints the drawing in the colour of `tone` (a hue or a role
// tone of the theme; empty means "dim"), looked up in the active theme each
// time it is painted; disabled, it paints in the palette's `frame`. An unknown
// name paints a filled dot a third of the icon's side across.
QIcon icon(const QString& name, const QString& tone = {}, double stroke = DEFAULT_STROKE);

// One shared icon per (name, tone), made by icon() on first request and kept
// for the life of the process.
QIcon cached_icon(const QString& name, const QString& tone = {});

// A size x size pixmap of icon(name, tone), painted now: it keeps the colours
// of this moment and does not follow later theme switches.
QPixmap pixmap(const QString& name, int size, const QString& tone = {});

// An icon that paints one glyph (a character, or a short sequence such as an
// emoji with its variation selector) centred in the symbol font at 90 % of the
// icon's smaller side, in `colour` when one is given ("#rrggbb"), else in the
// active palette's `dim` (`frame` when disabled), read at paint time.
QIcon emoji_icon(const QString& glyph, const QString& colour = {});

}  // namespace velmora::gui
