#pragma once
// The screen panel's status line: one rich-text label under the toolbar that
// says what the screen is doing, hidden while there is nothing to say. Text
// from outside (device output, paths) goes in escaped, so it reads as given. A
// recording's line is remembered, so that clearing it later removes only that
// line and never one that has replaced it since. The line's two links (the
// scrcpy log, a screencap retry) are passed on as signals; what they do is
// the panel's.
//
// Threads: the UI thread.
#include <QObject>
#include <QString>
#include <optional>

class QLabel;
class QWidget;

namespace velmora::gui {

class ScreenStatus : public QObject {
  Q_OBJECT
 public:
  // The targets of the line's links.
  static constexpr const char* LOG_LINK = "#scrcpy-log";
  static constexpr const char* RETRY_LINK = "#screencap-retry";

  // The label is made hidden inside `panel`, which lays it out.
  explicit ScreenStatus(QWidget* panel);

  QLabel* label() const { return label_; }
  // The line as the user reads it (markup gone).
  QString text() const;
  bool shown() const;
  // The height the line takes at `width`; 0 while it is hidden.
  int height_at(int width) const;

  // Rich text as given; `show`, when given, shows or hides the line.
  void set(const QString& rich, std::optional<bool> show = std::nullopt);
  // Plain text, escaped for the rich-text line.
  void set_plain(const QString& text, std::optional<bool> show = std::nullopt);
  void show();
  // Empties and hides the line.
  void clear();

  // A recording's line (rich text), remembered as the recording's.
  void set_record(const QString& rich);
  // The recording's line stands as the recording's too.
  void keep_as_record();
  // The line goes when it is still the recording's; the recording has none
  // any more either way.
  void clear_record();

 Q_SIGNALS:
  void log_asked();
  void retry_asked();

 private:
  QLabel* label_;
  QString record_text_;
};

}  // namespace velmora::gui
