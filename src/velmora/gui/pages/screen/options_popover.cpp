// The screen panel's Options popover.
#include "velmora/gui/pages/screen/options_popover.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>
#include <algorithm>

#include "velmora/gui/pages/screen/screen_options.h"

namespace velmora::gui {

namespace {
// Word wrap makes a hint's height depend on its width, so a panel holding hints can need more
// height than its size hint gives; fit_to_screen() allows for that.
QLabel* hint_label(const QString& text, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QStringLiteral("mutedHint"));
  l->setWordWrap(true);
  return l;
}
}  // namespace

// The menu is read from the button here, so the button must already have its menu. No control
// exists yet: until ensure() runs, the control pointers are null, and the methods that use them
// check for that.
OptionsPopover::OptionsPopover(ScreenOptions* options, QToolButton* button, std::function<int()> screencap_fps,
                               QObject* parent)
    : QObject(parent),
      options_(options),
      button_(button),
      menu_(button->menu()),
      screencap_fps_(std::move(screencap_fps)) {
  // The order matters: fit_to_screen() needs the scroll view that ensure() builds, and a
  // needs_sync listener may show or hide controls, which changes the height to be measured.
  connect(menu_, &QMenu::aboutToShow, this, [this] {
    ensure();
    fit_to_screen();
  });
  // Watching the button as well as the menu lets the popover be built on the press itself, before
  // the menu starts to open.
  button_->installEventFilter(this);
}

QMenu* OptionsPopover::menu() {
  ensure();
  return menu_;
}

// The build happens once, but needs_sync goes out on every call. A directly connected listener
// must therefore not call ensure(), menu() or control(), or it would come back here without end;
// the show_ and enable_ methods do not call ensure() and can be used there.
void OptionsPopover::ensure() {
  if (!built_) build();
  Q_EMIT needs_sync();
}

// A menu lays a widget taller than the screen out in a new column, leaving
// an empty one beside it: the settings scroll inside a view that is never
// taller than the screen the Options button is on.
void OptionsPopover::fit_to_screen() {
  if (!scroll_) return;
  const QScreen* screen = button_->screen();
  // The height the menu needs around the view: its panel border and vertical margin, each at top
  // and bottom, and 8 pixels to spare. With a border of 1 and a margin of 4 that is 2 + 8 + 8 =
  // 18.
  const int frame = 2 * menu_->style()->pixelMetric(QStyle::PM_MenuPanelWidth, nullptr, menu_) +
                    2 * menu_->style()->pixelMetric(QStyle::PM_MenuVMargin, nullptr, menu_) + 8;
  // The available geometry leaves out taskbars and the like. Without a screen the panel's own size
  // hint serves as the limit.
  const int room = screen ? screen->availableGeometry().height() - frame : panel_->sizeHint().height();
  const QSize wanted = panel_->sizeHint();
  // Wrapped hints make the settings taller at their width than the hint says.
  const int height =
      std::max(wanted.height(), panel_->hasHeightForWidth() ? panel_->heightForWidth(wanted.width()) : 0);
  // With 900 pixels of settings and 700 of room the view becomes 700 tall and scrolls; with 600 of
  // settings it is 600 tall and has no bar.
  const bool scrolls = height > room;
  // The bar is forced on or off rather than left to appear as needed, so that the width added for
  // it below agrees with whether it is there.
  scroll_->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  const int bar = scrolls ? scroll_->verticalScrollBar()->sizeHint().width() : 0;
  // The bar's width is added to the panel's, otherwise it would cover part of the settings, as the
  // view cannot scroll sideways. The lower bound of 1 keeps the height valid when the frame uses
  // up all the room.
  scroll_->setFixedSize(wanted.width() + bar, std::max(1, std::min(height, room)));
}

// The two lists are matched by position: "btn_ivi" is the first name and so gives all_displays_,
// the first control. A control added to one list needs its name at the same place in the other.
// The pointers are gathered on each call, after ensure() has filled them.
QWidget* OptionsPopover::control(const QString& name) {
  ensure();
  static const QStringList names = {
      QStringLiteral("btn_ivi"),        QStringLiteral("act_soft"),         QStringLiteral("act_audio"),
      QStringLiteral("act_embed"),      QStringLiteral("act_compat"),       QStringLiteral("act_kb_sdk"),
      QStringLiteral("_opts_panel"),    QStringLiteral("act_kb_uhid"),      QStringLiteral("act_cam_back"),
      QStringLiteral("cmb_renderer"),   QStringLiteral("act_cam_front"),    QStringLiteral("act_mirror_all"),
      QStringLiteral("btn_toggle_max"), QStringLiteral("cmb_audio_source"), QStringLiteral("cmb_screencap_fps")};
  const QList<QWidget*> controls = {all_displays_, soft_,         audio_,
                                    embed_,        compat_,       kb_sdk_,
                                    panel_,        kb_uhid_,      cam_back_,
                                    renderer_,     cam_front_,    manage_displays_,
                                    toggle_max_,   audio_source_, screencap_fps_choice_};
  const auto i = names.indexOf(name);
  return i < 0 ? nullptr : controls.value(i);
}

// Any key press on the button counts, not just the ones that open the menu. The event is only
// observed: the base class's answer is returned, so the button still handles the press.
bool OptionsPopover::eventFilter(QObject* watched, QEvent* event) {
  if (watched == button_ && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress)) ensure();
  return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------- values

QVariant OptionsPopover::option(const QString& key) const { return options_->value(key); }

void OptionsPopover::set_option(const QString& key, const QVariant& value) {
  // The converted key is a ScreenOption, so this calls the other overload and does not recurse.
  if (const auto option = screen_option_from_text(key)) set_option(*option, value);
}

// The value is stored first, then a built control is moved if it differs. Moving it runs its own
// handler, which stores the same value again and, for audio and embedding, emits audio_toggled or
// embed_toggled. Before the build, or when the control already agrees, no such signal goes out.
void OptionsPopover::set_option(ScreenOption option, const QVariant& value) {
  options_->set_value(option, value);
  // The control follows, when it is built.
  if (option == ScreenOption::AudioSource) {
    if (audio_source_) {
      // The stored value is looked up, not the argument, so the box shows what set_value() left
      // there. A source that is not in the list gives -1 and leaves the box as it is; a real
      // change of index also runs the handler that saves the audio options.
      const int i = audio_source_->findData(options_->audio_source);
      if (i >= 0 && i != audio_source_->currentIndex()) audio_source_->setCurrentIndex(i);
    }
    return;
  }
  if (option == ScreenOption::KbUhid) {
    // Equality here means out of step: with kb_uhid true, a checked SDK button is the wrong one,
    // so the UHID button is checked and the group clears the other. With kb_uhid false and the SDK
    // button unchecked, the SDK button is checked.
    if (kb_sdk_ && kb_sdk_->isChecked() == options_->kb_uhid)
      (options_->kb_uhid ? kb_uhid_ : kb_sdk_)->setChecked(true);
    return;
  }
  if (option == ScreenOption::CamFront) {
    // The same test as for the keyboard, with Back standing for false.
    if (cam_back_ && cam_back_->isChecked() == options_->cam_front)
      (options_->cam_front ? cam_front_ : cam_back_)->setChecked(true);
    return;
  }
  // Whatever is not matched by name ends at embed_, so a new ScreenOption needs its own branch
  // before this fallback or it would move the embedding box.
  QCheckBox* box = option == ScreenOption::Audio    ? audio_
                   : option == ScreenOption::Compat ? compat_
                   : option == ScreenOption::Soft   ? soft_
                                                    : embed_;
  if (box && box->isChecked() != value.toBool()) box->setChecked(value.toBool());
}

void OptionsPopover::set_compat_default(bool on) {
  if (compat_user_changed_) return;
  // The box emits toggled within set_option(), and its handler reads this flag. Without the flag
  // the first device default would count as the user's change and block every later one.
  setting_compat_default_ = true;
  set_option(ScreenOption::Compat, on);
  setting_compat_default_ = false;
}

// ---------------------------------------------------------------- what the panel shows

void OptionsPopover::show_renderer() {
  if (!renderer_) return;
  // The choice comes from the panel, so renderer_chosen must not be sent back to it. No override,
  // or one that is not in the list, shows the first entry, "Settings default".
  QSignalBlocker block(renderer_);
  renderer_->setCurrentIndex(options_->backend_override()
                                 ? std::max(0, renderer_->findData(screen_backend_text(*options_->backend_override())))
                                 : 0);
}

void OptionsPopover::show_audio() {
  if (!audio_ || audio_->isChecked() == options_->audio) return;
  // With its signals blocked the box neither writes the value back nor emits audio_toggled; this
  // is the quiet counterpart of set_option().
  QSignalBlocker block(audio_);
  audio_->setChecked(options_->audio);
}

// A call before the build is not remembered, so the state has to be given again when needs_sync
// arrives. The same holds for the other show_ and enable_ methods.
void OptionsPopover::enable_rate_choice(bool enabled) {
  if (screencap_fps_choice_) screencap_fps_choice_->setEnabled(enabled);
}

void OptionsPopover::show_all_displays(bool shown) {
  if (all_displays_) all_displays_->setVisible(shown);
}

void OptionsPopover::enable_display_manager() {
  if (manage_displays_) manage_displays_->setEnabled(true);
}

void OptionsPopover::show_max(const QString& text, const QString& tip) {
  if (!toggle_max_) return;
  toggle_max_->setText(QStringLiteral("⛶ ") + text);
  toggle_max_->setToolTip(tip);
}

// ---------------------------------------------------------------- the popover

void OptionsPopover::build() {
  // Raised before the controls are made, so that an ensure() reached during the build, for
  // instance from the screencap_fps_ callback, does not start a second one.
  built_ = true;
  auto* panel = new QWidget(menu_);
  panel_ = panel;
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
  // The state is set before the connection, so building writes nothing back. Qt runs slots in the
  // order they were connected, so handlers added to the returned box later, such as audio_toggled,
  // find the option already changed.
  auto check = [&](ScreenOption option, const QString& text, bool state) {
    auto* c = new QCheckBox(text, panel);
    c->setChecked(state);
    connect(c, &QCheckBox::toggled, this, [this, option](bool on) { options_->set_value(option, on); });
    v->addWidget(c);
    return c;
  };

  // Renderer
  section(QStringLiteral("Renderer"));
  renderer_ = new QComboBox(panel);
  // This entry carries no data on purpose: the handler below turns the invalid value into no
  // backend, which stands for the renderer setting.
  renderer_->addItem(QStringLiteral("Settings default"));
  renderer_->addItem(QStringLiteral("scrcpy video (fast)"), QStringLiteral("scrcpy"));
  renderer_->addItem(QStringLiteral("ADB screencap (slower fallback)"), QStringLiteral("screencap"));
  renderer_->setCurrentIndex(options_->backend_override()
                                 ? std::max(0, renderer_->findData(screen_backend_text(*options_->backend_override())))
                                 : 0);
  connect(renderer_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
    const QVariant data = renderer_->itemData(i);
    Q_EMIT renderer_chosen(data.isValid() ? screen_backend_from_text(data.toString()) : std::nullopt);
  });
  v->addWidget(renderer_);
  v->addWidget(
      hint_label(QStringLiteral("screencap works where scrcpy can't start; it shows a few frames a second"), panel));
  screencap_fps_choice_ = new QComboBox(panel);
  for (int fps : {1, 2, 5, 10}) screencap_fps_choice_->addItem(QStringLiteral("Screencap: up to %1 fps").arg(fps), fps);
  // A cap of 5 selects the third entry; one that is not offered, such as 7, shows the first. The
  // signal is connected afterwards, so this choice is not reported as the user's.
  screencap_fps_choice_->setCurrentIndex(std::max(0, screencap_fps_choice_->findData(screencap_fps_())));
  connect(screencap_fps_choice_, qOverload<int>(&QComboBox::currentIndexChanged), this,
          [this](int i) { Q_EMIT screencap_fps_chosen(screencap_fps_choice_->itemData(i).toInt()); });
  v->addWidget(screencap_fps_choice_);

  // Audio
  section(QStringLiteral("Audio"));
  audio_ = check(ScreenOption::Audio, QStringLiteral("Forward device audio to this PC"), options_->audio);
  connect(audio_, &QCheckBox::toggled, this, &OptionsPopover::audio_toggled);
  v->addWidget(hint_label(QStringLiteral("play sound from the Android device through this PC (Android 11+)"), panel));
  v->addWidget(new QLabel(QStringLiteral("Audio source"), panel));
  audio_source_ = new QComboBox(panel);
  audio_source_->addItem(QStringLiteral("Whole device output (mutes device)"), QStringLiteral("output"));
  audio_source_->addItem(QStringLiteral("App playback (keeps device sound)"), QStringLiteral("playback"));
  audio_source_->addItem(QStringLiteral("Microphone"), QStringLiteral("mic"));
  audio_source_->addItem(QStringLiteral("Voice-call downlink"), QStringLiteral("voice-call-downlink"));
  audio_source_->addItem(QStringLiteral("Voice performance / karaoke"), QStringLiteral("voice-performance"));
  audio_source_->setCurrentIndex(std::max(0, audio_source_->findData(options_->audio_source)));
  connect(audio_source_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int i) {
    // The value is set before save_audio(), which takes no argument and so has only the options to
    // work from.
    options_->audio_source = audio_source_->itemData(i).toString();
    options_->save_audio();
  });
  v->addWidget(audio_source_);
  v->addWidget(
      hint_label(QStringLiteral("More codecs, bit rates and latency controls are in Settings → scrcpy."), panel));

  // Video
  section(QStringLiteral("Video"));
  compat_ = check(ScreenOption::Compat, QStringLiteral("Compatibility mode (IVI / automotive)"), options_->compat);
  // Any toggle outside set_compat_default() counts as the user's, one caused by set_option() on
  // the built box included. From then on device defaults are ignored.
  connect(compat_, &QCheckBox::toggled, this, [this] {
    if (!setting_compat_default_) compat_user_changed_ = true;
  });
  v->addWidget(hint_label(QStringLiteral("H.264 + safe caps — for head-unit encoders that choke on defaults"), panel));
  soft_ = check(ScreenOption::Soft, QStringLiteral("Software rendering"), options_->soft);
  v->addWidget(hint_label(QStringLiteral("needed over Remote Desktop / GPU-less sessions"), panel));
  embed_ = check(ScreenOption::Embed, QStringLiteral("Show screen inside this tab"), options_->embed);
  connect(embed_, &QCheckBox::toggled, this, &OptionsPopover::embed_toggled);
  v->addWidget(hint_label(QStringLiteral("the mirror lives inside Velmora instead of a separate window"), panel));

  // Keyboard
  section(QStringLiteral("Keyboard"));
  // The radio buttons of both pairs share one parent, and Qt makes such buttons exclusive among
  // themselves unless they are grouped. Without a group for each pair, choosing a camera would
  // clear the keyboard choice.
  auto* kb = new QButtonGroup(panel);
  kb_sdk_ = new QRadioButton(QStringLiteral("Standard (SDK) — like plain scrcpy"), panel);
  kb_uhid_ = new QRadioButton(QStringLiteral("UHID hardware keyboard"), panel);
  kb->addButton(kb_sdk_);
  kb->addButton(kb_uhid_);
  (options_->kb_uhid ? kb_uhid_ : kb_sdk_)->setChecked(true);
  // One handler is enough for the pair: choosing the SDK button unchecks this one, which arrives
  // here as false.
  connect(kb_uhid_, &QRadioButton::toggled, this, [this](bool on) { options_->kb_uhid = on; });
  v->addWidget(kb_sdk_);
  v->addWidget(kb_uhid_);
  v->addWidget(
      hint_label(QStringLiteral("UHID only if standard typing is ignored — most IVI kernels don't support it"), panel));

  // Camera source
  section(QStringLiteral("Camera source"));
  auto* cam_row = new QHBoxLayout;
  cam_row->setSpacing(14);
  auto* cam = new QButtonGroup(panel);
  cam_back_ = new QRadioButton(QStringLiteral("Back"), panel);
  cam_front_ = new QRadioButton(QStringLiteral("Front"), panel);
  cam->addButton(cam_back_);
  cam->addButton(cam_front_);
  (options_->cam_front ? cam_front_ : cam_back_)->setChecked(true);
  connect(cam_front_, &QRadioButton::toggled, this, [this](bool on) { options_->cam_front = on; });
  cam_row->addWidget(cam_back_);
  cam_row->addWidget(cam_front_);
  cam_row->addStretch();
  v->addLayout(cam_row);
  v->addWidget(hint_label(QStringLiteral("used by Device camera below (scrcpy 2.2+, Android 12+)"), panel));

  // Screen tools
  section(QStringLiteral("Screen tools"));
  auto* grid = new QGridLayout;
  grid->setSpacing(8);
  auto tool = [&](int r, int c, const QString& text, const QString& tip, std::function<void()> act) {
    auto* b = new QPushButton(text, panel);
    b->setFlat(true);
    b->setProperty("role", QStringLiteral("ghost"));
    b->setToolTip(tip);
    // The menu is hidden before the action runs, since an open popup holds mouse and keyboard
    // input and would get in the way of a window the action opens.
    connect(b, &QPushButton::clicked, this, [this, act = std::move(act)] {
      menu_->hide();
      act();
    });
    grid->addWidget(b, r, c);
    return b;
  };
  tool(0, 0, QStringLiteral("Device camera"), QStringLiteral("Mirror front/back device camera via scrcpy"),
       [this] { Q_EMIT camera_asked(); });
  manage_displays_ = tool(0, 1, QStringLiteral("Manage displays…"),
                          QStringLiteral("View device displays with per-display screen and recording controls"),
                          [this] { Q_EMIT display_manager_asked(); });
  tool(1, 0, QStringLiteral("⟳ Rescan displays"), QStringLiteral("Query connected device displays"),
       [this] { Q_EMIT rescan_asked(); });
  tool(1, 1, QStringLiteral("Type or paste text…"), QStringLiteral("Send multiline text block directly to device"),
       [this] { Q_EMIT type_text_asked(); });
  // Its tooltip follows Maximize view (show_max), as soon as it is built.
  toggle_max_ = tool(2, 0, QStringLiteral("⛶ Maximize view"), QString(), [this] { Q_EMIT max_asked(); });
  all_displays_ =
      tool(2, 1, QStringLiteral("All displays"), QStringLiteral("Show every display of this device live, side by side"),
           [this] { Q_EMIT all_displays_asked(); });
  v->addLayout(grid);

  auto* done_row = new QHBoxLayout;
  done_row->setContentsMargins(0, 8, 0, 0);
  done_row->addStretch();
  auto* done = new QPushButton(QStringLiteral("Done"), panel);
  done->setFlat(true);
  // Done has nothing to apply, as each control has already acted on its change; it only hides the
  // menu.
  connect(done, &QPushButton::clicked, menu_, &QMenu::hide);
  done_row->addWidget(done);
  v->addLayout(done_row);

  auto* scroll = new QScrollArea(menu_);
  scroll_ = scroll;
  scroll->setObjectName(QStringLiteral("screenOptionsScroll"));
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The panel takes the width of the view, so hints wrap to the width that fit_to_screen()
  // measured with.
  scroll->setWidgetResizable(true);
  // The scroll area takes ownership of the panel here, and the action below takes the scroll area;
  // panel_ and scroll_ stay plain pointers to them.
  scroll->setWidget(panel);
  auto* action = new QWidgetAction(menu_);
  action->setDefaultWidget(scroll);
  menu_->addAction(action);
}

}  // namespace velmora::gui
