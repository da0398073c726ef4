/*
 * Keeps a list of displays and the picker that shows it in step, and translates between picker
 * entries and display ids. The picker itself stores the current choice; current_id reads it back
 * from the item data. Changes made here block the picker's signals, so callers learn of them from
 * the return values, and the tooltip is renewed by hand.
 */
#include "velmora/gui/pages/screen/display_selection.h"

#include <QSignalBlocker>
#include <algorithm>

#include "velmora/gui/pages/screen/display_picker.h"
#include "velmora/gui/pages/screen/screen_support.h"

namespace velmora::gui {

namespace {

DisplayList sorted_by_id(DisplayList list) {
  std::stable_sort(list.begin(), list.end(), [](const DisplayInfo& a, const DisplayInfo& b) { return a.id < b.id; });
  return list;
}

// Id 0 becomes an invalid variant, which data_id reads back as nothing; id 3 comes back as 3.
QVariant picker_data(long long id) { return id == 0 ? QVariant() : QVariant::fromValue<qlonglong>(id); }

std::optional<long long> data_id(const QVariant& data) {
  if (!data.isValid() || data.isNull()) return std::nullopt;
  bool ok = false;
  const long long id = data.toLongLong(&ok);
  if (!ok) return std::nullopt;
  return id;
}

}  // namespace

DisplaySelection::DisplaySelection(ElidingCombo* picker) : picker_(picker) {}

int DisplaySelection::index_of(std::optional<long long> id) const {
  for (int i = 0; i < picker_->count(); ++i)
    if (data_id(picker_->itemData(i)) == id) return i;
  return -1;
}

bool DisplaySelection::accept(const DisplayList& displays) {
  if (fixed_) return false;
  displays_ = sorted_by_id(displays);
  // Read before the picker is cleared, which would lose the choice.
  const std::optional<long long> remembered = current_id();
  {
    QSignalBlocker block(picker_);
    picker_->clear();
    const bool has_zero =
        std::any_of(displays_.begin(), displays_.end(), [](const DisplayInfo& d) { return d.id == 0; });
    // A scan without display 0 still gets an entry without an id, placed first, so the default
    // display can be chosen.
    if (!has_zero) picker_->addItem(QStringLiteral("default display"));
    for (const DisplayInfo& d : displays_) picker_->addItem(screen::display_label(d), picker_data(d.id));
    const int index = index_of(remembered);
    // With display 5 chosen, a scan that lists only 0 and 2 gives index -1, and the first entry is
    // taken.
    picker_->setCurrentIndex(std::max(0, index));
  }
  picker_->renew_tooltip();
  return true;
}

bool DisplaySelection::fix(const DisplayInfo& display) {
  // Compared before the list is replaced below.
  const bool changed = displays_.empty() || !(displays_.front() == display);
  fixed_ = true;
  displays_ = {display};
  {
    QSignalBlocker block(picker_);
    picker_->clear();
    picker_->addItem(screen::display_label(display), picker_data(display.id));
    picker_->setCurrentIndex(0);
  }
  picker_->renew_tooltip();
  return changed;
}

std::optional<long long> DisplaySelection::id_at(int index) const { return data_id(picker_->itemData(index)); }

std::optional<long long> DisplaySelection::current_id() const { return data_id(picker_->currentData()); }

bool DisplaySelection::select(std::optional<long long> id) {
  int index = index_of(id);
  // The default display's entry carries no id, so a search for 0 finds nothing and is repeated
  // with no id.
  if (index < 0 && (!id || *id == 0)) index = index_of(id ? std::nullopt : std::optional<long long>(0));
  // An id that is not listed leaves the choice as it was and gives false.
  const bool changed = index >= 0 && index != picker_->currentIndex();
  if (index >= 0) {
    QSignalBlocker block(picker_);
    picker_->setCurrentIndex(index);
  }
  picker_->renew_tooltip();
  return changed;
}

std::optional<DisplayInfo> DisplaySelection::entry(std::optional<long long> id) const {
  const long long want = id.value_or(0);
  for (const DisplayInfo& d : displays_)
    if (d.id == want) return d;
  return std::nullopt;
}

DisplayInfo DisplaySelection::entry_or_bare(std::optional<long long> id) const {
  const long long want = id.value_or(0);
  if (auto listed = entry(want)) return *listed;
  DisplayInfo bare;
  bare.id = want;
  if (want == 0 && default_size_)
    bare.size = QStringLiteral("%1x%2").arg(default_size_->width()).arg(default_size_->height());
  return bare;
}

std::optional<QSize> DisplaySelection::selected_size() const {
  const long long id = current_id().value_or(0);
  for (const DisplayInfo& d : displays_)
    if (d.id == id) {
      // A listed size that does not parse falls through: display 0 then takes the default size,
      // another display has none.
      if (auto size = screen::parse_display_size(d.size)) return size;
    }
  if (id == 0) return default_size_;
  return std::nullopt;
}

void DisplaySelection::set_default_size(const QString& size) { default_size_ = screen::parse_display_size(size); }

}  // namespace velmora::gui
