#pragma once
// Tab completion of the local shells (PowerShell, Command Prompt, the
// system's POSIX shell) while no nested `adb shell` runs in them: command
// names (the shell's built-ins, the search path, programs of the current
// folder), adb and git subcommands, scrcpy options and paths relative to the
// shell's folder. Inserted text is quoted for its shell.
//
// Synchronous; the search path's command names are cached for the whole
// process (30 s on the steady clock, keyed by PATH and PATHEXT) under one
// lock.
#include <QString>
#include <QStringList>
#include <optional>
#include <set>
#include <utility>

#include "velmora/terminal/local_terminal.h"

namespace velmora {

// A completion: the new input line (nothing: the line stays) and the
// candidates to list.
using Completion = std::pair<std::optional<QString>, QStringList>;

enum class ShellKind { PowerShell, Cmd, Posix };
ShellKind shell_kind(const QString& shell_type);

const QStringList& ADB_SUBCOMMANDS();
const QStringList& GIT_SUBCOMMANDS();
const QStringList& SCRCPY_SUBCOMMANDS();
const QStringList& CMD_BUILTINS();
const QStringList& PS_BUILTINS();
const QStringList& POSIX_BUILTINS();

struct CompletionContext {
  QString shell_type = QStringLiteral("powershell");
  // The shell's folder as the terminal tracks it.
  QString cwd;
  // The shell's environment (its search path); nothing: this process's.
  std::optional<EnvBlock> env;
  // The shell follows Windows rules ("\" after folders, "/x" is relative).
  bool windows = true;
};

// Never throws: listing errors give no candidates.
Completion local_complete(const QString& line, const CompletionContext& context);

// The lower-case command names on the environment's search path (this
// process's when nothing is given), from the process-wide cache.
std::set<QString> path_commands(const std::optional<EnvBlock>& env = std::nullopt);
// How often the search path was listed (tests).
int path_command_listings();

// The text quoted for the shell: PowerShell single quotes when it holds a
// character outside [A-Za-z0-9._\-\\:/~+] (a trailing backslash dropped;
// ' and U+2018 to U+201B doubled inside);
// Command Prompt double quotes for a blank or & ( ) ^ ; , = ! % (a
// trailing backslash dropped), every "%" outside them so that no %NAME%
// expands: "%USERNAME%.txt" as %"USERNAME"%".txt"; POSIX single quotes.
QString quote_for_shell(const QString& text, ShellKind kind);

}  // namespace velmora
