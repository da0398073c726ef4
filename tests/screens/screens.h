#pragma once
// velmora-screens: renders pages of the desktop application to PNG files for
// a person to look at. Each picture is a named screen registered by a source
// file of this folder; options (such as --stylesheet KEY) are registered the
// same way.
#include <QString>
#include <QStringList>
#include <functional>

class QMainWindow;
class QWidget;

namespace velmora::gui {
class DeviceTab;
}

namespace velmora::screens {

// Renders one picture to `file` (a PNG path in the output folder); throws on
// failure.
using ScreenFn = std::function<void(const QString& file)>;
// Handles `--flag VALUE`; returns the process's exit code (the program ends
// after the option has run).
using OptionFn = std::function<int(const QString& value)>;

bool register_screen(const QString& name, ScreenFn fn);
bool register_option(const QString& flag, OptionFn fn);

// The output folder given with --out (the current folder by default).
QString output_dir();

// Shows the widget, lets it lay out and paint, grabs it and writes it to
// `file`; throws when the image cannot be written.
void grab_to(QWidget* widget, const QString& file);

// Runs the event loop for about `ms` milliseconds.
void settle(int ms = 50);

// Runs the desktop application's real start-up in this process (the
// single-instance lock, theme, debug log, first-run marker, the main window
// built by its own parts and shown maximised, the event loop) and calls
// `drive` on the UI thread once the window is shown and has painted. When
// `drive` returns, the window is closed as a user closes it and the event
// loop ends. What `drive` throws is thrown again after that; a start-up that
// does not get as far as the window throws too.
void with_main_window(const std::function<void(QMainWindow& window)>& drive);

// A picture of an opened device tab: run by `--target JSON --home DIR`
// once that target, opened through the main window's opening routine, has
// connected; `window` is the main window holding `tab`.
using TabScreenFn = std::function<void(gui::DeviceTab& tab, QMainWindow& window, const QString& file)>;
bool register_tab_screen(const QString& name, TabScreenFn fn);

// Writes the whole top-level window (with its frame's contents: menus, docks,
// status bar) to `file`; throws when the image cannot be written.
void grab_window_to(QWidget& window, const QString& file);

}  // namespace velmora::screens

#define VELMORA_SCREEN_CAT2(a, b) a##b
#define VELMORA_SCREEN_CAT(a, b) VELMORA_SCREEN_CAT2(a, b)
// VELMORA_SCREEN("theme-dark", [](const QString& file) { ... });
#define VELMORA_SCREEN(name, ...)                                      \
  static const bool VELMORA_SCREEN_CAT(velmora_screen_, __COUNTER__) = \
      ::velmora::screens::register_screen(name, __VA_ARGS__)
// VELMORA_TAB_SCREEN("device-tab", [](gui::DeviceTab& tab, QMainWindow& window, const QString& file) { ... });
#define VELMORA_TAB_SCREEN(name, ...)                                      \
  static const bool VELMORA_SCREEN_CAT(velmora_tab_screen_, __COUNTER__) = \
      ::velmora::screens::register_tab_screen(name, __VA_ARGS__)
#define VELMORA_SCREEN_OPTION(flag, ...)                               \
  static const bool VELMORA_SCREEN_CAT(velmora_option_, __COUNTER__) = \
      ::velmora::screens::register_option(flag, __VA_ARGS__)
