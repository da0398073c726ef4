#pragma once
// The settings editor: six pages of controls over the settings store, a live
// theme preview that Cancel takes back, and a save that writes only what the
// user changed, merged into the current settings file.
//
// Every control is filled from the store, then read back at once; those
// read-back values are the baseline. A stored value a control cannot show
// (a size above its range, a codec it does not offer) therefore counts as
// unchanged and stays in the file unless the user touches that control.
//
// UI thread only.
#include <QDialog>
#include <QPixmap>
#include <QString>
#include <functional>
#include <vector>

#include "velmora/util/json.h"

class QAbstractButton;
class QButtonGroup;
class QListWidget;
class QStackedWidget;
class QVBoxLayout;
class QWidget;

namespace velmora::gui {

struct Palette;

// The small picture of a palette the theme chips show: a window with a panel,
// an accent dot and a text bar, `size` logical pixels square, drawn at a
// device pixel ratio of 2 on a transparent background.
QPixmap theme_swatch(const Palette& palette, int size = 26);

// The style sheet of one theme chip, from that chip's own palette.
QString theme_chip_css(const Palette& palette);

class SettingsDialog : public QDialog {
  Q_OBJECT
 public:
  explicit SettingsDialog(QWidget* parent = nullptr);
  ~SettingsDialog() override;

  // The settings to write: every key whose control now reads differently
  // from right after filling, and with a new theme the remembered last
  // theme of each kind. Readable after the dialog closed, until it is
  // deleted.
  util::Json changed_settings() const;

  // OK: writes the changes (merged into the current file); a failed write
  // shows a warning and keeps the dialog open.
  void accept() override;
  // Cancel, Escape, close button: puts the opening theme back, writes nothing.
  void reject() override;
  // Closes; a dialog with a parent deletes itself once control returns to
  // the event loop.
  void done(int result) override;

  // The saved theme at opening (resolved) and the theme of the last chip
  // clicked.
  QString opening_theme() const { return opening_theme_; }
  QString selected_theme() const { return selected_theme_; }

 private:
  struct Field {
    QString key;
    std::function<util::Json()> read;
  };

  QWidget* make_page(const QString& title, const QString& icon_name, const QString& tone, QVBoxLayout** body);
  void build_appearance(const util::Json& s);
  void build_tools(const util::Json& s);
  void build_scrcpy(const util::Json& s);
  void build_logcat(const util::Json& s);
  void build_themes();
  void build_startup(const util::Json& s);
  void add_page(QWidget* page, const QString& name, const QString& icon_name, const QString& tone);
  void choose_theme(const QString& key);
  util::Json read_all() const;
  int open_width() const;
  int open_height() const;

  QListWidget* nav_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QButtonGroup* chips_ = nullptr;
  std::vector<Field> fields_;
  util::Json initial_;
  QString opening_theme_;
  QString selected_theme_;
};

// What the main window supplies to the settings command: each hook is
// optional.
struct SettingsHooks {
  // Applies the resulting theme everywhere (without storing it again).
  std::function<void(const QString& theme)> apply_theme;
  // The main window's message sink.
  std::function<void(const QString& line)> log;
  // The screen renderer changed: moves open screen panels that follow the
  // default; gets the renderer from before the dialog.
  std::function<void(const QString& previous_backend)> screen_backend_changed;
  // The adb executable changed: offers an adb server restart.
  std::function<void()> adb_path_changed;
};

// The settings command: runs the dialog modally over `parent` and, after OK,
// applies its result through the hooks. Returns whether OK was pressed.
bool show_settings(QWidget* parent, const SettingsHooks& hooks);

}  // namespace velmora::gui
