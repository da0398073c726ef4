// The console's font, palette and style sheet, and the zoom of every
// console.
#include "velmora/gui/pages/terminal/console_style.h"

#include <QSet>
#include <algorithm>
#include <utility>

#include "velmora/gui/toolkit/theme.h"
#include "velmora/state/settings.h"

namespace velmora::gui {

namespace {

// The styles of every console alive in the process.
QSet<ConsoleStyle*>& live() {
  // Built on first use, so a console made during static initialisation still finds a ready set.
  static QSet<ConsoleStyle*> styles;
  return styles;
}

}  // namespace

ConsoleStyle::ConsoleStyle(ResizeFn resize) : resize_(std::move(resize)) {
  family_ = settings::get_text(QStringLiteral("term_font")).trimmed();
  if (family_.isEmpty()) family_ = QStringLiteral("Consolas");
  // A size of 0 or below gives 12, not the lower bound; a size above 0 is clamped, so a huge
  // stored number cannot overflow the cast to int.
  const long long size = settings::get_int(QStringLiteral("term_font_size"), 12);
  size_ =
      size > 0 ? static_cast<int>(std::clamp<long long>(size, settings::FONT_SIZE_MIN, settings::FONT_SIZE_MAX)) : 12;
  reload_palette();
  live().insert(this);
}

ConsoleStyle::~ConsoleStyle() { live().remove(this); }

void ConsoleStyle::reload_palette() {
  term_bg_ = TERM_BG;
  fg_default_ = TERM_FG;
  prompt_color_ = TERM_PROMPT;
  selection_bg_ = TERM_SELECTION;
}

QString ConsoleStyle::style_sheet(const QString& widget_family) const {
  QString family = family_.isEmpty() ? widget_family : family_;
  if (family.isEmpty()) family = QStringLiteral("Consolas");
  // One arg() call fills all six places in a single pass, so a font family that itself contains
  // "%2" is not substituted again.
  return QStringLiteral(
             "QPlainTextEdit { font-family: '%1', 'Cascadia Code', 'Consolas', monospace;"
             " font-size: %2pt; background: %3; color: %4; border: none;"
             " selection-background-color: %5; selection-color: %6; }")
      .arg(family, QString::number(size_), term_bg_, fg_default_, selection_bg_, TERM_SELECTION_TEXT);
}

bool ConsoleStyle::zoom(int step) {
  // At a bound the clamped size equals the current one, and the zoom ends with no callback and no
  // stored setting. Otherwise size_ is left to each console's resize function, this one's
  // included; the membership test in the loop skips a console that an earlier callback destroyed.
  const int size = std::clamp(size_ + step, settings::FONT_SIZE_MIN, settings::FONT_SIZE_MAX);
  if (size == size_) return false;
  // A copy: a console may go while the zoom runs.
  for (ConsoleStyle* style : QSet<ConsoleStyle*>(live()))
    if (live().contains(style) && style->resize_) style->resize_(size);
  settings::set_later(QStringLiteral("term_font_size"), size);
  return true;
}

}  // namespace velmora::gui
