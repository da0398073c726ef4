/*
 * Builds a device's phone page, a dialler beside or above a history of calls and messages, and
 * keeps it in step with the device. The first time the page is shown it asks what the device
 * supports; the answer sets the missing-app flags and, for a car, the state of its phone link, and
 * the call state and both lists load from there. Device work runs in jobs whose callbacks drop
 * their result once closed_ is set. Timers renew the state: a regular poll, a one-shot recheck
 * after an action and a car's link check.
 */
#include "velmora/gui/pages/phone/phone_panel.h"

#include <QApplication>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QClipboard>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVariant>

#include "velmora/core/handler.h"
#include "velmora/gui/pages/phone/phone_parts.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/plain_text.h"
#include "velmora/gui/toolkit/qtutil.h"
#include "velmora/platform/system.h"

namespace velmora::gui {

using namespace phone;

namespace {

// An empty icon name, tone, role or tip leaves that part unset, so an absent tone or role stays an
// invalid property and not an empty string. The button has no parent until a layout adopts it.
QPushButton* make_button(const QString& text, const QString& icon_name, const QString& icon_tone,
                         const QString& tone = {}, const QString& role = {}, const QString& tip = {}) {
  auto* b = new QPushButton(text);
  if (!icon_name.isEmpty()) {
    b->setIcon(cached_icon(icon_name, icon_tone));
    b->setIconSize(QSize(16, 16));
  }
  if (!tone.isEmpty()) b->setProperty("tone", QVariant(tone));
  if (!role.isEmpty()) b->setProperty("role", QVariant(role));
  if (!tip.isEmpty()) b->setToolTip(tip);
  return b;
}

// The layout must stay a QVBoxLayout: build_dialler and build_history cast card->layout() to that
// type to add their content with a stretch.
QFrame* make_card() {
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("card"));
  auto* layout = new QVBoxLayout(card);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  return card;
}

// `row` is an output: whatever it held is replaced by the header's own layout, which the caller
// then fills but does not own.
QWidget* make_card_header(QHBoxLayout*& row) {
  auto* header = new QWidget;
  header->setObjectName(QStringLiteral("cardHeader"));
  header->setAttribute(Qt::WA_StyledBackground);
  row = new QHBoxLayout(header);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(8);
  return header;
}

// Shares its object name with the card headers, so a style rule for that name reaches both.
QWidget* make_divider() {
  auto* line = new QWidget;
  line->setObjectName(QStringLiteral("cardHeader"));
  line->setAttribute(Qt::WA_StyledBackground);
  line->setFixedHeight(1);
  return line;
}

QLabel* title_label(const QString& text) {
  auto* label = new QLabel(text);
  label->setObjectName(QStringLiteral("cardTitle"));
  return label;
}

// Only 1 takes the singular: 0 gives "0 calls", 1 gives "1 call" and 2 gives "2 calls".
QString plural(int n, const QString& one, const QString& many) {
  return QString::number(n) + QLatin1Char(' ') + (n == 1 ? one : many);
}

}  // namespace

// ---------------------------------------------------------------- construction

PhonePanel::PhonePanel(const PageContext& context, QWidget* parent, PhoneTimings timings)
    : TabPage(parent), handler(context.handler), timings_(timings) {
  setObjectName(QStringLiteral("phonePanel"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  outer->addWidget(build_toolbar());
  auto* scroll = new QScrollArea;
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  columns_ = new QBoxLayout(QBoxLayout::TopToBottom, content);
  columns_->setContentsMargins(12, 12, 12, 12);
  columns_->setSpacing(12);
  dialler_card = build_dialler();
  history_card = build_history();
  columns_->addWidget(dialler_card, 0);
  columns_->addWidget(history_card, 1);
  scroll->setWidget(content);
  outer->addWidget(scroll, 1);

  // The timers are created stopped. state_loaded and showEvent start poll_, a successful action
  // starts state_soon_ and update_link_poll starts link_poll_.
  poll_ = new QTimer(this);
  poll_->setInterval(timings_.poll_ms);
  // A quiet load leaves the pill alone until the answer is in; a loud one would flip it to
  // "checking" at every tick.
  connect(poll_, &QTimer::timeout, this, [this] { load_state(true); });
  state_soon_ = new QTimer(this);
  state_soon_->setSingleShot(true);
  state_soon_->setInterval(timings_.state_after_action_ms);
  connect(state_soon_, &QTimer::timeout, this, [this] { load_state(true); });
  link_poll_ = new QTimer(this);
  link_poll_->setInterval(timings_.phone_check_ms);
  connect(link_poll_, &QTimer::timeout, this, [this] { check_phone_link(false); });

  // refresh_tips overwrites these tooltips and restores them from this map, so they are recorded
  // after the builders have made the buttons and before anything can call refresh_tips.
  for (QWidget* b : std::initializer_list<QWidget*>{btn_call, btn_dial, btn_answer, btn_end, btn_compose})
    default_tips_[b] = b->toolTip();

  set_state(QStringLiteral("checking"));
  calls_empty->set_state(QStringLiteral("Loading recent calls…"));
  sms_empty->set_state(QStringLiteral("Loading messages…"));
  show_list(calls_stack, false);
  show_list(sms_stack, false);
  show_page(PAGE_CALLS);
  // wide_ is still empty here, so this first call sets a layout whatever the width; later calls
  // act only when the width crosses the limit.
  apply_width(width());
  sync_actions();
}

// Stops the timers and closes the jobs while the members their callbacks use still exist. A panel
// closed earlier returns at once.
PhonePanel::~PhonePanel() { close_panel(); }

QWidget* PhonePanel::build_toolbar() {
  auto* bar = new QWidget;
  bar->setObjectName(QStringLiteral("pageToolbar"));
  bar->setAttribute(Qt::WA_StyledBackground);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(8);
  state_icon = new IconLabel(QStringLiteral("clock"), QStringLiteral("dim"), 18);
  row->addWidget(state_icon);
  state_pill = new QLabel;
  state_pill->setObjectName(QStringLiteral("statePill"));
  row->addWidget(state_pill);
  row->addSpacing(6);
  hint = new ElidedLabel(HINT_DEFAULT);
  hint->setObjectName(QStringLiteral("mutedHint"));
  row->addWidget(hint, 1);
  btn_refresh =
      make_button(QStringLiteral("Refresh"), QStringLiteral("refresh"), QStringLiteral("blue"), {},
                  QStringLiteral("ghost"), QStringLiteral("Reload the call state, recent calls and messages"));
  connect(btn_refresh, &QPushButton::clicked, this, &PhonePanel::refresh);
  row->addWidget(btn_refresh);
  return bar;
}

QFrame* PhonePanel::build_dialler() {
  QFrame* card = make_card();
  QHBoxLayout* head = nullptr;
  card->layout()->addWidget(make_card_header(head));
  head->addWidget(new IconLabel(QStringLiteral("dialpad"), QStringLiteral("blue"), 16));
  head->addWidget(title_label(QStringLiteral("Dialler")));
  head->addStretch(1);

  // Kept as a member because apply_width caps its width in the stacked layout; the centred
  // alignment given at the end then places it in the middle of the wider card.
  dialler_inner_ = new QWidget;
  dialler_inner_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* inner = new QVBoxLayout(dialler_inner_);
  inner->setContentsMargins(16, 14, 16, 14);
  inner->setSpacing(12);

  auto* number_row = new QHBoxLayout;
  number_row->setSpacing(6);
  number = new QLineEdit;
  number->setObjectName(QStringLiteral("phoneNumber"));
  number->setPlaceholderText(QStringLiteral("Enter a number"));
  number->setAlignment(Qt::AlignCenter);
  number->setMinimumHeight(48);
  number->setToolTip(QStringLiteral("Type or paste a number · Enter opens the device dialler"));
  connect(number, &QLineEdit::returnPressed, this, &PhonePanel::dial);
  // textEdited fires for the user's edits but not for setText, so the setText inside
  // sanitize_number does not call it again. textChanged fires for both, which keeps the buttons
  // right when use_number fills the field.
  connect(number, &QLineEdit::textEdited, this, &PhonePanel::sanitize_number);
  connect(number, &QLineEdit::textChanged, this, [this] { sync_actions(); });
  number_row->addWidget(number, 1);
  btn_backspace = new QToolButton;
  btn_backspace->setObjectName(QStringLiteral("iconButton"));
  btn_backspace->setIcon(cached_icon(QStringLiteral("backspace"), QStringLiteral("dim")));
  btn_backspace->setIconSize(QSize(22, 22));
  // Auto-repeat emits clicked again and again while the button is held, so each repeat runs
  // backspace() once. Without a focus policy the button leaves the keyboard focus in the number
  // field.
  btn_backspace->setAutoRepeat(true);
  btn_backspace->setFocusPolicy(Qt::NoFocus);
  btn_backspace->setToolTip(QStringLiteral("Delete the last digit (hold to keep deleting)"));
  connect(btn_backspace, &QToolButton::clicked, this, &PhonePanel::backspace);
  number_row->addWidget(btn_backspace);
  inner->addLayout(number_row);

  app_notice = new QWidget;
  auto* notice = new QVBoxLayout(app_notice);
  notice->setContentsMargins(0, 0, 0, 0);
  notice->setSpacing(6);
  app_notice_text = new QLabel;
  app_notice_text->setObjectName(QStringLiteral("mutedHint"));
  app_notice_text->setWordWrap(true);
  app_notice_text->setAlignment(Qt::AlignCenter);
  notice->addWidget(app_notice_text);
  btn_phone_app = make_button(QStringLiteral("Open phone app"), QStringLiteral("phone"), QStringLiteral("green"), {},
                              QStringLiteral("ghost"), QStringLiteral("Open this device's own phone app"));
  // With several phone apps the button carries a menu and the choice is made there; this handler
  // then stays out so that the first app is not opened as well.
  connect(btn_phone_app, &QPushButton::clicked, this, [this] {
    if (!btn_phone_app->menu()) open_phone_app();
  });
  notice->addWidget(btn_phone_app);
  app_notice->hide();
  inner->addWidget(app_notice);

  auto* keypad = new QGridLayout;
  keypad->setSpacing(8);
  int i = 0;
  // Keys fill the grid row by row, three to a row: the fifth key has i = 4 and lands in row 1,
  // column 1. Only 0 gets a second text, "+", for a long press.
  for (const KeypadKey& k : KEYPAD) {
    const QString digit = QString::fromLatin1(k.digit);
    const QString letters = QString::fromLatin1(k.letters);
    auto* key = new KeyButton(digit, letters, digit == QLatin1String("0") ? QStringLiteral("+") : QString(),
                              timings_.long_press_ms);
    connect(key, &KeyButton::key, this, &PhonePanel::press_key);
    keypad->addWidget(key, i / 3, i % 3);
    keys.push_back(key);
    ++i;
  }
  inner->addLayout(keypad);

  auto* actions = new QGridLayout;
  actions->setSpacing(8);
  btn_call = make_button(QStringLiteral("Call"), QStringLiteral("phone"), QStringLiteral("green"),
                         QStringLiteral("green"), {}, QStringLiteral("Place a call to this number on the device"));
  btn_call->setMinimumHeight(38);
  btn_end =
      make_button(QStringLiteral("End"), {}, {}, {}, QStringLiteral("danger"),
                  QStringLiteral("Hang up / reject the current call — sends the End-call key event to the device"));
  // The icon is made straight from an engine, with the on_danger tone, and not through
  // make_button, which is why its name is passed empty above. The QIcon owns the engine.
  btn_end->setIcon(QIcon(new TokenIconEngine(QStringLiteral("phone-off"), QStringLiteral("on_danger"))));
  btn_end->setIconSize(QSize(16, 16));
  btn_end->setMinimumHeight(38);
  btn_answer = make_button(
      QStringLiteral("Answer"), QStringLiteral("phone-incoming"), QStringLiteral("green"), QStringLiteral("green"), {},
      QStringLiteral("Answer the ringing call — sends the Answer key event to the device (works on a head unit with a "
                     "phone paired over Bluetooth)"));
  btn_answer->setMinimumHeight(32);
  btn_dial = make_button(QStringLiteral("Open in dialler"), QStringLiteral("dialpad"), QStringLiteral("accent"), {},
                         QStringLiteral("ghost"),
                         QStringLiteral("Open the device dialler with this number filled in (does not call)"));
  btn_dial->setMinimumHeight(32);
  actions->addWidget(btn_call, 0, 0);
  actions->addWidget(btn_end, 0, 1);
  actions->addWidget(btn_answer, 1, 0);
  actions->addWidget(btn_dial, 1, 1);
  connect(btn_call, &QPushButton::clicked, this, &PhonePanel::call);
  connect(btn_end, &QPushButton::clicked, this, &PhonePanel::end_call);
  connect(btn_answer, &QPushButton::clicked, this, &PhonePanel::answer_call);
  connect(btn_dial, &QPushButton::clicked, this, &PhonePanel::dial);
  inner->addLayout(actions);

  dial_hint = new QLabel(QStringLiteral("Hold 0 for +. Call rings straight away; Open in dialler only fills it in."));
  dial_hint->setObjectName(QStringLiteral("mutedHint"));
  dial_hint->setWordWrap(true);
  dial_hint->setAlignment(Qt::AlignCenter);
  inner->addWidget(dial_hint);
  inner->addStretch(1);
  static_cast<QVBoxLayout*>(card->layout())->addWidget(dialler_inner_, 1, Qt::AlignHCenter);
  return card;
}

QFrame* PhonePanel::build_history() {
  QFrame* card = make_card();
  QHBoxLayout* head = nullptr;
  card->layout()->addWidget(make_card_header(head));
  head->setContentsMargins(8, 6, 12, 6);
  seg_calls = make_button(QStringLiteral("Recent calls"), QStringLiteral("clock"), QStringLiteral("blue"));
  seg_messages = make_button(QStringLiteral("Messages"), QStringLiteral("message"), QStringLiteral("purple"));
  // The button ids are the page indexes. The group keeps one segment checked at a time, so
  // clicking the active one cannot uncheck it.
  segments_ = new QButtonGroup(this);
  segments_->setExclusive(true);
  for (QPushButton* b : {seg_calls, seg_messages}) b->setCheckable(true);
  segments_->addButton(seg_calls, PAGE_CALLS);
  segments_->addButton(seg_messages, PAGE_MESSAGES);
  connect(seg_calls, &QPushButton::clicked, this, [this] { show_page(PAGE_CALLS); });
  connect(seg_messages, &QPushButton::clicked, this, [this] { show_page(PAGE_MESSAGES); });
  head->addWidget(seg_calls);
  head->addWidget(seg_messages);
  head->addStretch(1);
  count = new QLabel;
  count->setObjectName(QStringLiteral("mutedHint"));
  head->addWidget(count);
  pages = new QStackedWidget;
  pages->setObjectName(QStringLiteral("phoneStack"));
  // The order of these two calls must match PAGE_CALLS and PAGE_MESSAGES, as show_page hands those
  // values to setCurrentIndex unchanged.
  pages->addWidget(build_calls_page());
  pages->addWidget(build_sms_page());
  static_cast<QVBoxLayout*>(card->layout())->addWidget(pages, 1);
  return card;
}

// Makes a list whose rows are drawn by a RowDelegate and whose context menu goes through row_menu.
// Both lists share it, so row_menu has to cope with rows that have no body and rows that have no
// callable number.
QListWidget* PhonePanel::make_list(int row_height, bool show_labels) {
  auto* list = new QListWidget;
  list->setItemDelegate(new RowDelegate(row_height, show_labels, list));
  list->setMouseTracking(true);
  // The view may measure one row and reuse the size for the rest, so this holds only while the
  // delegate gives every row the same height.
  list->setUniformItemSizes(true);
  list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(list, &QListWidget::customContextMenuRequested, this,
          [this, list](const QPoint& pos) { row_menu(list, pos); });
  return list;
}

QWidget* PhonePanel::build_calls_page() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(6, 6, 6, 0);
  layout->setSpacing(0);
  calls_stack = new QStackedWidget;
  calls_stack->setObjectName(QStringLiteral("phoneStack"));
  calls = make_list(54, true);
  calls_empty = new EmptyState;
  // The list goes in at index 0 and the empty notice at index 1; show_list depends on that order.
  calls_stack->addWidget(calls);
  calls_stack->addWidget(calls_empty);
  layout->addWidget(calls_stack, 1);
  layout->addWidget(make_divider());
  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(6, 8, 6, 8);
  footer->setSpacing(6);
  btn_call_back = make_button(QStringLiteral("Call back"), QStringLiteral("phone-outgoing"), QStringLiteral("green"),
                              QStringLiteral("green"), {},
                              QStringLiteral("Put this number in the dialler — press Call to ring it"));
  btn_message = make_button(QStringLiteral("Message"), QStringLiteral("message"), QStringLiteral("purple"), {},
                            QStringLiteral("ghost"), QStringLiteral("Write a message to this number"));
  btn_copy = make_button(QStringLiteral("Copy"), QStringLiteral("copy"), QStringLiteral("dim"), {},
                         QStringLiteral("ghost"), QStringLiteral("Copy the number"));
  footer->addWidget(btn_call_back);
  footer->addWidget(btn_message);
  footer->addWidget(btn_copy);
  footer->addStretch();
  auto* tip = new ElidedLabel(QStringLiteral("Double-click a call to use its number"));
  tip->setObjectName(QStringLiteral("mutedHint"));
  tip->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  tip->setToolTip(QStringLiteral("Double-click a call to put its number in the dialler (it does not call)"));
  footer->addWidget(tip, 1);
  layout->addLayout(footer);
  // The number is read again at the click and not kept from the selection, so a list reloaded in
  // between cannot leave an old number behind the button.
  connect(btn_call_back, &QPushButton::clicked, this, [this] {
    if (const auto n = current_call_number()) use_number(*n);
  });
  connect(btn_message, &QPushButton::clicked, this, [this] {
    if (const auto n = current_call_number()) compose_to(*n);
  });
  connect(btn_copy, &QPushButton::clicked, this, [this] {
    if (const auto n = current_call_number()) {
      QApplication::clipboard()->setText(*n);
      Q_EMIT log(QStringLiteral("[OK] Copied ") + *n);
    }
  });
  // The three footer buttons follow the current row, including its loss when the list is cleared
  // for a reload.
  connect(calls, &QListWidget::currentRowChanged, this, [this] { sync_actions(); });
  // Activation covers Enter as well as the platform's double or single click. It fills the dialler
  // through call_back_item and does not ring.
  connect(calls, &QListWidget::itemActivated, this, &PhonePanel::call_back_item);
  return page;
}

QWidget* PhonePanel::build_sms_page() {
  auto* page = new QWidget;
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(6, 6, 6, 0);
  layout->setSpacing(0);
  sms_stack = new QStackedWidget;
  sms_stack->setObjectName(QStringLiteral("phoneStack"));
  sms = make_list(58, false);
  sms_empty = new EmptyState;
  sms_stack->addWidget(sms);
  sms_stack->addWidget(sms_empty);
  layout->addWidget(sms_stack, 1);
  layout->addWidget(make_divider());
  auto* compose_box = new QVBoxLayout;
  compose_box->setContentsMargins(8, 10, 8, 10);
  compose_box->setSpacing(8);
  auto* title_row = new QHBoxLayout;
  title_row->setSpacing(6);
  title_row->addWidget(new IconLabel(QStringLiteral("send"), QStringLiteral("purple"), 15));
  title_row->addWidget(title_label(QStringLiteral("New message")));
  title_row->addStretch(1);
  compose_box->addLayout(title_row);
  auto* fields = new QHBoxLayout;
  fields->setSpacing(8);
  sms_to = new QLineEdit;
  sms_to->setPlaceholderText(QStringLiteral("To (number)"));
  sms_to->addAction(cached_icon(QStringLiteral("user"), QStringLiteral("dim")), QLineEdit::LeadingPosition);
  sms_to->setMinimumWidth(120);
  sms_to->setMaximumWidth(200);
  connect(sms_to, &QLineEdit::textChanged, this, [this] { sync_actions(); });
  sms_body = new QLineEdit;
  sms_body->setPlaceholderText(QStringLiteral("Message…"));
  sms_body->addAction(cached_icon(QStringLiteral("message"), QStringLiteral("dim")), QLineEdit::LeadingPosition);
  connect(sms_body, &QLineEdit::returnPressed, this, &PhonePanel::compose);
  fields->addWidget(sms_to);
  fields->addWidget(sms_body, 1);
  compose_box->addLayout(fields);
  auto* send_row = new QHBoxLayout;
  send_row->setSpacing(8);
  auto* note = new QLabel(QStringLiteral("Opens Messages on the device with this draft — you press Send there."));
  note->setObjectName(QStringLiteral("mutedHint"));
  note->setWordWrap(true);
  send_row->addWidget(note, 1);
  btn_compose = make_button(
      QStringLiteral("Compose in Messages"), QStringLiteral("send"), QStringLiteral("purple"), QStringLiteral("purple"),
      {}, QStringLiteral("Open the device's Messages app with this draft (it is not sent automatically)"));
  connect(btn_compose, &QPushButton::clicked, this, &PhonePanel::compose);
  send_row->addWidget(btn_compose);
  compose_box->addLayout(send_row);
  layout->addLayout(compose_box);
  // Selecting a message fills the recipient. Clearing the list reports a null item, which is
  // ignored so that a reload does not wipe what is in the field; a sender that is not callable
  // leaves it alone too.
  connect(sms, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
    if (!item) return;
    const Row row = item->data(ROW_ROLE).value<Row>();
    if (is_callable(row.number)) sms_to->setText(row.number);
  });
  // Activation goes further than selection: compose_to also puts the cursor in the message field.
  connect(sms, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
    const Row row = item->data(ROW_ROLE).value<Row>();
    if (is_callable(row.number)) compose_to(row.number);
  });
  return page;
}

void PhonePanel::resizeEvent(QResizeEvent* event) {
  TabPage::resizeEvent(event);
  apply_width(width());
}

// Switches between side by side and stacked. A width equal to WIDE_MIN counts as wide. Resize
// events arrive in streams, so the limits are touched only when the answer differs from the one in
// wide_.
void PhonePanel::apply_width(int w) {
  const bool wide = w >= WIDE_MIN;
  if (wide_ && *wide_ == wide) return;
  wide_ = wide;
  if (wide) {
    columns_->setDirection(QBoxLayout::LeftToRight);
    // Side by side, the dialler stays between 330 and 380 pixels and the history takes the rest of
    // the width.
    dialler_card->setMinimumWidth(330);
    dialler_card->setMaximumWidth(380);
    history_card->setMinimumHeight(0);
    dialler_inner_->setMaximumWidth(QWIDGETSIZE_MAX);
  } else {
    columns_->setDirection(QBoxLayout::TopToBottom);
    dialler_card->setMinimumWidth(0);
    dialler_card->setMaximumWidth(QWIDGETSIZE_MAX);
    // Stacked, the minimum height makes the scroll area scroll where it would otherwise squeeze
    // the lists. The dialler card may use the full width, but its content stops at 440 pixels.
    history_card->setMinimumHeight(460);
    dialler_inner_->setMaximumWidth(440);
  }
}

// ---------------------------------------------------------------- state views

void PhonePanel::show_page(int index) {
  pages->setCurrentIndex(index);
  const bool on_calls = index == PAGE_CALLS;
  for (QPushButton* b : {seg_calls, seg_messages}) {
    // True for the button whose page is shown. With messages on show, on_calls is false:
    // seg_messages gives false == false, so it is active, and seg_calls gives true == false, so it
    // is not.
    const bool active = (b == seg_calls) == on_calls;
    b->setChecked(active);
    // An active segment has a tone and no role, an inactive one the ghost role and no tone.
    // Setting an invalid QVariant removes a dynamic property altogether.
    b->setProperty("tone",
                   active ? QVariant(b == seg_calls ? QStringLiteral("blue") : QStringLiteral("purple")) : QVariant());
    b->setProperty("role", active ? QVariant() : QVariant(QStringLiteral("ghost")));
    // Qt does not evaluate property selectors of a style sheet again by itself, so the button is
    // polished anew after the change.
    repolish(b);
  }
  update_count();
}

// An empty count means not loaded, failed or no phone, and shows nothing; a loaded but empty list
// shows "0 calls" or "0 messages".
void PhonePanel::update_count() {
  const bool on_calls = pages->currentIndex() == PAGE_CALLS;
  const std::optional<int>& n = on_calls ? count_calls_ : count_sms_;
  if (!n) {
    count->clear();
    return;
  }
  count->setText(on_calls ? plural(*n, QStringLiteral("call"), QStringLiteral("calls"))
                          : plural(*n, QStringLiteral("message"), QStringLiteral("messages")));
}

// The one place that changes call_state_, together with the pill, icon and hint that show it. The
// key is kept because showEvent decides from it whether to resume polling and action() how to word
// a failure.
void PhonePanel::set_state(const QString& key, const QString& tooltip) {
  const StateView& view = state_view(key);
  call_state_ = key;
  state_pill->setText(view.pill);
  // A passed tooltip may hold the device's words: shown as text.
  state_pill->setToolTip(tooltip.isEmpty() ? QStringLiteral("Call state: ") + view.pill
                                           : plain_tooltip(tooltip.split(QLatin1Char('\n'))));
  state_icon->set_icon(view.icon, view.tone);
  // Polling sets the same state over and over, so the costly polish runs only when the style value
  // really changes.
  if (state_pill->property("state").toString() != view.state) {
    state_pill->setProperty("state", QVariant(view.state));
    repolish(state_pill);
  }
  hint->setText(view.hint);
  // A state with a hint of its own gets the passed reason as the hint's tooltip; otherwise the
  // tooltip repeats the hint, which may be elided in the toolbar.
  hint->setToolTip(has_own_hint(key) && !tooltip.isEmpty() ? plain_tooltip(tooltip.split(QLatin1Char('\n')))
                                                           : view.hint);
}

// Index 0 holds the rows and index 1 the empty notice, in both stacks.
void PhonePanel::show_list(QStackedWidget* stack, bool has_rows) { stack->setCurrentIndex(has_rows ? 0 : 1); }

// True only for a car whose link is known to be down. An unknown link compares unequal to false,
// so the actions stay available when the device could not tell.
bool PhonePanel::no_phone() const { return car_ && phone_link_ == std::optional<bool>(false); }

// Gives the trimmed text if it holds at least one ASCII digit, * or #, and an empty string
// otherwise: "*100#" comes back whole, a lone "+" does not count as a number. The limit of 128 is
// needed because isDigit also accepts digits of other scripts.
QString PhonePanel::number_text() const {
  const QString t = number->text().trimmed();
  for (const QChar c : t)
    if ((c.isDigit() && c.unicode() < 128) || c == QLatin1Char('*') || c == QLatin1Char('#')) return t;
  return {};
}

// Empty when no call is selected or when the selected row's number is not callable, so callers
// need a single test for both.
std::optional<QString> PhonePanel::current_call_number() const {
  const QListWidgetItem* item = calls->currentItem();
  if (!item) return std::nullopt;
  const Row row = item->data(ROW_ROLE).value<Row>();
  if (!is_callable(row.number)) return std::nullopt;
  return row.number;
}

// Works out every action button anew from the fields, the current call, the missing-app flags and
// the phone link, and must run after any of these changes. Answer and End need neither a number
// nor an app because they only send key events. The footer buttons ignore the link, since they
// just fill fields or the clipboard.
void PhonePanel::sync_actions() {
  const bool present = !number_text().isEmpty();
  const bool phone = !no_phone();
  btn_call->setEnabled(present && !call_missing_ && phone);
  btn_dial->setEnabled(present && !dial_missing_ && phone);
  btn_answer->setEnabled(phone);
  btn_end->setEnabled(phone);
  const bool row = current_call_number().has_value();
  for (QPushButton* b : {btn_call_back, btn_message, btn_copy}) b->setEnabled(row);
  btn_compose->setEnabled(is_callable(sms_to->text()) && !sms_missing_ && phone);
}

// Picks one tooltip for each button: a missing phone outranks a missing app, and the tip from
// construction returns when neither applies. Answer and End depend on no app, so their empty texts
// are never shown.
void PhonePanel::refresh_tips() {
  const struct {
    QPushButton* button;
    bool missing;
    const char* tip;
  } rows[] = {{btn_call, call_missing_, "No app on this device places phone calls"},
              {btn_dial, dial_missing_, "This device has no dialler app"},
              {btn_compose, sms_missing_, "This device has no messaging app"},
              {btn_answer, false, ""},
              {btn_end, false, ""}};
  for (const auto& r : rows) {
    if (no_phone())
      r.button->setToolTip(TIP_NO_PHONE);
    else if (r.missing)
      r.button->setToolTip(QString::fromUtf8(r.tip));
    else
      r.button->setToolTip(default_tips_[r.button]);
  }
}

// ---------------------------------------------------------------- number editing

void PhonePanel::sanitize_number(const QString& edited) {
  QString kept;
  // Counts the kept characters left of the cursor to find its new place. If x is not in
  // NUMBER_CHARS, "12x3" with the cursor at 3 becomes "123" with the cursor at 2, so typing goes
  // on where it was.
  int cursor = number->cursorPosition();
  int new_cursor = 0;
  for (int i = 0; i < edited.size(); ++i) {
    if (!NUMBER_CHARS.contains(edited.at(i))) continue;
    kept += edited.at(i);
    if (i < cursor) ++new_cursor;
  }
  // Clean input must not reach setText, which would move the cursor to the end and drop the
  // field's undo history at every keystroke.
  if (kept == edited) return;
  number->setText(kept);
  number->setCursorPosition(new_cursor);
}

// Inserts at the cursor and replaces a selection, as typing would, so keypad and keyboard can be
// mixed.
void PhonePanel::press_key(const QString& text) { number->insert(text); }

void PhonePanel::backspace() {
  // A selection goes as a whole; otherwise one character is removed.
  if (number->hasSelectedText()) {
    number->del();
    return;
  }
  // With the cursor at the start there is nothing to its left, so a plain backspace would do
  // nothing. The cursor first moves to the end: "123" with the cursor at 0 becomes "12".
  if (number->cursorPosition() == 0 && !number->text().isEmpty()) {
    number->end(false);
    number->backspace();
    return;
  }
  number->backspace();
}

// Fills the dialler and leaves the ringing to the user. setText bypasses sanitize_number, so the
// number stays as the device's record has it, apart from outer spaces, and textChanged refreshes
// the buttons.
void PhonePanel::use_number(const QString& n) {
  number->setText(n.trimmed());
  number->setFocus();
  dial_hint->setText(QStringLiteral("Number ready — press Call to ring it."));
}

void PhonePanel::compose_to(const QString& n) {
  // The page is switched first because a field on a hidden page cannot take the focus at once.
  show_page(PAGE_MESSAGES);
  sms_to->setText(n.trimmed());
  sms_body->setFocus();
}

// Returns true when the action must stop because the car has no phone, and puts the reason under
// the keypad. The call actions ask it first.
bool PhonePanel::needs_phone() {
  if (!no_phone()) return false;
  dial_hint->setText(QStringLiteral("No phone connected — connect a phone over Bluetooth first."));
  return true;
}

// Uses the same test as the Call button, number_text(), and on failure sends the user back to the
// field. The result is trimmed but otherwise as typed.
std::optional<QString> PhonePanel::need_number() {
  if (number_text().isEmpty()) {
    number->setFocus();
    dial_hint->setText(QStringLiteral("Type a number first."));
    return std::nullopt;
  }
  return number->text().trimmed();
}

// ---------------------------------------------------------------- device actions

void PhonePanel::dial() {
  // These tests repeat what sync_actions did to the button, because Enter in the number field gets
  // here even while the button is disabled.
  if (needs_phone()) return;
  if (dial_missing_) {
    dial_hint->setText(QStringLiteral("This device has no dialler app — use its own phone app."));
    return;
  }
  const auto n = need_number();
  if (!n) return;
  // The number is copied into the operation, since the field may change before the job runs.
  // Opening the dialler starts no call, so no state recheck is asked for.
  action(
      QStringLiteral("dial ") + *n, [n = *n](ADBHandler& h) { return unwrap(h.dial(n, true)); },
      QStringLiteral("[OK] Dialler opened with ") + *n, false, false);
}

void PhonePanel::call() {
  if (needs_phone()) return;
  if (call_missing_) {
    dial_hint->setText(QStringLiteral("No app on this device places calls — use its own phone app."));
    return;
  }
  const auto n = need_number();
  if (!n) return;
  // Ringing changes the call state, so then_state asks for a recheck shortly afterwards instead of
  // waiting for the next poll.
  action(
      QStringLiteral("call ") + *n, [n = *n](ADBHandler& h) { return unwrap(h.call(n, true)); },
      QStringLiteral("[OK] Calling ") + *n, true, false);
}

void PhonePanel::answer_call() {
  if (needs_phone()) return;
  // The last flag marks a failure as normal on a device without a call state of its own; action()
  // then logs it as information. end_call does the same.
  action(
      QStringLiteral("answer"), [](ADBHandler& h) { return unwrap(h.answer_call(true)); },
      QStringLiteral("[OK] Answer sent"), true, true);
}

void PhonePanel::end_call() {
  if (needs_phone()) return;
  action(
      QStringLiteral("end call"), [](ADBHandler& h) { return unwrap(h.end_call(true)); },
      QStringLiteral("[OK] End call sent"), true, true);
}

void PhonePanel::compose() {
  const QString to = sms_to->text().trimmed();
  // Enter in the message field reaches this without the button, so the recipient, the messaging
  // app and the phone link are tested here again.
  if (!is_callable(to)) {
    sms_to->setFocus();
    return;
  }
  if (sms_missing_ || no_phone()) return;
  // The message goes as typed; the field keeps it.
  const QString body = sms_body->text();
  action(
      QStringLiteral("compose to ") + to, [to, body](ADBHandler& h) { return unwrap(h.send_sms(to, body, true)); },
      QStringLiteral("[OK] Messages opened with a draft to ") + to + QStringLiteral(" — press Send on the device"),
      false, false);
}

void PhonePanel::open_phone_app(const QString& package) {
  // Without a package the first known phone app is taken. value(0) gives an empty string on an
  // empty list, where front() would be undefined, and the next line then does nothing.
  const QString p = !package.isEmpty() ? package : phone_apps_.value(0);
  if (p.isEmpty()) return;
  action(
      QStringLiteral("open ") + p, [p](ADBHandler& h) { return unwrap(h.start_app(p, true)); },
      QStringLiteral("[OK] Opened ") + p, false, false);
}

// Runs `op` as a job and logs how it ended. The job holds its own share of the handler, so the
// handler outlives the panel if need be. With then_state a success also schedules a state reload;
// with expected_without_telephony some failures are logged as information and not as errors.
void PhonePanel::action(const QString& label, std::function<bool(ADBHandler&)> op, const QString& success,
                        bool then_state, bool expected_without_telephony) {
  if (closed_) return;
  run_job(
      jobs_,
      [h = handler, op = std::move(op)]() -> bool {
        if (!h) throw std::runtime_error("no device handler");
        return op(*h);
      },
      [this, success, then_state](bool) {
        // Getting here means that `op` returned without throwing; the bool it gave is not read.
        if (closed_) return;
        Q_EMIT log(success);
        // Starting a running single-shot timer restarts it, so several quick actions lead to one
        // reload, counted from the last of them.
        if (then_state) state_soon_->start();
      },
      [this, label, expected_without_telephony](const JobError& failure) {
        if (closed_) return;
        const QString& error = failure.text();
        const QString key = call_state_.value_or(QString());
        // In these states the device has shown no call state of its own, or its calls belong to a
        // paired phone, so a refused Answer or End is no surprise.
        const bool calm_state = key == QLatin1String("none") || key == QLatin1String("unsupported") ||
                                key == QLatin1String("no phone") || key == QLatin1String("phone");
        if (expected_without_telephony && (calm_state || is_unsupported(error, car_))) {
          Q_EMIT log(QStringLiteral("[INFO] ") + label + QStringLiteral(": ") + friendly_failure(error) +
                     QStringLiteral(" (this device has no call state of its own)"));
          return;
        }
        Q_EMIT log(QStringLiteral("[ERROR] ") + label + QStringLiteral(": ") + error);
      });
}

// ---------------------------------------------------------------- row actions

void PhonePanel::call_back_item(QListWidgetItem* item) {
  if (!item) return;
  const Row row = item->data(ROW_ROLE).value<Row>();
  if (is_callable(row.number)) use_number(row.number);
}

void PhonePanel::row_menu(QListWidget* list, const QPoint& pos) {
  // The position comes in viewport coordinates, which is what itemAt expects and what the mapping
  // at the end converts. A click below the last row finds no item and opens nothing.
  QListWidgetItem* item = list->itemAt(pos);
  if (!item) return;
  // Makes the clicked row current, so the footer buttons and the menu speak of the same row. In
  // the message list this also fills the recipient through currentItemChanged.
  list->setCurrentItem(item);
  // The row is copied, and the menu actions hold copies too: exec() runs its own event loop, in
  // which a finished load can clear the list and delete the item.
  const Row row = item->data(ROW_ROLE).value<Row>();
  QMenu menu(this);
  if (is_callable(row.number)) {
    const QString n = row.number;
    menu.addAction(cached_icon(QStringLiteral("dialpad"), QStringLiteral("green")),
                   QStringLiteral("Call back (fill the dialler)"), this, [this, n] { use_number(n); });
    menu.addAction(cached_icon(QStringLiteral("message"), QStringLiteral("purple")), QStringLiteral("Message…"), this,
                   [this, n] { compose_to(n); });
    menu.addAction(cached_icon(QStringLiteral("copy"), QStringLiteral("dim")), QStringLiteral("Copy number"), this,
                   [n] { QApplication::clipboard()->setText(n); });
  }
  if (!row.body.isEmpty()) {
    const QString body = row.body;
    menu.addAction(cached_icon(QStringLiteral("copy"), QStringLiteral("dim")), QStringLiteral("Copy message"), this,
                   [body] { QApplication::clipboard()->setText(body); });
  }
  // A row with neither a callable number nor a body offers nothing, so no empty menu pops up.
  if (!menu.isEmpty()) menu.exec(list->viewport()->mapToGlobal(pos));
}

// ---------------------------------------------------------------- showing and loading

bool PhonePanel::polling() const { return poll_->isActive(); }
bool PhonePanel::link_polling() const { return link_poll_->isActive(); }

void PhonePanel::showEvent(QShowEvent* event) {
  TabPage::showEvent(event);
  if (closed_) return;
  // Loading waits for the first showing. Later showings only resume the poll, and only from states
  // in which the device can answer; "none", "unsupported", "phone" and "no phone" stay quiet.
  if (!loaded_) {
    refresh();
  } else if (call_state_ && (*call_state_ == QLatin1String("checking") || *call_state_ == QLatin1String("idle") ||
                             *call_state_ == QLatin1String("ringing") || *call_state_ == QLatin1String("in call"))) {
    poll_->start();
  }
  // The link is not polled while the page is hidden, so the last answer may be old. It is asked
  // for at once if at least phone_check_ms have passed; a quick switch between tabs costs nothing.
  if (loaded_ && car_ && phone_link_) {
    const auto now = platform::clock().steady_now();
    if (!link_checked_at_ || now - *link_checked_at_ >= std::chrono::milliseconds(timings_.phone_check_ms))
      check_phone_link();
  }
  update_link_poll();
}

// state_soon_ is left running, so a recheck after an action still happens out of sight.
// state_loaded does not restart the poll while the panel is hidden.
void PhonePanel::hideEvent(QHideEvent* event) {
  TabPage::hideEvent(event);
  poll_->stop();
  link_poll_->stop();
}

// Three ways in: with no support answer yet it asks for one, a car with a known link checks that
// link first, and anything else loads directly. Each way leads to load_everything() once its
// question is settled.
void PhonePanel::refresh() {
  if (closed_) return;
  // Set before any answer arrives, so hiding and showing the page meanwhile does not start a
  // second load.
  loaded_ = true;
  // Support is asked for until an answer is stored. A failure is stored as well, as an empty
  // PhoneSupport, so later refreshes go straight to loading.
  if (!support_) {
    set_state(QStringLiteral("checking"));
    run_job(
        jobs_,
        [h = handler]() -> PhoneSupport {
          if (!h) throw std::runtime_error("no device handler");
          return unwrap(h->phone_support(true));
        },
        [this](const PhoneSupport& support) {
          if (!closed_) support_loaded(support);
        },
        [this](const JobError&) {
          if (!closed_) support_loaded(std::nullopt);
        });
    return;
  }
  // The reload flag makes link_checked() load everything even when the link did not change, so the
  // lists are fetched under a fresh answer.
  if (car_ && phone_link_) {
    check_phone_link(true);
    return;
  }
  load_everything();
}

void PhonePanel::support_loaded(const std::optional<PhoneSupport>& support) {
  apply_support(support);
  load_everything();
}

// Turns the support answer into the flags the rest of the panel reads, then updates the notice,
// tooltips and buttons. No answer is treated as a default PhoneSupport.
void PhonePanel::apply_support(const std::optional<PhoneSupport>& support) {
  support_ = support.value_or(PhoneSupport{});
  // Each app has three cases: no value means not known, an empty string means the device has none,
  // and a name means there is one. Only the empty string disables an action, so an unknown app may
  // still be tried.
  dial_missing_ = support_->dialer && support_->dialer->isEmpty();
  call_missing_ = support_->caller && support_->caller->isEmpty();
  sms_missing_ = support_->messages && support_->messages->isEmpty();
  phone_apps_.clear();
  for (const QString& p : support_->phone_apps)
    if (!p.trimmed().isEmpty()) phone_apps_ << p;
  car_ = support_->automotive;
  // Outside a car the link stays unknown, which keeps no_phone() false and the link poll off.
  phone_link_ = car_ ? support_->phone_connected : std::nullopt;
  link_checked_at_ = car_ ? std::optional(platform::clock().steady_now()) : std::nullopt;
  // The notice needs both apps to be missing; with one of them the keypad is still of use.
  if (dial_missing_ && call_missing_) {
    app_notice_text->setText(phone_apps_.isEmpty()
                                 ? QStringLiteral("This device has no phone app Velmora can open. Answer and End "
                                                  "still send the call keys.")
                                 : QStringLiteral("This device has no standard phone app. Customised head units use "
                                                  "their own, often over Bluetooth:"));
    btn_phone_app->setVisible(!phone_apps_.isEmpty());
    // setMenu does not take ownership, so an earlier menu is detached and then deleted by hand;
    // otherwise it would live on as a child of the button.
    if (QMenu* old = btn_phone_app->menu()) {
      btn_phone_app->setMenu(nullptr);
      old->deleteLater();
    }
    // A single app gets no menu, so the click handler runs and opens it as the first entry of
    // phone_apps_. Two or more get a menu with one entry each.
    if (phone_apps_.size() == 1) {
      btn_phone_app->setText(QStringLiteral("Open ") + phone_apps_.front());
    } else if (phone_apps_.size() > 1) {
      btn_phone_app->setText(QStringLiteral("Open phone app"));
      auto* menu = new QMenu(btn_phone_app);
      for (const QString& p : phone_apps_) menu->addAction(p, this, [this, p] { open_phone_app(p); });
      btn_phone_app->setMenu(menu);
    }
    dial_hint->setText(QStringLiteral("Place calls in the device's own phone app."));
    app_notice->show();
  } else {
    app_notice->hide();
  }
  refresh_tips();
  sync_actions();
}

// Chooses what to load from the link and the telephony answer. A car without a phone only gets the
// notice. Telephony known to be absent sets a fixed state and stops the poll; an unknown answer
// still tries the call state.
void PhonePanel::load_everything() {
  if (closed_) return;
  if (no_phone()) {
    show_no_phone();
    return;
  }
  if (support_ && support_->telephony == std::optional<bool>(false)) {
    poll_->stop();
    if (car_ && phone_link_ == std::optional<bool>(true)) {
      set_state(QStringLiteral("phone"),
                QStringLiteral("Calls and messages come from the phone connected to this head unit over Bluetooth."));
    } else {
      set_state(QStringLiteral("unsupported"),
                QStringLiteral("This device has no telephony feature (no SIM). Calls through a paired phone are "
                               "handled by the device's own phone app."));
    }
  } else {
    load_state(false);
  }
  // The lists are tried even without telephony, because a head unit can hold the calls and
  // messages of its paired phone.
  load_calls();
  load_sms();
  update_link_poll();
}

void PhonePanel::load_state(bool quiet) {
  // One state request at a time: a poll tick that finds the last one unanswered is dropped, so a
  // slow device does not pile up jobs.
  if (closed_ || state_busy_ || no_phone()) return;
  // load_everything() gave such a car a fixed state. Without this return the recheck after Answer
  // or End would replace it.
  if (car_ && support_ && support_->telephony == std::optional<bool>(false)) return;
  state_busy_ = true;
  if (!quiet) set_state(QStringLiteral("checking"));
  run_job(
      jobs_,
      [h = handler]() -> QString {
        if (!h) throw std::runtime_error("no device handler");
        return unwrap(h->call_state(true));
      },
      [this](const QString& answer) { state_loaded(answer); }, [this](const JobError& e) { state_failed(e.text()); });
}

void PhonePanel::state_loaded(const QString& answer) {
  // Cleared before the tests below, since an answer dropped with the flag still set would block
  // every later load.
  state_busy_ = false;
  // The link is tested again because the phone may have gone while the job ran, and a late answer
  // must not replace the "no phone" state.
  if (closed_ || no_phone()) return;
  // Case and outer spaces do not matter: " OFFHOOK " becomes "offhook" and then "in call". Text
  // outside the three known states ends in no_telephony().
  QString key = answer.trimmed().toLower();
  if (key == QLatin1String("offhook")) key = QStringLiteral("in call");
  if (key == QLatin1String("idle") || key == QLatin1String("ringing") || key == QLatin1String("in call")) {
    // Forgetting the old warning lets the same reason be logged again if the state is lost later.
    warned_.erase(QStringLiteral("state"));
    set_state(key);
    if (isVisible()) poll_->start();
    return;
  }
  no_telephony(QStringLiteral("The device reports no call state (telephony.registry has none)."));
}

// A failure that counts as unsupported sets a calm state without a warning; any other goes through
// no_telephony(), which logs one.
void PhonePanel::state_failed(const QString& error) {
  state_busy_ = false;
  if (closed_ || no_phone()) return;
  if (is_unsupported(error, car_)) {
    poll_->stop();
    set_state(QStringLiteral("unsupported"), friendly_failure(error));
    return;
  }
  no_telephony(friendly_failure(error));
}

// Stops the poll, so the state is read again only after a refresh or an action. The warning is
// logged once for each run of the same reason.
void PhonePanel::no_telephony(const QString& reason) {
  poll_->stop();
  set_state(QStringLiteral("none"), reason);
  if (warned_[QStringLiteral("state")] != reason) {
    warned_[QStringLiteral("state")] = reason;
    Q_EMIT log(QStringLiteral("[WARNING] Call state unavailable — ") + reason);
  }
}

void PhonePanel::load_calls() {
  // The loading notice replaces only an empty list; rows already shown stay until the new answer
  // is in.
  if (calls->count() == 0) {
    calls_empty->set_state(QStringLiteral("Loading recent calls…"));
    show_list(calls_stack, false);
  }
  // Each load takes a new number, and an answer with an older one is dropped. After two quick
  // refreshes with numbers 1 and 2, the answer to 1 is ignored even if it comes last.
  const int generation = ++generation_calls_;
  calls_loading_ = true;
  // car_ is copied here so that the job does not read a member of the panel from its own thread.
  const bool raising = car_;
  run_job(
      jobs_,
      [h = handler, raising]() -> std::vector<PhoneRecord> {
        if (!h) throw std::runtime_error("no device handler");
        // A car's refusals are expected: raised here, not logged by the handler.
        return unwrap_rows(h->call_log(CALL_LIMIT, !raising));
      },
      [this, generation](const std::vector<PhoneRecord>& records) {
        if (!closed_ && generation == generation_calls_) fill_calls(records);
      },
      [this, generation](const JobError& e) {
        if (!closed_ && generation == generation_calls_) list_failed(true, e.text());
      });
}

void PhonePanel::load_sms() {
  if (sms->count() == 0) {
    sms_empty->set_state(QStringLiteral("Loading messages…"));
    show_list(sms_stack, false);
  }
  // Messages count their loads separately, so a new load of one list does not discard the answer
  // of the other.
  const int generation = ++generation_sms_;
  sms_loading_ = true;
  const bool raising = car_;
  run_job(
      jobs_,
      [h = handler, raising]() -> std::vector<PhoneRecord> {
        if (!h) throw std::runtime_error("no device handler");
        return unwrap_rows(h->sms_list(SMS_LIMIT, !raising));
      },
      [this, generation](const std::vector<PhoneRecord>& records) {
        if (!closed_ && generation == generation_sms_) fill_sms(records);
      },
      [this, generation](const JobError& e) {
        if (!closed_ && generation == generation_sms_) list_failed(false, e.text());
      });
}

void PhonePanel::fill(QListWidget* list, const std::vector<PhoneRecord>& records, bool calls_list) {
  list->clear();
  const QString dot = QStringLiteral(" · ");
  for (const PhoneRecord& record : records) {
    const Row row = calls_list ? call_row(record) : sms_row(record);
    auto* item = new QListWidgetItem(row.label + QStringLiteral(" — ") + row.title + QStringLiteral(" — ") + row.when);
    // The whole row travels with its item. Selection, activation and the context menu read it back
    // from here and not from the item's text.
    item->setData(ROW_ROLE, QVariant::fromValue(row));
    QString first = row.label + dot + row.title;
    if (!row.when.isEmpty()) first += dot + row.when;
    QStringList lines;
    // With a body the tooltip is a heading, a blank line and at most 500 characters of the
    // message; the stored row keeps the full text for "Copy message". The detail is added only
    // when there is no body.
    if (!row.body.isEmpty()) {
      lines << first << QString() << row.body.left(500).split(QLatin1Char('\n'));
    } else {
      if (!row.detail.isEmpty()) first += dot + row.detail;
      lines << first;
    }
    // Numbers and message bodies are the device's: the tooltip shows them as text.
    item->setToolTip(plain_tooltip(lines));
    list->addItem(item);
  }
}

void PhonePanel::fill_calls(const std::vector<PhoneRecord>& records) {
  warned_.erase(QStringLiteral("calls"));
  fill(calls, records, true);
  count_calls_ = static_cast<int>(records.size());
  if (records.empty())
    calls_empty->set_state(QStringLiteral("No recent calls"),
                           QStringLiteral("Calls made or received on the device show up here."),
                           QStringLiteral("phone"), QStringLiteral("blue"));
  show_list(calls_stack, !records.empty());
  update_count();
  // Refilling the list drops the current row, so the footer buttons have to be worked out again.
  // The message list drives no buttons this way, which is why fill_sms goes without.
  sync_actions();
  // Comes last, when the list and the count already show the result that the line reports.
  list_done(true, QStringLiteral("[OK] ") + plural(static_cast<int>(records.size()), QStringLiteral("recent call"),
                                                   QStringLiteral("recent calls")));
}

void PhonePanel::fill_sms(const std::vector<PhoneRecord>& records) {
  warned_.erase(QStringLiteral("sms"));
  fill(sms, records, false);
  count_sms_ = static_cast<int>(records.size());
  if (records.empty())
    sms_empty->set_state(QStringLiteral("No messages"), QStringLiteral("SMS messages on the device show up here."),
                         QStringLiteral("message"), QStringLiteral("purple"));
  show_list(sms_stack, !records.empty());
  update_count();
  list_done(false, QStringLiteral("[OK] ") +
                       plural(static_cast<int>(records.size()), QStringLiteral("message"), QStringLiteral("messages")));
}

// The outcome lines of the two lists: the list the page does not show
// reports first, so that the last notice (the toast and the status line)
// names the list the page shows. A line of the shown list waits while the
// other list still loads; `line` may be empty (an outcome without a line).
void PhonePanel::list_done(bool calls_list, const QString& line) {
  (calls_list ? calls_loading_ : sms_loading_) = false;
  // With calls on show and answered first, their line is held; when the messages answer, their
  // line goes out and the held one follows. If the messages answer first, both lines go out as
  // they come.
  const bool shown = (pages->currentIndex() == PAGE_CALLS) == calls_list;
  const bool other_loading = calls_list ? sms_loading_ : calls_loading_;
  if (shown && other_loading) {
    // The shown list can finish a second time while the other is still loading. The line held from
    // before goes out first, so it is not lost.
    if (held_line_ && !held_line_->isEmpty()) Q_EMIT log(*held_line_);
    held_line_ = line;
    return;
  }
  if (!line.isEmpty()) Q_EMIT log(line);
  // Nothing is loading any more, so the held line goes out last. It may be empty, which still has
  // to clear the hold.
  if (!other_loading && held_line_) {
    if (!held_line_->isEmpty()) Q_EMIT log(*held_line_);
    held_line_.reset();
  }
}

// Replaces the rows of either list with a notice, even if an earlier load had filled it, so old
// entries do not pass for current ones.
void PhonePanel::list_failed(bool calls_list, const QString& error) {
  const QString reason = friendly_failure(error);
  QListWidget* list = calls_list ? calls : sms;
  EmptyState* empty = calls_list ? calls_empty : sms_empty;
  list->clear();
  (calls_list ? count_calls_ : count_sms_).reset();
  const QString icon_name = calls_list ? QStringLiteral("phone") : QStringLiteral("message");
  bool calm = false;
  // An unsupported list is a property of the device and not a fault: it gets a dim notice and no
  // warning. The wording differs for a car, whose own apps hold the data.
  if (is_unsupported(error, car_)) {
    calm = true;
    if (car_) {
      empty->set_state(
          calls_list ? QStringLiteral("Call history not available on this head unit")
                     : QStringLiteral("Messages not available on this head unit"),
          calls_list ? QStringLiteral("It doesn't share call history over adb — its own phone app shows the calls.")
                     : QStringLiteral("It doesn't share messages over adb — its own apps show them."),
          icon_name, QStringLiteral("dim"), error);
    } else {
      empty->set_state(
          calls_list ? QStringLiteral("No call history on this device") : QStringLiteral("No messages on this device"),
          calls_list ? QStringLiteral("It keeps no call log — a customised head unit shows calls in its own phone app.")
                     : QStringLiteral("It keeps no SMS store — messages, if any, live in its own apps."),
          icon_name, QStringLiteral("dim"), error);
    }
  } else {
    empty->set_state(calls_list ? QStringLiteral("Recent calls unavailable") : QStringLiteral("Messages unavailable"),
                     reason, QStringLiteral("alert"), QStringLiteral("amber"), error);
  }
  show_list(calls_list ? calls_stack : sms_stack, false);
  update_count();
  if (calls_list) sync_actions();
  QString line;
  const QString subject = calls_list ? QStringLiteral("calls") : QStringLiteral("sms");
  // The reason is logged when it differs from the last one for this list. A successful load erases
  // it, so the same failure is reported afresh after a recovery.
  if (!calm && warned_[subject] != reason) {
    warned_[subject] = reason;
    line = (calls_list ? QStringLiteral("[WARNING] Recent calls unavailable — ")
                       : QStringLiteral("[WARNING] Messages unavailable — ")) +
           reason;
  }
  // Called even with an empty line, because list_done() also ends the loading mark and releases a
  // line the other list is waiting to show.
  list_done(calls_list, line);
}

// ---------------------------------------------------------------- the car's phone link

void PhonePanel::check_phone_link(bool reload) {
  if (closed_) return;
  // A reload asked for while a check is running is remembered, and the running check carries it
  // out when it ends.
  link_reload_ = link_reload_ || reload;
  if (link_busy_) return;
  // A tick that finds the panel hidden stops its own timer. A requested reload goes on regardless
  // of visibility.
  if (!link_reload_ && !isVisible()) {
    link_poll_->stop();
    return;
  }
  link_busy_ = true;
  run_job(
      jobs_,
      [h = handler]() -> std::optional<bool> {
        if (!h) throw std::runtime_error("no device handler");
        // Raising: this check's failures are expected and never logged.
        return unwrap_flag(h->phone_connected(false));
      },
      [this](std::optional<bool> answer) { link_checked(answer); },
      [this](const JobError&) { link_checked(std::nullopt); });
}

void PhonePanel::link_checked(std::optional<bool> answer) {
  link_busy_ = false;
  if (closed_) return;
  // The flag is taken and cleared before loading, so one request leads to one reload.
  const bool reload = link_reload_;
  link_reload_ = false;
  // Failed checks count too, so showing the page again does not repeat one before the interval is
  // over.
  link_checked_at_ = platform::clock().steady_now();
  // Only a definite answer that differs counts. From false, true is a change, while an unknown
  // answer keeps false and the page as it is.
  const bool changed = answer && answer != phone_link_;
  if (changed) {
    phone_link_ = answer;
    refresh_tips();
    sync_actions();
    Q_EMIT log(*answer ? QStringLiteral("[INFO] Phone connected to the head unit — loading its calls and messages")
                       : QStringLiteral("[INFO] Phone disconnected from the head unit"));
  }
  // load_everything() brings the link poll up to date on both of its ways out, so only the other
  // branch has to do it here.
  if (changed || reload) {
    load_everything();
  } else {
    update_link_poll();
  }
}

// Polls only a visible car panel whose link is known. A link that was never reported is not asked
// about in the background.
void PhonePanel::update_link_poll() {
  if (closed_ || !car_ || !phone_link_ || !isVisible()) {
    link_poll_->stop();
    return;
  }
  // start() on an active timer begins the interval anew, so repeated calls could put the check off
  // without end.
  if (!link_poll_->isActive()) link_poll_->start();
}

void PhonePanel::show_no_phone() {
  poll_->stop();
  state_soon_->stop();
  // Loads still under way become outdated, so their answers cannot refill the lists cleared below.
  // Late state answers are stopped by no_phone().
  ++generation_calls_;
  ++generation_sms_;
  count_calls_.reset();
  count_sms_.reset();
  // A phone that connects later starts afresh, and its first failure is logged even if the reason
  // is an old one.
  warned_.erase(QStringLiteral("calls"));
  warned_.erase(QStringLiteral("sms"));
  set_state(QStringLiteral("no phone"), TIP_NO_PHONE);
  calls->clear();
  sms->clear();
  calls_empty->set_state(NO_PHONE_TITLE,
                         QStringLiteral("Connect a phone over Bluetooth to see its calls and messages."),
                         QStringLiteral("bluetooth"), QStringLiteral("dim"));
  sms_empty->set_state(NO_PHONE_TITLE, QStringLiteral("Connect a phone over Bluetooth to see its messages."),
                       QStringLiteral("bluetooth"), QStringLiteral("dim"));
  show_list(calls_stack, false);
  show_list(sms_stack, false);
  update_count();
  sync_actions();
  // The link poll goes on while the page is visible, as it is what notices a phone coming back.
  update_link_poll();
}

void PhonePanel::close_panel() noexcept {
  if (closed_) return;
  // Set before the timers and jobs are stopped, so a callback that still runs finds the panel
  // closed. It is never reset, and a second call returns above.
  closed_ = true;
  poll_->stop();
  state_soon_->stop();
  link_poll_->stop();
  close_jobs(jobs_);
}

}  // namespace velmora::gui
