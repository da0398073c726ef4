#pragma once
// The exit-status marker of one-shot device shell commands.
//
// adb reports exit status 0 when a shell stream closes without one (the
// device went away), and the old `shell:` service of devices without the
// shell protocol never carries one. So a one-shot command is sent inside a
// small script that runs it in a subshell of its own and then prints a marker
// with its status; a reply without the marker was cut off.
#include <QByteArray>
#include <QString>
#include <optional>

namespace velmora::exit_marker {

// A fresh random nonce for one call.
QString make_nonce();
// Tests that answer for a device without running the script: every nonce is
// `nonce` from now on; an empty text restores random ones.
void set_nonce_for_tests(const QString& nonce);

// The script sent in place of `command`: the command on lines of its own
// inside a subshell (so that an `exit` in it ends only the subshell and its
// status is still reported), then the marker line and `exit` with the status.
QString wrap(const QString& command, const QString& nonce);

// Finds the marker of `nonce` in the raw output, removes it with its line end
// (LF, or CR LF from a terminal-like channel) and returns the status it
// carries; nothing when no well-formed marker is there (the output is then
// left as it is).
std::optional<int> take(QByteArray& output, const QString& nonce);

}  // namespace velmora::exit_marker
