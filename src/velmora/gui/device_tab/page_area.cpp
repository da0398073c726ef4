/*
 * Makes the pages that the page table describes, places them in the inner tab row and keeps the
 * maps that lead from keys to widgets and pages. build() makes the connect-time pages, tells the
 * shell what the connect learnt, then walks the table again to add and route tabs, with holders
 * for pages made on first show. However a page comes about, make() runs its factory and adopt()
 * wires its signals and notes its abilities. Later calls such as add_ivi_tab() reach the screen
 * and the display wall through those abilities.
 */
#include "velmora/gui/device_tab/page_area.h"

#include <QTimer>

#include "velmora/core/handler.h"
#include "velmora/gui/device_tab/page_table.h"
#include "velmora/gui/toolkit/animated_tab_widget.h"
#include "velmora/gui/toolkit/icons.h"

namespace velmora::gui {

namespace {

QIcon section_icon(const QString& label) {
  const auto [name, tone] = page_icon(label);
  return icon(name, tone);
}

}  // namespace

PageArea::PageArea(const PageSources& sources, AnimatedTabWidget& row, QObject& focus_watcher)
    : src_(sources), row_(row), focus_watcher_(focus_watcher) {}

QWidget* PageArea::build(const QString& device_name, const IdentityPayload& p) {
  const PageExtras page_extras = extras(device_name);
  QMap<QString, QWidget*> made;
  QWidget* home = nullptr;
  for (const PageRow& row : page_table()) {
    if (row.build == PageBuild::AtConnect && (row.terminal_only || !src_.terminal_only)) {
      made[row.key] = make(row, page_extras).widget;
      if (row.terminal_only && !home) home = made[row.key];
    }
  }

  // The shell ability exists only after the first loop has adopted the pages. A known prompt wins
  // over a pending probe, and with neither the shell is told nothing.
  if (ShellControl* shell = abilities_.shell.get()) {
    if (p.prompt) {
      shell->apply_prompt(p.prompt->is_root, p.prompt->identity);
    } else if (p.probe_pending) {
      shell->expect_prompt();
    }
  }
  if (src_.terminal_only)
    for (TabPage* page : all()) page->facts_learnt(src_.facts, src_.automotive);

  // This second pass fixes the tab order to the table's order. Rows marked WhenNeeded match
  // neither branch, so the displays page gets no tab until add_ivi_tab() runs.
  for (const PageRow& row : page_table()) {
    if (src_.terminal_only && !row.terminal_only) continue;
    if (row.build == PageBuild::AtConnect) {
      add(made.value(row.key), row.label_for(src_.automotive));
      route(row, made.value(row.key));
    } else if (row.build == PageBuild::FirstShow) {
      // The factory runs long after build() has returned, so it copies page_extras. The row
      // pointer stays good because the table is static.
      route(row, add_lazy(row.key, row.label_for(src_.automotive),
                          [this, row = &row, page_extras]() -> QWidget* { return make(*row, page_extras).widget; }));
    }
  }

  return home;
}

PageContext PageArea::context() const {
  // src_ refers to the owner's own variables, so a page made on first show gets their values of
  // that moment, not those of connect time.
  return {.handler = src_.handler,
          .gate = src_.gate,
          .dispatcher = src_.dispatcher,
          .target = src_.target,
          .facts = src_.facts,
          .automotive = src_.automotive};
}

PageExtras PageArea::extras(const QString& device_name) {
  return {.device_name = device_name, .focus_watcher = &focus_watcher_};
}

MadePage PageArea::make(const PageRow& row, const PageExtras& extras) {
  MadePage made = row.make(context(), extras);
  adopt(row.key, made.pages);
  return made;
}

namespace {

// Keeps what `made` offers of `Ability`; what an earlier row offered stays
// when they offer nothing of it.
template <typename Ability>
bool take(PageAbility<Ability>& kept, const QList<TabPage*>& made) {
  PageAbility<Ability> found = query<Ability>(made);
  if (!found) return false;
  kept = found;
  return true;
}

}  // namespace

void PageArea::adopt(const QString& key, const QList<TabPage*>& made) {
  QList<QPointer<TabPage>>& pages = pages_[key];
  for (TabPage* page : made) {
    connect(page, &TabPage::log, this, &PageArea::log);
    connect(page, &TabPage::shell_lost, this, &PageArea::shell_lost);
    connect(page, &TabPage::local_reboot_asked, this, &PageArea::local_reboot);
    connect(page, &TabPage::reboot_asked, this, &PageArea::reboot_asked);
    connect(page, &TabPage::display_list_changed, this, &PageArea::on_displays_found);
    connect(page, &TabPage::all_displays_asked, this, &PageArea::show_all_displays);
    connect(page, &TabPage::display_rescan_asked, this, &PageArea::rescan_displays);
    connect(page, &TabPage::screen_active_changed, this, &PageArea::screen_active);
    pages.append(page);
  }
  // The screen's key moves only when this row really offers a screen, so it keeps naming the row
  // that abilities_.screen came from.
  if (take(abilities_.screen, made)) screen_key_ = key;
  take(abilities_.shell, made);
  take(abilities_.wall, made);
}

QWidget* PageArea::built_page(const QString& key) const {
  // Only lazy rows have a holder here, so the key of a page made at connect gives nothing even
  // though that page exists.
  LazyPage* holder = lazy_pages_.value(key);
  return holder ? holder->page() : nullptr;
}

QList<TabPage*> PageArea::of(const QString& key) const {
  QList<TabPage*> out;
  for (const QPointer<TabPage>& page : pages_.value(key))
    if (page) out << page.data();
  return out;
}

QList<TabPage*> PageArea::all() const {
  QList<TabPage*> out;
  for (const PageRow& row : page_table()) out << of(row.key);
  return out;
}

void PageArea::route(const PageRow& row, QWidget* widget) {
  for (const QString& key : row.routing_keys()) subtabs_[key] = widget;
}

QString PageArea::key_of(QWidget* widget) const {
  if (!widget) return {};
  for (const PageRow& row : page_table()) {
    // Only the main key is compared, although aliases lead to the same widget: the Device Control
    // widget gives "controls", not "mirror".
    const auto it = subtabs_.constFind(row.key);
    if (it != subtabs_.constEnd() && it.value() == widget) return row.key;
  }
  return {};
}

// ---------------------------------------------------------------- adding pages

QStringList PageArea::labels() const {
  QStringList out;
  for (int i = 0; i < row_.count(); ++i) out << row_.tabText(i);
  return out;
}

int PageArea::add(QWidget* page, const QString& label) {
  // The label is stored apart from the tab row so that label_of() can still answer while the page
  // is out of the row. Adding a page that is already there only renames it, so no second tab
  // appears.
  subtab_meta_[page] = label;
  int index = row_.indexOf(page);
  if (index < 0) {
    index = row_.addTab(page, label);
  } else {
    row_.setTabText(index, label);
  }
  row_.setTabIcon(index, section_icon(label));
  return index;
}

LazyPage* PageArea::add_lazy(const QString& key, const QString& label, LazyPage::Factory factory) {
  auto* holder = new LazyPage(std::move(factory));
  lazy_pages_[key] = holder;
  subtabs_[key] = holder;
  add(holder, label);
  return holder;
}

// ---------------------------------------------------------------- displays page

void PageArea::add_ivi_tab() {
  ScreenControl* screen = abilities_.screen.get();
  // Display lists come from the screen's side, so without a screen ability there is nothing to
  // fill the page with and none is made.
  if (!screen || !src_.handler || src_.terminal_only || src_.closed) return;
  const PageRow& row = displays_row();
  const QString label = row.label_for(src_.automotive);
  if (QWidget* built = subtabs_.value(row.key)) {
    // An existing page may be out of the tab row, as in split view. Calling add() then would pull
    // it back into the row, so only its label is noted.
    if (row_.indexOf(built) >= 0)
      add(built, label);
    else
      subtab_meta_[built] = label;
    return;
  }
  QWidget* page = make(row, extras(QString())).widget;
  add(page, label);
  route(row, page);
  // Displays found before the page existed are handed over at once; with none known, the screen is
  // asked to look for them.
  const DisplayList known = screen->displays();
  DisplayWallControl* wall = abilities_.wall.get();
  if (!known.empty()) {
    if (wall) wall->show_displays(known);
  } else {
    screen->refresh_displays(true);
  }
}

void PageArea::rescan_displays() {
  if (ScreenControl* screen = abilities_.screen.get()) screen->refresh_displays(false);
}

void PageArea::on_displays_found(const DisplayList& displays) {
  if (src_.closed || src_.terminal_only) return;
  // One display on a device that is no car adds no page, while two do. Once made, the page stays
  // when the count drops back to one, and the wall still gets the shorter list.
  if (displays.size() > 1 || src_.automotive) add_ivi_tab();
  if (DisplayWallControl* wall = abilities_.wall.get()) wall->show_displays(displays);
}

void PageArea::show_all_displays() {
  add_ivi_tab();
  DisplayWallControl* wall = abilities_.wall.get();
  // add_ivi_tab() may have declined to make the page, so show_page is sent only when a wall exists
  // to come forward.
  if (!wall) return;
  Q_EMIT show_page(displays_row().key);
  if (!wall->shows_no_display()) return;
  if (ScreenControl* screen = abilities_.screen.get()) screen->refresh_displays(false);
}

void PageArea::show(bool active, const QStringList& split_keys) {
  for (const PageRow& row : page_table()) {
    // For a lazy row the routed widget is the holder, which is also what the tab row holds, so the
    // comparison works for pages inside holders. Until such a page is built, of() is empty and
    // nobody is told.
    const bool shown =
        split_keys.isEmpty() ? row_.currentWidget() == subtabs_.value(row.key) : split_keys.contains(row.key);
    for (TabPage* page : of(row.key)) {
      if (active && shown) {
        page->shown();
      } else {
        page->hidden();
      }
    }
  }
}

}  // namespace velmora::gui
