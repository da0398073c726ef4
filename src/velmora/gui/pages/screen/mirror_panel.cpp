#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/pages/screen/screencap_view.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDockWidget>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QTextDocument>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "velmora/core/handler.h"
#include "velmora/gui/pages/page_support.h"
#include "velmora/gui/pages/screen/display_picker.h"
#include "velmora/gui/pages/screen/idle_screen.h"
#include "velmora/gui/pages/screen/screen_support.h"
#include "velmora/gui/toolkit/flowlayout.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/state/settings.h"

namespace velmora::gui {

namespace {
const QString MAX_TIP = QStringLiteral("Maximize view: give the device screen the whole tab");
const QString RESTORE_TIP = QStringLiteral("Restore view: bring back the controls and side panels (Esc)");
}  // namespace

const QStringList& MirrorPanel::HEALTHY() { return MirrorSession::HEALTHY(); }

// ---------------------------------------------------------------- the container

EmbedContainer::EmbedContainer(KeySend send, std::function<void(int)> release, std::function<void()> clicked,
                               QWidget* parent)
    : QWidget(parent), send_(std::move(send)), release_(std::move(release)), clicked_(std::move(clicked)) {
  setObjectName(QStringLiteral("screenContainer"));
  setFocusPolicy(Qt::StrongFocus);
}

bool EmbedContainer::event(QEvent* event) {
  if (swallow_shortcut_override(event)) return true;
  return QWidget::event(event);
}

bool EmbedContainer::focusNextPrevChild(bool) { return false; }

bool EmbedContainer::nativeEvent(const QByteArray& event_type, void* message, long* result) {
  // A click on the adopted window goes to that window, never to Qt; the
  // parent notification is how the container learns of it.
  if (clicked_) {
    try {
      if (window_system().child_button_down(event_type.toStdString(), message)) clicked_();
    } catch (...) {
    }
  }
  return QWidget::nativeEvent(event_type, message, result);
}

void EmbedContainer::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (clicked_) clicked_();
  QWidget::mousePressEvent(event);
}

void EmbedContainer::keyPressEvent(QKeyEvent* event) {
  if (send_ && forward_device_key(event, send_)) {
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void EmbedContainer::keyReleaseEvent(QKeyEvent* event) {
  if (release_ && forward_device_key_release(event, release_)) {
    event->accept();
    return;
  }
  QWidget::keyReleaseEvent(event);
}

// ---------------------------------------------------------------- construction

MirrorPanel::MirrorPanel(const PageContext& context, bool prefer_embed, QWidget* parent)
    : TabPage(parent),
      handler_(context.handler),
      target_(context.target),
      automotive_(context.automotive),
      dispatcher_(context.dispatcher),
      opt_(context.automotive, prefer_embed, is_remote_session()) {
  qRegisterMetaType<DisplayList>("velmora::DisplayList");
  qRegisterMetaType<std::shared_ptr<ScrcpySession>>("std::shared_ptr<velmora::ScrcpySession>");
  setObjectName(QStringLiteral("mirrorPanel"));
  session_ = new MirrorSession(handler_, this);
  session_->set_window_check([this] { return scrcpy_window_up(); });
  connect(session_, &MirrorSession::log, this, &MirrorPanel::log);
  connect(session_, &MirrorSession::launched, this, &MirrorPanel::on_mirror_launched);
  connect(session_, &MirrorSession::launch_failed, this, &MirrorPanel::on_mirror_launch_failed);
  connect(session_, &MirrorSession::ready_now, this, [this] {
    announce_ready();
    Q_EMIT screen_ready();
  });
  connect(session_, &MirrorSession::hung, this, &MirrorPanel::on_screen_hung);
  connect(session_, &MirrorSession::ended, this, &MirrorPanel::on_screen_ended);
  connect(session_, &MirrorSession::stopped, this, &MirrorPanel::on_scrcpy_stop_done);
  connect(session_, &MirrorSession::retry_changed, this, &MirrorPanel::refresh_buttons);

  // 1. the dispatcher (the options were read above)
  if (!dispatcher_) {
    dispatcher_ = new DeviceCommandDispatcher();
    owns_dispatcher_ = true;
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  // 2. toolbar
  toolbar_widget_ = new QWidget(this);
  toolbar_widget_->setObjectName(QStringLiteral("pageToolbar"));
  toolbar_widget_->setAttribute(Qt::WA_StyledBackground);
  toolbar_ = new ToolbarFlowLayout(toolbar_widget_, 6, 4);
  toolbar_->setContentsMargins(10, 6, 10, 6);

  auto* picker = new ElidingCombo(toolbar_widget_);
  cmb_display_ = picker;
  cmb_display_->setObjectName(QStringLiteral("displayPicker"));
  cmb_display_->setMinimumWidth(120);
  cmb_display_->addItem(QStringLiteral("default display"));
  picker->renew_tooltip();
  selection_ = std::make_unique<DisplaySelection>(picker);
  recorder_ = new ScreenRecorder(handler_, session_, selection_.get(), &opt_, panel_id(),
                                 [this] { return input_display_id(); }, this);
  connect(recorder_, &ScreenRecorder::log, this, &MirrorPanel::log);
  connect(recorder_, &ScreenRecorder::status, this, [this](const QString& rich, bool show) {
    set_record_status(rich);
    if (show) status_->setVisible(true);
  });
  connect(recorder_, &ScreenRecorder::changed, this, &MirrorPanel::refresh_buttons);
  connect(recorder_, &ScreenRecorder::focus_back, this, [this] { restore_mirror_focus(true); });
  connect(recorder_, &ScreenRecorder::finished, this, &MirrorPanel::record_finished);
  connect(recorder_, &ScreenRecorder::failed, this, &MirrorPanel::record_failed);
  connect(recorder_, &ScreenRecorder::restart, this, [this](const ScreenStartRequest& request) {
    if (!closing_) start_request(request);
  });
  connect(cmb_display_, qOverload<int>(&QComboBox::activated), this, &MirrorPanel::on_picker_activated);
  connect(cmb_display_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this] { update_idle_shape(); });
  toolbar_->addWidget(cmb_display_);

  btn_mirror_ = new QToolButton(toolbar_widget_);
  btn_mirror_->setObjectName(QStringLiteral("startButton"));
  btn_mirror_->setProperty("role", QStringLiteral("ok"));
  btn_mirror_->setIcon(icon(QStringLiteral("play"), QStringLiteral("on-accent")));
  btn_mirror_->setIconSize(QSize(16, 16));
  btn_mirror_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  connect(btn_mirror_, &QToolButton::clicked, this, [this] { start(); });
  toolbar_->addWidget(btn_mirror_);

  btn_stop_ = new QToolButton(toolbar_widget_);
  btn_stop_->setObjectName(QStringLiteral("stopButton"));
  btn_stop_->setText(QStringLiteral("Stop"));
  btn_stop_->setProperty("role", QStringLiteral("danger"));
  btn_stop_->setIcon(icon(QStringLiteral("stop"), QStringLiteral("on-danger")));
  btn_stop_->setIconSize(QSize(16, 16));
  btn_stop_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  btn_stop_->setToolTip(QStringLiteral("Stop showing the device screen"));
  btn_stop_->setEnabled(false);
  btn_stop_->setVisible(false);
  connect(btn_stop_, &QToolButton::clicked, this, &MirrorPanel::stop);
  toolbar_->addWidget(btn_stop_);

  lbl_renderer_ = new QLabel(toolbar_widget_);
  lbl_renderer_->setObjectName(QStringLiteral("deviceChip"));
  lbl_renderer_->setToolTip(QStringLiteral(
      "ADB screencap renderer: device frames shown per second. Choose scrcpy in Options or Settings for smooth video."));
  lbl_renderer_->setVisible(false);
  toolbar_->addWidget(lbl_renderer_);
  toolbar_->addStretch();

  btn_popout_ = icon_button(QStringLiteral("external"), QStringLiteral("Separate window"),
                            QStringLiteral("Separate window: show the device screen in a dedicated native scrcpy window"),
                            QStringLiteral("accent"));
  connect(btn_popout_, &QToolButton::clicked, this, &MirrorPanel::popout_mirror);
  btn_shot_ = icon_button(QStringLiteral("camera"), QStringLiteral("Screenshot"),
                          QStringLiteral("Capture a PNG screenshot of the device screen"));
  connect(btn_shot_, &QToolButton::clicked, this, [this] { take_screenshot(); });
  btn_record_ = icon_button(QStringLiteral("record"), QStringLiteral("Record…"),
                            QStringLiteral("Record the device screen to a video file. Click again to stop & save."),
                            QStringLiteral("red"));
  connect(btn_record_, &QToolButton::clicked, this, &MirrorPanel::toggle_record);
  btn_audio_ = icon_button(QStringLiteral("volume-up"), QStringLiteral("Audio on"), QString(), QStringLiteral("accent"));
  btn_audio_->setCheckable(true);
  connect(btn_audio_, &QToolButton::toggled, this, &MirrorPanel::on_audio_enabled_changed);
  btn_opts_ = icon_button(QStringLiteral("settings"), QStringLiteral("Options"),
                          QStringLiteral("Screen options: renderer, audio, IVI compatibility, rendering, embedding, "
                                         "keyboard and camera."));
  btn_opts_->setPopupMode(QToolButton::InstantPopup);
  opts_menu_ = new QMenu(btn_opts_);
  opts_menu_->setObjectName(QStringLiteral("screenOptionsMenu"));
  btn_opts_->setMenu(opts_menu_);
  connect(opts_menu_, &QMenu::aboutToShow, this, &MirrorPanel::ensure_options_menu);
  btn_opts_->installEventFilter(this);
  btn_max_ = icon_button(QStringLiteral("maximize"), QStringLiteral("Maximize view"), MAX_TIP);
  btn_max_->setCheckable(true);
  for (QToolButton* b : {btn_popout_, btn_shot_, btn_record_, btn_audio_, btn_opts_, btn_max_}) toolbar_->addWidget(b);

  // 3. Maximize view
  act_max = new QAction(QStringLiteral("Maximize view"), this);
  act_max->setCheckable(true);
  act_max->setToolTip(MAX_TIP);
  connect(btn_max_, &QToolButton::toggled, act_max, &QAction::setChecked);
  connect(act_max, &QAction::toggled, this, [this](bool on) {
    toggle_max(on);
    sync_max_buttons(on);
  });
  esc_restore_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  esc_restore_->setContext(Qt::WidgetWithChildrenShortcut);
  esc_restore_->setEnabled(false);
  connect(esc_restore_, &QShortcut::activated, this, [this] { act_max->setChecked(false); });
  layout->addWidget(toolbar_widget_);
  toolbar_widget_->installEventFilter(this);

  // 4. status line
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("screenStatus"));
  status_->setTextFormat(Qt::RichText);
  status_->setAlignment(Qt::AlignCenter);
  status_->setWordWrap(true);
  status_->setContentsMargins(12, 6, 12, 6);
  status_->setVisible(false);
  connect(status_, &QLabel::linkActivated, this, &MirrorPanel::on_status_link);
  layout->addWidget(status_);

  // 5. keyboard
  click_focus_timer_ = new QTimer(this);
  click_focus_timer_->setSingleShot(true);
  connect(click_focus_timer_, &QTimer::timeout, this, &MirrorPanel::focus_after_child_click);
  native_kb_timer_ = new QTimer(this);
  native_kb_timer_->setSingleShot(true);
  connect(native_kb_timer_, &QTimer::timeout, this, &MirrorPanel::reassert_native_keyboard);
  focus_changed_conn_ = connect(qApp, &QApplication::focusChanged, this, &MirrorPanel::on_app_focus_changed);
  state_changed_conn_ =
      connect(qApp, &QGuiApplication::applicationStateChanged, this, &MirrorPanel::on_app_state_changed);

  // 6. video container
  container_ = new EmbedContainer([this](const DeviceKey& key, bool repeat) { send_key(key, repeat); },
                                  [this](int code) { release_key(code); }, [this] { on_container_click(); }, this);
  container_->setAttribute(Qt::WA_NativeWindow);
  container_->setAttribute(Qt::WA_StyledBackground);
  container_->setMinimumHeight(200);
  container_->installEventFilter(this);
  host_ = std::make_unique<WindowHost>(container_);
  screencap_ = new ScreencapHost(
      handler_, dispatcher_, container_, [this](const DeviceKey& key, bool auto_repeat) { send_key(key, auto_repeat); },
      [this](int code) { release_key(code); }, this);
  connect(screencap_, &ScreencapHost::log, this, &MirrorPanel::log);
  connect(screencap_, &ScreencapHost::first_frame, this, &MirrorPanel::on_screencap_ready);
  connect(screencap_, &ScreencapHost::frame_shape_changed, this, &MirrorPanel::on_screencap_shape);
  connect(screencap_, &ScreencapHost::ended, this, &MirrorPanel::on_screencap_ended);
  connect(screencap_, &ScreencapHost::stats_changed, this, &MirrorPanel::sync_renderer_chip);
  empty_state_ = new IdleScreen(container_, automotive_);
  connect(empty_state_->btn_start, &QPushButton::clicked, this, [this] { start(); });
  connect(empty_state_->btn_window, &QPushButton::clicked, this, &MirrorPanel::popout_mirror);
  layout->addWidget(container_, 1);

  // 7. start mode, renderer controls, surface
  sync_audio_button();
  sync_start_mode();
  sync_renderer_controls();
  sync_video_surface(false);
  refresh_buttons();
}

MirrorPanel::~MirrorPanel() { close_panel(); }

QString MirrorPanel::panel_id() const { return QString::number(reinterpret_cast<quintptr>(this), 16); }

QToolButton* MirrorPanel::icon_button(const QString& name, const QString& text, const QString& tip,
                                      const QString& tone) {
  auto* b = new QToolButton(toolbar_widget_);
  b->setObjectName(QStringLiteral("iconButton"));
  b->setIcon(icon(name, tone));
  b->setIconSize(QSize(18, 18));
  b->setText(text);
  b->setAccessibleName(text);
  b->setToolButtonStyle(Qt::ToolButtonIconOnly);
  b->setToolTip(tip.isEmpty() ? text : tip);
  return b;
}

QWidget* MirrorPanel::video_container() const { return container_; }

// ---------------------------------------------------------------- status line

QString MirrorPanel::status_text() const {
  QTextDocument doc;
  doc.setHtml(status_->text());
  return doc.toPlainText();
}

bool MirrorPanel::status_shown() const { return !status_->isHidden(); }

void MirrorPanel::set_status(const QString& rich, std::optional<bool> show) {
  status_->setText(rich);
  if (show) status_->setVisible(*show);
}

void MirrorPanel::set_status_plain(const QString& text, std::optional<bool> show) {
  set_status(screen::rich_escape(text), show);
}

void MirrorPanel::hide_status() {
  status_->clear();
  status_->setVisible(false);
}

void MirrorPanel::on_status_link(const QString& target) {
  if (closing_) return;
  QPointer<MirrorPanel> self(this);
  if (target == QLatin1String("#scrcpy-log")) {
    const QString error = scrcpy_error_;
    QTimer::singleShot(0, this, [self, error] {
      if (self) self->open_scrcpy_log(error);
    });
  } else if (target == QLatin1String("#screencap-retry")) {
    const std::optional<long long> display = session_->spec().display_id;
    QTimer::singleShot(0, this, [self, display] {
      if (self && !self->closing_) self->start(display);
    });
  }
}

// ---------------------------------------------------------------- buttons

bool MirrorPanel::is_active() const {
  return session_->process() || session_->launch_pending() || session_->stopping() || session_->retry_pending() ||
         screencap_view();
}

void MirrorPanel::refresh_buttons() {
  const bool active = is_active();
  btn_mirror_->setVisible(!active);
  btn_mirror_->setEnabled(!active);
  btn_stop_->setVisible(active);
  btn_stop_->setEnabled(active && !session_->stopping());
  btn_popout_->setEnabled(!session_->launch_pending());
  if (btn_manage_displays_) btn_manage_displays_->setEnabled(true);
  btn_shot_->setEnabled(!thread_running(shot_));
  const bool starting = recorder_->starting();
  const bool finalizing = recorder_->finalizing();
  const bool recording = recorder_->recording();
  btn_record_->setEnabled(!finalizing && !starting);
  QString text = QStringLiteral("Record…");
  if (starting)
    text = QStringLiteral("Starting recording…");
  else if (finalizing)
    text = QStringLiteral("Saving recording…");
  else if (recording)
    text = QStringLiteral("Stop recording");
  btn_record_->setText(text);
  btn_record_->setAccessibleName(text);
  btn_record_->setToolButtonStyle(starting || finalizing || recording ? Qt::ToolButtonTextBesideIcon
                                                                      : Qt::ToolButtonIconOnly);
  sync_renderer_controls();
  sync_renderer_chip();
  sync_video_surface(active);
  note_toolbar_width();
}

void MirrorPanel::sync_video_surface(bool active) {
  empty_state_->setVisible(!active);
  if (video_active_ && *video_active_ == active) return;
  video_active_ = active;
  container_->setStyleSheet(active ? QStringLiteral("background:#000;") : QString());
  Q_EMIT video_active_changed(active);
}

// ---------------------------------------------------------------- separate window and camera

void MirrorPanel::popout_mirror() {
  if (closing_) return;
  if (integrated_recording_blocks(QStringLiteral("Stop the current recording before moving the screen window.")))
    return;
  if (session_->launch_pending()) {
    StartRequest queued;
    queued.embed = false;
    session_->queue(queued);
    session_->cancel_launch();
    set_status_plain(QStringLiteral("Switching to a separate scrcpy window…"));
    refresh_buttons();
    return;
  }
  if (session_->process() && !session_->embed()) {
    focus_separate_window();
    return;
  }
  if (session_->process()) stop();
  start(std::nullopt, std::nullopt, false);
}

void MirrorPanel::focus_separate_window(bool focus_keyboard) {
  WindowSystem& ws = window_system();
  if (!ws.can_embed()) {
    set_status_plain(QStringLiteral("The separate scrcpy window is already running."), true);
    return;
  }
  std::optional<WindowSystem::Handle> window = host_->separate();
  if (!window) window = find_viewer_window();
  if (!window) {
    set_status_plain(QStringLiteral("The separate scrcpy window is still starting…"), true);
    return;
  }
  host_->set_separate(window);
  ws.restore(*window);
  const bool ok = focus_keyboard ? ws.focus_child(*window, 0) : ws.foreground(*window);
  set_status_plain(ok ? QStringLiteral("Separate scrcpy window is active.")
                      : QStringLiteral("The separate scrcpy window is already running."),
                   true);
}

void MirrorPanel::mirror_camera() {
  const QString facing = opt_.cam_front ? QStringLiteral("front") : QStringLiteral("back");
  Q_EMIT log(QStringLiteral("[INFO] Opening the device %1 camera (scrcpy)…").arg(facing));
  start(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, facing);
}

// ---------------------------------------------------------------- Maximize view

void MirrorPanel::toggle_max(bool on) {
  if (on)
    hide_docks();
  else {
    show_docks();
    max_hidden_.clear();
  }
  sync_max_buttons(on);
  Q_EMIT max_view_changed(on);
  if (on && !closing_ && isVisible()) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus || !isAncestorOf(focus)) btn_max_->setFocus(Qt::OtherFocusReason);
  }
  QPointer<MirrorPanel> self(this);
  QTimer::singleShot(screen_timings().max_refit_ms, this, [self] {
    if (self) self->fit();
  });
}

void MirrorPanel::sync_max_buttons(bool on) {
  const QString text = on ? QStringLiteral("Restore view") : QStringLiteral("Maximize view");
  const QString tip = on ? RESTORE_TIP : MAX_TIP;
  act_max->setText(text);
  act_max->setToolTip(tip);
  {
    QSignalBlocker block(btn_max_);
    btn_max_->setChecked(on);
  }
  btn_max_->setText(text);
  btn_max_->setAccessibleName(text);
  btn_max_->setToolTip(tip);
  if (btn_toggle_max_) {
    btn_toggle_max_->setText(QStringLiteral("⛶ ") + text);
    btn_toggle_max_->setToolTip(tip);
  }
  esc_restore_->setEnabled(on);
}

void MirrorPanel::hide_docks() {
  auto* main = qobject_cast<QMainWindow*>(window());
  if (!main) return;
  for (QDockWidget* dock : main->findChildren<QDockWidget*>()) {
    if (!dock->isVisible()) continue;
    bool known = false;
    for (const QPointer<QDockWidget>& d : max_hidden_)
      if (d == dock) known = true;
    if (!known) max_hidden_.append(dock);
    dock->hide();
  }
}

void MirrorPanel::show_docks() {
  for (const QPointer<QDockWidget>& dock : max_hidden_)
    if (dock) dock->show();
}

void MirrorPanel::suspend_max() { show_docks(); }

void MirrorPanel::resume_max() {
  if (act_max->isChecked()) hide_docks();
}

// ---------------------------------------------------------------- layout metrics

namespace {
int layout_width(QWidget* w) { return std::max(w->sizeHint().width(), w->minimumWidth()); }
}  // namespace

int MirrorPanel::toolbar_width() const {
  toolbar_widget_->ensurePolished();
  const int g = std::max(0, toolbar_->hspace());
  int total = 0;
  int counted = 0;
  bool slot_done = false;
  for (int i = 0; i < toolbar_->count(); ++i) {
    QLayoutItem* item = toolbar_->itemAt(i);
    QWidget* w = item->widget();
    if (w == btn_mirror_ || w == btn_stop_) {
      if (slot_done || (btn_mirror_->isHidden() && btn_stop_->isHidden())) continue;
      slot_done = true;
      int running = layout_width(btn_stop_);
      if (!lbl_renderer_->isHidden() || screen_backend() == QLatin1String("screencap")) {
        QFontMetrics fm(lbl_renderer_->font());
        running += g + fm.horizontalAdvance(QString::fromUtf8(RENDERER_CHIP_SAMPLE)) + 24;
      }
      total += std::max(layout_width(btn_mirror_), running);
      ++counted;
      continue;
    }
    if (w == lbl_renderer_) continue;
    if (w == btn_record_) {
      if (btn_record_->isHidden()) continue;
      total += layout_width(btn_shot_);
      ++counted;
      continue;
    }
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
  const QMargins m = toolbar_->contentsMargins();
  return total + g * (counted - 1) + m.left() + m.right();
}

void MirrorPanel::note_toolbar_width() {
  if (closing_) return;
  const int w = toolbar_width();
  if (w == last_toolbar_width_) return;
  last_toolbar_width_ = w;
  Q_EMIT toolbar_changed();
}

int MirrorPanel::chrome_height(int width) const {
  if (width < 0) {
    if (height() <= 0) return 0;
    return std::max(0, height() - container_->height());
  }
  const int w = std::max(1, width);
  int h = toolbar_->hasHeightForWidth() ? toolbar_->heightForWidth(w) : 0;
  if (h <= 0) h = toolbar_widget_->sizeHint().height();
  if (!status_->isHidden()) {
    int s = status_->hasHeightForWidth() ? status_->heightForWidth(w) : 0;
    if (s <= 0) s = status_->sizeHint().height();
    h += s;
  }
  return h;
}

void MirrorPanel::add_toolbar_widget(QWidget* widget) {
  if (!widget) return;
  widget->setParent(toolbar_widget_);
  toolbar_->addWidget(widget);
  widget->show();
  note_toolbar_width();
}

void MirrorPanel::set_polling_paused(bool paused) {
  session_->set_poll_interval(paused ? screen_timings().idle_poll_ms : screen_timings().poll_ms);
  if (fit_timer_ && fit_timer_->isActive()) fit_timer_->setInterval(session_->poll_interval());
}

// ---------------------------------------------------------------- events

bool MirrorPanel::eventFilter(QObject* watched, QEvent* event) {
  if (watched == toolbar_widget_ && event->type() == QEvent::LayoutRequest) {
    note_toolbar_width();
  } else if (watched == btn_opts_ &&
             (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress)) {
    ensure_options_menu();
  } else if (watched == container_) {
    if (event->type() == QEvent::Resize) {
      empty_state_->setGeometry(container_->rect());
      if (screencap_) screencap_->fit();
    }
  }
  return TabPage::eventFilter(watched, event);
}

void MirrorPanel::showEvent(QShowEvent* event) {
  TabPage::showEvent(event);
  sync_start_mode();
  refresh_buttons();
}

void MirrorPanel::resizeEvent(QResizeEvent* event) {
  TabPage::resizeEvent(event);
  fit();
}

void MirrorPanel::shown() { resume_max(); }

void MirrorPanel::hidden() {
  suspend_max();
  yield_keyboard();
}

void MirrorPanel::facts_learnt(const DeviceFacts& facts, bool automotive) {
  set_automotive_default(automotive);
  const QString size = facts.display_size.trimmed();
  if (!size.isEmpty()) set_default_display_size(size);
}

}  // namespace velmora::gui
