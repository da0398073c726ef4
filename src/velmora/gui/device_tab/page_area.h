#pragma once
// The device tab's page area: the pages the tab builds from the page table
// (at connect, on first show, and the displays page when the device has more
// than one display or is a car), the routing table from routing keys to the
// page (or lazy holder) in the inner tab row, each page's label, the pages
// every row made, and the abilities they offer the tab (found on each page
// once, as it is made: page_ability.h). It builds each page from what
// it is given of the tab (the handler, gate, dispatcher, target, facts and
// marks, read when a page is made) and passes on what the pages tell through
// its signals (every page's generic signals connected in one place, as it is
// taken in); it tells the pages whether they show. It never reaches the
// tab itself.
//
// Threads: UI thread only.
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "velmora/gui/device_tab/device_connect.h"
#include "velmora/gui/device_tab/lazy_page.h"
#include "velmora/gui/device_tab/page_table.h"
#include "velmora/gui/pages/display_wall_control.h"
#include "velmora/gui/pages/page_ability.h"
#include "velmora/gui/pages/page_context.h"
#include "velmora/gui/pages/screen_control.h"
#include "velmora/gui/pages/shell_control.h"
#include "velmora/gui/pages/tab_page.h"
#include "velmora/state/saved_target.h"

namespace velmora::gui {

class AnimatedTabWidget;

// What the page area reads of its owner when it makes a page; every member
// is the owner's and lives as long as it.
struct PageSources {
  const std::shared_ptr<ADBHandler>& handler;
  const std::shared_ptr<AdbGate>& gate;
  DeviceCommandDispatcher* const& dispatcher;
  const state::SavedTarget& target;
  const DeviceFacts& facts;
  const bool& automotive;
  const bool& closed;
  bool terminal_only;
};

// What the made pages can do beyond TabPage, each found on the page that
// offers it (at most one row does) and none once that page is gone.
struct PageAbilities {
  PageAbility<ScreenControl> screen;
  PageAbility<ShellControl> shell;
  PageAbility<DisplayWallControl> wall;
};

class PageArea : public QObject {
  Q_OBJECT
 public:
  using Built = QMap<QString, QList<QPointer<TabPage>>>;

  // `row` is the inner tab row the pages stand in; `focus_watcher` watches
  // the widgets whose focus takes the keyboard from the device screen.
  PageArea(const PageSources& sources, AnimatedTabWidget& row, QObject& focus_watcher);

  // Makes the connect-time pages (the Terminal page first on a
  // terminal-only tab), then puts every page of the table in its place;
  // `p` is what the connect learnt. Returns the page to show first.
  QWidget* build(const QString& device_name, const IdentityPayload& p);
  // The page (or lazy holder) routed by `key`, else nothing.
  QWidget* routed(const QString& key) const { return subtabs_.value(key); }
  // The lazy holders by row key.
  const QMap<QString, LazyPage*>& lazy() const { return lazy_pages_; }
  // The built page of a lazy key (logcat, files, apps, phone, webcam), else
  // nothing; never builds.
  QWidget* built_page(const QString& key) const;
  // Row key to the pages that row made (none until built).
  const Built& built() const { return pages_; }
  // The first built page of type `Page` (owned by the tab), else nothing;
  // never builds.
  template <typename Page>
  Page* page() const {
    for (const QList<QPointer<TabPage>>& made : pages_)
      for (const QPointer<TabPage>& p : made)
        if (auto* typed = qobject_cast<Page*>(p.data())) return typed;
    return nullptr;
  }
  // The built pages of a row; of every row, in page order.
  QList<TabPage*> of(const QString& key) const;
  QList<TabPage*> all() const;
  // The key of the row whose page (or holder) `widget` is, else empty.
  QString key_of(QWidget* widget) const;
  // Adds `page` to the tab row under `label` (or renames it there).
  int add(QWidget* page, const QString& label);
  // The label `page` has in the tab row (or had before a split view).
  QString label_of(QWidget* page) const { return subtab_meta_.value(page, QStringLiteral("Page")); }
  // The tab row's labels, in order.
  QStringList labels() const;
  // What the built pages offer, and the key of the row with the screen.
  const PageAbilities& abilities() const { return abilities_; }
  const QString& screen_key() const { return screen_key_; }
  // Takes in the pages row `key` made: their generic signals reach the
  // area's and the abilities they offer are found.
  void adopt(const QString& key, const QList<TabPage*>& made);
  // Tells the pages of the rows the workspace shows that they show and the
  // others that they do not: the page row's current page, or the rows of
  // `split_keys` while a split view shows them.
  void show(bool active, const QStringList& split_keys);

  // The displays page: added (once) for a car or a device with more than
  // one display; shown with every display on request.
  void add_ivi_tab();
  void on_displays_found(const DisplayList& displays);
  void show_all_displays();

 Q_SIGNALS:
  // A page's line for the tab's log.
  void log(const QString& line);
  // The page with this routing key is to come forward.
  void show_page(const QString& key);
  // What the pages tell the tab: the Android terminal's stream ended; a
  // local terminal sent `adb reboot [mode]`; the reboot with its question
  // was asked; the screen's video started or stopped.
  void shell_lost();
  void local_reboot(const std::optional<QString>& mode);
  void reboot_asked();
  void screen_active(bool active);

 private:
  // What a page built now gets from the tab.
  PageContext context() const;
  // What a factory gets besides the context, with the connect's device name.
  PageExtras extras(const QString& device_name);
  // Runs the row's factory and takes in the pages it made.
  MadePage make(const PageRow& row, const PageExtras& extras);
  // A page asked for a new display scan: the screen scans.
  void rescan_displays();
  // Enters `widget` in the routing table under every routing key of `row`.
  void route(const PageRow& row, QWidget* widget);
  LazyPage* add_lazy(const QString& key, const QString& label, LazyPage::Factory factory);

  PageSources src_;
  AnimatedTabWidget& row_;
  QObject& focus_watcher_;
  QMap<QString, LazyPage*> lazy_pages_;
  QMap<QString, QWidget*> subtabs_;
  QMap<QWidget*, QString> subtab_meta_;
  Built pages_;
  PageAbilities abilities_;
  QString screen_key_;
};

}  // namespace velmora::gui
