/*
 * Shows a device's displays as a grid of tiles and starts their screens one after another.
 * set_displays matches the tiles to a scan by display id; a dropped tile waits in retiring_ until
 * its panel has stopped. start_all fills queue_, start_next starts one tile and keeps it in
 * waiting_, and the panel's signals or the timers move on to the next. relayout places the tiles
 * with the column count from best_columns. Once close_panel has set closing_, no further start or
 * layout happens.
 */
#include "velmora/gui/pages/screen/display_wall.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "velmora/gui/pages/screen/display_controls.h"
#include "velmora/gui/pages/screen/mirror_panel.h"
#include "velmora/gui/pages/screen/screen_support.h"
#include "velmora/gui/toolkit/flowlayout.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/plain_text.h"

namespace velmora::gui {

namespace {

QString displays_word(qsizetype n) {
  return QStringLiteral("%1 display%2").arg(n).arg(n == 1 ? QString() : QStringLiteral("s"));
}

QPushButton* wall_button(const QString& text, const QString& role, const QString& icon_name, const QString& tone,
                         const QString& tip, QWidget* parent) {
  auto* button = new QPushButton(icon(icon_name, tone), text, parent);
  button->setProperty("role", role);
  button->setToolTip(tip);
  return button;
}

}  // namespace

// Tries each column count and keeps the one that gives the widest picture. Four 16:9 tiles in
// 1600x900 without headers come out 400 px wide in one column, 800 in two, 533 in three and 400 in
// four, so two columns win.
int best_columns(int count, double width, double height, std::optional<double> aspect, double header) {
  count = std::max(1, count);
  const double a = aspect && *aspect > 0 ? *aspect : 16.0 / 9.0;
  int best = 1;
  double best_width = -1;
  for (int columns = 1; columns <= count; ++columns) {
    // Rounded up: five tiles in two columns need three rows.
    const int rows = (count + columns - 1) / columns;
    const double cell_w = width / columns;
    // A header taller than its row would give a negative height, hence the lower limit of 1 px.
    const double cell_h = std::max(1.0, height / rows - header);
    const double shown = std::min(cell_w, cell_h * a);
    // More columns must gain over half a pixel, so a tie keeps the smaller count.
    if (shown > best_width + 0.5) {
      best = columns;
      best_width = shown;
    }
  }
  return best;
}

// ---- tile ----

DisplayTile::DisplayTile(const PageContext& context, const DisplayInfo& display,
                         std::function<void(DisplayTile*)> maximize, QWidget* parent)
    : QFrame(parent), display_(display) {
  setObjectName(QStringLiteral("iviPreviewTile"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);
  auto* header = new QWidget(this);
  // An explicit minimum replaces the one from the header's layout, so the buttons do not limit how
  // narrow the tile can get.
  header->setMinimumWidth(1);
  auto* row = new ToolbarFlowLayout(header, 8, 4);
  row->setContentsMargins(12, 8, 8, 0);
  title = plain_label(new QLabel(screen::display_label(display_), header));
  title->setObjectName(QStringLiteral("iviPreviewTitle"));
  title->setToolTip(plain_tooltip({title->text()}));
  row->addWidget(title);
  row->addStretch();

  panel = new MirrorPanel(context, true, this);
  panel->set_fixed_display(display_);
  // The controls keep the callback, so it holds a guarded pointer that turns null with the panel.
  QPointer<MirrorPanel> p(panel);
  controls = new DisplayControls(
      context.handler, display_.id, panel->dispatcher(),
      [p] {
        if (p) p->take_screenshot();
      },
      header);
  connect(controls, &DisplayControls::log, panel, &MirrorPanel::log);
  row->addWidget(controls);

  btn_focus = new QToolButton(header);
  btn_focus->setCheckable(true);
  btn_focus->setProperty("role", "ghost");
  btn_focus->setIcon(icon(QStringLiteral("maximize"), QStringLiteral("accent")));
  btn_focus->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // `on` is the state after the click. The wall answers by calling sync_max_button on its tiles,
  // which clears the button of a tile maximized before.
  connect(btn_focus, &QToolButton::clicked, this, [this, maximize](bool on) {
    if (maximize) maximize(on ? this : nullptr);
  });
  row->addWidget(btn_focus);
  sync_max_button(false);

  layout->addWidget(header);
  layout->addWidget(panel, 1);
}

void DisplayTile::sync_max_button(std::optional<bool> on) {
  const bool checked = on.value_or(btn_focus->isChecked());
  {
    // Blocked so that setting the state here sends no signals of its own.
    const QSignalBlocker block(btn_focus);
    btn_focus->setChecked(checked);
  }
  btn_focus->setText(checked ? QStringLiteral("Restore") : QStringLiteral("Maximize"));
  btn_focus->setToolTip(checked ? QStringLiteral("Restore: show every display again (Esc)")
                                : QStringLiteral("Maximize: show only this display, filling the tab"));
}

double DisplayTile::aspect() const { return panel->display_aspect(); }

// The height in the tile that is not picture: what lies outside the panel plus the panel's own
// chrome. A 400 px tile with a 360 px panel and 30 px of chrome gives 70. The result 0 means not
// laid out yet, and relayout then looks further.
int DisplayTile::header_height() const {
  const int chrome = panel->chrome_height();
  if (chrome <= 0 || panel->height() <= 0) return 0;
  return std::max(0, height() - panel->height()) + chrome;
}

void DisplayTile::update_display(const DisplayInfo& display) {
  // A rescan that brings nothing new leaves the panel alone.
  if (display == display_) return;
  display_ = display;
  title->setText(screen::display_label(display_));
  title->setToolTip(plain_tooltip({title->text()}));
  panel->set_fixed_display(display_);
}

// ---- wall ----

DisplayWall::DisplayWall(const PageContext& context, QWidget* parent) : TabPage(parent), context_(context) {
  setObjectName(QStringLiteral("displayWall"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 8, 8, 8);
  layout->setSpacing(8);

  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("pageToolbar"));
  bar->setAttribute(Qt::WA_StyledBackground);
  auto* row = new ToolbarFlowLayout(bar, 8, 6);
  row->setContentsMargins(12, 8, 12, 8);
  summary_ = plain_label(new QLabel(QStringLiteral("Looking for displays…"), bar));
  summary_->setObjectName(QStringLiteral("iviPreviewTitle"));
  row->addWidget(summary_);
  row->addStretch();
  btn_start_ = wall_button(QStringLiteral("Start all"), QStringLiteral("ok"), QStringLiteral("play"),
                           QStringLiteral("on-accent"), QStringLiteral("Show every display, one after another"), bar);
  btn_stop_ = wall_button(QStringLiteral("Stop all"), QStringLiteral("danger"), QStringLiteral("stop"),
                          QStringLiteral("on-danger"), QStringLiteral("Stop every display's screen"), bar);
  btn_rescan_ = wall_button(QStringLiteral("Rescan"), QStringLiteral("ghost"), QStringLiteral("refresh"),
                            QStringLiteral("accent"),
                            QStringLiteral("Look for displays again (after a display was added or removed)"), bar);
  btn_rescan_->setObjectName(QStringLiteral("displayWallRescan"));
  btn_start_->setEnabled(false);
  btn_stop_->setEnabled(false);
  connect(btn_start_, &QPushButton::clicked, this, &DisplayWall::start_all);
  connect(btn_stop_, &QPushButton::clicked, this, &DisplayWall::stop_all);
  connect(btn_rescan_, &QPushButton::clicked, this, [this] {
    if (!closing_) Q_EMIT rescan_requested();
  });
  connect(this, &DisplayWall::rescan_requested, this, &TabPage::display_rescan_asked);
  row->addWidget(btn_start_);
  row->addWidget(btn_stop_);
  row->addWidget(btn_rescan_);
  layout->addWidget(bar);

  body_ = new QWidget(this);
  grid_ = new QGridLayout(body_);
  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setSpacing(8);
  empty_ = plain_label(new QLabel(QStringLiteral("Looking for this device's displays…"), body_));
  empty_->setObjectName(QStringLiteral("emptyState"));
  empty_->setAlignment(Qt::AlignCenter);
  grid_->addWidget(empty_, 0, 0);
  layout->addWidget(body_, 1);

  next_timer_ = new QTimer(this);
  next_timer_->setSingleShot(true);
  connect(next_timer_, &QTimer::timeout, this, &DisplayWall::start_next);
  idle_timer_ = new QTimer(this);
  idle_timer_->setSingleShot(true);
  connect(idle_timer_, &QTimer::timeout, this, &DisplayWall::idle_check);
  layout_timer_ = new QTimer(this);
  layout_timer_->setSingleShot(true);
  // Each request restarts the timer, so a burst of resize events ends in one relayout, 50 ms after
  // the last.
  layout_timer_->setInterval(50);
  connect(layout_timer_, &QTimer::timeout, this, &DisplayWall::relayout);
  esc_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  esc_->setContext(Qt::WidgetWithChildrenShortcut);
  // Enabled only while a tile is maximized; otherwise the shortcut would take Esc from the widget
  // that has the focus.
  esc_->setEnabled(false);
  connect(esc_, &QShortcut::activated, this, &DisplayWall::restore_grid);
}

// Does nothing more if the wall was already closed, because close_panel runs once.
DisplayWall::~DisplayWall() { close_panel(); }

QList<QWidget*> DisplayWall::tiles() const {
  QList<QWidget*> out;
  for (DisplayTile* t : tiles_) out.append(t);
  return out;
}

QString DisplayWall::summary() const { return summary_->text(); }

int DisplayWall::retiring_count() const {
  int n = 0;
  // A tile deleted since it was listed reads as null and is not counted.
  for (const auto& t : retiring_) n += t ? 1 : 0;
  return n;
}

bool DisplayWall::alive(DisplayTile* tile) const { return tile && tiles_.contains(tile); }

// Brings the tiles in line with a scan while kept tiles go on running. With tiles 0 and 2, a scan
// of 2 and 5 removes tile 0, updates tile 2 and creates tile 5.
void DisplayWall::set_displays(const DisplayList& displays) {
  if (closing_) return;
  DisplayList sorted = displays;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const DisplayInfo& a, const DisplayInfo& b) { return a.id < b.id; });
  // std::unique drops only neighbours, so it needs the sort above; of two entries with one id the
  // first listed stays.
  sorted.erase(std::unique(sorted.begin(), sorted.end(),
                           [](const DisplayInfo& a, const DisplayInfo& b) { return a.id == b.id; }),
               sorted.end());
  // An empty scan does not tear down a wall that already shows displays.
  if (sorted.empty() && !tiles_.isEmpty()) {
    summary_->setText(displays_word(tiles_.size()) + QStringLiteral(" — the last scan found none"));
    Q_EMIT log(QStringLiteral("[WARNING] displays: that scan found none; keeping the displays already shown"));
    return;
  }
  QList<DisplayTile*> next;
  // Loops over a copy, because remove_tile takes entries out of tiles_.
  for (DisplayTile* tile : QList<DisplayTile*>(tiles_)) {
    const bool listed =
        std::any_of(sorted.begin(), sorted.end(), [&](const DisplayInfo& d) { return d.id == tile->display_id(); });
    if (!listed) remove_tile(tile);
  }
  for (const DisplayInfo& d : sorted) {
    DisplayTile* tile = nullptr;
    for (DisplayTile* t : tiles_)
      if (t->display_id() == d.id) tile = t;
    if (tile) {
      tile->update_display(d);
    } else {
      tile = new DisplayTile(
          context_, d, [this](DisplayTile* t) { set_focus(t); }, body_);
      MirrorPanel* panel = tile->panel;
      // Connected only for a new tile; doing it again for a kept one would run each slot twice.
      connect(panel, &MirrorPanel::log, this, &DisplayWall::log);
      connect(panel, &MirrorPanel::screen_ready, this, [this, tile] { on_ready(tile); });
      connect(panel, &MirrorPanel::display_shape_changed, this, &DisplayWall::request_layout);
      connect(panel, &MirrorPanel::video_active_changed, this, [this, tile](bool) { on_activity(tile); });
      // Needs no tile, since idle_check looks only at the one being waited for.
      connect(panel, &MirrorPanel::screen_failed, this, [this](const QString&) { idle_check(); });
    }
    next.append(tile);
  }
  tiles_ = next;
  displays_ = sorted;
  // The share depends on the number of tiles, so it is set after tiles_ has been replaced.
  apply_video_budget();
  for (DisplayTile* t : tiles_) t->panel->set_polling_paused(!isVisible());
  if (tiles_.isEmpty()) {
    summary_->setText(QStringLiteral("No displays found"));
    empty_->setText(QStringLiteral("No displays found — press Rescan to look again."));
  } else {
    summary_->setText(displays_word(tiles_.size()));
  }
  empty_->setVisible(tiles_.isEmpty());
  sync_buttons();
  // No layout has 0 columns, so relayout cannot take its early return and places the tiles anew.
  columns_ = 0;
  relayout();
  // After the first start, tiles that are not running are started too, unless the user pressed
  // Stop all. Before it, the start waits until the wall is visible.
  if (auto_started_) {
    if (!stopped_by_user_) start_all();
  } else if (isVisible()) {
    auto_start();
  }
}

// Takes the tile out of everything that could start, focus or place it, then closes its panel. The
// tile itself lives on in retiring_ until the panel has stopped.
void DisplayWall::remove_tile(DisplayTile* tile) {
  if (maximized_ == tile) {
    maximized_ = nullptr;
    esc_->setEnabled(false);
  }
  queue_.removeAll(QPointer<DisplayTile>(tile));
  if (waiting_ == tile) waiting_ = nullptr;
  tiles_.removeAll(tile);
  grid_->removeWidget(tile);
  placed_.removeAll(tile);
  tile->hide();
  // Listed before the panel is closed, because retire ignores a tile that is not in the list.
  retiring_.append(QPointer<DisplayTile>(tile));
  QPointer<DisplayTile> guarded(tile);
  connect(tile->panel, &MirrorPanel::screen_stopped, this, [this, guarded] {
    if (guarded) retire(guarded);
  });
  try {
    tile->panel->close_panel();
  } catch (...) {
    // a panel already going away: its close has nothing left to do
  }
  // A panel that is not active has no stop to wait for. If the signal already retired the tile, it
  // is still valid here, as deleteLater waits for the event loop, and the second retire does
  // nothing.
  if (!tile->panel->is_active()) retire(tile);
}

void DisplayWall::retire(DisplayTile* tile) {
  if (!retiring_.contains(QPointer<DisplayTile>(tile))) return;
  retiring_.removeAll(QPointer<DisplayTile>(tile));
  tile->setParent(nullptr);
  tile->deleteLater();
}

// Divides the wall's bit rate among the tiles, with a lower limit for each. At least one tile is
// assumed, which avoids a division by zero.
QString DisplayWall::tile_bit_rate(std::optional<int> count) const {
  const long long n = std::max(1, count.value_or(static_cast<int>(tiles_.size())));
  const long long wall = screen::bitrate_to_bps(QString::fromLatin1(WALL_BIT_RATE)).toLongLong();
  const long long floor = screen::bitrate_to_bps(QString::fromLatin1(TILE_MIN_BIT_RATE)).toLongLong();
  const long long share = std::max(floor, wall / n);
  // Cut to whole megabits: a share of 3500000 becomes "3M".
  return QString::number(share / 1000000) + QStringLiteral("M");
}

void DisplayWall::apply_video_budget() {
  const QString share = tile_bit_rate();
  for (DisplayTile* t : tiles_) t->panel->set_video_budget(share, std::nullopt);
}

// Queues the tiles that are not running. If a start is already being waited for, it is left to
// finish, and its end goes on with the new queue.
void DisplayWall::start_all() {
  if (closing_) return;
  auto_started_ = true;
  stopped_by_user_ = false;
  queue_.clear();
  for (DisplayTile* t : tiles_)
    if (!t->panel->is_active()) queue_.append(QPointer<DisplayTile>(t));
  if (!waiting_) start_next();
  sync_buttons();
}

// Starts the next tile that can be started and gives up waiting for the one before. It is also the
// slot of next_timer_, so it runs after the gap as well as after the timeout.
void DisplayWall::start_next() {
  if (closing_) return;
  next_timer_->stop();
  waiting_ = nullptr;
  while (!queue_.isEmpty()) {
    QPointer<DisplayTile> tile = queue_.takeFirst();
    // Since it was queued, the tile may have been deleted, taken off the wall or started by hand.
    if (!tile || !alive(tile) || tile->panel->is_active()) continue;
    waiting_ = tile;
    tile->panel->start();
    // If the tile never reports back, this timer starts the next one, so a single display cannot
    // hold up the queue.
    next_timer_->start(START_TIMEOUT_MS);
    // Looks again from the event loop: a start that ended at once does not use up the whole
    // timeout.
    idle_timer_->start(0);
    sync_buttons();
    return;
  }
  sync_buttons();
}

void DisplayWall::on_ready(DisplayTile* tile) {
  sync_buttons();
  if (waiting_ == tile) {
    waiting_ = nullptr;
    // Restarting the timer replaces the long timeout with the short gap. Other tiles becoming
    // ready do not move the queue.
    next_timer_->start(START_GAP_MS);
  }
}

void DisplayWall::on_activity(DisplayTile* tile) {
  sync_buttons();
  if (waiting_ == tile && !tile->panel->is_active() && !closing_) idle_timer_->start(0);
}

void DisplayWall::idle_check() {
  if (closing_ || !waiting_) return;
  // The awaited tile has failed or stopped, so the queue goes on after the gap.
  if (!waiting_->panel || !waiting_->panel->is_active()) {
    waiting_ = nullptr;
    next_timer_->start(START_GAP_MS);
  }
}

void DisplayWall::auto_start() {
  if (auto_started_ || closing_ || tiles_.isEmpty()) return;
  QPointer<DisplayWall> self(this);
  QTimer::singleShot(150, this, [self] {
    // Checked again after the delay, as the wall may have been started, closed or emptied
    // meanwhile. When several calls are pending, the first start makes the others do nothing.
    if (self && !self->auto_started_ && !self->closing_ && !self->tiles_.isEmpty()) self->start_all();
  });
}

void DisplayWall::stop_all() {
  if (closing_) return;
  stopped_by_user_ = true;
  // The queue and the timer are cleared before the panels stop, so the activity they report cannot
  // start another tile.
  queue_.clear();
  waiting_ = nullptr;
  next_timer_->stop();
  for (DisplayTile* t : tiles_)
    if (t->panel->is_active()) t->panel->stop();
  sync_buttons();
}

void DisplayWall::sync_buttons() {
  if (closing_) return;
  int active = 0;
  for (DisplayTile* t : tiles_) active += t->panel->is_active() ? 1 : 0;
  // Without tiles both buttons are off, since 0 is not less than 0.
  btn_start_->setEnabled(active < tiles_.size());
  btn_stop_->setEnabled(active > 0);
}

// Maximizes `tile`; null, or a tile no longer on the wall, brings back the grid.
void DisplayWall::set_focus(DisplayTile* tile) {
  if (closing_) return;
  maximized_ = alive(tile) ? tile : nullptr;
  for (DisplayTile* t : tiles_) t->sync_max_button(t == maximized_);
  esc_->setEnabled(maximized_ != nullptr);
  columns_ = 0;
  relayout();
  if (maximized_ && isVisible()) {
    QWidget* focus = QApplication::focusWidget();
    // Esc works only while the focus is inside the wall, so the focus is brought in if it is
    // elsewhere and left alone otherwise.
    if (!focus || !isAncestorOf(focus)) maximized_->btn_focus->setFocus(Qt::OtherFocusReason);
  }
  QPointer<DisplayWall> self(this);
  // Posted to the event loop so that the layout can give the tiles their new sizes before the
  // panels fit to them.
  QTimer::singleShot(0, this, [self] {
    if (!self || self->closing_) return;
    for (DisplayTile* t : self->tiles_)
      if (t->isVisible()) t->panel->fit();
  });
}

void DisplayWall::restore_grid() { set_focus(nullptr); }

void DisplayWall::request_layout() {
  if (!closing_) layout_timer_->start();
}

void DisplayWall::relayout() {
  if (closing_) return;
  QList<DisplayTile*> shown = maximized_ ? QList<DisplayTile*>{maximized_.data()} : tiles_;
  for (DisplayTile* t : tiles_) t->setVisible(shown.contains(t));
  double aspect = 0;
  int header = 0;
  for (DisplayTile* t : shown) {
    // The mean shape stands for all tiles: one of 16:9 and one of 4:3 give about 1.56.
    aspect += t->aspect();
    // The first tile that has been laid out supplies the header height; TILE_HEADER serves when
    // none has.
    if (header <= 0) header = t->header_height();
  }
  if (!shown.isEmpty()) aspect /= shown.size();
  if (header <= 0) header = TILE_HEADER;
  const int columns = best_columns(static_cast<int>(shown.size()), body_->width(), body_->height(),
                                   aspect > 0 ? std::optional<double>(aspect) : std::nullopt, header);
  // With the same columns and the same tiles in the same order, the grid is left untouched.
  if (columns == columns_ && shown == placed_) return;
  for (DisplayTile* t : tiles_) grid_->removeWidget(t);
  // A grid layout keeps the stretch of rows and columns that are no longer used; going from three
  // columns to two, the empty third would still take its share of the width.
  for (int i = 0; i < grid_->rowCount(); ++i) grid_->setRowStretch(i, 0);
  for (int i = 0; i < grid_->columnCount(); ++i) grid_->setColumnStretch(i, 0);
  for (int i = 0; i < shown.size(); ++i) {
    // Filled row by row: with three columns, the tile at index 4 goes to row 1, column 1.
    grid_->addWidget(shown[i], i / columns, i % columns);
    grid_->setRowStretch(i / columns, 1);
    grid_->setColumnStretch(i % columns, 1);
  }
  columns_ = columns;
  placed_ = shown;
}

void DisplayWall::set_automotive(bool automotive) {
  // Tiles created later get the value from context_; the present ones are told directly.
  context_.automotive = automotive;
  for (DisplayTile* t : tiles_) t->panel->set_automotive_default(automotive);
}

void DisplayWall::showEvent(QShowEvent* event) {
  TabPage::showEvent(event);
  for (DisplayTile* t : tiles_) t->panel->set_polling_paused(false);
  request_layout();
  auto_start();
}

void DisplayWall::hideEvent(QHideEvent* event) {
  TabPage::hideEvent(event);
  // Hiding the wall pauses the polling only; the panels are not stopped.
  for (DisplayTile* t : tiles_) t->panel->set_polling_paused(true);
}

void DisplayWall::resizeEvent(QResizeEvent* event) {
  TabPage::resizeEvent(event);
  request_layout();
}

void DisplayWall::close_panel() noexcept {
  if (closing_) return;
  // Set first, so that signals the panels send while closing find the wall's slots already
  // inactive.
  closing_ = true;
  esc_->setEnabled(false);
  next_timer_->stop();
  idle_timer_->stop();
  layout_timer_->stop();
  queue_.clear();
  waiting_ = nullptr;
  for (DisplayTile* t : tiles_) {
    // Caught for each panel, so one failure does not leave the others open or escape this noexcept
    // method.
    try {
      t->panel->close_panel();
    } catch (...) {
      // a panel already going away: nothing left to close
    }
  }
  // Retiring tiles are no longer in tiles_ and may still be stopping.
  for (const auto& t : retiring_) {
    if (!t) continue;
    try {
      t->panel->close_panel();
    } catch (...) {
      // a panel already going away: nothing left to close
    }
  }
}

QList<QThread*> DisplayWall::shutdown_threads() const noexcept {
  QList<QThread*> out;
  auto add = [&out](MirrorPanel* panel) {
    // Panels may report the same thread; it is listed once.
    for (QThread* t : panel->shutdown_threads())
      if (!out.contains(t)) out.append(t);
  };
  for (DisplayTile* t : tiles_) add(t->panel);
  for (const auto& t : retiring_)
    if (t) add(t->panel);
  return out;
}

void DisplayWall::facts_learnt(const DeviceFacts&, bool automotive) { set_automotive(automotive); }

}  // namespace velmora::gui
