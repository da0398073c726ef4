// Files on the device from the command line: push, pull, ls, mkdir, touch,
// rm, mv, cp, stat and edit (a device file in an editor on this computer).
#include <QFileInfo>
#include <QStringList>

#include "velmora/cli/buffered_lines.h"
#include "velmora/cli/commands.h"
#include "velmora/cli/output.h"
#include "velmora/core/handler.h"
#include "velmora/interrupt.h"
#include "velmora/platform/process.h"
#include "velmora/platform/system.h"
#include "velmora/util/json.h"
#include "velmora/util/text.h"

namespace velmora::cli {

using util::qs;
using util::ss;

namespace {

// Returns an empty list when the field was not stored. The grammar declares the paths of mkdir,
// touch and rm as one or more, so a parsed line brings at least one.
QStringList paths_arg(const ParsedArgs& args) {
  QStringList out;
  for (const auto& w : args.words("paths")) out << qs(w);
  return out;
}

QString joined(const QStringList& paths) { return paths.join(QStringLiteral(", ")); }

// Without a progress function from progress(args), on_progress stays empty and live_progress comes
// out false. The lambda holds its own copy of p, because p ends with the if statement while the
// options travel on to the transfer.
TransferOptions transfer_options(const ParsedArgs& args) {
  TransferOptions o;
  if (ProgressFn p = progress(args)) o.on_progress = [p](int percent) { p(percent); };
  // Through a pipe or into a file adb's redraws would only cost: the
  // percentages could not be seen as they come, and the 100 still is printed.
  o.live_progress = o.on_progress && progress_is_live();
  return o;  // the configuration's transfer time-out
}

}  // namespace

// ---------------------------------------------------------------- editor command

std::vector<std::string> split_posix_words(const std::string& text) {
  // Reads character by character in one of three states: bare, in single quotes or in double
  // quotes. Pieces that touch join into one word, so a"b c"d gives the single word ab cd. Nothing
  // is expanded: $HOME stays as typed.
  std::vector<std::string> words;
  std::string word;
  // Kept apart from word.empty(), so that a pair of quotes with nothing between them still yields
  // an empty word.
  bool in_word = false;
  enum class Q { None, Single, Double } quote = Q::None;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Between single quotes a backslash is an ordinary character; the next single quote ends the
    // section.
    if (quote == Q::Single) {
      if (c == '\'')
        quote = Q::None;
      else
        word += c;
      continue;
    }
    if (quote == Q::Double) {
      if (c == '"') {
        quote = Q::None;
      } else if (c == '\\' && i + 1 < text.size() &&
                 (text[i + 1] == '\\' || text[i + 1] == '"' || text[i + 1] == '$' || text[i + 1] == '`' ||
                  text[i + 1] == '\n')) {
        // An escaped newline joins two lines, so both characters vanish. Before a character
        // outside the five tested above, the backslash is kept: "a\b" stays a\b.
        if (text[i + 1] != '\n') word += text[i + 1];
        ++i;
      } else {
        word += c;
      }
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (in_word) words.push_back(std::move(word));
      // The string was just moved from, which leaves its content unspecified; clearing it gives
      // the next word a known start.
      word.clear();
      in_word = false;
      continue;
    }
    // Set before the character is examined, so an opening quote alone already starts a word.
    in_word = true;
    if (c == '\'') {
      quote = Q::Single;
    } else if (c == '"') {
      quote = Q::Double;
    } else if (c == '\\') {
      // A final backslash has nothing to escape, and the check also keeps text[i + 1] within the
      // string.
      if (i + 1 >= text.size()) throw std::invalid_argument("the editor command ends with an escape character");
      if (text[i + 1] != '\n') word += text[i + 1];
      ++i;
    } else {
      word += c;
    }
  }
  if (quote != Q::None) throw std::invalid_argument("the editor command has no closing quotation");
  if (in_word) words.push_back(std::move(word));
  return words;
}

// Backslashes are ordinary characters here, so Windows paths survive. A double quote only switches
// whether blanks separate words, and an unclosed one runs to the end of the text without an error,
// unlike in split_posix_words.
std::vector<std::string> split_windows_words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false;
  for (const char c : text) {
    if (c == '"') quoted = !quoted;
    if ((c == ' ' || c == '\t') && !quoted) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
      continue;
    }
    word += c;  // quotes stay part of their word
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

// The option wins over VISUAL, and VISUAL over EDITOR. An empty string counts as not set at each
// step, so the result has at least one character.
std::string choose_editor(const std::optional<std::string>& option) {
  if (option && !option->empty()) return *option;
  for (const char* name : {"VISUAL", "EDITOR"}) {
    const auto v = platform::getenv(name);
    if (v && !v->empty()) return *v;
  }
  return platform::os_profile().windows ? "notepad" : "vi";
}

// The file test comes first so that an editor path with spaces in it is taken whole. With other
// text, such as a program name plus arguments, the split decides; the POSIX one throws on an
// unclosed quote or a final backslash.
std::vector<std::string> editor_command(const std::string& editor, bool windows) {
  if (QFileInfo(qs(editor)).isFile()) return {editor};
  return windows ? split_windows_words(editor) : split_posix_words(editor);
}

// ---------------------------------------------------------------- subcommands

int cmd_push(CommandContext& ctx) {
  const TransferResult r = ctx.handler
                               ->push(text_arg(ctx.args, "local").value_or(QString()),
                                      text_arg(ctx.args, "remote").value_or(QString()), transfer_options(ctx.args))
                               .unwrap();
  output(ctx.args, r);
  return 0;
}

// Here the device path comes first and the local path second, the reverse of push, both on the
// command line and in the handler call.
int cmd_pull(CommandContext& ctx) {
  const TransferResult r = ctx.handler
                               ->pull(text_arg(ctx.args, "remote").value_or(QString()),
                                      text_arg(ctx.args, "local").value_or(QString()), transfer_options(ctx.args))
                               .unwrap();
  output(ctx.args, r);
  return 0;
}

int cmd_ls(CommandContext& ctx) {
  const QString path = qs(ctx.args.text("path").value_or("/sdcard"));
  const FolderEntries entries = ctx.handler->list_dir(path).unwrap();
  if (json_mode()) {
    // The array's layout, one entry at a time: a large folder never holds
    // the whole document in memory.
    if (entries.empty()) {
      // The loop below writes the brackets together with the first and last entries, so an empty
      // folder would print nothing at all without this case.
      print_json(util::Json::array());
      return 0;
    }
    BufferedLines printed;
    for (size_t i = 0; i < entries.size(); ++i) {
      QString item = QString::fromStdString(util::json_pretty(entries[i].as_dict()));
      // Moves the inner lines of an entry two spaces to the right, so that they line up as
      // elements of the surrounding array.
      item.replace(QLatin1Char('\n'), QStringLiteral("\n  "));
      // The first entry opens the array and the last one closes it. A folder with one entry gets
      // both the opening and the closing bracket in the same item.
      item.prepend(i == 0 ? QStringLiteral("[\n  ") : QStringLiteral("  "));
      if (i + 1 < entries.size())
        item += u',';
      else
        item += QStringLiteral("\n]");
      printed.add(item);
    }
    return 0;
  }
  if (entries.empty()) {
    say(path + QStringLiteral(" is empty."), true);
    return 0;
  }
  // A large folder prints many rows: they go out in batches; whether they
  // go to a terminal is asked once.
  const bool cleaned = device_text_cleaned();
  BufferedLines printed;
  // The widths 10, 20, 9 and 16 are minimums: a longer value is not cut but pushes the rest of its
  // row along. The name comes last, so its length shifts no column.
  for (const FolderEntry& e : entries)
    printed.add(device_text(e.permissions.leftJustified(10) + QStringLiteral("  ") + e.owner.leftJustified(20) +
                                QStringLiteral("  ") + e.size_text.rightJustified(9) + QStringLiteral("  ") +
                                e.modified.leftJustified(16) + QStringLiteral("  ") + e.name +
                                (e.is_dir ? QStringLiteral("/") : QString()),
                            cleaned));
  return 0;
}

int cmd_mkdir(CommandContext& ctx) {
  QStringList made;
  // One handler call for each path, in the order given. The report shows the paths that the
  // handler returned, not the words as typed.
  for (const QString& p : paths_arg(ctx.args)) made << ctx.handler->make_dir(p).unwrap();
  return report(true, QStringLiteral("created ") + joined(made), QString());
}

int cmd_touch(CommandContext& ctx) {
  QStringList made;
  for (const QString& p : paths_arg(ctx.args)) made << ctx.handler->touch(p).unwrap();
  return report(true, QStringLiteral("created ") + joined(made), QString());
}

int cmd_rm(CommandContext& ctx) {
  // Unlike mkdir and touch, the whole list goes to the handler in one call, with the recursive
  // flag applying to all of it.
  const QStringList gone = ctx.handler->remove(paths_arg(ctx.args), ctx.args.flag("recursive")).unwrap();
  return report(true, QStringLiteral("deleted ") + joined(gone), QString());
}

int cmd_mv(CommandContext& ctx) {
  const QString to = ctx.handler
                         ->move(text_arg(ctx.args, "src").value_or(QString()),
                                text_arg(ctx.args, "dst").value_or(QString()), ctx.args.flag("force"))
                         .unwrap();
  return report(true, QStringLiteral("moved to ") + to, QString());
}

int cmd_cp(CommandContext& ctx) {
  const QString to =
      ctx.handler->copy(text_arg(ctx.args, "src").value_or(QString()), text_arg(ctx.args, "dst").value_or(QString()))
          .unwrap();
  return report(true, QStringLiteral("copied to ") + to, QString());
}

int cmd_stat(CommandContext& ctx) {
  const StatRecord st = ctx.handler->stat_path(text_arg(ctx.args, "path").value_or(QString())).unwrap();
  if (json_mode()) {
    print_json(st.as_dict());
    return 0;
  }
  // Keys are padded to ten characters plus a blank, so the values line up; the longest key,
  // real_path, has nine.
  const std::pair<const char*, QString> rows[] = {{"path", st.path},
                                                  {"real_path", st.real_path},
                                                  {"type", st.type},
                                                  {"size", QString::number(st.size)},
                                                  {"mode", st.mode}};
  for (const auto& [key, value] : rows) say(QString::fromLatin1(key).leftJustified(10) + u' ' + device_text(value));
  return 0;
}

int cmd_edit(CommandContext& ctx) {
  // The editor is chosen and split before the handler is called, so a malformed command throws
  // before edit_file has done anything.
  const std::string editor = choose_editor(ctx.args.text("editor"));
  const std::vector<std::string> command = editor_command(editor, platform::os_profile().windows);
  // An editor setting of blanks alone passes choose_editor but splits into no words. Without this
  // check the local copy would become the first word, and so the program to run.
  if (command.empty()) throw std::invalid_argument("the editor command is empty");
  // The editor is the user's own command: an argument vector with the local
  // copy as its last word, attached to this console; no shell reads it.
  EditOpener opener = [&command](const QString& local) -> std::optional<int> {
    platform::ProcessOptions po;
    // Copies the command instead of extending it, so a second call of the opener would not find
    // the earlier file name still attached. The lambda refers to the local command, so it must not
    // outlive this function.
    po.argv = command;
    po.argv.push_back(ss(local));
    po.stdin_mode = platform::Input::Inherit;
    po.stdout_mode = platform::Output::Inherit;
    po.stderr_mode = platform::Output::Inherit;
    po.own_process_group = false;  // the editor reads the terminal in the foreground
    auto child = platform::ChildProcess::start(po);
    std::optional<int> code;
    // A wait that returns without an exit code is simply repeated, so the opener goes on only once
    // the editor has ended.
    while (!(code = child->wait(platform::Millis(-1)))) {
    }
    // Ctrl+C inside an editor belongs to the editor (vi takes it as a key):
    // it must not cancel the save that follows.
    clear_interrupt();
    return code;
  };
  const EditRecord r =
      ctx.handler->edit_file(text_arg(ctx.args, "path").value_or(QString()), opener, qs(editor)).unwrap();
  // Tested before r.changed: a non-zero exit is reported as a failure whether or not the text was
  // changed.
  if (r.editor_exit != 0)
    return report(false, QString(), QStringLiteral("the editor exited with ") + QString::number(r.editor_exit));
  // The path is the one the device resolved.
  const QString path = device_text(r.path);
  if (r.changed) return report(true, QStringLiteral("Saved ") + path, QString());
  return report(true, QStringLiteral("No changes \u2014 ") + path + QStringLiteral(" was not changed."), QString());
}

}  // namespace velmora::cli
