// The screen panel's toolbar.
#include "velmora/gui/pages/screen/screen_toolbar.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QWidget>
#include <algorithm>

#include "velmora/gui/pages/screen/display_picker.h"
#include "velmora/gui/pages/screen/screen_options.h"
#include "velmora/gui/pages/screen/window_system.h"
#include "velmora/gui/toolkit/flowlayout.h"
#include "velmora/gui/toolkit/icons.h"

namespace velmora::gui {

namespace {
// The larger of the size hint and the minimum width, so a floor set by hand is counted: the picker
// with a hint of 90 and its minimum of 120 measures 120.
int layout_width(QWidget* w) { return std::max(w->sizeHint().width(), w->minimumWidth()); }
}  // namespace

// Children are added in the order they appear on the row. Start gets no text here, only an icon;
// its label and tooltip come from show_start_mode, so that has to run before the button makes
// sense to the user.
ScreenToolbar::ScreenToolbar(QWidget* panel, const ScreenOptions* options)
    : QObject(panel), panel_(panel), options_(options) {
  widget_ = new QWidget(panel);
  widget_->setObjectName(QStringLiteral("pageToolbar"));
  widget_->setAttribute(Qt::WA_StyledBackground);
  layout_ = new ToolbarFlowLayout(widget_, 6, 4);
  layout_->setContentsMargins(10, 6, 10, 6);

  picker_ = new ElidingCombo(widget_);
  picker_->setObjectName(QStringLiteral("displayPicker"));
  picker_->setMinimumWidth(120);
  picker_->addItem(QStringLiteral("default display"));
  picker_->renew_tooltip();
  layout_->addWidget(picker_);

  start_ = new QToolButton(widget_);
  start_->setObjectName(QStringLiteral("startButton"));
  start_->setProperty("role", QStringLiteral("ok"));
  start_->setIcon(icon(QStringLiteral("play"), QStringLiteral("on-accent")));
  start_->setIconSize(QSize(16, 16));
  start_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  layout_->addWidget(start_);

  stop_ = new QToolButton(widget_);
  stop_->setObjectName(QStringLiteral("stopButton"));
  stop_->setText(QStringLiteral("Stop"));
  stop_->setProperty("role", QStringLiteral("danger"));
  stop_->setIcon(icon(QStringLiteral("stop"), QStringLiteral("on-danger")));
  stop_->setIconSize(QSize(16, 16));
  stop_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  stop_->setToolTip(QStringLiteral("Stop showing the device screen"));
  // Matches a default State: Stop stays hidden and disabled until show_state is given an active
  // one.
  stop_->setEnabled(false);
  stop_->setVisible(false);
  layout_->addWidget(stop_);

  chip_ = new QLabel(widget_);
  chip_->setObjectName(QStringLiteral("deviceChip"));
  chip_->setToolTip(QStringLiteral(
      "ADB screencap renderer: device frames shown per second. Choose scrcpy in Options or Settings for smooth video."));
  chip_->setVisible(false);
  layout_->addWidget(chip_);
  layout_->addStretch();

  popout_ = icon_button(QStringLiteral("external"), QStringLiteral("Separate window"),
                        QStringLiteral("Separate window: show the device screen in a dedicated native scrcpy window"),
                        QStringLiteral("accent"));
  shot_ = icon_button(QStringLiteral("camera"), QStringLiteral("Screenshot"),
                      QStringLiteral("Capture a PNG screenshot of the device screen"));
  record_ = icon_button(QStringLiteral("record"), QStringLiteral("Record…"),
                        QStringLiteral("Record the device screen to a video file. Click again to stop & save."),
                        QStringLiteral("red"));
  // The empty tip falls back to the label for now; show_audio later sets text, icon and tooltip
  // from the actual option.
  audio_ = icon_button(QStringLiteral("volume-up"), QStringLiteral("Audio on"), QString(), QStringLiteral("accent"));
  audio_->setCheckable(true);
  options_button_ = icon_button(QStringLiteral("settings"), QStringLiteral("Options"),
                                QStringLiteral("Screen options: renderer, audio, IVI compatibility, rendering, "
                                               "embedding, keyboard and camera."));
  // InstantPopup opens the menu on press. The menu made below is empty at this point.
  options_button_->setPopupMode(QToolButton::InstantPopup);
  auto* menu = new QMenu(options_button_);
  menu->setObjectName(QStringLiteral("screenOptionsMenu"));
  options_button_->setMenu(menu);
  // Its tooltip is Maximize view's (max_view.h).
  max_ = icon_button(QStringLiteral("maximize"), QStringLiteral("Maximize view"), QString());
  max_->setCheckable(true);
  for (QToolButton* b : {popout_, shot_, record_, audio_, options_button_, max_}) layout_->addWidget(b);
  // Lets eventFilter see the layout requests of the toolbar widget, so a child that changes its
  // size can lead to a new measurement without an explicit note_width call.
  widget_->installEventFilter(this);
}

// The text is set although only the icon is drawn: Record shows it once show_state switches its
// style, and screen readers get it as the accessible name. The caller still has to add the button
// to the layout.
QToolButton* ScreenToolbar::icon_button(const QString& name, const QString& text, const QString& tip,
                                        const QString& tone) {
  auto* b = new QToolButton(widget_);
  b->setObjectName(QStringLiteral("iconButton"));
  b->setIcon(icon(name, tone));
  b->setIconSize(QSize(18, 18));
  b->setText(text);
  b->setAccessibleName(text);
  b->setToolButtonStyle(Qt::ToolButtonIconOnly);
  b->setToolTip(tip.isEmpty() ? text : tip);
  return b;
}

// ---------------------------------------------------------------- states

void ScreenToolbar::show_state(const State& state) {
  // Start and Stop are exact opposites in visibility, which is what lets one_row_width treat them
  // as one slot. While stopping, Stop remains visible but disabled, so a second click does
  // nothing.
  start_->setVisible(!state.active);
  start_->setEnabled(!state.active);
  stop_->setVisible(state.active);
  stop_->setEnabled(state.active && !state.stopping);
  popout_->setEnabled(!state.launching);
  shot_->setEnabled(!state.shooting);
  record_->setEnabled(!state.rec_finalizing && !state.rec_starting);
  QString text = QStringLiteral("Record…");
  // The order decides when several flags are set: with both rec_finalizing and recording true, the
  // button reads "Saving recording…", not "Stop recording".
  if (state.rec_starting)
    text = QStringLiteral("Starting recording…");
  else if (state.rec_finalizing)
    text = QStringLiteral("Saving recording…");
  else if (state.recording)
    text = QStringLiteral("Stop recording");
  record_->setText(text);
  record_->setAccessibleName(text);
  // The label widens the button while a recording is under way; one_row_width leaves that growth
  // out on purpose.
  record_->setToolButtonStyle(state.rec_starting || state.rec_finalizing || state.recording
                                  ? Qt::ToolButtonTextBesideIcon
                                  : Qt::ToolButtonIconOnly);
}

// The enabled rule is the same as in show_state, so the two may be called in either order with the
// same flags. While only `starting` is set, the tooltip still describes what a new recording would
// use.
void ScreenToolbar::show_record_choice(bool starting, bool finalizing, bool recording) {
  record_->setEnabled(!finalizing && !starting);
  if (recording || finalizing)
    record_->setToolTip(QStringLiteral("Stop the recording and save it to your PC."));
  else if (options_->backend() == ScreenBackend::Screencap)
    record_->setToolTip(QStringLiteral(
        "Record this display on the device (Android's screenrecord) and save the MP4 to your PC. Click again to stop "
        "& save. Works without scrcpy; virtual displays and secure screens can't be recorded."));
  else
    record_->setToolTip(QStringLiteral("Record the device screen to a video file. Click again to stop & save."));
}

bool ScreenToolbar::show_start_mode(bool embed) {
  // Where no window can be embedded, a scrcpy screen opens in its own window
  // whatever the embed option says; the button says so.
  const bool can_embed = window_system().can_embed();
  // The renderer is tested before embedding: screencap frames appear in the tab even when `embed`
  // is false or no window can be embedded.
  if (options_->backend() == ScreenBackend::Screencap) {
    start_->setText(QStringLiteral("Start in this tab"));
    start_->setToolTip(
        QStringLiteral("Start the selected display with ADB screencap frames (the slower fallback "
                       "renderer; choose the renderer in Options or Settings)"));
    return true;
  }
  // Both conditions are needed. With `embed` true but can_embed false, control falls through to
  // the separate-window label and the result is false.
  if (embed && can_embed) {
    start_->setText(QStringLiteral("Start in this tab"));
    start_->setToolTip(QStringLiteral("Start the selected display embedded in Device Control"));
    return true;
  }
  start_->setText(QStringLiteral("Start separate window"));
  start_->setToolTip(QStringLiteral("Start the selected display in a native scrcpy window"));
  return false;
}

void ScreenToolbar::show_audio() {
  // Without the blocker, setChecked would emit toggled and listeners would take this refresh for a
  // user's choice.
  QSignalBlocker block(audio_);
  audio_->setChecked(options_->audio);
  if (options_->audio) {
    audio_->setText(QStringLiteral("Audio on"));
    audio_->setIcon(icon(QStringLiteral("volume-up"), QStringLiteral("accent")));
    audio_->setToolTip(QStringLiteral("Forward device audio to this PC on the next mirror start"));
  } else {
    audio_->setText(QStringLiteral("Audio off"));
    audio_->setIcon(icon(QStringLiteral("mute"), QStringLiteral("dim")));
    audio_->setToolTip(QStringLiteral("Audio forwarding is off; click to enable it for the next mirror start"));
  }
  // The button shows only its icon, so the accessible name must be renewed along with the text.
  audio_->setAccessibleName(audio_->text());
}

void ScreenToolbar::show_rate(const QString& text) {
  chip_->setText(text);
  // A minimum rather than a fixed width: shorter rates do not make the row jitter, while a longer
  // text can still widen the chip.
  chip_->setMinimumWidth(chip_width());
  chip_->setVisible(!text.isEmpty());
  note_width();
}

// Unlike show_rate, this does not measure the row itself; a changed width is reported at the next
// note_width.
void ScreenToolbar::hide_rate() { chip_->setVisible(false); }

// Measures a hidden label that has the chip's object name, so style rules for that name apply to
// both. It is made once and parented to the panel, which keeps it out of the toolbar's layout.
int ScreenToolbar::chip_width() {
  if (!chip_sample_) {
    chip_sample_ = new QLabel(QString::fromUtf8(RENDERER_CHIP_SAMPLE), panel_);
    chip_sample_->setObjectName(QStringLiteral("deviceChip"));
    chip_sample_->hide();
  }
  // A widget that was never shown may not have its style yet, and its size hint would then be too
  // small or too large.
  chip_sample_->ensurePolished();
  return chip_sample_->sizeHint().width();
}

// Hidden widgets drop out of one_row_width, and none of the show_ methods brings these four back.
void ScreenToolbar::hide_display_choices() {
  for (QWidget* w : QList<QWidget*>{picker_, audio_, options_button_, max_}) w->setVisible(false);
}

void ScreenToolbar::add_widget(QWidget* widget) {
  if (!widget) return;
  // setParent hides the widget, hence the explicit show after it has been added to the layout.
  widget->setParent(widget_);
  layout_->addWidget(widget);
  widget->show();
  note_width();
}

// ---------------------------------------------------------------- measures

int ScreenToolbar::one_row_width() const {
  widget_->ensurePolished();
  // A layout may report a negative spacing, which must not shrink the total.
  const int g = std::max(0, layout_->hspace());
  int total = 0;
  int counted = 0;
  bool slot_done = false;
  for (int i = 0; i < layout_->count(); ++i) {
    QLayoutItem* item = layout_->itemAt(i);
    QWidget* w = item->widget();
    if (w == start_ || w == stop_) {
      // Whichever of the two comes first accounts for the slot and the other is skipped; the slot
      // vanishes only when both are hidden.
      if (slot_done || (start_->isHidden() && stop_->isHidden())) continue;
      slot_done = true;
      int running = layout_width(stop_);
      // Under screencap the chip's room is reserved even while it is hidden. With Start at 110,
      // Stop at 60, a gap of 6 and a sample text of 120, running is 60 + 6 + 120 + 24 = 210, so
      // the slot takes 210 before and after a start.
      if (!chip_->isHidden() || options_->backend() == ScreenBackend::Screencap) {
        QFontMetrics fm(chip_->font());
        running += g + fm.horizontalAdvance(QString::fromUtf8(RENDERER_CHIP_SAMPLE)) + 24;
      }
      total += std::max(layout_width(start_), running);
      ++counted;
      continue;
    }
    if (w == chip_) continue;
    if (w == record_) {
      if (record_->isHidden()) continue;
      // Screenshot stands in for Record's idle width, as both are made by icon_button with the
      // same icon size and Screenshot never shows its label.
      total += layout_width(shot_);
      ++counted;
      continue;
    }
    // A spacer item reports itself as empty, so it is tested apart; otherwise its width and its
    // gap would be lost.
    if (w ? w->isHidden() : (item->isEmpty() && !item->spacerItem())) continue;
    if (!w && item->spacerItem()) {
      total += item->sizeHint().width();
      ++counted;
      continue;
    }
    total += w ? layout_width(w) : item->sizeHint().width();
    ++counted;
  }
  if (counted == 0) return 0;
  const QMargins m = layout_->contentsMargins();
  // Gaps lie only between items: three items of 100, 30 and 30 with a gap of 6 and side margins of
  // 10 need 160 + 12 + 20 = 192.
  return total + g * (counted - 1) + m.left() + m.right();
}

int ScreenToolbar::height_at(int width) const {
  // Falls back to the size hint when the layout has no height for this width.
  int h = layout_->hasHeightForWidth() ? layout_->heightForWidth(width) : 0;
  if (h <= 0) h = widget_->sizeHint().height();
  return h;
}

void ScreenToolbar::note_width() {
  if (closed_) return;
  const int w = one_row_width();
  if (w == last_width_) return;
  // Stored before the signal, so a slot that causes another measurement finds the width unchanged
  // and does not loop. The initial -1 makes the first measurement emit.
  last_width_ = w;
  Q_EMIT changed();
}

bool ScreenToolbar::eventFilter(QObject* watched, QEvent* event) {
  // The event is only observed and passed on, so the layout still handles it.
  if (watched == widget_ && event->type() == QEvent::LayoutRequest) note_width();
  return QObject::eventFilter(watched, event);
}

}  // namespace velmora::gui
