// The settings dialog: the Themes page with its chips, and the scrcpy page,
// the tallest one, shown whole.
#include <QApplication>
#include <QCursor>
#include <QListWidget>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <algorithm>
#include <stdexcept>

#include "screens.h"
#include "velmora/gui/toolkit/stylesheet.h"
#include "velmora/gui/toolkit/theme.h"
#include "velmora/gui/window/settings_dialog.h"
#include "velmora/state/settings.h"
#include "velmora/util/json.h"

namespace velmora::screens {
namespace {

using namespace velmora::gui;

// Saves `theme` as the user's theme and applies it, as the application does
// at start-up.
void use_theme(const QString& theme) {
  settings::set(THEME_KEY, util::to_json(theme));
  apply_to_app(*qApp, theme);
}

// Opens the dialog on one page; with `whole`, grows it until that page needs
// no scrolling.
void settings_page(int row, bool whole, const QString& file) {
  // The pointer away from the dialog, so that no chip shows its hover look.
  QCursor::setPos(0, 0);
  SettingsDialog dialog;
  dialog.move(200, 40);
  dialog.findChild<QListWidget*>()->setCurrentRow(row);
  dialog.show();
  settle();
  if (whole) {
    auto* scroll = dialog.findChild<QStackedWidget*>()->currentWidget()->findChild<QScrollArea*>(
        QStringLiteral("settingsPageScroll"));
    if (scroll && scroll->widget()) {
      const int missing = scroll->widget()->sizeHint().height() - scroll->viewport()->height();
      if (missing > 0) dialog.resize(dialog.width(), dialog.height() + missing);
      settle();
      if (scroll->verticalScrollBar()->maximum() > 0 || scroll->horizontalScrollBar()->maximum() > 0)
        throw std::runtime_error("the scrcpy page still scrolls");
    }
  }
  grab_to(&dialog, file);
}

VELMORA_SCREEN("settings-themes", [](const QString& file) {
  use_theme(QStringLiteral("mocha-dark"));
  settings_page(4, false, file);
});

VELMORA_SCREEN("settings-scrcpy", [](const QString& file) {
  use_theme(QStringLiteral("dark"));
  settings_page(2, true, file);
});

}  // namespace
}  // namespace velmora::screens
