#pragma once
// The landing page in the main window's centre while no tab is open: the
// product's name and tagline, four action tiles that run the window's own
// operations, three getting-started hints and a footer that counts the
// attached devices.
//
// The tiles are triggers of the window's operations ("new_session",
// "open_target", "open_webcam_tab", "upgrade_tools_gui"); each is enabled
// once its operation exists. What the page reads of the window and asks of
// it reaches it as hooks. UI thread only.
#include <QList>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "velmora/devices.h"
#include "velmora/state/saved_target.h"

class QLabel;
class QObject;
class QToolButton;

namespace velmora::gui {

namespace detail {

struct WelcomeTileDef {
  QString icon;
  QString tone;
  QString title;
  QString subtitle;  // also the tooltip
  QString operation;
};
const std::vector<WelcomeTileDef>& WELCOME_TILES();

struct WelcomeHint {
  QString icon;
  QString tone;
  QString text;
};
const std::vector<WelcomeHint>& WELCOME_HINTS();

// The footer for `count` attached devices, and the start-up footer, each
// with the version suffix.
QString welcome_footer(int count, const QString& version);
QString welcome_scanning_footer(const QString& version);

// A non-interactive icon: `name` in `tone`, `icon_size` square inside a
// fixed `box` square; a badge has the tone's soft background.
QToolButton* glyph(const QString& name, const QString& tone, int icon_size, int box, bool badge,
                   QWidget* parent = nullptr);

// One action tile: a push button with a badge, a title and a subtitle.
class WelcomeTile : public QPushButton {
  Q_OBJECT
 public:
  WelcomeTile(const WelcomeTileDef& def, QWidget* parent = nullptr);
  const QString& operation() const { return operation_; }
  QSize sizeHint() const override;

 private:
  QString operation_;
};

}  // namespace detail

// What the window lends the page.
struct WelcomeHooks {
  QString version;                                           // the footer's version
  std::function<std::optional<QString>()> selected_name;     // the current saved-target row
  std::function<const std::vector<Device>&()> live_devices;  // the last accepted device list
  std::function<const std::vector<state::SavedTarget>&()> saved_targets;
  // Registers a tile as a trigger of its operation; runs an operation.
  std::function<void(const QString& operation, QObject* trigger)> add_trigger;
  std::function<void(const QString& operation)> run_operation;
  // The opening routine, once there is one (empty until then).
  std::function<std::function<void(const state::SavedTarget&, const QString&)>()> open_session;
};

class WelcomeScreen : public QScrollArea {
  Q_OBJECT
 public:
  explicit WelcomeScreen(WelcomeHooks hooks, QWidget* parent = nullptr);

  // Rewrites the footer for the attached devices.
  void refresh_status(const std::vector<Device>& devices);
  // The footer's start-up text.
  void set_scanning_status();

  QLabel* footer() const { return footer_; }
  const QList<detail::WelcomeTile*>& tiles() const { return tiles_; }

  // What "Open target" opens: the current saved-target row; else the first
  // live device as a USB target; else the first saved target; else a new
  // target.
  struct OpenChoice {
    enum class Kind { selected, live, saved, new_target };
    Kind kind = Kind::new_target;
    state::SavedTarget target;  // live and saved only
    QString name;
  };
  OpenChoice open_target_choice() const;
  // Runs "Open target" through the window's opening operations.
  void on_open_target();

 private:
  WelcomeHooks hooks_;
  QLabel* footer_ = nullptr;
  QList<detail::WelcomeTile*> tiles_;
};

}  // namespace velmora::gui
