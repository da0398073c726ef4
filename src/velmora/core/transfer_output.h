#pragma once
// Reading what `adb push` and `adb pull` print while they run. On a terminal
// adb redraws one progress line ("[ 42%] /sdcard/x") with carriage returns,
// so a carriage return, a line feed or both end a line.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

namespace velmora::transfer {

// Cuts output into lines as it arrives, in chunks of any size. Lines are
// decoded as UTF-8 with replacement once whole, so a character cut between
// two chunks stays intact.
class LineSplitter {
 public:
  QStringList feed(const QByteArray& chunk);
  // The unfinished last line, if any.
  QStringList finish();

 private:
  QByteArray pending_;
  bool after_cr_ = false;
};

// The percentage in a progress line: "[", optional blanks, digits, "%]",
// anywhere in the line.
std::optional<int> progress_percent(const QString& line);

}  // namespace velmora::transfer
