#pragma once
// The console's look: its font (family and size from the settings), the
// fixed terminal palette, the widget's style sheet made of both, and the
// font zoom, which reaches every console of the process at once.
//
// Threads: UI thread only.
#include <QString>
#include <functional>

namespace velmora::gui {

class ConsoleStyle {
 public:
  // Applies a size a zoom gave to this console.
  using ResizeFn = std::function<void(int points)>;

  // The family from the setting `term_font` ("Consolas" when it is empty)
  // and the size from `term_font_size` (12 when it is empty or not above
  // 0, else within FONT_SIZE_MIN and FONT_SIZE_MAX). A zoom reaches this
  // console from construction to destruction.
  explicit ConsoleStyle(ResizeFn resize);
  ~ConsoleStyle();
  ConsoleStyle(const ConsoleStyle&) = delete;
  ConsoleStyle& operator=(const ConsoleStyle&) = delete;

  const QString& family() const { return family_; }
  int size() const { return size_; }
  void set_size(int points) { size_ = points; }
  // The terminal palette (the same in every theme), read again.
  void reload_palette();
  const QString& foreground() const { return fg_default_; }
  const QString& prompt_colour() const { return prompt_color_; }
  // The style sheet of the console's plain-text edit; `widget_family` (the
  // widget's current one) stands in for an empty family.
  QString style_sheet(const QString& widget_family) const;

  // This console's size plus `step`, within the bounds, given to every
  // console and stored (debounced) for consoles made later; an unchanged
  // size does nothing. Whether it changed.
  bool zoom(int step);

 private:
  ResizeFn resize_;
  QString family_;
  int size_ = 12;
  QString term_bg_, fg_default_, prompt_color_, selection_bg_;
};

}  // namespace velmora::gui
