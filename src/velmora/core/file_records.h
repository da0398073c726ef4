#pragma once
// The records of the handler's device file operations, and the options of a
// push or pull.
#include <QString>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <vector>

#include "velmora/core/shell_options.h"
#include "velmora/remotefs.h"
#include "velmora/util/index_iterator.h"
#include "velmora/util/json_fwd.h"
#include "velmora/util/seconds.h"

namespace velmora {

// One entry of a device folder (list_dir).
struct FolderEntry {
  QString name;
  bool is_dir = false;
  long long size = 0;  // bytes, the listing's size field
  QString size_text;
  QString type;
  QString modified;     // the time as the device's ls printed it
  QString permissions;  // ten characters, e.g. "-rw-rw----"
  QString owner;        // "user:group"
  // False when the name was not read back exactly from the device: such an
  // entry must not be transferred, renamed or deleted by name.
  bool exact = true;

  util::Json as_dict() const;
  bool operator==(const FolderEntry&) const = default;
};

// The entries of one device folder (list_dir): folders first, then by name
// regardless of case. The rows stay in the listing's compact form and an
// entry is made when it is read; copies share the rows.
class FolderEntries {
 public:
  using const_iterator = util::IndexIterator<FolderEntries, FolderEntry>;

  FolderEntries() = default;
  explicit FolderEntries(remotefs::Listing listing);

  std::size_t size() const { return data_ ? data_->order.size() : 0; }
  bool empty() const { return size() == 0; }
  FolderEntry operator[](std::size_t i) const;
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size()}; }

 private:
  struct Data {
    remotefs::Listing listing;
    std::vector<std::uint32_t> order;
  };
  std::shared_ptr<const Data> data_;
};

// What stat_path reports.
struct StatRecord {
  QString path;       // the normalised path asked for
  QString real_path;  // what it resolves to
  long long size = 0;
  QString mode;  // octal, "644"
  QString type;  // the device's words, "regular file", "directory"

  util::Json as_dict() const;
  bool operator==(const StatRecord&) const = default;
};

// What edit_file reports.
struct EditRecord {
  bool changed = false;
  QString path;  // the resolved device file
  int editor_exit = 0;

  util::Json as_dict() const;
  bool operator==(const EditRecord&) const = default;
};

// Runs the editor on the local copy and returns its exit code (nothing
// counts as 0).
using EditOpener = std::function<std::optional<int>(const QString& local_path)>;

// A percentage of a running transfer, called on the transferring thread.
using ProgressCallback = std::function<void(int percent)>;

struct TransferOptions {
  ProgressCallback on_progress = nullptr;
  // Unset: the configuration's transfer_timeout; std::nullopt inside: no
  // deadline.
  std::optional<Timeout> timeout = std::nullopt;
  // Set from any thread to stop the transfer ("adb push cancelled").
  const StopEvent* cancel_event = nullptr;
  // Whether adb is to draw its progress while it moves the data. adb draws
  // it only on a terminal, so this gives it a pseudo-terminal where the
  // system has them, and adb and the reader then pay for a redraw of every
  // block moved. A caller that cannot show the percentages as they come
  // (its display is not a terminal) turns it off: on_progress then hears
  // only the 100 of the end.
  bool live_progress = true;
  // pull of a device folder: the links inside it that lead back into a
  // folder they are in, relative to it, as a search made just before found
  // them (transfer::loop_links). Given, the pull leaves them out without
  // searching the device again; a link that would lead outside what the
  // pull receives is ignored. Unset: the pull searches itself.
  std::optional<QStringList> loop_links = std::nullopt;
};

}  // namespace velmora
