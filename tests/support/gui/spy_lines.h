#pragma once
// The first argument of every signal a spy caught, as text: a page's log
// lines (QSignalSpy log(&page, &Page::log_line)).
#include <QList>
#include <QSignalSpy>
#include <QStringList>
#include <QVariant>

namespace velmora::gui::test {

inline QStringList lines_of(const QSignalSpy& spy) {
  QStringList out;
  for (const QList<QVariant>& args : spy) out << args.at(0).toString();
  return out;
}

}  // namespace velmora::gui::test
