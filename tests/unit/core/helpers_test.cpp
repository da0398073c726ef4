// The runner's pure helpers: quoting for the device shell (round-tripped
// through real POSIX shells), the display option, the failure test, local
// output paths and unique tokens.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <filesystem>
#include <future>
#include <mutex>

#include "support/core_test_util.h"
#include "support/handler_peer.h"
#include "velmora/platform/process.h"

namespace velmora {
namespace {

using Peer = ADBHandlerTestPeer;

// Words made only of characters the shell leaves alone pass through bare, and the rest are wrapped
// in single quotes. The two long unquoted rows pin down the punctuation that counts as plain, such
// as @ : , % + = _ - / and the dot. A letter outside ASCII does not count as plain, so the
// accented word is quoted.
TEST(ShellQuote, Forms) {
  struct Case {
    QString in, out;
  };
  // Nothing can be escaped inside single quotes, so an inner quote has to leave them. For it's the
  // result is 'it', then "'" in double quotes, then 's', which the shell joins back into one word.
  // An empty word must become '' because otherwise it would vanish from the line and shift the
  // later arguments.
  const std::vector<Case> cases = {
      {QString(), QStringLiteral("''")},
      {QStringLiteral("a b"), QStringLiteral("'a b'")},
      {QStringLiteral("it's"), QStringLiteral("'it'\"'\"'s'")},
      {QStringLiteral("com.example.app/.Main"), QStringLiteral("com.example.app/.Main")},
      {QStringLiteral("user@host:1,2%+=_-"), QStringLiteral("user@host:1,2%+=_-")},
      {QStringLiteral("a&b"), QStringLiteral("'a&b'")},
      {QStringLiteral("~/x"), QStringLiteral("'~/x'")},
      {QStringLiteral("*"), QStringLiteral("'*'")},
      {QString::fromUtf8("caf\xc3\xa9"), QString::fromUtf8("'caf\xc3\xa9'")},
  };
  for (const auto& c : cases) EXPECT_EQ(shell_quote(c.in), c.out) << c.in.toStdString();
  // Quoting is decided word by word: am, start and -d stay bare, and just the URL is wrapped,
  // because its ? and & mean something to the shell.
  EXPECT_EQ(display_text(Peer::shell_args({"am", "start", "-d", "http://x/?a=1&b=2"})),
            QStringLiteral("shell am start -d 'http://x/?a=1&b=2'"));
  // With no words the text is the bare subcommand, without a trailing space.
  EXPECT_EQ(display_text(Peer::shell_args({})), QStringLiteral("shell"));
  // Words can be built from integers, and a minus sign does not cause quoting.
  EXPECT_EQ(display_text(Peer::shell_args({Word(42), Word(-1)})), QStringLiteral("shell 42 -1"));
}

// The forms the terminal asks for: quotes around every word (its completion
// queries), and '\'' for an inner quote (the words it types into the line).
TEST(ShellQuote, AlwaysAndBackslashForms) {
  // One column per option set: bare uses the defaults, always sets .always, typed sets .backslash,
  // and always_typed sets both.
  struct Case {
    QString in, bare, always, typed, always_typed;
  };
  // The two options work independently. The /sdcard and -rf rows change only with .always, and the
  // it's row changes only with .backslash, where the inner quote is written as '\'' instead of
  // '"'"'. Words that need quotes but hold no single quote read the same in all four columns.
  const std::vector<Case> cases = {
      {QString(), "''", "''", "''", "''"},
      {"/sdcard", "/sdcard", "'/sdcard'", "/sdcard", "'/sdcard'"},
      {"-rf", "-rf", "'-rf'", "-rf", "'-rf'"},
      {"a;touch X", "'a;touch X'", "'a;touch X'", "'a;touch X'", "'a;touch X'"},
      {"$(id)", "'$(id)'", "'$(id)'", "'$(id)'", "'$(id)'"},
      {"it's", "'it'\"'\"'s'", "'it'\"'\"'s'", "'it'\\''s'", "'it'\\''s'"},
      {"\"q\" `b`", "'\"q\" `b`'", "'\"q\" `b`'", "'\"q\" `b`'", "'\"q\" `b`'"},
      {"<b>x</b>", "'<b>x</b>'", "'<b>x</b>'", "'<b>x</b>'", "'<b>x</b>'"},
      {"a\nb", "'a\nb'", "'a\nb'", "'a\nb'", "'a\nb'"},
  };
  for (const Case& c : cases) {
    // Names the input word in failures, since the four checks below would otherwise show only the
    // two strings compared.
    SCOPED_TRACE(c.in.toStdString());
    EXPECT_EQ(shell_quote(c.in), c.bare);
    EXPECT_EQ(shell_quote(c.in, {.always = true}), c.always);
    EXPECT_EQ(shell_quote(c.in, {.backslash = true}), c.typed);
    EXPECT_EQ(shell_quote(c.in, {.always = true, .backslash = true}), c.always_typed);
  }
}

// Words the device shell must see exactly as given.
const std::vector<QString>& hostile_words() {
  // Held in a static so the returned reference stays valid and every caller sees the same words in
  // the same order. Several entries would create a file called MARK if the shell ran any part of
  // them, and the round trip test looks for that file afterwards. The others try empty words,
  // whitespace, quotes, expansions, globs, comments, redirections and text outside ASCII.
  static const std::vector<QString> words = {
      QString(),
      QStringLiteral(" "),
      QStringLiteral("a b\tc"),
      QStringLiteral("it's"),
      QStringLiteral("\"double\""),
      QStringLiteral("'"),
      QStringLiteral("''''"),
      QStringLiteral("a;touch MARK"),
      QStringLiteral("a && touch MARK"),
      QStringLiteral("x | touch MARK"),
      QStringLiteral("$(touch MARK)"),
      QStringLiteral("`touch MARK`"),
      QStringLiteral("${HOME}$HOME"),
      QStringLiteral("line1\nline2"),
      QStringLiteral("\\n\\\\"),
      QStringLiteral("*?[a]"),
      QStringLiteral("~root"),
      QStringLiteral("#comment"),
      QStringLiteral("-n"),
      QStringLiteral("a=b c"),
      QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                        "e \xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x98\x80"),
      QStringLiteral("<in >out 2>&1"),
      QStringLiteral("!event"),
  };
  return words;
}

// Runs `printf '[%s]' <quoted words>` in the given shell and returns what it printed.
std::string through_shell(const std::string& shell, const std::vector<QString>& words, const std::string& cwd,
                          ShellQuoting how = {}) {
  // printf reuses its format for each remaining argument, so the words a and b print as [a][b].
  // The brackets make word boundaries visible: a word that was split gives an extra pair, and a
  // lost empty word leaves out its []. With %s the backslashes in a word are printed as they are,
  // not interpreted.
  QString line = QStringLiteral("printf '[%s]'");
  for (const auto& w : words) line += u' ' + shell_quote(w, how);
  platform::ProcessOptions o;
  // The whole line goes in as the single argument of -c, so the shell named here is the one that
  // undoes the quoting.
  o.argv = {shell, "-c", line.toStdString()};
  // A leaked touch MARK would leave its file in this folder.
  o.cwd = cwd;
  platform::RunOptions r;
  // Puts a ten second limit on each shell, so one that hangs cannot stall the test.
  r.timeout = std::chrono::milliseconds(10000);
  const auto res = platform::run(o, r);
  // This has to be an EXPECT, because gtest's ASSERT macros return without a value and cannot be
  // used in a function that returns a string. After a bad exit the output is still returned, so
  // the caller's comparison reports as well.
  EXPECT_EQ(res.exit_code, 0) << shell << ": " << std::string(res.err.begin(), res.err.end());
  return std::string(res.out.begin(), res.out.end());
}

TEST(ShellQuote, RoundTripsThroughRealShells) {
  // /bin/sh is taken as present, while the others join only where their file exists, so a shell
  // that is not installed is passed over.
  std::vector<std::string> shells = {"/bin/sh"};
  for (const char* extra : {"/usr/bin/mksh", "/bin/mksh", "/bin/bash", "/bin/dash"})
    if (test::file_exists(extra)) shells.push_back(extra);
  ASSERT_GE(shells.size(), 2u) << "mksh (the device's shell) is expected for this test";
  std::string expected_all;
  // Built in the same order as the words are passed, with the empty first word showing up as [].
  for (const auto& w : hostile_words()) expected_all += "[" + w.toStdString() + "]";
  for (const auto& shell : shells) {
    SCOPED_TRACE(shell);
    // Each shell gets its own folder, so a MARK file found later can be tied to the shell that
    // made it.
    const std::string cwd = test::make_temp_dir("quote");
    // One word at a time and all together (word boundaries hold), in every
    // form shell_quote writes.
    for (const ShellQuoting how : {ShellQuoting{}, ShellQuoting{.always = true}, ShellQuoting{.backslash = true},
                                   ShellQuoting{.always = true, .backslash = true}}) {
      // Labels the form in failures, for example "always, '\''" when both options are set.
      SCOPED_TRACE(std::string(how.always ? "always" : "when needed") + (how.backslash ? ", '\\''" : ""));
      // Single words come first, so a failure points at the one word that broke.
      for (const auto& w : hostile_words())
        EXPECT_EQ(through_shell(shell, {w}, cwd, how), "[" + w.toStdString() + "]") << w.toStdString();
      // Here a word whose quoting did not close would swallow its neighbours, which the runs with
      // a single word cannot show.
      EXPECT_EQ(through_shell(shell, hostile_words(), cwd, how), expected_all);
    }
    // One check is enough for all four forms, since every run above used this folder.
    EXPECT_FALSE(test::file_exists(cwd + "/MARK")) << "a quoted word ran a command";
  }
}

// A missing value and a bad value are treated differently: an empty optional gives no words at
// all, while text that is present but is not a whole number throws.
TEST(DisplayFlag, OnlyWholeNumbers) {
  EXPECT_TRUE(Peer::display_flag(std::optional<QString>()).empty());
  EXPECT_TRUE(Peer::display_flag(std::optional<long long>()).empty());
  struct Good {
    QString in;
    QString out;
  };
  // The number is parsed and written out again, not copied, so " 3 " gives 3 and +4 gives 4. The
  // long id needs more than 32 bits but fits in a signed 64-bit integer, so the parse must not go
  // through int.
  for (const auto& g :
       std::vector<Good>{{QStringLiteral("2"), QStringLiteral("-d 2")},
                         {QStringLiteral(" 3 "), QStringLiteral("-d 3")},
                         {QStringLiteral("0"), QStringLiteral("-d 0")},
                         {QStringLiteral("+4"), QStringLiteral("-d 4")},
                         {QStringLiteral("4619827259835644672"), QStringLiteral("-d 4619827259835644672")}})
    EXPECT_EQ(display_text(Peer::display_flag(g.in)), g.out) << g.in.toStdString();
  EXPECT_EQ(display_text(Peer::display_flag(std::optional<long long>(2))), QStringLiteral("-d 2"));
  // Refusal covers shell syntax, blanks, hex, two numbers, a digit from another script and a value
  // too large for 64 bits. 2.0 is refused too, although its value is whole.
  for (const char* bad : {"1; reboot", "2.0", "", " ", "abc", "0x1", "1 2", "$(id)", "١", "99999999999999999999999"})
    EXPECT_THROW(Peer::display_flag(std::optional<QString>(QString::fromUtf8(bad))), std::invalid_argument) << bad;
}

TEST(DisplayFlag, RefusalRunsNothing) {
  const std::string dir = test::make_temp_dir("display");
  const std::string adb = test::write_script(dir + "/adb", "touch '" + dir + "/ran'");
  ADBConfig::Fields f;
  f.adb_path = QString::fromStdString(adb);
  ADBHandler h(ADBConfig::make_shared(f), {.safe = true});
  // display_flag throws while the arguments of Peer::run are still being built, so run is never
  // entered. The guard catches the exception and turns it into a failed result, which is why the
  // test can inspect r instead of expecting a throw.
  const auto r = Peer::guard(h, QStringLiteral("tap"), std::nullopt, [&] {
    return Peer::run(
        h, Peer::shell_args(Words{"input"} + Peer::display_flag(QStringLiteral("1; reboot")) + Words{"tap", "1", "2"}));
  });
  EXPECT_FALSE(r.success);
  // The std::invalid_argument seen in the test above is reported under the name ValueError.
  EXPECT_EQ(error_type_name(r.error), QStringLiteral("ValueError"));
  EXPECT_FALSE(test::file_exists(dir + "/ran"));
}

// Builds a finished command from text. Error output defaults to empty, so a row that leaves it out
// is judged on its exit code and standard output.
CommandResult result(int exit, const QString& out, const QString& err = QString()) {
  CommandResult r;
  r.exit_code = exit;
  r.out = out;
  r.err = err;
  return r;
}

// Each row goes through output_failed, which fails a command on a nonzero exit or on a failure
// word in either stream. Words match as substrings, so "2 errors" counts because of error.
TEST(OutputFailed, Table) {
  struct Case {
    const char* what;
    CommandResult r;
    bool failed;
    // Extra failure words for one command, added to the built-in ones. They are given in lower
    // case and still match "Refused".
    QStringList extra = {};
  };
  const QString echo = QStringLiteral("Starting: Intent { cmp=com.example/.ErrorActivity }");
  // Lines where am repeats the intent are left out of the word search, because a component name
  // such as .ErrorActivity may hold a failure word. Leading spaces are allowed, but the case must
  // match: "starting: Intent" is searched like any other line and fails on .ErrorX. Only the echo
  // line is skipped, so an Error on the next line still counts.
  const std::vector<Case> cases = {
      {"echo line naming ErrorActivity", result(0, echo), false},
      {"echo then refusal", result(0, echo + QStringLiteral("\nError: Activity not started, unable to resolve Intent")),
       true},
      {"exit 1 without output", result(1, QString()), true},
      {"clean", result(0, QStringLiteral("Status: ok")), false},
      {"broadcast echo with exception in the component",
       result(0, QStringLiteral("Broadcasting: Intent { act=x.EXCEPTION_TEST }\nBroadcast completed: result=0")),
       false},
      {"indented echo", result(0, QStringLiteral("   Starting: Intent { act=android.intent.action.VIEW dat=x/error }")),
       false},
      {"echo word in other case is not an echo", result(0, QStringLiteral("starting: Intent { cmp=a/.ErrorX }")), true},
      {"failure word in stderr only", result(0, QStringLiteral("done"), QStringLiteral("Permission Denial: x")), true},
      {"plural matches", result(0, QStringLiteral("2 errors")), true},
      {"permissions", result(0, QStringLiteral("missing permissions")), true},
      {"java exception", result(0, QStringLiteral("java.lang.SecurityException: nope")), true},
      {"usage", result(0, QStringLiteral("usage: svc wifi [enable|disable]")), true},
      {"unknown command", result(0, QStringLiteral("Unknown command: foo")), true},
      {"no activities", result(0, QStringLiteral("No activities found to run, monkey aborted.")), true},
      {"does not exist", result(0, QStringLiteral("Package x does not exist")), true},
      {"killed", result(0, QStringLiteral("Killed")), true},
      {"extra word", result(0, QStringLiteral("Result: Refused")), true, {QStringLiteral("refused")}},
      {"extra word absent", result(0, QStringLiteral("Result: 0")), false, {QStringLiteral("refused")}},
      {"raw output",
       [] {
         // The out field can hold raw bytes as well as text. result() takes only text, so this row
         // fills the field itself to show that bytes are searched too.
         CommandResult r;
         r.out = QByteArray("fatal: not found");
         return r;
       }(),
       true},
  };
  for (const auto& c : cases) EXPECT_EQ(Peer::output_failed(c.r, c.extra), c.failed) << c.what;
}

TEST(OutputFailed, EachOfTheSeventeenWordsAlone) {
  // Kept in lower case here, and raised to upper case in the loop to show that matching ignores
  // case.
  const QStringList words = {"unknown command", "no such",       "usage:",      "error",   "exception",
                             "not allowed",     "permission",    "denied",      "invalid", "failed",
                             "killed",          "not found",     "unsupported", "aborted", "unable to resolve",
                             "no activities",   "does not exist"};
  // Makes a change in the number of words a deliberate one, since the test's name states it too.
  ASSERT_EQ(words.size(), 17);
  // The exit code is 0 and the text holds little else, as in "x KILLED", so the word itself has to
  // cause the failure. The leading x shows that it need not start the line.
  for (const auto& w : words)
    EXPECT_TRUE(Peer::output_failed(result(0, QStringLiteral("x ") + w.toUpper()))) << w.toStdString();
}

// Each way the runner judges a finished command: the exit status alone,
// refusal words in either stream (a success word outweighs them), or the
// failure words and the command's own.
TEST(JudgedFailed, Table) {
  // Refusal words as a caller would pass them. The row with "ERROR: nope" matches the second one,
  // so case is ignored here as well.
  const QStringList daemon = {QStringLiteral("remount failed"), QStringLiteral("error:")};
  // The judge column picks the rule: none, exit, refusal or output. The refusals list is read as
  // refusal words under refusal and as extra failure words under output. The unless text is a
  // success word, tried here with refusal only.
  const struct {
    const char* what;
    std::string judge;
    CommandResult r;
    bool failed;
    QStringList refusals = {};
    QString unless = {};
  } cases[] = {
      {"nothing judged, exit 1", "none", result(1, QStringLiteral("Error: x")), false},
      {"exit 0 with a failure word", "exit", result(0, QStringLiteral("Error: x")), false},
      {"exit 3", "exit", result(3, QString()), true},
      {"refusal on standard output", "refusal", result(0, QStringLiteral("remount failed")), true, daemon},
      {"refusal on the error output, any case", "refusal", result(0, QString(), QStringLiteral("ERROR: nope")), true,
       daemon},
      {"success word outweighs the refusal", "refusal",
       result(0, QStringLiteral("error: overlayfs already set up\nremount succeeded")), false, daemon,
       QStringLiteral("remount succeeded")},
      {"success word does not excuse an exit status", "refusal", result(1, QStringLiteral("remount succeeded")), true,
       daemon, QStringLiteral("remount succeeded")},
      {"no refusal word", "refusal", result(0, QStringLiteral("remount done")), false, daemon},
      {"a failure word is not a refusal", "refusal", result(0, QStringLiteral("permission denied")), false, daemon},
      {"failure word", "output", result(0, QStringLiteral("java.lang.SecurityException")), true},
      {"the command's own word",
       "output",
       result(0, QStringLiteral("Result: Refused")),
       true,
       {QStringLiteral("refused")}},
      {"clean output", "output", result(0, QStringLiteral("Success")), false, {QStringLiteral("refused")}},
  };
  // Under refusal, "error: overlayfs already set up" contains error: but passes because the next
  // line says remount succeeded. The same success text with exit 1 still fails, so the exit status
  // is not open to being excused. "permission denied" passes there, because the general failure
  // words are not consulted.
  for (const auto& c : cases) EXPECT_EQ(Peer::judged_failed(c.judge, c.r, c.refusals, c.unless), c.failed) << c.what;
}

// Both streams are trimmed, the empty ones dropped and the rest joined with one newline, standard
// output first.
TEST(CombinedOutput, JoinsAndCarriesIntoErrors) {
  EXPECT_EQ(Peer::combined_output(result(0, QStringLiteral("  out \n"), QStringLiteral("\nerr  "))),
            QStringLiteral("out\nerr"));
  // Output made only of spaces counts as empty, so no blank line comes before err.
  EXPECT_EQ(Peer::combined_output(result(0, QStringLiteral("  "), QStringLiteral("err"))), QStringLiteral("err"));
  EXPECT_EQ(Peer::combined_output(result(0, QStringLiteral("out"), QString())), QStringLiteral("out"));
  EXPECT_EQ(Peer::combined_output(result(0, QString(), QString())), QString());

  // Some commands write their complaint to standard output, so the error text is built from both
  // streams, even though the message labels it stderr.
  const auto both = Peer::command_error(QStringLiteral("shell svc wifi enable"),
                                        result(0, QStringLiteral("Error: no wifi"), QStringLiteral("denied")));
  EXPECT_STREQ(both.what(), "Command failed (exit=0): 'shell svc wifi enable'\nstderr: Error: no wifi\ndenied");
  // The next check dereferences the optional, so the test has to stop here if it is empty.
  ASSERT_TRUE(both.result().has_value());
  // When standard output had text, the err of the attached result is replaced by the joined text,
  // so code that reads only err sees the whole complaint.
  EXPECT_EQ(both.result()->err, QStringLiteral("Error: no wifi\ndenied"));
  // With nothing on standard output the message shows the trimmed text, while the attached result
  // keeps err with its spaces.
  const auto err_only = Peer::command_error(QStringLiteral("x"), result(2, QString(), QStringLiteral(" boom ")));
  EXPECT_STREQ(err_only.what(), "Command failed (exit=2): 'x'\nstderr: boom");
  EXPECT_EQ(err_only.result()->err, QStringLiteral(" boom "));  // unchanged copy
}

TEST(PrepareLocalPath, ExpandsHomeAndCreatesParents) {
  const std::string home = test::make_temp_dir("home");
  // Points ~ at the temporary folder for as long as h lives, so no folders are made in the real
  // home.
  test::ScopedEnv h("HOME", home);
  // No path stays no path, and an empty path stays an empty one. The two results remain distinct,
  // since an empty optional does not compare equal to an empty string.
  EXPECT_EQ(Peer::prepare_local_path(std::nullopt), std::nullopt);
  EXPECT_EQ(Peer::prepare_local_path(QString()), QString());
  const auto shot = Peer::prepare_local_path(QStringLiteral("~/shots/today/a.png"));
  EXPECT_EQ(shot, QString::fromStdString(home) + QStringLiteral("/shots/today/a.png"));
  EXPECT_TRUE(QFileInfo(QString::fromStdString(home) + QStringLiteral("/shots/today")).isDir());
  EXPECT_FALSE(test::file_exists(home + "/shots/today/a.png"));  // only the folder

  // The relative case depends on the working directory, which belongs to the whole process, so it
  // is saved here and put back at the end.
  const std::string cwd = test::make_temp_dir("cwd");
  const QString old = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(cwd)));
  // The path comes back relative, exactly as given, although its folders have been created under
  // the working directory.
  const auto rel = Peer::prepare_local_path(QStringLiteral("new/sub/rec.mp4"));
  EXPECT_EQ(rel, QStringLiteral("new/sub/rec.mp4"));
  EXPECT_TRUE(QFileInfo(QString::fromStdString(cwd) + QStringLiteral("/new/sub")).isDir());
  // The folder already exists on this second call, which must not count as an error.
  EXPECT_EQ(Peer::prepare_local_path(QStringLiteral("new/sub/again.mp4")), QStringLiteral("new/sub/again.mp4"));
  QDir::setCurrent(old);
}

// A token is four decimal numbers joined by underscores. The first is the process id, and the
// second is expected to tell threads apart.
TEST(UniqueToken, FourDecimalFieldsAndNeverRepeats) {
  const QString t = Peer::unique_token();
  const QStringList parts = t.split(u'_');
  ASSERT_EQ(parts.size(), 4) << t.toStdString();
  // Parsing as unsigned rejects an empty field, a sign or a letter.
  for (const auto& p : parts) {
    bool ok = false;
    p.toULongLong(&ok);
    EXPECT_TRUE(ok) << p.toStdString();
  }
  EXPECT_EQ(parts[0].toLongLong(), static_cast<long long>(::getpid()));

  std::mutex m;
  QSet<QString> seen;
  QSet<QString> thread_ids;
  std::vector<std::future<void>> jobs;
  // std::launch::async gives each job its own thread, so the eight of them really can call
  // unique_token at the same time.
  for (int i = 0; i < 8; ++i)
    jobs.push_back(std::async(std::launch::async, [&] {
      // Tokens are collected locally and the lock is taken only after the loop. Locking around
      // each call would line the threads up and hide a repeat caused by a race.
      QStringList mine;
      for (int k = 0; k < 500; ++k) mine << Peer::unique_token();
      std::lock_guard lock(m);
      for (const auto& tok : mine) seen.insert(tok);
      // One token per job is enough here, as all of a job's tokens come from the same thread.
      thread_ids.insert(mine.first().split(u'_')[1]);
    }));
  // Waits for every job and rethrows anything it threw, so both sets are complete and can be read
  // below without the lock.
  for (auto& j : jobs) j.get();
  // A set drops duplicates, so 4000 entries from 8 times 500 calls means that no token came up
  // twice.
  EXPECT_EQ(seen.size(), 8 * 500);
  EXPECT_EQ(thread_ids.size(), 8);
}

}  // namespace
}  // namespace velmora
