#pragma once
// The screen panel's toolbar: a row that wraps (ToolbarFlowLayout) with the
// display picker, Start and Stop in one slot, the screencap renderer's
// frame-rate chip, then the icon buttons Separate window, Screenshot,
// Record, Audio, Options (with its menu) and Maximize view, and whatever the
// panel's host appends.
//
// It shows the states it is given (the session's, the recording's, the
// screenshot's), what Start will open under the chosen renderer, the audio
// choice and the frame rate; it measures the width it needs on one row and
// its height at a width, and says when that width changed. What a click does
// is the panel's: it connects the buttons. Threads: the UI thread.
#include <QObject>
#include <QString>

class QEvent;
class QLabel;
class QToolButton;
class QWidget;

namespace velmora::gui {

class ElidingCombo;
class ToolbarFlowLayout;
struct ScreenOptions;

class ScreenToolbar : public QObject {
  Q_OBJECT
 public:
  // The chip's widest text; the chip keeps its width while the rate changes.
  static constexpr const char* RENDERER_CHIP_SAMPLE = "screencap · 99.9 fps";

  // What the buttons show.
  struct State {
    bool active = false;  // a screen runs, starts, stops or waits for a retry
    bool stopping = false;
    bool launching = false;
    bool shooting = false;
    bool rec_starting = false;
    bool rec_finalizing = false;
    bool recording = false;
  };

  // The toolbar widget is made inside `panel`, which lays it out; `options`
  // (not owned) are the panel's, read for the renderer and the audio choice.
  ScreenToolbar(QWidget* panel, const ScreenOptions* options);

  QWidget* widget() const { return widget_; }
  ElidingCombo* picker() const { return picker_; }
  QToolButton* start_button() const { return start_; }
  QToolButton* stop_button() const { return stop_; }
  QToolButton* popout_button() const { return popout_; }
  QToolButton* shot_button() const { return shot_; }
  QToolButton* record_button() const { return record_; }
  QToolButton* audio_button() const { return audio_; }
  QToolButton* options_button() const { return options_button_; }
  QToolButton* max_button() const { return max_; }
  QLabel* renderer_chip() const { return chip_; }

  // Start or Stop, and the other buttons' enabled states and Record's text.
  void show_state(const State& state);
  // Record's enabled state and its tooltip, which names what records.
  void show_record_choice(bool starting, bool finalizing, bool recording);
  // Start's text and tooltip for where the next screen opens (in the tab,
  // or in scrcpy's own window where no window can be embedded or `embed` is
  // off); true when that is inside the tab.
  bool show_start_mode(bool embed);
  // The Audio button follows the audio choice, without a signal.
  void show_audio();
  // The chip shows `text` at the width of the widest rate; empty hides it.
  void show_rate(const QString& text);
  void hide_rate();
  // A wall tile's toolbar: no picker, Audio, Options nor Maximize view.
  void hide_display_choices();
  // Appends a control that the caller owns.
  void add_widget(QWidget* widget);

  // The width the toolbar needs on one row: Start and Stop count as one slot
  // (the wider of the two, with room for the chip under screencap) and
  // Record at its idle width, so neither a start nor a recording changes it.
  int one_row_width() const;
  // The toolbar's height at `width` (it wraps when narrower).
  int height_at(int width) const;
  // Emits `changed` when the one-row width differs from the last one seen.
  void note_width();
  // The panel closes: nothing is said any more.
  void close() { closed_ = true; }

 Q_SIGNALS:
  void changed();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QToolButton* icon_button(const QString& name, const QString& text, const QString& tip,
                           const QString& tone = QStringLiteral("text"));
  int chip_width();

  QWidget* panel_;
  const ScreenOptions* options_;
  bool closed_ = false;
  int last_width_ = -1;
  QWidget* widget_ = nullptr;
  ToolbarFlowLayout* layout_ = nullptr;
  ElidingCombo* picker_ = nullptr;
  QToolButton* start_ = nullptr;
  QToolButton* stop_ = nullptr;
  QLabel* chip_ = nullptr;
  QLabel* chip_sample_ = nullptr;
  QToolButton* popout_ = nullptr;
  QToolButton* shot_ = nullptr;
  QToolButton* record_ = nullptr;
  QToolButton* audio_ = nullptr;
  QToolButton* options_button_ = nullptr;
  QToolButton* max_ = nullptr;
};

}  // namespace velmora::gui
