#pragma once
// Toasts: the desktop application's non-blocking messages over its main
// window.
// - Notification toasts (notification_toast, saved_toast): small cards with a
//   title, a body and an optional action; several may be shown at once, each
//   closes itself after its time.
// - The activity toast: one per window at the bottom right; every message
//   replaces its text. A warning is held on screen for 2.5 s before an info
//   or OK message may replace it.
// - The error toast: one per window at the bottom centre; a burst of errors
//   updates it, counts them in its title ("Error (3)") and sounds once.
// Outside text (messages, titles, paths) is shown as plain text; the only
// rich text is the toasts' own escaped markup. UI thread only.
#include <QDialog>
#include <QString>
#include <chrono>
#include <functional>
#include <optional>

#include "velmora/gui/toolkit/toast_fit.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace velmora::gui {

struct NotificationOptions {
  QString action_text;
  std::function<void()> action;
  int duration_ms = 7000;
  bool rich = false;  // the message is the application's own markup
};

// A notification card at the bottom right of `parent`'s window (free-standing
// without a parent). Destroyed when it closes.
QDialog* notification_toast(QWidget* parent, const QString& title, const QString& message,
                            NotificationOptions options = {});

// "Saved <what>" for a written file: its name as a link and an "Open" action,
// both opening the file.
void saved_toast(QWidget* parent, const QString& path, const QString& what = QStringLiteral("file"));

struct ActivityOptions {
  QString level = QStringLiteral("info");  // "info", "ok" or "warning"
  QString action_text;
  std::function<void()> action;
  std::optional<int> duration_ms;  // 4000, or 8000 for a warning
};

class ActivityToast : public ToastWindow {
  Q_OBJECT
 public:
  explicit ActivityToast(QWidget* host);

  QToolButton* mark() const { return mark_; }
  QLabel* text() const { return text_; }
  QPushButton* action() const { return action_; }
  QPushButton* close_button() const { return close_; }
  QTimer* hold() const { return hold_; }
  const std::optional<QString>& level() const { return level_; }
  // The message waiting for a warning's hold to end.
  std::optional<QString> pending_message() const;
  // Forgets the held call when it would show `message`.
  void drop_pending(const QString& message);

  ActivityToast* show_message(const QString& message, ActivityOptions options);

 private:
  struct Pending {
    QString message;
    ActivityOptions options;
  };
  void show_held();
  void fit(const QString& message, std::optional<QSize> keep);

  QHBoxLayout* row_;
  QToolButton* mark_;
  QLabel* text_;
  QPushButton* action_;
  QPushButton* close_;
  QTimer* hold_;
  std::optional<QString> level_;
  std::chrono::steady_clock::time_point shown_at_{};
  std::optional<std::chrono::steady_clock::time_point> updated_at_;
  std::optional<Pending> pending_;
};

// The activity toast of `parent`'s window with `message`; nullptr without a
// parent.
ActivityToast* activity_toast(QWidget* parent, const QString& message, ActivityOptions options = {});

// Takes back the toast of a line whose action answers with a box of its
// own (a saved screenshot's "Saved" box, a failed connect's warning), so
// that the action gives one notice: the toast of `parent`'s window hides
// when it shows that line's text (an error toast only while it holds that
// error alone), and an activity call of that text held behind a warning is
// dropped. The log and the status bar keep the line. Nothing without a
// parent.
void withdraw_toast(QWidget* parent, const QString& line);

// Takes back a progress line ("Fetching notes.txt for editing…") once the
// work it announced has ended, so that it does not linger after the fact:
// the activity toast of `parent`'s window steps back as withdraw_toast()
// says, and the window's status bar clears when it still shows the line.
// Anything shown since stays. Nothing without a parent.
void withdraw_activity(QWidget* parent, const QString& line);

struct ErrorOptions {
  QString title = QStringLiteral("Error");
  QString action_text = QStringLiteral("Show log");
  std::function<void()> action;
  int duration_ms = 12000;
};

class ErrorToast : public ToastWindow {
  Q_OBJECT
 public:
  explicit ErrorToast(QWidget* host);

  QLabel* title() const { return title_; }
  QLabel* text() const { return text_; }
  QPushButton* copy_button() const { return copy_; }
  QPushButton* dismiss_button() const { return dismiss_; }
  QPushButton* action() const { return action_; }
  int count() const { return count_; }

  ErrorToast* show_error(const QString& message, ErrorOptions options);
  // Sets the message text for a toast `width` pixels wide, shortened so that
  // the toast fits `work`'s height (at most four attempts); returns the
  // number of attempts made.
  int fit_message(int width, const QRect& work);

 private:
  QVBoxLayout* box_;
  QLabel* title_;
  QLabel* text_;
  QPushButton* copy_;
  QPushButton* dismiss_;
  QPushButton* action_;
  int count_ = 0;
};

// The error toast of `parent`'s window with `message`; nullptr without a
// parent.
ErrorToast* error_toast(QWidget* parent, const QString& message, ErrorOptions options = {});

// The alert sound behind the error toast. The standard one is the system's
// critical-stop beep where there is one, else the application beep.
class AlertSound {
 public:
  virtual ~AlertSound() = default;
  virtual void play() = 0;
};
// Installs `sound` (not owned); nullptr restores the standard one.
void set_alert_sound(AlertSound* sound);

// How the saved toast opens a file: open_path() unless replaced (tests);
// an empty function restores it.
using PathOpener = std::function<void(const QString& path)>;
void set_path_opener(PathOpener opener);

// What one status line of the application raises, by its level tag.
struct ToastLine {
  enum class Kind { activity, error };
  Kind kind = Kind::activity;
  QString level;          // the activity level: "info", "ok" or "warning"
  QString text;           // without the workers' error type names (without_error_types)
  bool show_log = false;  // offer the "Show log" action
};
// nullopt for DEBUG lines, empty text and the raw adb trace ("$ ", "-> ").
std::optional<ToastLine> toast_for_line(const QString& line);

namespace detail {
// Sounds the alert unless one sounded less than 1.5 s ago in this process.
void error_beep();
void play_error_sound() noexcept;
void fit_notification(QDialog* toast, QLabel* body, QWidget* host, const QString& message, bool rich);
}  // namespace detail

}  // namespace velmora::gui
