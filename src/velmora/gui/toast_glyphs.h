#pragma once
// The four glyphs the toasts show ("info", "check", "alert", "x"), drawn as
// thin outline icons whose colour is looked up each time they are painted,
// so they follow theme switches. (The application's icon set draws the same
// names; these four keep the toasts independent of it.)
#include <QColor>
#include <QIcon>
#include <QString>

namespace velmora::gui::detail {

QIcon toast_glyph(const QString& name, const QString& tone);
// The colour a glyph of `tone` is painted in now.
QColor toast_tone_colour(const QString& tone);

}  // namespace velmora::gui::detail
