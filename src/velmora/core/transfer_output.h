#pragma once
// Reading what `adb push` and `adb pull` print while they run, and the links
// a folder pull leaves out. On a terminal adb redraws one progress line
// ("[ 42%] /sdcard/x") with carriage returns, so a carriage return, a line
// feed or both end a line.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "velmora/remotefs.h"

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

// The lines of a transfer's output worth passing on to its watch, which keeps
// the last line, the last line that is not a redraw, adb's last error line
// and reports each new percentage. Left out, without changing any of that:
// a line equal to the one passed on before it, and a redraw of the
// percentage passed on last that carries no error.
class RedrawFilter {
 public:
  bool keep(const QString& line);

 private:
  QString last_;
  bool any_ = false;
  std::optional<int> percent_;
};

// After a read of fewer bytes than this, redraws are left to gather for the
// pause before the next read (a terminal holds about 4 KiB for its reader).
inline constexpr std::size_t GATHER_BELOW_BYTES = 2048;
inline constexpr std::chrono::milliseconds GATHER_PAUSE{10};

// The links inside the device folder `remote` that lead back into a folder
// they are in ("a -> ."), relative to it and sorted; none for a file. adb
// follows a link to a folder, so such a link gives copies nested until the
// paths grow too long. One find and, when it finds links, one probe.
QStringList loop_links(const remotefs::ShellRunner& shell, const QString& remote);

// True when the device path is a regular file, asked of the adb server at
// host:port through the device's file service (one request on a socket, no
// adb process): such a path holds no links, so a pull of it needs no search
// for them. False for anything else (a folder, a link, nothing there) and
// when the server or the device does not answer.
bool is_regular_file_on_device(const std::string& host, int port, const QString& serial, const QString& path);

}  // namespace velmora::transfer
