#pragma once
// The device tab's page area: the pages the tab builds from the page table
// (at connect, on first show, and the displays page when the device has more
// than one display or is a car), the routing table from routing keys to the
// page (or lazy holder) in the inner tab row, each page's label, the pages
// every row made, and what they offer the tab. It builds each page from the
// tab's context with the tab's hooks, and tells the pages whether they show.
//
// Threads: UI thread only.
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "velmora/gui/device_tab/device_tab.h"

namespace velmora::gui {

class DeviceTab::PageArea {
 public:
  using Built = QMap<QString, QList<QPointer<TabPage>>>;

  explicit PageArea(DeviceTab& tab) : tab_(tab) {}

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
  PageOffers& offers() { return offers_; }
  const QString& screen_key() const { return screen_key_; }
  // Tells the pages of the rows the workspace shows that they show and the
  // others that they do not.
  void show(bool active);

  // The displays page: added (once) for a car or a device with more than
  // one display; shown with every display on request.
  void add_ivi_tab();
  void on_displays_found(const DisplayList& displays);
  void show_all_displays();

 private:
  // What a page built now gets from the tab.
  PageContext context() const;
  // The tab's slots for the pages' signals, with the connect's device name.
  TabHooks hooks(const QString& device_name);
  // Runs the row's factory and takes in the pages it made and their offers.
  MadePage make(const PageRow& row, const TabHooks& hooks);
  // Enters `widget` in the routing table under every routing key of `row`.
  void route(const PageRow& row, QWidget* widget);
  LazyPage* add_lazy(const QString& key, const QString& label, LazyPage::Factory factory);

  DeviceTab& tab_;
  QMap<QString, LazyPage*> lazy_pages_;
  QMap<QString, QWidget*> subtabs_;
  QMap<QWidget*, QString> subtab_meta_;
  Built pages_;
  PageOffers offers_;
  QString screen_key_;
};

}  // namespace velmora::gui
