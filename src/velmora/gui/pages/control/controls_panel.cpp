/*
 * Builds the control centre, whose presses become operations on the device handler, and lays its
 * sections out in as many columns as the width allows. A press passes a label and an operation to
 * run or run_info, which submit them to the dispatcher; the outcome returns as a log line or a
 * report dialog. The sections are made once, before the widget tree that holds them, and relayout
 * deals them out over fresh columns when the count changes. columns_height predicts the same
 * packing without moving anything, so the two must stay in step.
 */
#include "velmora/gui/pages/control/controls_panel.h"

#include <QAction>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantMap>
#include <algorithm>
#include <stdexcept>

#include "velmora/core/handler.h"
#include "velmora/gui/pages/control/control_parts.h"
#include "velmora/gui/pages/device_command_dispatcher.h"
#include "velmora/gui/pages/page_support.h"
#include "velmora/gui/pages/report_dialog.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/util/text.h"

namespace velmora::gui {

using control::BTN_H;
using control::INPUT_H;
using control::NAV_H;
using control::QuickTile;
using control::Section;
using control::Surface;
using control::TILE_H;
using control::TileGrid;

namespace {

// An absent exception gives an empty string, which the callers replace with "failed".
QString captured_error(const std::exception_ptr& error) { return error ? JobError(error).message() : QString(); }

// Carries over just the failure half of an operation's result. Each ControlResult::of overload
// adds the value afterwards, because the value's type decides which member it goes into.
template <typename T>
ControlResult from_operation(const OperationResult<T>& result) {
  ControlResult out;
  if (!result.success) {
    out.failed = true;
    out.error = captured_error(result.error);
  }
  return out;
}

// The button every control is made from.
struct ButtonSpec {
  QString text;
  QString object = QStringLiteral("ctlAction");
  QString icon_name;
  // When this is empty the icon takes the accent tone and the button gets no tone property.
  QString tone;
  int icon_size = 18;
  Qt::ToolButtonStyle style = Qt::ToolButtonTextBesideIcon;
  int height = BTN_H;
  // When this is empty the text doubles as the tip, which is how icon-only buttons still tell what
  // they do.
  QString tip;
};

QToolButton* make_button(const ButtonSpec& s) {
  auto* b = new QToolButton;
  b->setText(s.text);
  b->setObjectName(s.object);
  b->setIcon(icon(s.icon_name, s.tone.isEmpty() ? QStringLiteral("accent") : s.tone));
  b->setIconSize(QSize(s.icon_size, s.icon_size));
  b->setToolButtonStyle(s.style);
  b->setFixedHeight(s.height);
  b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  b->setToolTip(s.tip.isEmpty() ? s.text : s.tip);
  // ControlsPanel::button finds a control by this name, so it has to equal the text and not the
  // longer tip.
  b->setAccessibleName(s.text);
  b->setCursor(Qt::PointingHandCursor);
  if (!s.tone.isEmpty()) b->setProperty("tone", QVariant(s.tone));
  return b;
}

// The section frame: a head row of the glyph and the title, then controls.
Section* make_section(const QString& title, const QString& icon_name, QVBoxLayout*& body) {
  // The section has no parent yet; build_tree gives it one. The layout is returned through body,
  // so the caller can append controls below the head row.
  auto* section = new Section;
  section->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  body = new QVBoxLayout(section);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(8);
  auto* head = new QHBoxLayout;
  head->setContentsMargins(0, 0, 0, 0);
  head->setSpacing(7);
  head->addWidget(new control::Glyph(icon_name, QStringLiteral("accent"), 15));
  auto* label = new QLabel(title);
  label->setObjectName(QStringLiteral("cardTitle"));
  head->addWidget(label, 1);
  body->addLayout(head);
  return section;
}

QLineEdit* make_field(const QString& placeholder) {
  auto* field = new QLineEdit;
  field->setPlaceholderText(placeholder);
  field->setMinimumWidth(60);
  field->setFixedHeight(INPUT_H);
  return field;
}

}  // namespace

// ---------------------------------------------------------------- results

ControlResult ControlResult::of(const OperationResult<bool>& result) {
  // A successful operation may still carry false. That is kept as a value and not as a failure,
  // and result_msg turns it into a warning.
  ControlResult out = from_operation(result);
  if (!out.failed && result.value) out.value = *result.value;
  return out;
}

ControlResult ControlResult::of(const OperationResult<QString>& result) {
  ControlResult out = from_operation(result);
  if (!out.failed && result.value) out.value = *result.value;
  return out;
}

// A command that ran but exited with an error is not marked failed here. The whole command result
// is kept so that result_msg can read its exit state and output.
ControlResult ControlResult::of(const OperationResult<CommandResult>& result) {
  ControlResult out = from_operation(result);
  if (!out.failed && result.value) out.command = *result.value;
  return out;
}

const QStringList& ControlsPanel::REFUSED_MARKERS() {
  // Phrases that mark an answer as a refusal even though the operation itself succeeded;
  // result_msg then logs a warning in place of an OK.
  static const QStringList markers{QStringLiteral("can't be"), QStringLiteral("permission-denied")};
  return markers;
}

// Turns an outcome into one log line, testing in a fixed order: a failed operation, a failed
// command, a false answer, a refusal phrase, then success. With the label "Home", an empty answer
// gives "[OK] Home", and a false one gives a warning that nothing happened. run calls this inside
// the submitted job, so it must not touch the panel's widgets.
QString ControlsPanel::result_msg(const QString& label, const ControlResult& result) {
  if (result.failed)
    return QStringLiteral("[ERROR] ") + label + QStringLiteral(": ") +
           (result.error.isEmpty() ? QStringLiteral("failed") : result.error);
  // Works on a copy, because the output of a successful command takes the place of the value
  // below.
  std::variant<std::monostate, bool, QString> value = result.value;
  if (result.command) {
    const CommandResult& c = *result.command;
    if (!c.ok()) {
      // The most telling detail wins: the error output, then the ordinary output, then the exit
      // code, as in "exit 1".
      QString detail = c.stderr_text().trimmed();
      if (detail.isEmpty()) detail = c.text();
      if (detail.isEmpty()) detail = QStringLiteral("exit ") + QString::number(c.exit_code);
      return QStringLiteral("[ERROR] ") + label + QStringLiteral(": ") + detail.trimmed();
    }
    value = c.text();
  }
  // False arrives either as a bool or as the printed word "False", with surrounding space ignored.
  // Any other text, an empty one included, is not a refusal by this test.
  const bool is_false = (std::holds_alternative<bool>(value) && !std::get<bool>(value)) ||
                        (std::holds_alternative<QString>(value) && std::get<QString>(value).trimmed() == "False");
  if (is_false)
    return QStringLiteral("[WARNING] ") + label +
           QStringLiteral(
               ": nothing happened — not available on this device (on an IVI the app may not be "
               "installed; try the Apps tab to launch what IS installed)");
  QString text;
  if (std::holds_alternative<QString>(value)) text = std::get<QString>(value).trimmed();
  // The hotspot's answer names the password after these words: no line
  // carries it.
  const int secret = text.indexOf(QStringLiteral(", password: "));
  // The cut keeps what stands before the words and drops the rest of the text, so anything that
  // follows the password is lost as well. It has to come before the returns below, which put the
  // text in the line.
  if (secret >= 0) text = text.left(secret);
  // A bool true leaves the text empty and a printed "True" says no more than OK does, so both give
  // the bare label.
  if (text.isEmpty() || text == QLatin1String("True")) return QStringLiteral("[OK] ") + label;
  for (const QString& marker : REFUSED_MARKERS())
    if (text.contains(marker)) return QStringLiteral("[WARNING] ") + label + QStringLiteral(": ") + text;
  return QStringLiteral("[OK] ") + label + QStringLiteral(": ") + text;
}

// ---------------------------------------------------------------- construction

ControlsPanel::ControlsPanel(const PageContext& context, bool compact, bool tab_reboots,
                             std::function<std::optional<long long>()> display_provider, QWidget* parent)
    : TabPage(parent),
      handler_(context.handler),
      compact_(compact),
      tab_reboots_(tab_reboots),
      dispatcher_(context.dispatcher),
      display_provider_(std::move(display_provider)) {
  setObjectName(QStringLiteral("controlsPanel"));
  // Without a dispatcher from the context the panel starts one of its own, and the flag obliges
  // close_panel to retire it.
  if (!dispatcher_) {
    dispatcher_ = new DeviceCommandDispatcher();
    dispatcher_->start();
    owns_dispatcher_ = true;
  }
  // Started with a delay of 0 by set_strip, so it fires once control is back in the event loop. By
  // then the host has had its chance to resize the panel, and width() is read at that moment.
  strip_timer_ = new QTimer(this);
  strip_timer_->setSingleShot(true);
  connect(strip_timer_, &QTimer::timeout, this, [this] { relayout(columns_for(width())); });
  // This comes before build_tree, which hands the finished sections to the grid host. The section
  // widgets have no parent until then.
  build_sections();
  build_tree();
  setMinimumWidth(compact_ ? SIDE_MIN_COMPACT : SIDE_MIN);
  // Until this is set, resizeEvent and set_strip leave the layout alone, since the grid and the
  // sections may not exist yet. The first packing uses one column; later resizes pick the real
  // count.
  ready_ = true;
  relayout(1);
}

// close_panel does nothing the second time, so a panel its host has already closed can be
// destroyed as usual.
ControlsPanel::~ControlsPanel() { close_panel(); }

void ControlsPanel::build_tree() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  scroll_ = new QScrollArea(this);
  // The content follows the viewport's width, so the columns stretch with the panel and scrolling
  // is mostly vertical.
  scroll_->setWidgetResizable(true);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  outer->addWidget(scroll_);

  auto* content = new Surface;
  auto* content_layout = new QVBoxLayout(content);
  content_layout->setContentsMargins(control::HOST_MARGIN_L, control::HOST_MARGIN_T, control::HOST_MARGIN_R,
                                     control::HOST_MARGIN_B);
  content_layout->setSpacing(0);
  auto* centring = new QHBoxLayout;
  centring->setContentsMargins(0, 0, 0, 0);
  centring->setSpacing(0);
  centring->addStretch(1);
  grid_host_ = new Surface;
  grid_ = new QGridLayout(grid_host_);
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setHorizontalSpacing(COL_GAP);
  grid_->setVerticalSpacing(0);
  // With a stretch of 1000 against 1 on each side, the host takes nearly all the width until it
  // reaches the maximum relayout sets. The surplus is then shared by the two sides, which centres
  // the columns.
  centring->addWidget(grid_host_, 1000);
  centring->addStretch(1);
  content_layout->addLayout(centring);
  content_layout->addStretch(1);
  scroll_->setWidget(content);
  // The sections wait on the grid host until the first packing.
  for (Section* s : sections_) s->setParent(grid_host_);
}

void ControlsPanel::build_sections() {
  const QString dim = QStringLiteral("dim");
  // Each make_section call points this at the new section's layout, so a control added through it
  // lands in the section made last. The order of the blocks below therefore matters.
  QVBoxLayout* body = nullptr;
  auto key_button = [this](const ButtonSpec& spec, const QString& key) {
    QToolButton* b = make_button(spec);
    // The label and key are captured by value, since the spec is a temporary that is gone long
    // before a click.
    connect(b, &QToolButton::clicked, this, [this, label = spec.text, key] { send_key(label, key); });
    return b;
  };
  auto run_button = [this](const ButtonSpec& spec, Operation op) {
    QToolButton* b = make_button(spec);
    // Each click passes a copy of the operation to run, so the button keeps its own and can be
    // pressed again.
    connect(b, &QToolButton::clicked, this, [this, label = spec.text, op = std::move(op)] { run(label, op); });
    return b;
  };
  auto nav = [&](const QString& text, const QString& ic, const QString& key) {
    return key_button(
        {text, QStringLiteral("ctlNav"), ic, QStringLiteral("blue"), 22, Qt::ToolButtonIconOnly, NAV_H, QString()},
        key);
  };
  auto tile = [](const QString& text, const QString& ic, const QString& tone, const QString& tip) {
    return ButtonSpec{text, QStringLiteral("ctlTile"), ic, tone, 22, Qt::ToolButtonTextUnderIcon, TILE_H, tip};
  };
  auto media = [](const QString& text, const QString& ic, const QString& tone) {
    return ButtonSpec{text, QStringLiteral("ctlMedia"), ic, tone, 20, Qt::ToolButtonIconOnly, 40, QString()};
  };
  auto web = [](const QString& text, const QString& ic, const QString& tone) {
    return ButtonSpec{text, QStringLiteral("ctlAction"),  ic, tone,
                      20,   Qt::ToolButtonTextBesideIcon, 40, QStringLiteral("Open ") + text};
  };
  auto local = [this](const QString& text, const QString& ic, const QString& tone, std::function<void()> slot) {
    QToolButton* b = make_button(
        {text, QStringLiteral("ctlAction"), ic, tone, 16, Qt::ToolButtonTextBesideIcon, INPUT_H, QString()});
    // Preferred keeps Send at its natural width beside the stretching text field. For buttons that
    // go into a TileGrid, the grid replaces both this policy and the minimum width.
    b->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    b->setMinimumWidth(INPUT_H);
    connect(b, &QToolButton::clicked, this, std::move(slot));
    return b;
  };
  auto keyboard_key = [&](const QString& text, const QString& ic, const QString& key) {
    return key_button({text, QStringLiteral("ctlKey"), ic, QString(), 16, Qt::ToolButtonTextBesideIcon, INPUT_H,
                       text + QStringLiteral(" key")},
                      key);
  };
  // Wraps a handler method that answers with a bool. The method pointer is bound here and the
  // handler itself arrives when the job runs, so no button holds on to a handler.
  auto bool_op = [](OperationResult<bool> (ADBHandler::*fn)(Safe)) {
    return Operation([fn](ADBHandler& h) { return ControlResult::of((h.*fn)(true)); });
  };
  auto quick = [this](const QString& name, const QString& caption, const QString& tone, const QString& ic, Operation on,
                      Operation off) {
    auto* t = new QuickTile(name, caption, tone, ic);
    // The log label joins the tile's name and the state, for example "Wi-Fi on", so the two
    // segments can be told apart in the log.
    connect(t->btn_on, &QToolButton::clicked, this,
            [this, label = name + QStringLiteral(" on"), on = std::move(on)] { run(label, on); });
    connect(t->btn_off, &QToolButton::clicked, this,
            [this, label = name + QStringLiteral(" off"), off = std::move(off)] { run(label, off); });
    return t;
  };
  // One handler method serves both segments of a tile: the first argument is the state to set,
  // fixed here when the tile is built.
  auto setter = [](OperationResult<QString> (ADBHandler::*fn)(bool, Safe), bool on) {
    return Operation([fn, on](ADBHandler& h) { return ControlResult::of((h.*fn)(on, true)); });
  };

  // Navigation.
  Section* navigation = make_section(QStringLiteral("Navigation"), QStringLiteral("smartphone"), body);
  // With 3 as the sole choice, these buttons stay in one row however narrow the panel gets.
  body->addWidget(new TileGrid({nav(QStringLiteral("Back"), QStringLiteral("back"), QStringLiteral("back")),
                                nav(QStringLiteral("Home"), QStringLiteral("home"), QStringLiteral("home")),
                                nav(QStringLiteral("Recents"), QStringLiteral("recents"), QStringLiteral("recents"))},
                               {3}, 8));
  // Three tiles go in one row or one column; two columns would leave a tile alone in its row.
  body->addWidget(
      new TileGrid({key_button(tile(QStringLiteral("Power"), QStringLiteral("power"), QStringLiteral("red"),
                                    QStringLiteral("Power key (sleep / wake)")),
                               QStringLiteral("power")),
                    run_button(tile(QStringLiteral("Notifications"), QStringLiteral("bell"), QStringLiteral("amber"),
                                    QStringLiteral("Pull down the notification shade")),
                               bool_op(&ADBHandler::expand_notifications)),
                    run_button(tile(QStringLiteral("Settings"), QStringLiteral("settings"), QStringLiteral("teal"),
                                    QStringLiteral("Open the device's Settings app")),
                               bool_op(&ADBHandler::open_settings))},
                   {3, 1}, 6));
  sections_.push_back(navigation);

  // Media & volume.
  Section* media_section = make_section(QStringLiteral("Media & volume"), QStringLiteral("music"), body);
  auto* media_row = new QHBoxLayout;
  media_row->setContentsMargins(0, 0, 0, 0);
  media_row->setSpacing(12);
  auto* volume = new QHBoxLayout;
  volume->setSpacing(4);
  auto* tracks = new QHBoxLayout;
  tracks->setSpacing(4);
  const QString purple = QStringLiteral("purple"), pink = QStringLiteral("pink");
  for (auto [text, ic, key] :
       {std::tuple{"Volume down", "volume-down", "vol_down"}, std::tuple{"Mute", "mute", "vol_mute"},
        std::tuple{"Volume up", "volume-up", "vol_up"}}) {
    // Volume goes through key_button and so through send_key, which adds the chosen display. The
    // track buttons below use run_button, which does not.
    QToolButton* b = key_button(media(QString::fromUtf8(text), QString::fromUtf8(ic), purple), QString::fromUtf8(key));
    // Equal stretch shares the row out evenly, and the low minimum lets the six media buttons
    // shrink together in a narrow column.
    b->setMinimumWidth(34);
    volume->addWidget(b, 1);
  }
  for (auto [text, ic, action] :
       {std::tuple{"Previous track", "skip-back", "previous"}, std::tuple{"Play / pause", "play-pause", "play-pause"},
        std::tuple{"Next track", "skip-forward", "next"}}) {
    // Media keys go to the device as a whole: they never carry a display.
    const QString what = QString::fromUtf8(action);
    QToolButton* b = run_button(media(QString::fromUtf8(text), QString::fromUtf8(ic), pink),
                                [what](ADBHandler& h) { return ControlResult::of(h.media(what, true)); });
    b->setMinimumWidth(34);
    tracks->addWidget(b, 1);
  }
  media_row->addLayout(volume, 1);
  media_row->addLayout(tracks, 1);
  body->addLayout(media_row);
  sections_.push_back(media_section);

  // Quick settings.
  Section* quick_section = make_section(QStringLiteral("Quick settings"), QStringLiteral("sliders"), body);
  auto* stack = new QVBoxLayout;
  stack->setSpacing(6);
  stack->addWidget(quick(QStringLiteral("Wi-Fi"), QStringLiteral("Wireless network"), QStringLiteral("blue"),
                         QStringLiteral("wifi"), setter(&ADBHandler::set_wifi, true),
                         setter(&ADBHandler::set_wifi, false)));
  stack->addWidget(quick(QStringLiteral("Bluetooth"), QStringLiteral("Nearby devices"), purple,
                         QStringLiteral("bluetooth"), setter(&ADBHandler::set_bluetooth, true),
                         setter(&ADBHandler::set_bluetooth, false)));
  stack->addWidget(quick(QStringLiteral("Mobile data"), QStringLiteral("Cellular connection"), QStringLiteral("green"),
                         QStringLiteral("signal"), setter(&ADBHandler::set_mobile_data, true),
                         setter(&ADBHandler::set_mobile_data, false)));
  stack->addWidget(quick(QStringLiteral("Airplane mode"), QStringLiteral("All radios off"), QStringLiteral("orange"),
                         QStringLiteral("airplane"), setter(&ADBHandler::set_airplane, true),
                         setter(&ADBHandler::set_airplane, false)));
  stack->addWidget(quick(QStringLiteral("Hotspot"), QStringLiteral("Share the connection"), QStringLiteral("teal"),
                         QStringLiteral("hotspot"), setter(&ADBHandler::set_hotspot, true),
                         setter(&ADBHandler::set_hotspot, false)));
  body->addLayout(stack);
  sections_.push_back(quick_section);

  // Screen & power.
  Section* screen = make_section(QStringLiteral("Screen & power"), QStringLiteral("power"), body);
  body->addWidget(quick(QStringLiteral("Screen"), QStringLiteral("Wake or sleep"), QStringLiteral("amber"),
                        QStringLiteral("screen-on"), bool_op(&ADBHandler::screen_on),
                        bool_op(&ADBHandler::screen_off)));
  QToolButton* battery = make_button({QStringLiteral("Battery"), QStringLiteral("ctlAction"), QStringLiteral("battery"),
                                      QStringLiteral("green"), 18, Qt::ToolButtonTextBesideIcon, BTN_H,
                                      QStringLiteral("Show battery level, health and charging state")});
  // Battery goes through run_info because its answer is a text of several facts to read in a
  // dialog, not a one-line outcome.
  connect(battery, &QToolButton::clicked, this,
          [this] { run_info(QStringLiteral("Battery"), [](ADBHandler& h) { return h.battery(true); }); });
  QToolButton* reboot = make_button({QStringLiteral("Reboot"), QStringLiteral("ctlAction"), QStringLiteral("reboot"),
                                     QStringLiteral("red"), 18, Qt::ToolButtonTextBesideIcon, BTN_H,
                                     QStringLiteral("Reboot the device")});
  // Reboot has its own slot because the tab that holds the panel may want to handle the request
  // itself.
  connect(reboot, &QToolButton::clicked, this, &ControlsPanel::request_reboot);
  body->addWidget(new TileGrid({battery, reboot}, {2, 1}));
  sections_.push_back(screen);

  // Apps & web.
  Section* apps = make_section(QStringLiteral("Apps & web"), QStringLiteral("apps"), body);
  url_field_ = make_field(QStringLiteral("URL or search terms…"));
  url_field_->addAction(icon(QStringLiteral("globe"), dim), QLineEdit::LeadingPosition);
  connect(url_field_, &QLineEdit::returnPressed, this, &ControlsPanel::open_url_text);
  body->addWidget(url_field_);
  // Both buttons read the same field: one opens the text, the other searches for it. Pressing
  // Return in the field does the same as Open URL.
  body->addWidget(new TileGrid(
      {local(QStringLiteral("Open URL"), QStringLiteral("external"), QStringLiteral("blue"),
             [this] { open_url_text(); }),
       local(QStringLiteral("Web search"), QStringLiteral("search"), QString(), [this] { search_text(); })},
      {2, 1}));
  std::vector<QAbstractButton*> launchers;
  for (auto [text, ic, tone, shortcut] :
       {std::tuple{"Browser", "globe", "blue", "browser"}, std::tuple{"YouTube", "youtube", "red", "youtube"},
        std::tuple{"Spotify", "music", "green", "spotify"}, std::tuple{"Maps", "map", "teal", "maps"},
        std::tuple{"Play Store", "store", "orange", "play-store"}}) {
    // The loop's strings are narrow literals, so the operation captures a QString of its own.
    // These launchers pass a shortcut name to open_url, the same method the typed address goes to.
    const QString name = QString::fromUtf8(shortcut);
    launchers.push_back(run_button(web(QString::fromUtf8(text), QString::fromUtf8(ic), QString::fromUtf8(tone)),
                                   [name](ADBHandler& h) { return ControlResult::of(h.open_url(name, true)); }));
  }
  launchers.push_back(
      run_button(web(QStringLiteral("Gallery"), QStringLiteral("image"), pink), bool_op(&ADBHandler::open_gallery)));
  launchers.push_back(
      run_button(web(QStringLiteral("Calculator"), QStringLiteral("calculator"), QStringLiteral("amber")),
                 bool_op(&ADBHandler::open_calculator)));
  launchers.push_back(
      run_button(web(QStringLiteral("Camera"), QStringLiteral("camera"), purple), bool_op(&ADBHandler::open_camera)));
  // The five shortcuts and three app buttons make eight, which fill two rows of four or four rows
  // of two with no gap.
  body->addWidget(new TileGrid(launchers, {4, 2}));
  sections_.push_back(apps);

  // Keyboard.
  Section* keyboard = make_section(QStringLiteral("Keyboard"), QStringLiteral("keyboard"), body);
  keyboard->setToolTip(
      QStringLiteral("Type into the device's focused field (works when the device has no on-screen keyboard)."));
  auto* send_row = new QHBoxLayout;
  send_row->setSpacing(6);
  text_field_ = make_field(QStringLiteral("Type text, then Send…"));
  connect(text_field_, &QLineEdit::returnPressed, this, &ControlsPanel::send_text);
  send_row->addWidget(text_field_, 1);
  send_row->addWidget(
      local(QStringLiteral("Send"), QStringLiteral("send"), QStringLiteral("green"), [this] { send_text(); }));
  body->addLayout(send_row);
  // Six keys divide evenly by each choice: one row of six, two of three or three of two.
  body->addWidget(
      new TileGrid({keyboard_key(QStringLiteral("Enter"), QStringLiteral("enter"), QStringLiteral("enter")),
                    keyboard_key(QStringLiteral("Backspace"), QStringLiteral("backspace"), QStringLiteral("del")),
                    keyboard_key(QStringLiteral("Space"), QStringLiteral("space"), QStringLiteral("space")),
                    keyboard_key(QStringLiteral("Tab"), QStringLiteral("tab"), QStringLiteral("tab")),
                    keyboard_key(QStringLiteral("Esc"), QStringLiteral("x"), QStringLiteral("esc")),
                    keyboard_key(QStringLiteral("Search"), QStringLiteral("search"), QStringLiteral("search"))},
                   {6, 3, 2}));
  sections_.push_back(keyboard);
}

// ---------------------------------------------------------------- layout

void ControlsPanel::set_strip(bool strip) {
  // A repeated call with the same state must not start another layout pass.
  if (strip == strip_) return;
  strip_ = strip;
  // As a strip the panel may be squeezed to any width its host gives it; beside other content it
  // keeps the side minimum, which is lower in compact mode.
  setMinimumWidth(strip ? 1 : (compact_ ? SIDE_MIN_COMPACT : SIDE_MIN));
  // The host resizes the panel right after this call; that resize re-lays
  // out at the new width, and the deferred pass then changes nothing more.
  if (ready_) strip_timer_->start(0);
}

int ControlsPanel::columns_for(int width, std::optional<bool> strip) const {
  // A caller may ask about the mode the panel is not in; without an argument the present one
  // counts. Whole GROUP_W units decide the count, so two and a half of them give 2 columns, and
  // less than one still gives 1.
  const int most = strip.value_or(strip_) ? STRIP_COLS : MAX_COLS;
  return std::min(most, std::max(1, width / GROUP_W));
}

int ControlsPanel::columns_height(int columns, std::optional<int> width) const {
  columns = std::max(1, columns);
  // Without a width, the narrowest one that holds this many columns is assumed.
  const int w = width.value_or(width_range(columns).first);
  const int col = control::column_width(w, columns);
  std::vector<int> heights(static_cast<std::size_t>(columns), 0);
  for (const Section* s : sections_) {
    // Each section goes to the shortest column so far, and the leftmost wins a tie. Heights of
    // 300, 200 and 100 in two columns put the first on the left and the others on the right.
    // relayout packs by this same rule; a change to one needs the same change in the other.
    auto lowest = std::min_element(heights.begin(), heights.end());
    *lowest += control::section_height(s, col) + control::SECTION_GAP;
  }
  // Every section added a gap below itself, so the last one is taken off again. In the example the
  // right column reaches 200 + 18 + 100 + 18 = 336, giving 336 - 18 + 6 + 16 = 340.
  return *std::max_element(heights.begin(), heights.end()) - control::SECTION_GAP + control::HOST_MARGIN_T +
         control::HOST_MARGIN_B;
}

int ControlsPanel::content_height(int width, std::optional<bool> strip) const {
  return columns_height(columns_for(width, strip), width);
}

std::pair<int, int> ControlsPanel::width_range(int columns) const {
  columns = std::max(1, columns);
  // This matches the division in columns_for: at this width the panel gets that many columns, as
  // long as the mode's limit allows it.
  int narrowest = columns * GROUP_W;
  // A single column also has to respect the panel's own minimum width, the same values the
  // constructor sets.
  if (columns == 1) narrowest = std::max(narrowest, compact_ ? SIDE_MIN_COMPACT : SIDE_MIN);
  const QScrollBar* bar = scroll_ ? scroll_->verticalScrollBar() : nullptr;
  // Room for the vertical scroll bar is added to the widest width, so that columns at COL_MAX
  // still fit when the bar appears.
  const int allowance = bar ? bar->sizeHint().width() : 0;
  const int widest =
      columns * COL_MAX + (columns - 1) * COL_GAP + control::HOST_MARGIN_L + control::HOST_MARGIN_R + allowance;
  // The upper end is raised if needed, so the range never comes out reversed.
  return {narrowest, std::max(narrowest, widest)};
}

// Lists one option per column count, from 1 up to the limit, each with its width range and the
// height predicted at its narrowest width. A limit below 1 still yields the single-column option.
std::vector<ControlsPanel::LayoutOption> ControlsPanel::layout_options(int max_columns) const {
  std::vector<LayoutOption> options;
  for (int n = 1; n <= std::max(1, max_columns); ++n) {
    auto [narrowest, widest] = width_range(n);
    options.push_back({n, narrowest, widest, columns_height(n, narrowest)});
  }
  return options;
}

// Finds the column by the section's parent widget, which relayout sets when it adds the section to
// that column's layout. The result is -1 for a section in none of the columns.
int ControlsPanel::column_of(const Section* section) const {
  for (std::size_t i = 0; i < column_widgets_.size(); ++i)
    if (section->parentWidget() == column_widgets_[i]) return static_cast<int>(i);
  return -1;
}

void ControlsPanel::resizeEvent(QResizeEvent* event) {
  TabPage::resizeEvent(event);
  if (ready_) relayout(columns_for(width()));
}

void ControlsPanel::relayout(int columns) {
  columns = std::max(1, columns);
  // Just a change of count repacks the sections. Resizing within the same count leaves each in its
  // column, so controls do not jump about while the user drags an edge.
  if (columns == columns_) return;
  columns_ = columns;
  ++rebuilds_;
  // Beyond this width the columns stop growing and the stretches around the host take the rest.
  grid_host_->setMaximumWidth(columns * COL_MAX + (columns - 1) * COL_GAP);
  // The sections must leave the old columns first, because deleting a widget deletes its children.
  // This way they survive, along with any text in their fields.
  for (Section* s : sections_) s->setParent(grid_host_);
  for (Surface* old : column_widgets_) {
    grid_->removeWidget(old);
    // The old column is out of the tree at once, but its deletion waits for the event loop, as
    // this can run in the middle of a resize event.
    old->setParent(nullptr);
    old->deleteLater();
  }
  column_widgets_.clear();
  // Stretch factors outlive the columns they were set for; left at 1, they would reserve width for
  // columns that are gone.
  for (int c = 0; c <= STRIP_COLS; ++c) grid_->setColumnStretch(c, 0);
  std::vector<QVBoxLayout*> layouts;
  for (int c = 0; c < columns; ++c) {
    auto* column = new Surface(grid_host_);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(control::SECTION_GAP);
    // Top alignment keeps a short column at its own height instead of spreading its sections to
    // match the tallest.
    grid_->addWidget(column, 0, c, Qt::AlignTop);
    grid_->setColumnStretch(c, 1);
    column_widgets_.push_back(column);
    layouts.push_back(layout);
  }
  const int col = control::column_width(width(), columns);
  std::vector<int> heights(static_cast<std::size_t>(columns), 0);
  // The sections are dealt out in the order build_sections made them, so Navigation always opens
  // the first column. Measuring at col, not at the present placement, keeps the result independent
  // of the layout before.
  for (Section* s : sections_) {
    const auto lowest = std::min_element(heights.begin(), heights.end());
    const auto index = static_cast<std::size_t>(lowest - heights.begin());
    layouts[index]->addWidget(s);
    // A widget given a new parent is hidden by Qt until it is shown again.
    s->show();
    *lowest += control::section_height(s, col) + control::SECTION_GAP;
  }
  for (QVBoxLayout* layout : layouts) layout->addStretch(1);
  for (Surface* column : column_widgets_) column->show();
}

// ---------------------------------------------------------------- actions

void ControlsPanel::run(const QString& label, Operation operation) {
  // The pointer is null once close_panel has retired the panel's own dispatcher. The press is then
  // answered with an error line instead of being dropped silently.
  if (!dispatcher_) {
    Q_EMIT log(QStringLiteral("[ERROR] ") + label + QStringLiteral(": ") + DeviceCommandDispatcher::CLOSING);
    return;
  }
  // The job holds its own reference, so the handler outlives the panel if the job is still waiting
  // or running.
  std::shared_ptr<ADBHandler> handler = handler_;
  DeviceCommandDispatcher::SubmitOptions<QString> options;
  // Both callbacks use this, so the submission names the panel as their receiver.
  options.receiver = this;
  options.on_done = [this](const QString& line) { Q_EMIT log(line); };
  options.on_fail = [this, label](const QString& error) {
    Q_EMIT log(QStringLiteral("[ERROR] ") + label + QStringLiteral(": ") + error);
  };
  dispatcher_->submit(
      [handler, label, operation = std::move(operation)]() -> QString {
        // The check belongs to the job because the operation is about to dereference the handler.
        if (!handler) throw std::runtime_error("no device handler");
        // The job returns a finished line, so on_done has nothing to do but emit it. A failure
        // reported in the result arrives here as an "[ERROR]" line; on_fail covers a job that did
        // not finish.
        return result_msg(label, operation(*handler));
      },
      std::move(options));
}

// The variant of run for operations whose answer is a text to read. It logs a line at the start,
// since a success ends in a dialog and adds no line of its own; failures are logged as in run.
void ControlsPanel::run_info(const QString& label, std::function<OperationResult<QString>(ADBHandler&)> operation) {
  Q_EMIT log(QStringLiteral("[INFO] ") + label + QStringLiteral("…"));
  if (!dispatcher_) {
    Q_EMIT log(QStringLiteral("[ERROR] ") + label + QStringLiteral(": ") + DeviceCommandDispatcher::CLOSING);
    return;
  }
  std::shared_ptr<ADBHandler> handler = handler_;
  // The answer's text, or the failure's.
  struct Answer {
    // Needed because a failure's message and a report are both plain text; without the flag
    // on_done would show an error as a report.
    bool failed = false;
    QString text;
  };
  DeviceCommandDispatcher::SubmitOptions<Answer> options;
  options.receiver = this;
  options.on_done = [this, label](const Answer& answer) {
    if (answer.failed) {
      Q_EMIT log(QStringLiteral("[ERROR] ") + label + QStringLiteral(": ") + answer.text);
      return;
    }
    show_report_dialog(this, label, answer.text, QStringLiteral("device-info"),
                       QStringLiteral("Copy the result, save a complete text report, or render the entire report as "
                                      "a PNG."));
  };
  options.on_fail = [this, label](const QString& error) {
    Q_EMIT log(QStringLiteral("[ERROR] ") + label + QStringLiteral(": ") + error);
  };
  dispatcher_->submit(
      [handler, operation = std::move(operation)]() -> Answer {
        if (!handler) throw std::runtime_error("no device handler");
        const OperationResult<QString> r = operation(*handler);
        if (!r.success) {
          const QString error = captured_error(r.error);
          return Answer{true, error.isEmpty() ? QStringLiteral("failed") : error};
        }
        // A success without a value opens the report with empty text.
        return Answer{false, r.value.value_or(QString())};
      },
      std::move(options));
}

std::optional<long long> ControlsPanel::input_display() const {
  // No provider and a provider that has no display to name both come out as nullopt.
  if (!display_provider_) return std::nullopt;
  try {
    return display_provider_();
  } catch (...) {
    // A provider that fails means the default display.
    return std::nullopt;
  }
}

void ControlsPanel::send_key(const QString& label, const QString& key) {
  // The display is read now, at the press, on the UI thread.
  const std::optional<long long> display = input_display();
  // The display travels in the capture, so a change of selection while the job waits does not
  // redirect the key.
  run(label, [key, display](ADBHandler& h) {
    return ControlResult::of(h.keyevent(KeyArg(key), false, DisplayArg(display), true));
  });
}

void ControlsPanel::open_url_text() {
  // Surrounding space is dropped, and a field with nothing else in it sends nothing. The text
  // stays in the field, so it can be opened or searched again.
  const QString text = url_field_->text().trimmed();
  if (text.isEmpty()) return;
  run(QStringLiteral("open ") + text, [text](ADBHandler& h) { return ControlResult::of(h.open_url(text, true)); });
}

void ControlsPanel::search_text() {
  const QString text = url_field_->text().trimmed();
  if (text.isEmpty()) return;
  // The text is quoted in the label, which shows where the search terms begin and end in the log
  // line.
  run(QStringLiteral("search ") + util::quoted(text),
      [text](ADBHandler& h) { return ControlResult::of(h.web_search(text, true)); });
}

void ControlsPanel::send_text() {
  // Not trimmed, unlike the URL field: leading and trailing spaces are text to be typed, and a
  // single space is sent.
  const QString text = text_field_->text();
  if (text.isEmpty()) return;
  // The text has been copied, so the field can be emptied at once for the next entry. It is
  // cleared whatever the outcome of the command.
  text_field_->clear();
  const std::optional<long long> display = input_display();
  run(QStringLiteral("type ") + util::quoted(text),
      [text, display](ADBHandler& h) { return ControlResult::of(h.input_text(text, DisplayArg(display), true)); });
}

void ControlsPanel::request_reboot() {
  // In this mode the panel sends nothing to the device; whoever listens to the signal carries the
  // request on.
  if (tab_reboots_) {
    Q_EMIT reboot_asked();
    return;
  }
  run(QStringLiteral("Reboot"), [](ADBHandler& h) { return ControlResult::of(h.reboot(std::nullopt, true)); });
}

// ---------------------------------------------------------------- lookup and closing

QToolButton* ControlsPanel::button(const QString& label) const {
  // Compares the whole accessible name, case included. A quick tile's segments are named after
  // their tips, so the Wi-Fi one is found as "Turn Wi-Fi on" and not as "On". An unknown name
  // gives null.
  for (QToolButton* b : findChildren<QToolButton*>())
    if (b->accessibleName() == label) return b;
  return nullptr;
}

// Looks a tile up by its exact name, such as "Hotspot", and gives null when there is none.
QuickTile* ControlsPanel::quick_tile(const QString& name) const {
  for (QuickTile* t : findChildren<QuickTile*>())
    if (t->name() == name) return t;
  return nullptr;
}

// The host may call this ahead of the destructor, which calls it again; the flag makes the second
// call harmless.
void ControlsPanel::close_panel() noexcept {
  if (closed_) return;
  closed_ = true;
  if (owns_dispatcher_) {
    owns_dispatcher_ = false;
    retire_dispatcher(dispatcher_);
    // Cleared so that a later press takes the closing branch in run and run_info instead of
    // reaching a retired dispatcher.
    dispatcher_ = nullptr;
  }
  // A given dispatcher belongs to its owner, who stops it.
}

}  // namespace velmora::gui
