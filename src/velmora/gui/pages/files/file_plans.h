#pragma once
// The transfer planners of the Files page: before anything is queued, the
// other side is checked once for every path, refusals are collected, links
// are resolved, names Windows cannot store are renamed, and a copy onto an
// existing folder becomes a merge of its contents. Worker threads only.
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

#include "velmora/gui/pages/files/file_browser.h"
#include "velmora/remotefs.h"

namespace velmora::gui {

struct PushPlan {
  std::vector<TransferJob> jobs;
  QStringList collisions;
  QStringList errors;
};
struct PullPlan {
  std::vector<TransferJob> jobs;
  QStringList collisions;
  QStringList errors;
  QStringList notes;
};
struct CopyPlan {
  QList<QPair<QString, QString>> commands;  // (label, command line)
  QStringList collisions;
  QStringList errors;
};

PushPlan plan_push(const remotefs::ShellRunner& shell, const QStringList& sources, const QString& folder);
PullPlan plan_pull(const remotefs::ShellRunner& shell, const QStringList& sources, const QString& folder, bool windows);
CopyPlan plan_remote_copy(const remotefs::ShellRunner& shell, const QStringList& sources, const QString& folder);

}  // namespace velmora::gui
