/*
 * Builds the landing page once, in the constructor, from two fixed tables, and afterwards changes
 * nothing but its footer text. The window supplies data and actions through hooks, and each hook
 * is tested before its call, so a page with unset hooks still builds and answers. A tile only
 * carries its operation's name; the window ties the click to it through add_trigger. "Open target"
 * takes two steps: open_target_choice decides without side effects, then on_open_target acts on
 * that decision.
 */
#include "velmora/gui/window/welcome_screen.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariant>
#include <algorithm>

#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/plain_text.h"

namespace velmora::gui {

namespace detail {

// The table is built on the first call and kept, so the returned reference stays valid. Its order
// is the tiles' order on the page, and each last field must match an operation name the window
// knows.
const std::vector<WelcomeTileDef>& WELCOME_TILES() {
  static const std::vector<WelcomeTileDef> tiles = {
      {"plus", "green", "New target", "Add a device by USB or Wi-Fi/IP", "new_session"},
      {"plug", "blue", "Open target", "Connect to live device or selected saved target", "open_target"},
      {"video", "red", "Host webcam", QStringLiteral("Open your PC camera — no device needed"), "open_webcam_tab"},
      {"download", "amber", "Get / update tools", "Download or refresh adb & scrcpy", "upgrade_tools_gui"},
  };
  return tiles;
}

const std::vector<WelcomeHint>& WELCOME_HINTS() {
  static const std::vector<WelcomeHint> hints = {
      {"usb", "green",
       QStringLiteral("Plug in a device (or enable wireless debugging) — it appears under Connected in the "
                      "sidebar; double-click it to open.")},
      {"plus", "blue",
       QStringLiteral("Saved targets keep phones and head units one click away — use + in the sidebar to add one.")},
      {"displays", "purple",
       QStringLiteral("Each device opens as a tab with Terminal, Logcat, Files, Device Control, Apps and Webcam "
                      "pages — toolbar actions apply to the current tab.")},
  };
  return hints;
}

namespace {
QString with_version(const QString& text, const QString& version) {
  return text + QStringLiteral("    ·    Velmora ") + version;
}
}  // namespace

// A count of zero or below gives the "No device" text. The number is filled in before the version
// is appended, so a percent sign in the version is never taken for a placeholder.
QString welcome_footer(int count, const QString& version) {
  QString text;
  if (count <= 0)
    text = QStringLiteral("No device connected yet — plug one in or add a target to begin.");
  else if (count == 1)
    text = QStringLiteral("1 device connected — double-click it in the sidebar to open.");
  else
    text = QStringLiteral("%1 devices connected — pick one in the sidebar to open.").arg(count);
  return with_version(text, version);
}

QString welcome_scanning_footer(const QString& version) {
  return with_version(QStringLiteral("Detecting connected devices…"), version);
}

QToolButton* glyph(const QString& name, const QString& tone, int icon_size, int box, bool badge, QWidget* parent) {
  auto* b = new QToolButton(parent);
  b->setIcon(icon(name, tone));
  b->setIconSize(QSize(icon_size, icon_size));
  b->setFixedSize(box, box);
  // Mouse events pass through to the widget beneath, so a click on a tile's badge still presses
  // the tile. Without a focus policy the icon also stays out of the Tab order.
  b->setAttribute(Qt::WA_TransparentForMouseEvents);
  b->setFocusPolicy(Qt::NoFocus);
  if (badge) {
    b->setObjectName(QStringLiteral("welcomeBadge"));
    b->setProperty("tone", tone);
  } else {
    b->setObjectName(QStringLiteral("iconButton"));
    b->setProperty("flush", QStringLiteral("true"));
  }
  return b;
}

// The button's own text and icon stay empty; badge, title and subtitle are child widgets in a
// layout. Each child lets mouse events through, or clicks on the text would not reach the button.
WelcomeTile::WelcomeTile(const WelcomeTileDef& def, QWidget* parent) : QPushButton(parent), operation_(def.operation) {
  setObjectName(QStringLiteral("welcomeTile"));
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  setMinimumHeight(68);
  setToolTip(def.subtitle);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 12, 16, 12);
  row->setSpacing(12);
  row->addWidget(glyph(def.icon, def.tone, 22, 40, true, this), 0, Qt::AlignVCenter);
  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  auto* title = plain_label(new QLabel(def.title, this));
  title->setObjectName(QStringLiteral("welcomeTileTitle"));
  title->setAttribute(Qt::WA_TransparentForMouseEvents);
  auto* sub = plain_label(new QLabel(def.subtitle, this));
  sub->setObjectName(QStringLiteral("welcomeTileSub"));
  sub->setWordWrap(true);
  sub->setAttribute(Qt::WA_TransparentForMouseEvents);
  column->addWidget(title);
  column->addWidget(sub);
  row->addLayout(column, 1);
}

// QPushButton would measure its own text, which is empty here, so the layout is asked instead. For
// example, the 40 pixel badge plus margins of 12 above and below gives 64, which is raised to the
// minimum of 68 unless the text column is taller.
QSize WelcomeTile::sizeHint() const {
  QSize size = layout() ? layout()->sizeHint() : QPushButton::sizeHint();
  size.setHeight(std::max(size.height(), 68));
  return size;
}

}  // namespace detail

WelcomeScreen::WelcomeScreen(WelcomeHooks hooks, QWidget* parent) : QScrollArea(parent), hooks_(std::move(hooks)) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

  // Created without a parent; setWidget at the end hands it to the scroll area, which then owns it
  // and everything inside it.
  auto* content = new QWidget;
  auto* outer = new QVBoxLayout(content);
  outer->setContentsMargins(24, 24, 24, 24);
  // This stretch of 1 works with the 3 added below the card: spare height splits one to three, so
  // the card sits above the middle.
  outer->addStretch(1);
  auto* centre_row = new QHBoxLayout;
  centre_row->addStretch(1);

  auto* card = new QFrame(content);
  card->setObjectName(QStringLiteral("welcomeCard"));
  card->setAttribute(Qt::WA_StyledBackground);
  card->setMinimumWidth(480);
  card->setMaximumWidth(720);
  card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* body = new QVBoxLayout(card);
  body->setContentsMargins(32, 28, 32, 24);
  body->setSpacing(8);

  auto* brand = new QHBoxLayout;
  brand->setSpacing(10);
  brand->addWidget(detail::glyph(QStringLiteral("smartphone"), QStringLiteral("accent"), 30, 36, false, card), 0,
                   Qt::AlignVCenter);
  auto* logo = new QLabel(QStringLiteral("Velmora"), card);
  logo->setObjectName(QStringLiteral("welcomeLogo"));
  brand->addWidget(logo, 0, Qt::AlignVCenter);
  brand->addStretch(1);
  body->addLayout(brand);

  auto* tag = new QLabel(QStringLiteral("Android ADB + scrcpy toolkit — automotive / IVI head units and phones"), card);
  tag->setObjectName(QStringLiteral("welcomeTag"));
  tag->setWordWrap(true);
  body->addWidget(tag);

  const auto section = [card](const QString& text) {
    auto* label = new QLabel(text, card);
    label->setObjectName(QStringLiteral("welcomeSection"));
    return label;
  };
  body->addSpacing(16);
  body->addWidget(section(QStringLiteral("QUICK START")));
  body->addSpacing(4);
  auto* grid = new QGridLayout;
  grid->setSpacing(12);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  const auto& defs = detail::WELCOME_TILES();
  for (int i = 0; i < static_cast<int>(defs.size()); ++i) {
    auto* tile = new detail::WelcomeTile(defs[static_cast<std::size_t>(i)], card);
    tiles_ << tile;
    // Fills two columns row by row: index 2 goes to row 1, column 0, and index 3 to row 1, column
    // 1.
    grid->addWidget(tile, i / 2, i % 2);
    // Runs while the page is still being constructed, so the hook must not rely on a finished
    // WelcomeScreen.
    if (hooks_.add_trigger) hooks_.add_trigger(tile->operation(), tile);
  }
  body->addLayout(grid);

  body->addSpacing(16);
  body->addWidget(section(QStringLiteral("GETTING STARTED")));
  body->addSpacing(2);
  for (const auto& hint : detail::WELCOME_HINTS()) {
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(detail::glyph(hint.icon, hint.tone, 16, 20, false, card), 0, Qt::AlignTop);
    auto* text = new QLabel(hint.text, card);
    text->setObjectName(QStringLiteral("welcomeHint"));
    text->setWordWrap(true);
    row->addWidget(text, 1);
    body->addLayout(row);
  }

  body->addSpacing(16);
  footer_ = plain_label(new QLabel(card));
  footer_->setObjectName(QStringLiteral("welcomeFoot"));
  footer_->setWordWrap(true);
  body->addWidget(footer_);

  centre_row->addWidget(card);
  centre_row->addStretch(1);
  outer->addLayout(centre_row);
  outer->addStretch(3);
  setWidget(content);

  // The last call wins: the page opens with the detecting text, which stays until refresh_status
  // is called with a device list. Both need footer_, so they come after its creation.
  refresh_status({});
  set_scanning_status();
}

void WelcomeScreen::refresh_status(const std::vector<Device>& devices) {
  footer_->setText(detail::welcome_footer(static_cast<int>(devices.size()), hooks_.version));
}

void WelcomeScreen::set_scanning_status() { footer_->setText(detail::welcome_scanning_footer(hooks_.version)); }

// The first source with an entry wins, and a missing hook counts as an empty source. The result
// holds its own copies, so it outlives later changes to the window's lists.
WelcomeScreen::OpenChoice WelcomeScreen::open_target_choice() const {
  OpenChoice choice;
  if (const auto name = hooks_.selected_name ? hooks_.selected_name() : std::nullopt) {
    choice.kind = OpenChoice::Kind::selected;
    choice.name = *name;
    return choice;
  }
  // A named empty vector lets both branches of the conditional be references; a temporary there
  // would make the expression copy the whole device list.
  const std::vector<Device> no_devices;
  const std::vector<Device>& live = hooks_.live_devices ? hooks_.live_devices() : no_devices;
  if (!live.empty()) {
    const Device& d = live.front();
    // A device without a label is shown and opened under its serial, so the name stays usable.
    const QString label = d.label().isEmpty() ? d.serial : d.label();
    choice.kind = OpenChoice::Kind::live;
    choice.name = label;
    choice.target = state::SavedTarget::usb(label, d.serial);
    return choice;
  }
  const std::vector<state::SavedTarget> no_targets;
  const std::vector<state::SavedTarget>& saved = hooks_.saved_targets ? hooks_.saved_targets() : no_targets;
  if (!saved.empty()) {
    choice.kind = OpenChoice::Kind::saved;
    choice.target = saved.front();
    choice.name = choice.target.name;
    return choice;
  }
  return choice;
}

// The choice is made afresh at each call. A selected row is opened by the window's own operation,
// which needs no target from here, while live and saved choices pass theirs along.
void WelcomeScreen::on_open_target() {
  const OpenChoice choice = open_target_choice();
  const auto run = [this](const char* operation) {
    if (hooks_.run_operation) hooks_.run_operation(QString::fromLatin1(operation));
  };
  switch (choice.kind) {
    case OpenChoice::Kind::selected:
      run("open_selected");
      break;
    case OpenChoice::Kind::live:
    case OpenChoice::Kind::saved:
      if (hooks_.open_session) {
        // The hook returns the opening routine rather than opening anything itself; while that
        // routine is empty, the request does nothing.
        if (const auto open = hooks_.open_session()) open(choice.target, choice.name);
      }
      break;
    case OpenChoice::Kind::new_target:
      run("new_session");
      break;
  }
}

}  // namespace velmora::gui
