#pragma once
// The Device Control page: the device screen and the control centre in two
// cards of one splitter. The page puts the controls beside the screen or as
// a strip below it, whichever leaves the larger picture for the screen's
// shape (with a margin, so that resizing near the boundary does not flip
// back and forth); beside the screen it divides the width by the picture
// the height allows and the control centre's column layouts. Maximize view
// and the user's Show/Hide toggle hide the controls. UI thread only.
#include <QString>
#include <QWidget>
#include <tuple>
#include <vector>

class QFrame;
class QSplitter;
class QTimer;
class QToolButton;

namespace velmora::gui {

class ControlsPanel;
class MirrorPanel;

// One way to lay the controls card out: (columns, narrowest, widest, height).
struct ControlCardOption {
  int columns = 1;
  int narrowest = 0;
  int widest = 0;
  int height = 0;
};

// "side" or "below": where the controls leave the larger picture. Widths
// and heights are real numbers; a missing, zero or negative aspect counts
// as 16/9.
QString choose_control_layout(double width, double height, double aspect, double side_width, double strip_height,
                              const QString& current = QStringLiteral("side"), double margin = 1.08);

struct SidePlan {
  int screen = 0;
  int controls = 0;
  int columns = 1;
  bool operator==(const SidePlan&) const = default;
};

// The widths of the screen card and the controls card side by side, and the
// controls' column count.
SidePlan plan_side_layout(double width, double height, double aspect, double chrome, double toolbar_width,
                          std::vector<ControlCardOption> options, int frame = 4, int screen_min = 300);

class ControlView : public QWidget {
  Q_OBJECT
 public:
  static constexpr int SIDE_WIDTH = 360;
  static constexpr double STRIP_MAX = 0.45;
  static constexpr int CARD_TITLE = 35;
  static constexpr int CARD_FRAME = 4;
  static constexpr int RELAYOUT_MS = 40;

  ControlView(MirrorPanel* mirror, QFrame* mirror_card, ControlsPanel* controls, QFrame* controls_card,
              QToolButton* toggle = nullptr, QWidget* parent = nullptr);

  bool controls_visible() const;
  // The user's Show/Hide choice (the toggle's slot).
  void set_controls_visible(bool visible);
  // Maximize view on or off (the screen panel's signal).
  void set_maximized(bool on);
  // Asks for one relayout 40 ms after the last request.
  void schedule_layout();

  const QString& mode() const { return mode_; }
  bool user_sized() const { return user_sized_; }
  QSplitter* splitter() const { return split_; }
  MirrorPanel* mirror() const { return mirror_; }
  ControlsPanel* controls() const { return controls_; }
  QFrame* controls_card() const { return controls_card_; }
  QToolButton* toggle() const { return toggle_; }
  // How many relayouts have run, and whether one is waiting for its timer.
  int relayouts() const { return relayouts_; }
  bool relayout_pending() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void sync();
  void apply();
  void refit_soon();

  MirrorPanel* mirror_ = nullptr;
  QFrame* mirror_card_ = nullptr;
  ControlsPanel* controls_ = nullptr;
  QFrame* controls_card_ = nullptr;
  QToolButton* toggle_ = nullptr;
  QString mode_ = QStringLiteral("side");
  bool user_sized_ = false;
  bool applying_ = false;
  bool wanted_ = true;
  bool maximized_ = false;
  bool hidden_by_max_ = false;
  bool keep_mode_ = false;  // the next relayout follows a screen's start or stop
  int relayouts_ = 0;
  QSplitter* split_ = nullptr;
  QTimer* timer_ = nullptr;
};

// A card of the page: a frame with an optional caption over its page.
QFrame* make_control_card(const QString& object_name, const QString& caption, int min_width, QWidget* page);

}  // namespace velmora::gui
