#pragma once
// The displays page of a device tab ("IVI Displays", or "Displays" on a
// device that is not a head unit): every display of the device live and
// controllable side by side, one tile per display holding a screen panel
// locked to it, the display's key row and a Maximize/Restore button.
//
// Tiles start one after another (each waits for the previous one's screen,
// at most START_TIMEOUT_MS, then a START_GAP_MS gap), so that a head unit
// never starts several screens at once, and they share one video budget of
// WALL_BIT_RATE. A tile whose display left the list is taken out of the grid
// at once but deleted only after its panel reported screen_stopped (or was
// found inactive): its screen's window may still be closing.
//
// Threads: UI thread only; each panel's workers are its own.
#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>
#include <QThread>
#include <memory>
#include <optional>

#include "velmora/core/display_records.h"
#include "velmora/gui/pages/display_wall_control.h"
#include "velmora/gui/pages/tab_page.h"
#include "velmora/state/saved_target.h"

class QGridLayout;
class QLabel;
class QPushButton;
class QShortcut;
class QTimer;
class QToolButton;

namespace velmora {
class ADBHandler;
}

namespace velmora::gui {

class DeviceCommandDispatcher;
class DisplayControls;
class MirrorPanel;

// The column count that shows `count` screens of `aspect` (width over
// height; missing or not positive: 16/9) largest in a width x height area
// whose every cell loses `header` pixels of height. Near-ties (within half a
// pixel) keep fewer columns.
int best_columns(int count, double width, double height, std::optional<double> aspect = std::nullopt,
                 double header = 0);

// One display of the wall (the wall's own part).
class DisplayTile : public QFrame {
  Q_OBJECT
 public:
  // The tile's screen is built from the wall's context.
  DisplayTile(const PageContext& context, const DisplayInfo& display, std::function<void(DisplayTile*)> maximize,
              QWidget* parent = nullptr);

  const DisplayInfo& display() const { return display_; }
  long long display_id() const { return display_.id; }
  QLabel* title = nullptr;
  DisplayControls* controls = nullptr;
  QToolButton* btn_focus = nullptr;
  MirrorPanel* panel = nullptr;

  // Checked exactly when `on` (default: the button's own state), without
  // running the callback, and labelled for what a click does next.
  void sync_max_button(std::optional<bool> on = std::nullopt);
  double aspect() const;
  // The height above the tile's video; 0 until laid out.
  int header_height() const;
  // A fresh entry for the same display from a rescan.
  void update_display(const DisplayInfo& display);

 private:
  DisplayInfo display_;
};

class DisplayWall : public TabPage, public DisplayWallControl {
  Q_OBJECT
 public:
  static constexpr int START_GAP_MS = 500;
  static constexpr int START_TIMEOUT_MS = 25000 + 2000;
  static constexpr int TILE_HEADER = 96;
  static constexpr const char* WALL_BIT_RATE = "16M";
  static constexpr const char* TILE_MIN_BIT_RATE = "4M";

  explicit DisplayWall(const PageContext& context, QWidget* parent = nullptr);
  ~DisplayWall() override;

  // Keeps the tiles of displays still listed, removes the others and adds
  // the new ones, in id order; an empty list keeps the tiles shown.
  void set_displays(const DisplayList& displays);
  void set_automotive(bool automotive);
  bool automotive() const { return context_.automotive; }
  // The shown tiles, in ascending display id.
  QList<QWidget*> tiles() const;
  QList<DisplayTile*> display_tiles() const { return tiles_; }
  // What the device tab asks of its displays page (display_wall_control.h).
  void show_displays(const DisplayList& displays) override { set_displays(displays); }
  bool shows_no_display() const override { return tiles().empty(); }
  // The displays the tiles show, in order.
  const DisplayList& displays() const { return displays_; }

  void start_all();
  void stop_all();
  void restore_grid();
  // The video budget of each tile for `count` tiles (default: the tiles shown).
  QString tile_bit_rate(std::optional<int> count = std::nullopt) const;

  // Tests' view of the page.
  QString summary() const;
  int columns() const { return columns_; }
  DisplayTile* maximized() const { return maximized_; }
  DisplayTile* waiting() const { return waiting_; }
  int retiring_count() const;
  QPushButton* start_button() const { return btn_start_; }
  QPushButton* stop_button() const { return btn_stop_; }
  QPushButton* rescan_button() const { return btn_rescan_; }

  // Idempotent.
  void close_panel() noexcept override;
  // Every tile follows the car's defaults once the probe found a car.
  void facts_learnt(const DeviceFacts& facts, bool automotive) override;
  QList<QThread*> shutdown_threads() const noexcept override;

 Q_SIGNALS:
  // The user asked for a new display scan.
  void rescan_requested();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void remove_tile(DisplayTile* tile);
  void retire(DisplayTile* tile);
  void apply_video_budget();
  void start_next();
  void on_ready(DisplayTile* tile);
  void on_activity(DisplayTile* tile);
  void idle_check();
  void auto_start();
  void sync_buttons();
  void set_focus(DisplayTile* tile);
  void request_layout();
  void relayout();
  bool alive(DisplayTile* tile) const;

  // What every tile's screen is built from; its car flag follows
  // set_automotive.
  PageContext context_;
  DisplayList displays_;
  QList<DisplayTile*> tiles_;
  QList<QPointer<DisplayTile>> retiring_;
  QList<QPointer<DisplayTile>> queue_;
  QPointer<DisplayTile> waiting_;
  bool auto_started_ = false;
  bool stopped_by_user_ = false;
  bool closing_ = false;
  QPointer<DisplayTile> maximized_;
  int columns_ = 0;
  QList<DisplayTile*> placed_;
  QTimer* next_timer_ = nullptr;
  QTimer* idle_timer_ = nullptr;
  QTimer* layout_timer_ = nullptr;
  QShortcut* esc_ = nullptr;
  QLabel* summary_ = nullptr;
  QLabel* empty_ = nullptr;
  QPushButton* btn_start_ = nullptr;
  QPushButton* btn_stop_ = nullptr;
  QPushButton* btn_rescan_ = nullptr;
  QWidget* body_ = nullptr;
  QGridLayout* grid_ = nullptr;
};

}  // namespace velmora::gui
