// The screen panel's options: the Options popover (built on first use), the
// audio choices (the only saved ones), the renderer choice, the start-mode
// text and the compatibility default for head units.
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "velmora/gui/pages/screen/idle_screen.h"
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/pages/screen/screencap_view.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/state/settings.h"
#include "velmora/util/json.h"

namespace velmora::gui {

namespace {
// Holds the choices a screen start uses in opt_ and keeps the popover, the toolbar and a running
// screen in line with them. The popover's controls write into opt_ as they change, and
// set_option() goes the other way, from opt_ to the controls; these pointers are tested because
// the popover may not be built yet. Audio choices are saved at once. A renderer change goes
// through set_screen_backend() or default_backend_changed(), which refresh the buttons before
// restart_for_backend() decides whether the running screen must move.
const QStringList& backends() { return ScreenOptions::backends(); }

QLabel* hint_label(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QStringLiteral("mutedHint"));
  l->setWordWrap(true);
  return l;
}
}  // namespace

// ---------------------------------------------------------------- option record

QVariant MirrorPanel::option(const QString& key) const { return opt_.value(key); }

void MirrorPanel::set_option(const QString& key, const QVariant& value) {
  // opt_ takes the value first; when it reports false, the controls are left alone.
  if (!opt_.set_value(key, value)) return;
  // The popover's control follows, when it is built.
  if (key == QLatin1String("audio_source")) {
    if (cmb_audio_source_) {
      const int i = cmb_audio_source_->findData(opt_.audio_source);
      // The index change runs the combo's own handler, which saves the audio choice. A source that
      // is not in the list gives -1 and leaves the combo as it is.
      if (i >= 0 && i != cmb_audio_source_->currentIndex()) cmb_audio_source_->setCurrentIndex(i);
    }
    return;
  }
  if (key == QLatin1String("kb_uhid")) {
    // Equality means the radio buttons disagree with the option: SDK checked (true) while kb_uhid
    // is true. Only the button that should be on is set, as the exclusive group clears the other
    // one. The camera pair below works the same way.
    if (act_kb_sdk_ && act_kb_sdk_->isChecked() == opt_.kb_uhid) (opt_.kb_uhid ? act_kb_uhid_ : act_kb_sdk_)->setChecked(true);
    return;
  }
  if (key == QLatin1String("cam_front")) {
    if (act_cam_back_ && act_cam_back_->isChecked() == opt_.cam_front)
      (opt_.cam_front ? act_cam_front_ : act_cam_back_)->setChecked(true);
    return;
  }
  // The last branch has no test of its own, so a new boolean option needs its branch above it, or
  // the embed box would follow that option.
  QCheckBox* box = key == QLatin1String("audio")    ? act_audio_
                   : key == QLatin1String("compat") ? act_compat_
                   : key == QLatin1String("soft")   ? act_soft_
                                                    : act_embed_;
  // This sends toggled just as a click does, so the box's handlers run too: audio is saved, and
  // compat counts as the user's choice unless setting_compat_default_ is set.
  if (box && box->isChecked() != value.toBool()) box->setChecked(value.toBool());
}

// Finds a control by name, building the popover first so that the pointers are set. The two lists
// are paired by position: "act_audio" is at index 2 and so is act_audio_. An entry added to one
// list needs its partner at the same place in the other. An unknown name gives null.
QWidget* MirrorPanel::option_control(const QString& name) {
  ensure_options_menu();
  static const QStringList names = {
      QStringLiteral("btn_ivi"),      QStringLiteral("act_soft"),        QStringLiteral("act_audio"),
      QStringLiteral("act_embed"),    QStringLiteral("act_compat"),      QStringLiteral("act_kb_sdk"),
      QStringLiteral("_opts_panel"),  QStringLiteral("act_kb_uhid"),     QStringLiteral("act_cam_back"),
      QStringLiteral("cmb_renderer"), QStringLiteral("act_cam_front"),   QStringLiteral("act_mirror_all"),
      QStringLiteral("btn_toggle_max"), QStringLiteral("cmb_audio_source"), QStringLiteral("cmb_screencap_fps")};
  const QList<QWidget*> controls = {btn_ivi_,      act_soft_,     act_audio_,    act_embed_,
                                    act_compat_,   act_kb_sdk_,   opts_panel_,   act_kb_uhid_,
                                    act_cam_back_, cmb_renderer_, act_cam_front_, btn_manage_displays_,
                                    btn_toggle_max_, cmb_audio_source_, cmb_screencap_fps_};
  const auto i = names.indexOf(name);
  return i < 0 ? nullptr : controls.value(i);
}

QMenu* MirrorPanel::options_menu() {
  ensure_options_menu();
  return opts_menu_;
}

// ---------------------------------------------------------------- the popover

void MirrorPanel::ensure_options_menu() {
  // The controls are built once, but the state that can change while the popover is closed is
  // brought up to date on every call.
  if (!options_built_) build_options_menu();
  sync_all_displays_button();
  sync_max_buttons(act_max->isChecked());
  sync_renderer_controls();
}

void MirrorPanel::build_options_menu() {
  // Set before the work, so a nested call of ensure_options_menu() would not build a second panel.
  options_built_ = true;
  auto* panel = new QWidget(opts_menu_);
  opts_panel_ = panel;
  panel->setObjectName(QStringLiteral("screenOptions"));
  panel->setMinimumWidth(330);
  auto* v = new QVBoxLayout(panel);
  v->setContentsMargins(16, 14, 16, 12);
  v->setSpacing(6);
  auto* title = new QLabel(QStringLiteral("Screen settings"), panel);
  title->setObjectName(QStringLiteral("screenOptionsTitle"));
  v->addWidget(title);
  auto section = [&](const QString& text) {
    auto* l = new QLabel(text.toUpper(), panel);
    l->setObjectName(QStringLiteral("screenOptionsSection"));
    v->addWidget(l);
  };
  auto check = [&](const QString& key, const QString& text, bool state) {
    auto* c = new QCheckBox(text, panel);
    // Set before the connection is made, so the starting state does not run the handler as if the
    // user had clicked. Handlers added by the callers run after this one, in connection order, and
    // so find opt_ already updated.
    c->setChecked(state);
    connect(c, &QCheckBox::toggled, this, [this, key](bool on) {
      if (key == QLatin1String("audio")) opt_.audio = on;
      if (key == QLatin1String("compat")) opt_.compat = on;
      if (key == QLatin1String("soft")) opt_.soft = on;
      if (key == QLatin1String("embed")) opt_.embed = on;
    });
    v->addWidget(c);
    return c;
  };

  // Renderer
  section(QStringLiteral("Renderer"));
  cmb_renderer_ = new QComboBox(panel);
  // This entry carries no data. The handler below reads that as no override, so the renderer from
  // the settings applies.
  cmb_renderer_->addItem(QStringLiteral("Settings default"));
  cmb_renderer_->addItem(QStringLiteral("scrcpy video (fast)"), QStringLiteral("scrcpy"));
  cmb_renderer_->addItem(QStringLiteral("ADB screencap (slower fallback)"), QStringLiteral("screencap"));
  // findData() answers -1 for a value that is not listed; max() turns that into 0, the "Settings
  // default" entry.
  cmb_renderer_->setCurrentIndex(opt_.backend_override() ? std::max(0, cmb_renderer_->findData(*opt_.backend_override())) : 0);
  connect(cmb_renderer_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
    const QVariant data = cmb_renderer_->itemData(i);
    set_screen_backend(data.isValid() ? std::optional<QString>(data.toString()) : std::nullopt);
  });
  v->addWidget(cmb_renderer_);
  v->addWidget(hint_label(QStringLiteral("screencap works where scrcpy can't start; it shows a few frames a second"),
                          panel));
  cmb_screencap_fps_ = new QComboBox(panel);
  for (int fps : {1, 2, 5, 10}) cmb_screencap_fps_->addItem(QStringLiteral("Screencap: up to %1 fps").arg(fps), fps);
  // A rate outside the list shows as the first entry: 5 selects index 2, while 3 gives -1 and so
  // index 0. The stored rate stays as it is, because the handler is connected afterwards.
  cmb_screencap_fps_->setCurrentIndex(std::max(0, cmb_screencap_fps_->findData(screencap_fps())));
  connect(cmb_screencap_fps_, qOverload<int>(&QComboBox::currentIndexChanged), this,
          [this](int i) { set_screencap_fps(cmb_screencap_fps_->itemData(i).toInt()); });
  v->addWidget(cmb_screencap_fps_);

  // Audio
  section(QStringLiteral("Audio"));
  act_audio_ = check(QStringLiteral("audio"), QStringLiteral("Forward device audio to this PC"), opt_.audio);
  // Besides setting opt_, the audio box has to update the toolbar button and save, so it shares
  // the handler that does both.
  connect(act_audio_, &QCheckBox::toggled, this, &MirrorPanel::on_audio_enabled_changed);
  v->addWidget(hint_label(QStringLiteral("play sound from the Android device through this PC (Android 11+)"), panel));
  v->addWidget(new QLabel(QStringLiteral("Audio source"), panel));
  cmb_audio_source_ = new QComboBox(panel);
  cmb_audio_source_->addItem(QStringLiteral("Whole device output (mutes device)"), QStringLiteral("output"));
  cmb_audio_source_->addItem(QStringLiteral("App playback (keeps device sound)"), QStringLiteral("playback"));
  cmb_audio_source_->addItem(QStringLiteral("Microphone"), QStringLiteral("mic"));
  cmb_audio_source_->addItem(QStringLiteral("Voice-call downlink"), QStringLiteral("voice-call-downlink"));
  cmb_audio_source_->addItem(QStringLiteral("Voice performance / karaoke"), QStringLiteral("voice-performance"));
  // A source that is not listed is shown as the first entry, but opt_ keeps its value until the
  // user picks another.
  cmb_audio_source_->setCurrentIndex(std::max(0, cmb_audio_source_->findData(opt_.audio_source)));
  connect(cmb_audio_source_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
    opt_.audio_source = cmb_audio_source_->itemData(i).toString();
    opt_.save_audio();
  });
  v->addWidget(cmb_audio_source_);
  v->addWidget(hint_label(QStringLiteral("More codecs, bit rates and latency controls are in Settings → scrcpy."), panel));

  // Video
  section(QStringLiteral("Video"));
  act_compat_ = check(QStringLiteral("compat"), QStringLiteral("Compatibility mode (IVI / automotive)"), opt_.compat);
  connect(act_compat_, &QCheckBox::toggled, this, &MirrorPanel::on_compat_toggled);
  v->addWidget(hint_label(QStringLiteral("H.264 + safe caps — for head-unit encoders that choke on defaults"), panel));
  act_soft_ = check(QStringLiteral("soft"), QStringLiteral("Software rendering"), opt_.soft);
  v->addWidget(hint_label(QStringLiteral("needed over Remote Desktop / GPU-less sessions"), panel));
  act_embed_ = check(QStringLiteral("embed"), QStringLiteral("Show screen inside this tab"), opt_.embed);
  // The start button names where the screen will open, so its text has to follow this box
  // immediately.
  connect(act_embed_, &QCheckBox::toggled, this, [this](bool on) { sync_start_mode(on); });
  v->addWidget(hint_label(QStringLiteral("the mirror lives inside Velmora instead of a separate window"), panel));

  // Keyboard
  section(QStringLiteral("Keyboard"));
  auto* kb = new QButtonGroup(panel);
  act_kb_sdk_ = new QRadioButton(QStringLiteral("Standard (SDK) — like plain scrcpy"), panel);
  act_kb_uhid_ = new QRadioButton(QStringLiteral("UHID hardware keyboard"), panel);
  kb->addButton(act_kb_sdk_);
  kb->addButton(act_kb_uhid_);
  (opt_.kb_uhid ? act_kb_uhid_ : act_kb_sdk_)->setChecked(true);
  // One connection is enough: in an exclusive group this button toggles both when it is chosen and
  // when the other one is.
  connect(act_kb_uhid_, &QRadioButton::toggled, this, [this](bool on) { opt_.kb_uhid = on; });
  v->addWidget(act_kb_sdk_);
  v->addWidget(act_kb_uhid_);
  v->addWidget(hint_label(QStringLiteral("UHID only if standard typing is ignored — most IVI kernels don't support it"),
                          panel));

  // Camera source
  section(QStringLiteral("Camera source"));
  auto* cam_row = new QHBoxLayout;
  cam_row->setSpacing(14);
  auto* cam = new QButtonGroup(panel);
  act_cam_back_ = new QRadioButton(QStringLiteral("Back"), panel);
  act_cam_front_ = new QRadioButton(QStringLiteral("Front"), panel);
  cam->addButton(act_cam_back_);
  cam->addButton(act_cam_front_);
  (opt_.cam_front ? act_cam_front_ : act_cam_back_)->setChecked(true);
  // As with the keyboard pair, the front button reports both directions, and it is connected after
  // the starting state is set.
  connect(act_cam_front_, &QRadioButton::toggled, this, [this](bool on) { opt_.cam_front = on; });
  cam_row->addWidget(act_cam_back_);
  cam_row->addWidget(act_cam_front_);
  cam_row->addStretch();
  v->addLayout(cam_row);
  v->addWidget(hint_label(QStringLiteral("used by Device camera below (scrcpy 2.2+, Android 12+)"), panel));

  // Screen tools
  section(QStringLiteral("Screen tools"));
  auto* grid = new QGridLayout;
  grid->setSpacing(8);
  // Adds a button that hides the menu before it acts, so a dialog or a screen started by the
  // action does not compete with an open popup.
  auto tool = [&](int r, int c, const QString& text, const QString& tip, std::function<void()> act) {
    auto* b = new QPushButton(text, panel);
    b->setFlat(true);
    b->setProperty("role", QStringLiteral("ghost"));
    b->setToolTip(tip);
    connect(b, &QPushButton::clicked, this, [this, act = std::move(act)] {
      opts_menu_->hide();
      act();
    });
    grid->addWidget(b, r, c);
    return b;
  };
  tool(0, 0, QStringLiteral("Device camera"), QStringLiteral("Mirror front/back device camera via scrcpy"),
       [this] { mirror_camera(); });
  btn_manage_displays_ = tool(0, 1, QStringLiteral("Manage displays…"),
                              QStringLiteral("View device displays with per-display screen and recording controls"),
                              [this] { show_display_manager(); });
  tool(1, 0, QStringLiteral("⟳ Rescan displays"), QStringLiteral("Query connected device displays"),
       [this] { refresh_displays(false); });
  tool(1, 1, QStringLiteral("Type or paste text…"), QStringLiteral("Send multiline text block directly to device"),
       [this] { type_text(); });
  // The button toggles the shared action instead of keeping a state of its own;
  // ensure_options_menu() passes the action's state to sync_max_buttons() whenever the popover is
  // asked for.
  btn_toggle_max_ = tool(2, 0, QStringLiteral("⛶ Maximize view"), act_max->toolTip(), [this] { act_max->toggle(); });
  btn_ivi_ = tool(2, 1, QStringLiteral("All displays"), QStringLiteral("Show every display of this device live, side by side"),
                  [this] { open_ivi_view(); });
  v->addLayout(grid);

  auto* done_row = new QHBoxLayout;
  done_row->setContentsMargins(0, 8, 0, 0);
  done_row->addStretch();
  auto* done = new QPushButton(QStringLiteral("Done"), panel);
  done->setFlat(true);
  connect(done, &QPushButton::clicked, opts_menu_, &QMenu::hide);
  done_row->addWidget(done);
  v->addLayout(done_row);

  auto* action = new QWidgetAction(opts_menu_);
  // The widget action takes ownership of the panel, and the menu shows the whole panel as its
  // single entry.
  action->setDefaultWidget(panel);
  opts_menu_->addAction(action);
}

// ---------------------------------------------------------------- audio

void MirrorPanel::sync_audio_button() {
  // Blocked because this shows a state already stored in opt_; a toggled signal from here would
  // report it as a new choice.
  QSignalBlocker block(btn_audio_);
  btn_audio_->setChecked(opt_.audio);
  if (opt_.audio) {
    btn_audio_->setText(QStringLiteral("Audio on"));
    btn_audio_->setIcon(icon(QStringLiteral("volume-up"), QStringLiteral("accent")));
    btn_audio_->setToolTip(QStringLiteral("Forward device audio to this PC on the next mirror start"));
  } else {
    btn_audio_->setText(QStringLiteral("Audio off"));
    btn_audio_->setIcon(icon(QStringLiteral("mute"), QStringLiteral("dim")));
    btn_audio_->setToolTip(QStringLiteral("Audio forwarding is off; click to enable it for the next mirror start"));
  }
  btn_audio_->setAccessibleName(btn_audio_->text());
}

// Brings the checkbox, the toolbar button and the saved setting to one value, whichever control
// the change came from. The checkbox is set with its signals blocked, so it does not call back
// into this method.
void MirrorPanel::on_audio_enabled_changed(bool on) {
  opt_.audio = on;
  if (act_audio_ && act_audio_->isChecked() != on) {
    QSignalBlocker block(act_audio_);
    act_audio_->setChecked(on);
  }
  sync_audio_button();
  opt_.save_audio();
  // A screen that is running or about to launch keeps the audio setting it was started with, so
  // the user is told to restart it.
  if (session_->process() || session_->launch_pending())
    Q_EMIT log(QStringLiteral("[INFO] audio setting saved — restart the display to apply it"));
}

// ---------------------------------------------------------------- renderer

QString MirrorPanel::screen_backend() const {
  return opt_.backend();
}

bool MirrorPanel::uses_screencap(std::optional<bool> embed, bool camera, bool record) const {
  // Camera, recording and an explicit separate window need scrcpy, whatever renderer is chosen. An
  // embed value of nothing does not count as a separate window: with "screencap" chosen, nothing
  // gives true and false gives false.
  if (camera || record || (embed && !*embed)) return false;
  return screen_backend() == QLatin1String("screencap");
}

// A launch or a retry still waiting counts as running scrcpy, so a renderer change made in that
// time is acted on too. Nothing means that no screen is up or on its way.
std::optional<QString> MirrorPanel::running_backend() const {
  if (screencap_view()) return QStringLiteral("screencap");
  if (session_->process() || session_->launch_pending() || session_->retry_pending())
    return QStringLiteral("scrcpy");
  return std::nullopt;
}

void MirrorPanel::set_screen_backend(const std::optional<QString>& backend) {
  // Stored first, because the calls below read the effective renderer through screen_backend().
  opt_.set_backend_override(backend);
  if (cmb_renderer_) {
    // The combo's own handler calls this method; without the block, a call from elsewhere would
    // move the combo and enter here a second time.
    QSignalBlocker block(cmb_renderer_);
    cmb_renderer_->setCurrentIndex(opt_.backend_override() ? std::max(0, cmb_renderer_->findData(*opt_.backend_override())) : 0);
  }
  sync_start_mode();
  refresh_buttons();
  restart_for_backend();
}

void MirrorPanel::default_backend_changed(const QString& previous) {
  if (closing_) return;
  sync_start_mode();
  refresh_buttons();
  // An override hides the default, so a new default changes nothing for this panel.
  if (opt_.backend_override()) return;
  // A previous name that is not a known backend is taken as "scrcpy". The screen restarts only if
  // the effective name differs: from "screencap" to "scrcpy" it does, from an unknown name to
  // "scrcpy" it does not.
  const QString old = backends().contains(previous) ? previous : QStringLiteral("scrcpy");
  if (old != screen_backend()) restart_for_backend();
}

void MirrorPanel::apply_default_backend(QWidget* root, const QString& previous) {
  if (!root) return;
  QList<MirrorPanel*> panels = root->findChildren<MirrorPanel*>();
  // findChildren() does not include the root itself, so a root that is a panel is added by hand.
  if (auto* self = qobject_cast<MirrorPanel*>(root)) panels.prepend(self);
  // Handling one panel may restart its screen and let other code run; the QPointers skip a panel
  // that is destroyed before its turn.
  for (const QPointer<MirrorPanel>& panel : QList<QPointer<MirrorPanel>>(panels.begin(), panels.end()))
    if (panel) panel->default_backend_changed(previous);
}

void MirrorPanel::restart_for_backend() {
  // With no screen up there is nothing to switch, and one that is stopping must not be brought
  // back. An integrated recording is not cut off for a renderer change either.
  if (closing_ || session_->stopping() || !running_backend()) return;
  if (recorder_->integrated()) return;
  const ScreenStartRequest& spec = session_->spec();
  // Judged by the running screen's own request, not by the popover. A screen in a separate window
  // stays with scrcpy even when "screencap" is chosen, so wanted equals the running backend and
  // nothing restarts.
  const bool wanted_screencap = uses_screencap(spec.embed, spec.camera.has_value(), spec.record.has_value());
  const QString wanted = wanted_screencap ? QStringLiteral("screencap") : QStringLiteral("scrcpy");
  if (wanted == *running_backend()) return;
  Q_EMIT log(QStringLiteral("[INFO] screen renderer: switching this screen to ") + wanted);
  // The same display and embed choice are kept; a request that named no display uses the one input
  // goes to.
  start(spec.display_id ? spec.display_id : input_display_id(), std::nullopt, spec.embed);
}

// Sets the start button and the idle screen to where the next screen will open. The argument
// stands in for the stored embed option when given. Screencap frames open in the tab regardless of
// it; scrcpy does so when embedding is both wanted and possible.
void MirrorPanel::sync_start_mode(std::optional<bool> embed) {
  const bool want_embed = embed.value_or(opt_.embed);
  const QString backend = screen_backend();
  start_mode_ = backend;
  // Where no window can be embedded, a scrcpy screen opens in its own window
  // whatever the embed option says; the button and the hint say so.
  const bool can_embed = window_system().can_embed();
  bool in_tab;
  if (backend == QLatin1String("screencap")) {
    btn_mirror_->setText(QStringLiteral("Start in this tab"));
    btn_mirror_->setToolTip(QStringLiteral("Start the selected display with ADB screencap frames (the slower fallback "
                                           "renderer; choose the renderer in Options or Settings)"));
    in_tab = true;
  } else if (want_embed && can_embed) {
    btn_mirror_->setText(QStringLiteral("Start in this tab"));
    btn_mirror_->setToolTip(QStringLiteral("Start the selected display embedded in Device Control"));
    in_tab = true;
  } else {
    btn_mirror_->setText(QStringLiteral("Start separate window"));
    btn_mirror_->setToolTip(QStringLiteral("Start the selected display in a native scrcpy window"));
    in_tab = false;
  }
  empty_state_->set_mode(in_tab);
  note_toolbar_width();
}

void MirrorPanel::sync_renderer_controls() {
  const bool starting = recorder_->starting();
  // Disabled while a recording starts or is being finished. It stays enabled during the recording
  // itself, when a click stops it.
  btn_record_->setEnabled(!recorder_->finalizing() && !starting);
  // Tested before the renderer, so a recording in progress shows how to stop it whichever renderer
  // is chosen.
  if (recorder_->recording() || recorder_->finalizing())
    btn_record_->setToolTip(QStringLiteral("Stop the recording and save it to your PC."));
  else if (screen_backend() == QLatin1String("screencap"))
    btn_record_->setToolTip(QStringLiteral(
        "Record this display on the device (Android's screenrecord) and save the MP4 to your PC. Click again to stop "
        "& save. Works without scrcpy; virtual displays and secure screens can't be recorded."));
  else
    btn_record_->setToolTip(QStringLiteral("Record the device screen to a video file. Click again to stop & save."));
  // The frame rate concerns screencap alone, so the combo is off for scrcpy; it is null until the
  // popover is built.
  if (cmb_screencap_fps_) cmb_screencap_fps_->setEnabled(screen_backend() == QLatin1String("screencap"));
}

// ---------------------------------------------------------------- compatibility default and theme

void MirrorPanel::on_compat_toggled(bool) {
  // Separates a user's click from the change made by set_automotive_default(). Once the user has
  // chosen, later defaults leave the option alone.
  if (!setting_compat_default_) compat_user_changed_ = true;
}

void MirrorPanel::set_automotive_default(bool automotive) {
  automotive_ = automotive;
  if (!compat_user_changed_) {
    // The flag has to surround the call, because set_option() may toggle the box and run
    // on_compat_toggled() before it returns. If the user has switched compatibility off, a device
    // then found to be automotive does not switch it on again.
    setting_compat_default_ = true;
    set_option(QStringLiteral("compat"), automotive);
    setting_compat_default_ = false;
  }
  if (empty_state_) update_idle_shape();
  // The "All displays" button depends on automotive_ as well, so it is updated even when the
  // compatibility option is left as it was.
  sync_all_displays_button();
  sync_start_mode();
}

void MirrorPanel::refresh_theme() {
  if (closing_) return;
  refresh_buttons();
}

}  // namespace velmora::gui
