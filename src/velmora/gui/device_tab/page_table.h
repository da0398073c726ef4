#pragma once
// The pages of a device tab, one row each, in the order the page area shows
// them: Terminal, Logcat, Files, Device Control, Apps, Phone, Webcam and the
// displays page. A row says how the page is named (its routing keys, tab
// label, section icon), when it is made and how, where it stands in split
// view's chooser and when teardown closes it. The tab's routing table, page
// order, split choices, closing and saving all read these rows; nothing else
// lists the pages. UI thread only.
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

#include "velmora/gui/pages/page_context.h"

class QWidget;

namespace velmora::gui {

class TabPage;

// When a page is made.
enum class PageBuild {
  AtConnect,   // as the tab adopts its handler
  FirstShow,   // the first time it is shown; a holder stands in until then
  WhenNeeded,  // the first time the tab needs it (the displays page)
};

// What the tab gives a row's factory besides the page context. What a page
// asks of the tab it tells through TabPage's generic signals, which the tab
// connects for every page a factory made.
struct PageExtras {
  // The tab's device name.
  QString device_name{};
  // Watches the widgets whose keyboard focus takes the keyboard from the
  // device screen (an event filter).
  QObject* focus_watcher = nullptr;
};

// What a factory made: the widget that stands in the page area (the page
// itself, or the view that holds it) and the tab's pages inside it. What
// they offer beyond TabPage the tab finds on the pages (page_ability.h).
struct MadePage {
  QWidget* widget = nullptr;
  QList<TabPage*> pages{};
};

// Makes a row's page from the tab's context and extras. UI thread.
using PageFactory = MadePage (*)(const PageContext& context, const PageExtras& extras);

struct PageRow {
  // The page's key, the first of its routing keys: split view and the
  // page order name the page by it.
  QString key{};
  // Further routing keys of the same page.
  QStringList aliases{};
  // Tab label, and the section icon with its tone.
  QString label{};
  QString icon{};
  QString tone{};
  // The label and icon on an automotive device, where they differ (the
  // tone stays).
  QString car_label{};
  QString car_icon{};
  PageBuild build = PageBuild::FirstShow;
  // A terminal-only tab has this page too; the tab opens on it.
  bool terminal_only = false;
  // Place in split view's chooser, -1 for a page that never goes into a
  // pane, and the emoji of its pane title.
  int split_rank = -1;
  QString emoji{};
  // Teardown closes the rows' pages by this rank, lowest first.
  int close_rank = 0;
  PageFactory make = nullptr;

  // The key, then the aliases.
  QStringList routing_keys() const;
  QString label_for(bool automotive) const;
};

// Every row, in page order.
const std::vector<PageRow>& page_table();
// The row that a routing key names, else nothing.
const PageRow* page_row(const QString& routing_key);
// The displays page's row.
const PageRow& displays_row();
// The rows of split view's chooser, in the chooser's order.
std::vector<const PageRow*> split_rows();
// The rows in the order teardown closes their pages.
std::vector<const PageRow*> close_rows();
// The section icon name and tone of a tab label: the row's whose label (or
// automotive label) it is; "apps" in the default tone for any other.
std::pair<QString, QString> page_icon(const QString& label);

}  // namespace velmora::gui
