#pragma once
// What the Files page's two sources share: the records its listing jobs
// hand back, the device runner its plans read through, and the body of its
// job helper.
#include <QDateTime>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "velmora/core/handler.h"
#include "velmora/gui/pages/adb_gate.h"
#include "velmora/gui/pages/files/file_browser.h"
#include "velmora/gui/pages/files/file_table.h"
#include "velmora/gui/toolkit/job.h"
#include "velmora/remotefs.h"

namespace velmora::gui {
namespace files_detail {

// A device folder's listing, with the table's date keys.
struct RemoteListed {
  FileRows rows;
  QSet<QString> uncertain;
  QString error;
};

// A PC folder's listing under its absolute path.
struct LocalListed {
  QString path;
  std::vector<FileRow> rows;
};

// The icon and tone of a pane button or menu entry, by its text.
struct OpIcon {
  const char* text;
  const char* icon;
  const char* tone;
};
// The entry whose text is `text` (without a shortcut), else none.
const OpIcon* op_icon(const QString& text);

// The device's shell as the Files page's plans and listings use it.
inline remotefs::ShellRunner file_runner(const std::shared_ptr<ADBHandler>& h) {
  return [h](const QString& line, Timeout t) { return h->file_command(line, t); };
}

}  // namespace files_detail

template <typename F>
void FileBrowser::job(F fn, typename Job<job_value_t<F>>::DoneHandler on_done,
                      std::function<void(const QString&)> on_fail, bool device) {
  using R = job_value_t<F>;
  static_assert(!std::is_void_v<R>, "a Files page job hands on a value");
  Job<R>* started = device && adb_gate_ ? make_job(adb_gate_->wrap(std::move(fn))) : make_job(std::move(fn));
  QPointer<FileBrowser> self(this);
  started->on_done([self, on_done = std::move(on_done)](R value) {
    if (self && !self->closing_ && on_done) on_done(std::move(value));
  });
  started->on_fail([self, on_fail = std::move(on_fail)](const JobError& error) {
    if (self && !self->closing_ && on_fail) on_fail(error.text());
  });
  start_job(jobs_, started);
}

}  // namespace velmora::gui
