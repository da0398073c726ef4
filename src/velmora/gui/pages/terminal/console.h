#pragma once
// The console of a terminal page: a read-only text view in the fixed dark
// terminal palette that shows what a shell wrote. In this build it shows
// text as it arrives (no escape sequences are interpreted) and cannot save
// its history yet. UI thread only.
#include <QColor>
#include <QPlainTextEdit>
#include <QString>

#include "velmora/gui/device_page.h"

namespace velmora::gui {

class AnsiConsole : public QPlainTextEdit, public ThemeFollower {
  Q_OBJECT
 public:
  explicit AnsiConsole(QWidget* parent = nullptr);

  // Appends text as it is (plain text, never markup).
  void write(const QString& text);
  // Appends one line in the given colour.
  void write_line(const QString& line, const QColor& colour);
  // The console's save flow; says it is not available in this build.
  void save_output();
  // Re-reads the fixed terminal colours and rebuilds the console's style.
  void refresh_theme() override;
};

}  // namespace velmora::gui
