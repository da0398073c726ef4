#pragma once
// How the device tab finds what only some pages can do. An ability is a
// small interface (screen_control.h, shell_control.h,
// display_wall_control.h) that a page implements besides TabPage; the tab
// asks each page once, as it is made, with query<Ability>(pages), and keeps
// the answer as a PageAbility: the interface guarded by its page, so that a
// page deleted since is no longer called. UI thread only.
#include <QList>
#include <QObject>
#include <QPointer>

#include "velmora/gui/pages/tab_page.h"

namespace velmora::gui {

template <typename Ability>
class PageAbility {
 public:
  PageAbility() = default;
  PageAbility(QObject* page, Ability* ability) : page_(page), ability_(page ? ability : nullptr) {}

  // The ability while its page lives, else nothing.
  Ability* get() const { return page_ ? ability_ : nullptr; }
  explicit operator bool() const { return get() != nullptr; }

 private:
  QPointer<QObject> page_;
  Ability* ability_ = nullptr;
};

// The ability of the first of `pages` that has it, else none.
template <typename Ability>
PageAbility<Ability> query(const QList<TabPage*>& pages) {
  for (TabPage* page : pages)
    if (auto* ability = dynamic_cast<Ability*>(page)) return {page, ability};
  return {};
}

}  // namespace velmora::gui
