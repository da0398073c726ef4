#pragma once
// Which display one screen panel shows: the displays the last scan found (in
// id order), the picker that lists them, the display chosen in it, the size
// the tab learnt for the default display, and the one display a wall tile is
// locked to. The picker's entry for display 0 carries no id, so that "the
// default display" and display 0 are one choice.
//
// It holds the list and the picker only; the scan, and what a new choice
// starts, are the panel's. Threads: the UI thread.
#include <QSize>
#include <QVariant>
#include <optional>

#include "velmora/core/display_records.h"

namespace velmora::gui {

class ElidingCombo;

class DisplaySelection {
 public:
  // `picker` is the panel's display picker; not owned.
  explicit DisplaySelection(ElidingCombo* picker);

  const DisplayList& displays() const { return displays_; }
  bool fixed() const { return fixed_; }

  // Takes a scan's list, sorted by id, and lists it in the picker, keeping
  // the chosen display where it is still listed (else the first entry). A
  // locked selection ignores it; false then.
  bool accept(const DisplayList& displays);
  // Locks the selection to `display` alone. Whether the display shown before
  // was another one.
  bool fix(const DisplayInfo& display);

  // The id of the picker's entry at `index` (nothing: the default display).
  std::optional<long long> id_at(int index) const;
  std::optional<long long> current_id() const;
  // Chooses the entry of `id` (nothing or 0: the default display, whichever
  // of the two the picker lists). Whether the choice changed.
  bool select(std::optional<long long> id);

  // The listed display of `id` (nothing: display 0).
  std::optional<DisplayInfo> entry(std::optional<long long> id) const;
  // The listed display of `id`, else a bare one of that id, which for
  // display 0 has the default display's size.
  DisplayInfo entry_or_bare(std::optional<long long> id) const;
  // The chosen display's size: its listed size, else the default display's
  // for display 0.
  std::optional<QSize> selected_size() const;
  void set_default_size(const QString& size);
  std::optional<QSize> default_size() const { return default_size_; }

 private:
  int index_of(std::optional<long long> id) const;

  ElidingCombo* picker_;
  DisplayList displays_;
  bool fixed_ = false;
  std::optional<QSize> default_size_;
};

}  // namespace velmora::gui
