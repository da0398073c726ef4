// Pictures of the Device Control page, the control centre, the Apps page and
// the Phone page on the simulated head unit, each also of the tab the main
// window opened.
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QSplitter>
#include <memory>
#include <stdexcept>

#include "screen_rig.h"
#include "screens.h"
#include "velmora/gui/device_tab/control_view.h"
#include "velmora/gui/device_tab/device_tab.h"
#include "velmora/gui/device_tab/page_area.h"
#include "velmora/gui/pages/apps/apps_panel.h"
#include "velmora/gui/pages/control/controls_panel.h"
#include "velmora/gui/pages/phone/phone_panel.h"
#include "velmora/gui/pages/phone/phone_parts.h"

namespace velmora::screens {
namespace {

using gui::DeviceTab;

// Runs `shoot` with the tab at w x h: a tab of its own is resized; a tab in
// the main window gets there by resizing the window, which is restored after.
void at_size(DeviceTab& tab, QMainWindow* window, int w, int h, const std::function<void()>& shoot) {
  // Without a window the tab is its own top-level widget here, so it takes the size directly. The
  // old size is put back after the picture, so a caller that takes another one starts from what it
  // had.
  if (!window) {
    const QSize before = tab.size();
    tab.resize(w, h);
    settle(300);
    shoot();
    tab.resize(before);
    settle(100);
    return;
  }
  // State and geometry are both read before showNormal() changes them.
  const bool maximised = window->isMaximized();
  const QRect geometry = window->geometry();
  if (maximised) window->showNormal();
  settle(100);
  // The window grows by what the tab lacks, so everything around the tab keeps its space. With a
  // window of 1400x900 holding a tab of 1100x760, asking for 1600x900 gives 1400+500 by 900+140,
  // that is 1900x1040. The sizes must be those of the normal window, hence the settle after
  // showNormal().
  window->resize(window->width() + (w - tab.width()), window->height() + (h - tab.height()));
  settle(300);
  shoot();
  // A maximised window goes back through showMaximized(). Setting its old geometry would give a
  // normal window of the same size, with the maximised state lost.
  if (maximised) {
    window->showMaximized();
  } else {
    window->setGeometry(geometry);
  }
  settle(100);
}

void device_control(DeviceTab& tab, QMainWindow* window, int w, int h, const QString& file) {
  await_details(tab);
  tab.show_subtab(QStringLiteral("controls"));
  at_size(tab, window, w, h, [&] {
    // The page lays itself out 40 ms after the last resize.
    settle(400);
    grab_to(&tab, file);
  });
}

// Builds a second controls panel as a window of its own on the tab's handler. The tab's own page
// is neither shown nor resized, so this needs no at_size().
void controls_wide(DeviceTab& tab, const QString& file) {
  auto panel = std::make_unique<gui::ControlsPanel>(gui::PageContext{.handler = tab.handler()}, true);
  panel->resize(1000, 900);
  panel->show();
  settle(300);
  grab_to(panel.get(), file);
  // The panel is closed while it still exists; the unique_ptr deletes it on return.
  panel->close_panel();
}

// Shows the page first and then looks it up by the same key. Throws when the page is missing or
// its list stays empty, so a caller gets a filled page or none.
gui::AppsPanel* apps_page(DeviceTab& tab) {
  await_details(tab);
  tab.show_subtab(QStringLiteral("apps"));
  settle(100);
  auto* page = qobject_cast<gui::AppsPanel*>(tab.page_area().built_page(QStringLiteral("apps")));
  if (!page) throw std::runtime_error("the Apps page was not built");
  // click() toggles the box and emits its signals as a user's click would. The check before it
  // means the click can only switch the filter off.
  if (page->third_party_box()->isChecked()) page->third_party_box()->click();
  // Both conditions are needed: a listing may have ended with nothing, and packages may be there
  // while a new listing still runs. An empty list therefore ends in the exception after 20 s.
  if (!wait_for([&] { return !page->listing() && !page->packages().isEmpty(); }, 20000))
    throw std::runtime_error("the Apps page listed nothing");
  return page;
}

void apps(DeviceTab& tab, const QString& file, const QString& filter) {
  gui::AppsPanel* page = apps_page(tab);
  // The text is set for each picture, since an earlier picture of the same tab may have left its
  // own filter in the field.
  page->filter_field()->setText(filter);
  settle(300);
  grab_to(&tab, file);
}

void phone(DeviceTab& tab, QMainWindow* window, int w, int h, const QString& file) {
  await_details(tab);
  tab.show_subtab(QStringLiteral("phone"));
  settle(100);
  auto* page = qobject_cast<gui::PhonePanel*>(tab.page_area().built_page(QStringLiteral("phone")));
  if (!page) throw std::runtime_error("the Phone page was not built");
  // The wait ends once at least one call is listed and the call state has left "checking". A
  // device with an empty call list runs into the 30 s limit and throws.
  if (!wait_for([&] { return page->calls->count() > 0 && page->call_state_key() != QStringLiteral("checking"); },
                30000))
    throw std::runtime_error("the Phone page loaded no calls");
  at_size(tab, window, w, h, [&] {
    settle(200);
    grab_to(&tab, file);
  });
}

}  // namespace

// These tabs stand alone, so the window is null and at_size() resizes the tab itself.
VELMORA_SCREEN("device-control", [](const QString& file) {
  on_head_unit([&](DeviceTab& tab) { device_control(tab, nullptr, 1600, 900, file); });
});
VELMORA_SCREEN("device-control-below", [](const QString& file) {
  on_head_unit([&](DeviceTab& tab) { device_control(tab, nullptr, 900, 1400, file); });
});
VELMORA_SCREEN("controls-wide",
               [](const QString& file) { on_head_unit([&](DeviceTab& tab) { controls_wide(tab, file); }); });
VELMORA_SCREEN("apps", [](const QString& file) { on_head_unit([&](DeviceTab& tab) { apps(tab, file, QString()); }); });
VELMORA_SCREEN("apps-filter-empty", [](const QString& file) {
  on_head_unit([&](DeviceTab& tab) { apps(tab, file, QStringLiteral("zzz")); });
});
VELMORA_SCREEN("phone", [](const QString& file) {
  on_head_unit([&](DeviceTab& tab) { phone(tab, nullptr, 1200, 800, file); });
});
VELMORA_SCREEN("phone-narrow", [](const QString& file) {
  on_head_unit([&](DeviceTab& tab) { phone(tab, nullptr, 800, 1000, file); });
});

// The same names as above, registered as tab screens. The two that set a size pass the window on,
// because a tab inside it can be resized only through it.
VELMORA_TAB_SCREEN("device-control", [](DeviceTab& tab, QMainWindow& window, const QString& file) {
  device_control(tab, &window, 1600, 900, file);
});
VELMORA_TAB_SCREEN("device-control-below", [](DeviceTab& tab, QMainWindow& window, const QString& file) {
  device_control(tab, &window, 900, 1400, file);
});
VELMORA_TAB_SCREEN("controls-wide",
                   [](DeviceTab& tab, QMainWindow&, const QString& file) { controls_wide(tab, file); });
VELMORA_TAB_SCREEN("apps", [](DeviceTab& tab, QMainWindow&, const QString& file) { apps(tab, file, QString()); });
VELMORA_TAB_SCREEN("apps-filter-empty",
                   [](DeviceTab& tab, QMainWindow&, const QString& file) { apps(tab, file, QStringLiteral("zzz")); });
VELMORA_TAB_SCREEN("phone", [](DeviceTab& tab, QMainWindow& window, const QString& file) {
  phone(tab, &window, 1200, 800, file);
});
VELMORA_TAB_SCREEN("phone-narrow", [](DeviceTab& tab, QMainWindow& window, const QString& file) {
  phone(tab, &window, 800, 1000, file);
});

}  // namespace velmora::screens
