/*
 * Builds the sidebar's widgets once and afterwards only changes their contents and visibility.
 * Saved targets flow from the store into list rows in refresh_rows(), and filter() then hides the
 * rows that don't match the quick field. Opening and adding targets go out through the operations
 * object by name. Hiding and showing meet in set_visible(), which flips dock and edge handle
 * together, while auto_hidden_ remembers whether a screen page, not the user, hid the dock.
 */
#include "velmora/gui/window/device_sidebar.h"

#include <QDockWidget>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "velmora/gui/toolkit/error_hooks.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/window/main_window.h"
#include "velmora/gui/window/operations.h"
#include "velmora/state/session_store.h"

namespace velmora::gui {

namespace detail {

EdgeHandle::EdgeHandle(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("sidebarHandle"));
  // A QWidget subclass doesn't paint a style sheet background by itself; without this attribute
  // the bar would show none.
  setAttribute(Qt::WA_StyledBackground);
  setFixedWidth(26);
  setCursor(Qt::PointingHandCursor);
  const QString tip = QStringLiteral("Show the device list (Ctrl+B)");
  setToolTip(tip);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 8, 0, 8);
  column->setSpacing(0);
  arrow_ = new QToolButton(this);
  arrow_->setObjectName(QStringLiteral("sidebarHandleArrow"));
  arrow_->setIcon(icon(QStringLiteral("chevron-right"), QStringLiteral("accent"), 2.6));
  arrow_->setIconSize(QSize(16, 16));
  arrow_->setFixedSize(22, 34);
  arrow_->setToolTip(tip);
  // The button accepts a left press itself, so the press never reaches mousePressEvent() of the
  // bar below. The arrow therefore needs its own route to clicked(), and one click still emits it
  // once.
  connect(arrow_, &QToolButton::clicked, this, [this] { Q_EMIT clicked(); });
  column->addWidget(arrow_, 0, Qt::AlignHCenter | Qt::AlignTop);
  column->addStretch(1);
}

void EdgeHandle::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) Q_EMIT clicked();
  QWidget::mousePressEvent(event);
}

}  // namespace detail

// Leaves the saved list empty: rows, and the choice between list and empty-state label, come with
// the first refresh_rows(). handle_ stays null until make_handle().
DeviceSidebar::DeviceSidebar(QMainWindow* window, Operations& ops, sessions::SessionStore& store)
    : QObject(window), ops_(ops), store_(store) {
  dock_ = new QDockWidget(QStringLiteral("Devices"), window);
  dock_->setObjectName(QStringLiteral("sidebarDock"));
  dock_->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
  dock_->setFeatures(QDockWidget::NoDockWidgetFeatures);
  // An empty widget replaces the native title bar, since the panel draws its own header.
  dock_->setTitleBarWidget(new QWidget(dock_));

  auto* panel = new QWidget(dock_);
  panel->setObjectName(QStringLiteral("sidebarPanel"));
  panel->setAttribute(Qt::WA_StyledBackground);
  panel->setMinimumWidth(240);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(6);

  auto* header = new QHBoxLayout;
  header->setSpacing(6);
  auto* title = new QLabel(QStringLiteral("Devices"), panel);
  title->setObjectName(QStringLiteral("sidebarTitle"));
  header->addWidget(title);
  count_ = new QLabel(QStringLiteral("0"), panel);
  count_->setObjectName(QStringLiteral("countBadge"));
  count_->setToolTip(QStringLiteral("Devices currently attached"));
  header->addWidget(count_);
  header->addStretch(1);
  auto* add = new QToolButton(panel);
  add->setObjectName(QStringLiteral("iconButton"));
  add->setIcon(icon(QStringLiteral("plus"), QStringLiteral("accent")));
  add->setToolTip(QStringLiteral("New target (Ctrl+N)"));
  // No slot is connected here; the button is tied to its operation by the name "new_session".
  ops_.add_trigger(QStringLiteral("new_session"), add);
  header->addWidget(add);
  auto* hide = new QToolButton(panel);
  hide->setObjectName(QStringLiteral("iconButton"));
  hide->setIcon(icon(QStringLiteral("chevron-left"), QStringLiteral("dim")));
  hide->setToolTip(QStringLiteral("Hide the device list (Ctrl+B)"));
  // Passes an explicit false rather than flipping, so the button can only hide.
  connect(hide, &QToolButton::clicked, this, guard_slot([this] { toggle(false); }));
  header->addWidget(hide);
  column->addLayout(header);

  quick_ = new QLineEdit(panel);
  quick_->setPlaceholderText(QStringLiteral("Search or quick connect…"));
  quick_->setToolTip(QStringLiteral("Filter saved targets; press Enter to open the first match"));
  // textChanged also fires when code sets the text, so the rows follow the field in both cases.
  connect(quick_, &QLineEdit::textChanged, this, guard_slot([this](const QString& text) { filter(text); }));
  // Enter opens through the opening routine, provided later.
  connect(quick_, &QLineEdit::returnPressed, this, guard_slot([this] { ops_.run(QStringLiteral("quick_enter")); }));
  column->addWidget(quick_);

  QWidget* live_card = card(QStringLiteral("Connected"), QStringLiteral("phone-link"), QStringLiteral("green"));
  live_list_ = new QListWidget(live_card);
  live_list_->setTextElideMode(Qt::ElideRight);
  live_list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The fixed vertical policy holds this list at its size hint; the saved card, added with stretch
  // 1, takes the remaining height.
  live_list_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  live_card->layout()->addWidget(live_list_);
  column->addWidget(live_card);
  column->addSpacing(6);

  QWidget* saved_card = card(QStringLiteral("Saved targets"), QStringLiteral("bookmark"), QStringLiteral("blue"));
  session_list_ = new QListWidget(saved_card);
  // Long names and addresses end in an ellipsis instead of a sideways scroll.
  session_list_->setTextElideMode(Qt::ElideRight);
  session_list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Double-click opens through the opening routine, provided later.
  connect(session_list_, &QListWidget::itemDoubleClicked, this,
          guard_slot([this](QListWidgetItem*) { ops_.run(QStringLiteral("open_selected")); }));
  // The cast is needed because QLayout::addWidget() takes no stretch. It relies on card()
  // installing a QVBoxLayout.
  static_cast<QVBoxLayout*>(saved_card->layout())->addWidget(session_list_, 1);
  saved_empty_ =
      new QLabel(QStringLiteral("No saved targets yet.\nUse + above to add a phone or head unit."), saved_card);
  saved_empty_->setObjectName(QStringLiteral("emptyState"));
  saved_empty_->setWordWrap(true);
  saved_empty_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  // List and label both have stretch 1, and refresh_rows() shows just one of them, so the visible
  // one fills the card.
  static_cast<QVBoxLayout*>(saved_card->layout())->addWidget(saved_empty_, 1);
  column->addWidget(saved_card, 1);

  dock_->setWidget(panel);
  window->addDockWidget(Qt::LeftDockWidgetArea, dock_);
}

detail::EdgeHandle* DeviceSidebar::make_handle(QWidget* parent) {
  handle_ = new detail::EdgeHandle(parent);
  handle_->hide();
  connect(handle_, &detail::EdgeHandle::clicked, this, guard_slot([this] { toggle(true); }));
  return handle_;
}

// The frame is made without a parent; the caller must add it to a layout, which takes it over. Its
// content goes below the header through the frame's layout.
QWidget* DeviceSidebar::card(const QString& title, const QString& icon_name, const QString& tone) {
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("sidebarCard"));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(1, 1, 1, 6);
  column->setSpacing(4);
  auto* header = new QWidget(card);
  header->setObjectName(QStringLiteral("sidebarCardHeader"));
  header->setAttribute(Qt::WA_StyledBackground);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(10, 7, 10, 7);
  row->setSpacing(8);
  auto* mark = new QToolButton(header);
  mark->setObjectName(QStringLiteral("iconButton"));
  mark->setIcon(icon(icon_name, tone));
  mark->setIconSize(QSize(16, 16));
  // The tool button serves only as a picture: it takes neither mouse nor focus.
  mark->setAttribute(Qt::WA_TransparentForMouseEvents);
  mark->setFocusPolicy(Qt::NoFocus);
  row->addWidget(mark);
  auto* label = new QLabel(title.toUpper(), header);
  label->setObjectName(QStringLiteral("sidebarSection"));
  row->addWidget(label);
  row->addStretch(1);
  column->addWidget(header);
  return card;
}

// Clearing deletes the old items, so the current row is lost and item pointers kept from before
// are invalid.
void DeviceSidebar::refresh_rows() {
  if (!session_list_) return;
  session_list_->clear();
  for (const state::SavedTarget& target : store_.sessions) {
    const detail::IconTone& mark = detail::type_icon(state::type_name(target.type));
    auto* item = new QListWidgetItem(icon(mark.icon, mark.tone), detail::session_row_text(target), session_list_);
    // The name is stored apart from the displayed text, so selected_name() doesn't depend on how
    // the row is worded.
    item->setData(Qt::UserRole, target.name);
  }
  const bool any = !store_.sessions.empty();
  session_list_->setVisible(any);
  saved_empty_->setVisible(!any);
  // New items start visible, so the current filter has to be applied again.
  filter(quick_->text());
}

// Rows are hidden, not removed, so clearing the field brings them back without the store. Both
// sides are lowercased: "PIX" keeps a row reading "Pixel 7", and an empty field keeps every row.
void DeviceSidebar::filter(const QString& text) {
  const QString needle = text.toLower();
  for (int i = 0; i < session_list_->count(); ++i) {
    QListWidgetItem* item = session_list_->item(i);
    item->setHidden(!needle.isEmpty() && !item->text().toLower().contains(needle));
  }
}

std::optional<QString> DeviceSidebar::selected_name() const {
  QListWidgetItem* item = session_list_ ? session_list_->currentItem() : nullptr;
  if (!item) return std::nullopt;
  return item->data(Qt::UserRole).toString();
}

// Leaves auto_hidden_ alone; the callers set it, as only they know who asked.
void DeviceSidebar::set_visible(bool visible) {
  dock_->setVisible(visible);
  if (handle_) handle_->setVisible(!visible);
}

void DeviceSidebar::toggle(std::optional<bool> show) {
  // isHidden() reports an explicit hide, so a dock in a window not yet shown still counts as
  // shown. Without an argument a shown dock gives false here and is hidden.
  const bool visible = show.value_or(dock_->isHidden());
  // The user's choice overrides the automatic one: leaving the screen page later changes nothing.
  auto_hidden_ = false;
  set_visible(visible);
}

// With the dock shown, activation hides it and sets the flag, and deactivation restores it. If the
// user had already hidden it, the flag stays false and it remains hidden. A repeated activation
// finds the dock hidden and keeps the flag.
void DeviceSidebar::on_screen_active(bool active) {
  if (active && !dock_->isHidden()) {
    auto_hidden_ = true;
    set_visible(false);
  } else if (!active && auto_hidden_) {
    auto_hidden_ = false;
    set_visible(true);
  }
}

}  // namespace velmora::gui
