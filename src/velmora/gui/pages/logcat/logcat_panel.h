#pragma once
// The Logcat page of a device tab: a live viewer of the device log. It
// streams `adb logcat` through the tab's handler on a reader thread
// (logcat_thread.h), pulls the reader's lines on a fixed timer, colours them
// by level, filters them with a live regular expression, highlights matches
// without hiding lines, offers a crash preset, pauses and clears the view,
// and saves the complete capture.
//
// Built for floods: every stage is capped (the view's line count, the lines
// waiting to be drawn, the lines kept for re-filtering) while the page's
// history keeps everything for Save. The pull runs on every tick while a
// reader runs and the page is shown; a hidden page runs no timer: its reader
// calls for a pull when its buffer fills, and a save pulls first.
//
// UI thread only.
#include <QHash>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QTextCharFormat>
#include <QTimer>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "velmora/gui/pages/logcat/logcat_thread.h"
#include "velmora/gui/pages/tab_page.h"
#include "velmora/util/command.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace velmora {
class ADBHandler;
}

namespace velmora::gui {

class Scrollback;

// The read-only log view: Ctrl with the wheel or with Plus, Equals or Minus
// zooms by one point between the settings' bounds and stores the size as
// `term_font_size` (delayed write). Every other key and wheel event keeps the
// standard behaviour.
class ZoomEdit : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit ZoomEdit(QWidget* parent = nullptr);
  // Applies a zoom step (+1 or -1); false when the size stayed.
  bool zoom(int step);

 protected:
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

// The empty view's hint: the amber logcat icon above one line of text,
// centred, transparent for the mouse.
class EmptyLogHint : public QWidget {
  Q_OBJECT
 public:
  explicit EmptyLogHint(QWidget* parent = nullptr);
  QString text() const;
  void set_text(const QString& text);
  QLabel* icon_label() const { return icon_; }

 private:
  QLabel* icon_;
  QLabel* label_;
};

// One row of the level selector.
struct LogcatLevel {
  QString label, letter, icon, tone;
};
const std::vector<LogcatLevel>& LOG_LEVELS();

// One row of the mode selector; tail 0 means none.
struct HistoryMode {
  QString label;
  bool dump;
  int tail;
};
const std::vector<HistoryMode>& HISTORY_MODES();

// The letter of a level label: the first word's initial for the six level
// words, else "V".
QString level_letter(const QString& label);

// The colour of a log line: the first of E, F, W, I, D, V found within its
// first 40 characters as " X " or "/X(", else LOGCAT_DEFAULT.
QString line_colour(QStringView line);

// A run of lines kept as views into the reader's blocks, oldest first: a line
// gets no string of its own, and a block goes once none of its lines is kept.
class LogcatLines {
 public:
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Appends every line of the block.
  void push(const LogcatBlockPtr& block);
  // Drops the oldest lines beyond the newest `n`; how many went.
  std::size_t keep_newest(std::size_t n);
  void clear();
  // Calls `fn` with each of the oldest `n` lines in order.
  template <class Fn>
  void for_each(std::size_t n, Fn&& fn) const {
    for (const Part& part : parts_) {
      for (int i = part.first; i < part.block->size(); ++i) {
        if (n == 0) return;
        --n;
        fn(part.block->line(i));
      }
    }
  }

 private:
  struct Part {
    LogcatBlockPtr block;
    int first;  // the part holds the block's lines from here on
  };
  std::deque<Part> parts_;
  std::size_t count_ = 0;
};

// The page's timings; tests shorten them before building a page.
struct LogcatIntervals {
  int render_ms = 350;
  int refilter_ms = 300;
};
LogcatIntervals& logcat_intervals();

class LogcatPanel : public TabPage {
  Q_OBJECT
 public:
  static constexpr int RECENT_MAX = 20000;
  static constexpr int PENDING_MAX = 6000;
  static constexpr int DISPLAY_CAP = 120000;
  // Lines removed beyond the need when the view reaches its cap: the oldest
  // go in blocks, so that a line at the cap costs about what it costs below
  // it. The block is large because the document compacts its text buffer
  // (a copy of the whole view) as removed text piles up, at worst once per
  // removal.
  static constexpr int DISPLAY_TRIM = DISPLAY_CAP / 8;
  static constexpr int REFILTER_MAX = 5000;

  // How many lines leave the top of a view of `blocks` lines before
  // `new_lines` more are drawn, so that it keeps at most `cap`: none below
  // the cap, else `trim` more than needed in one go; the last line stays.
  static int lines_to_evict(int blocks, std::size_t new_lines, int cap = DISPLAY_CAP, int trim = DISPLAY_TRIM);

  explicit LogcatPanel(const PageContext& context, QWidget* parent = nullptr);
  ~LogcatPanel() override;

  // The Save flow; the tab's "Save active output…" runs it too.
  void save();
  bool save_output() override;
  // The tab has its device back: a follow capture that ended because the
  // device or the adb server went away starts again.
  void device_reconnected() override;
  // Stops and discards everything without waiting; idempotent.
  void close_panel() noexcept override;
  bool closed() const { return closed_; }

  // The Start/Stop button.
  void toggle();
  void start();
  void stop();
  // The adb words a Start would use now (after adb's target options).
  Words start_words() const;
  bool capturing() const;
  // One render tick: pull the reader, then draw what waits (unless paused or
  // hidden). The timer calls it; tests and the bench single-step it.
  void render_pending();
  // The batch step of a pull: archive the lines, keep them for re-filtering
  // and queue them for drawing.
  void accept_batch(const LogcatBatch& batch);
  // The same for single lines; tests feed lines through it without a reader.
  void accept_lines(const QStringList& lines);

  // The controls, for the device tab's tests and the pictures.
  QPushButton* start_button() const { return btn_start_; }
  QPushButton* pause_button() const { return btn_pause_; }
  QComboBox* level_box() const { return level_box_; }
  QComboBox* mode_box() const { return mode_box_; }
  QCheckBox* clear_first_box() const { return clear_first_; }
  QLineEdit* tag_edit() const { return tag_edit_; }
  QLineEdit* filter_edit() const { return filter_edit_; }
  QLineEdit* highlight_edit() const { return highlight_edit_; }
  QPushButton* crashes_button() const { return btn_crashes_; }
  QPushButton* clear_button() const { return btn_clear_; }
  QPushButton* save_button() const { return btn_save_; }
  ZoomEdit* view() const { return view_; }
  EmptyLogHint* hint() const { return hint_; }
  QTimer& render_timer() { return render_timer_; }
  bool crash_buffers() const { return crash_buffers_; }
  std::size_t pending_count() const { return pending_.size(); }

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build_toolbar();
  void set_paused(bool paused);
  void pull(LogcatThread* reader);
  void draw_lines(const std::vector<QStringView>& lines);
  void evict_oldest(int lines);
  void set_filter(const QString& text);
  void refilter_view();
  void set_highlight(const QString& text);
  void crash_preset();
  void sync_start_button();
  void on_thread_finished(LogcatThread* reader);
  void clear_view();
  void stop_timer_if_idle();
  void ensure_timer();
  void place_hint();
  void show_context_menu(const QPoint& pos);
  const QTextCharFormat& format_for(const QString& colour);
  const HistoryMode& mode() const;

  std::shared_ptr<ADBHandler> handler_;
  QPointer<LogcatThread> thread_;
  bool closed_ = false;

  LogcatLines recent_;
  LogcatLines pending_;
  qint64 skipped_ = 0;
  bool paused_ = false;
  bool crash_buffers_ = false;
  // The capture that ended by itself, with its device or server, resumes at
  // the tab's reconnect.
  bool resume_pending_ = false;
  std::optional<QRegularExpression> filter_;
  std::optional<QRegularExpression> highlight_;
  QHash<QString, QTextCharFormat> formats_;
  QTextCharFormat highlight_format_;

  QTimer render_timer_;
  QTimer refilter_timer_;

  QPushButton* btn_start_ = nullptr;
  QPushButton* btn_pause_ = nullptr;
  QComboBox* level_box_ = nullptr;
  QComboBox* mode_box_ = nullptr;
  QCheckBox* clear_first_ = nullptr;
  QLineEdit* tag_edit_ = nullptr;
  QLineEdit* filter_edit_ = nullptr;
  QLineEdit* highlight_edit_ = nullptr;
  QPushButton* btn_crashes_ = nullptr;
  QPushButton* btn_clear_ = nullptr;
  QPushButton* btn_save_ = nullptr;
  ZoomEdit* view_ = nullptr;
  EmptyLogHint* hint_ = nullptr;
  // The complete capture, for Save.
  std::unique_ptr<Scrollback> history_;
};

}  // namespace velmora::gui
