#pragma once
// The names a file table shows, top to bottom.
#include <QStringList>

#include "velmora/gui/pages/files/file_table.h"

namespace velmora::gui::test {

inline QStringList names(const FileTableWidget& t) {
  QStringList out;
  for (int r = 0; r < t.rowCount(); ++r) out << t.text(r, 0);
  return out;
}

}  // namespace velmora::gui::test
