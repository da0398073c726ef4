/*
 * Checks, without a device, the code that lists and changes files on one through a shell. Command
 * builders quote the paths they send, parsers read listings, stat output and probe records back,
 * and the path, size and chunk helpers are tested on their own. The device tests join these steps:
 * a scripted shell hands out replies in the order they were queued and keeps the commands it was
 * sent, so the queue has to follow the order of calls in the code under test.
 */
#include "velmora/remotefs.h"

#include <gtest/gtest.h>

#include <deque>

using namespace velmora;
using namespace velmora::remotefs;

using namespace std::string_literals;

namespace {

// Decodes up to the first NUL, since a plain C string carries no length; replies with NUL bytes
// inside go through records instead.
QString u(const char* s) { return QString::fromUtf8(s); }

// A shell that answers scripted results in order and records the command lines.
struct FakeShell {
  // Taken from the front, one for each command. An empty queue makes the runner throw, which also
  // serves to play a command that can't run at all.
  std::deque<CommandResult> answers;
  QStringList seen;
  // The returned function captures this, so the FakeShell must stay alive and in place as long as
  // the runner may be called.
  ShellRunner runner() {
    return [this](const QString& line, Timeout) {
      seen << line;
      if (answers.empty()) throw std::runtime_error("no answer scripted");
      CommandResult r = answers.front();
      answers.pop_front();
      return r;
    };
  }
};

CommandResult reply(const QString& out, int code = 0, const QString& err = {}) {
  CommandResult r;
  r.out = out;
  r.exit_code = code;
  r.err = err;
  return r;
}

// Text that may hold NUL bytes.
QString records(const std::string& bytes) { return QString::fromStdString(bytes); }

}  // namespace

TEST(RemoteFsBuilders, HostilePathsAreQuotedWordByWord) {
  // The slash at the end makes ls list the folder behind a link, not the link itself; a path that
  // has one already gets no second.
  EXPECT_EQ(ls_cmd(u("/sdcard")), u("ls -la /sdcard/"));
  EXPECT_EQ(ls_escaped_cmd(u("/sdcard/")), u("ls -lab /sdcard/"));
  EXPECT_EQ(mkdir_cmd(u("/sdcard/a b")), u("mkdir -p '/sdcard/a b'"));
  // A single quote can't be escaped inside single quotes, so the quoting is closed, a ' is added
  // in double quotes, and the quoting opens again. A word of plain characters such as /x/-rf goes
  // unquoted, and its leading slash keeps it from being read as an option.
  EXPECT_EQ(rm_cmd({u("/x/it's"), u("/x/$(reboot)"), u("/x/-rf")}), u("rm -rf '/x/it'\"'\"'s' '/x/$(reboot)' /x/-rf"));
  // The last step, : >, would empty an existing file, so the existence check has to stand before
  // it.
  EXPECT_EQ(touch_cmd(u("/a;b")), u("touch '/a;b' 2>/dev/null || [ -e '/a;b' ] || : > '/a;b'"));
  // With true, the trailing slashes give way to /. so that the folder's contents are copied; with
  // false the source is passed on as given, its slash included.
  EXPECT_EQ(copy_into_cmd(u("/s/dir//"), u("/d x"), true), u("cp -r -- /s/dir/. '/d x'"));
  EXPECT_EQ(copy_into_cmd(u("/s/dir/"), u("/d"), false), u("cp -r -- /s/dir/ /d"));
  // The third argument picks mv -f, which replaces the target. False for the fourth as well leaves
  // out both -n and the check that follows it in the default form.
  EXPECT_EQ(rename_cmd(u("/a"), u("/b c"), true), u("mv -f -T -- /a '/b c'"));
  EXPECT_EQ(rename_cmd(u("/a"), u("/b"), false, false), u("mv -T -- /a /b"));
  // mv -n may skip an existing target and still report success, so the command looks for the old
  // name afterwards and turns a skipped move into exit code 1. The -L test is needed next to -e,
  // which follows a link and is false for one whose target is gone.
  EXPECT_EQ(rename_cmd(u("/a"), u("/b")),
            u("mv -n -T -- /a /b && if [ -e /a ] || [ -L /a ]; then echo 'mv: not renamed: the new name already "
              "exists' >&2; exit 1; fi"));
  EXPECT_EQ(chmod_cmd(u("644"), u("/a\nb")), u("chmod 644 -- '/a\nb'"));
  EXPECT_EQ(mode_cmd(u("/a")), u("stat -c %a -- /a"));
  // The || exit 1 keeps a failed stat from being covered up by the commands after it. Where
  // readlink -f fails, the asked path is printed, so the reply still has its second line.
  EXPECT_EQ(edit_stat_cmd(u("/a b")),
            u("stat -L -c '%s %a %F' -- '/a b' || exit 1; readlink -f -- '/a b' 2>/dev/null || printf '%s\\n' '/a b'"));
  EXPECT_TRUE(probe_cmd({u("/a b"), u("/c")}).startsWith(u("for f in '/a b' /c; do ")));
  EXPECT_TRUE(link_dirs_cmd({u("/x'y")}).startsWith(u("for f in '/x'\"'\"'y'; do if [ -d \"$f\" ]")));
  EXPECT_TRUE(rename_check_cmd(u("/a"), u("/b b")).startsWith(u("if [ -e '/b b' ] || [ -L '/b b' ]; then")));
}

TEST(RemoteFsText, HumanSize) {
  // The unit is chosen before rounding: 1048575 is one byte short of 1 MB, so it stays in KB, and
  // 1048575 / 1024 = 1023.999 prints as 1024.0. A negative count reads as 0 B.
  const std::vector<std::pair<long long, const char*>> cases = {{-5, "0 B"},         {0, "0 B"},
                                                                {1023, "1023 B"},    {1024, "1.0 KB"},
                                                                {1536, "1.5 KB"},    {1048575, "1024.0 KB"},
                                                                {1048576, "1.0 MB"}, {5LL << 40, "5.0 TB"}};
  for (const auto& [n, text] : cases) EXPECT_EQ(human_size(n), u(text)) << n;
}

TEST(RemoteFsText, NormalizeRemotePath) {
  // CR and LF are trimmed from both ends but blanks are not, as they may belong to a name. In the
  // fourth pair the missing first slash is added, the doubled slash and the . collapse, and ..
  // takes x away, which leaves /sdcard/Download. A .. at the root stays at the root.
  const std::vector<std::pair<const char*, const char*>> cases = {{"", "/"},
                                                                  {"\r\n", "/"},
                                                                  {"/", "/"},
                                                                  {"sdcard//Download/./x/../", "/sdcard/Download"},
                                                                  {" dup ", "/ dup "},
                                                                  {"-rf", "/-rf"},
                                                                  {"//x", "/x"},
                                                                  {"/../..", "/"},
                                                                  {"\n/a b \r", "/a b "}};
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_remote_path(u(in)), u(out)) << in;
}

// The device path helpers every caller shares, on the paths that tell
// apart the ways of reading one: the root, trailing and doubled "/", the
// empty path, a bare name, and names the shell or a label would misread
// (they pass through as text: these helpers never quote).
TEST(RemoteFsText, DevicePathHelpers) {
  struct Case {
    QString path, stripped, parent, last;
  };
  // Slashes are stripped from the end only. In /a//b the doubled one stays, so the cut at the last
  // slash leaves /a/ as the parent and b as the name. A bare name such as sdcard has the root as
  // its parent, yet a/b/ gives a, with no slash put in front.
  const std::vector<Case> cases = {
      {u("/"), u("/"), u("/"), u("")},
      {u("//"), u("/"), u("/"), u("")},
      {u(""), u(""), u("/"), u("")},
      {u("sdcard"), u("sdcard"), u("/"), u("sdcard")},
      {u("/sdcard"), u("/sdcard"), u("/"), u("sdcard")},
      {u("/sdcard/"), u("/sdcard"), u("/"), u("sdcard")},
      {u("/sdcard/Download//"), u("/sdcard/Download"), u("/sdcard"), u("Download")},
      {u("/a//b"), u("/a//b"), u("/a/"), u("b")},
      {u("a/b/"), u("a/b"), u("a"), u("b")},
      {u("/x/a;touch PWNED"), u("/x/a;touch PWNED"), u("/x"), u("a;touch PWNED")},
      {u("/x/$(reboot)/"), u("/x/$(reboot)"), u("/x"), u("$(reboot)")},
      {u("/x/it's \"q\" `b`"), u("/x/it's \"q\" `b`"), u("/x"), u("it's \"q\" `b`")},
      {u("/x/-rf"), u("/x/-rf"), u("/x"), u("-rf")},
      {u("/x/<b>a&lt;/"), u("/x/<b>a&lt;"), u("/x"), u("<b>a&lt;")},
      {u("/x/two\nlines"), u("/x/two\nlines"), u("/x"), u("two\nlines")},
      {u("/x/ trailing blank "), u("/x/ trailing blank "), u("/x"), u(" trailing blank ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    EXPECT_EQ(strip_slashes(c.path), c.stripped);
    EXPECT_EQ(remote_parent(c.path), c.parent);
    EXPECT_EQ(last_segment(c.path), c.last);
  }
  struct Join {
    QString folder, name, joined;
  };
  // A slash is put in unless the folder ends with one already. Nothing is cleaned up, so // and a
  // give //a, and an empty folder counts as the root.
  const std::vector<Join> joins = {
      {u("/"), u("a"), u("/a")},
      {u(""), u("a"), u("/a")},
      {u("/sdcard"), u("a"), u("/sdcard/a")},
      {u("/sdcard/"), u("a"), u("/sdcard/a")},
      {u("//"), u("a"), u("//a")},
      {u("/x"), u("-rf"), u("/x/-rf")},
      {u("/x"), u("a;b $(c) 'd' \"e\"\nf"), u("/x/a;b $(c) 'd' \"e\"\nf")},
  };
  for (const Join& j : joins) EXPECT_EQ(remote_join(j.folder, j.name), j.joined) << j.folder.toStdString();
  // What the parent and the last name give back joins to the path again.
  for (const char* p : {"/sdcard/Download", "/a", "/x/-n;$(id)"})
    EXPECT_EQ(remote_join(remote_parent(u(p)), last_segment(u(p))), u(p)) << p;
}

TEST(RemoteFsText, Chunks) {
  QStringList many;
  for (int i = 0; i < 120; ++i) many << QStringLiteral("/p%1").arg(i);
  // A group holds at most 50 paths, so 120 split into 50, 50 and 20, with the order kept.
  auto groups = chunks(many);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[0].size(), 50);
  EXPECT_EQ(groups[1].size(), 50);
  EXPECT_EQ(groups[2].size(), 20);
  EXPECT_EQ(groups[2].back(), u("/p119"));
  const QString big(30000, QLatin1Char('a'));
  // A path too long for the character budget is neither dropped nor cut; it gets a group of its
  // own, with its short neighbours before and after it.
  groups = chunks({u("/a"), big, u("/b")});
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[1], QStringList{big});
  EXPECT_TRUE(chunks({}).empty());
  // The character budget cuts before the count does.
  const QString mid(10000, QLatin1Char('m'));
  groups = chunks({mid, mid, mid});
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].size(), 2);
}

TEST(RemoteFsText, ResultErrorAndOutputLines) {
  // The trimmed error output comes first, then the trimmed standard output, then the fixed word
  // failed, so there is some text to show in each case.
  EXPECT_EQ(result_error(reply(u("out\n"), 1, u("  err \n"))), u("err"));
  EXPECT_EQ(result_error(reply(u(" out \n"), 1)), u("out"));
  EXPECT_EQ(result_error(reply(u(""), 1)), u("failed"));
  EXPECT_EQ(output_lines(u("\x1b[32md-\x1b[0m /x\r\nf- \n")), (QStringList{u("d- /x"), u("f- ")}));
}

// One ls line and the row it should give. The tables are filled by position, so moving a field
// here changes what they mean in both tests that use them.
struct LineCase {
  const char* line;
  const char* name;
  long long raw_size;
  const char* size_text;
  const char* type;
  const char* mtime;
  // The ten mode characters alone; a mark after them, such as + or @, is cut off.
  const char* perms;
  const char* owner;
  bool is_dir;
  // False where the row could be read but the end of the date or of a link's name is a guess.
  bool exact;
};

TEST(RemoteFsParser, LineForms) {
  // A folder link is told from the text alone: /sdcard/ ends with a slash, /sdcard does not.
  // Device nodes have two numbers in the size column, so 8,   0 becomes 8, 0 with a raw size of 0.
  // The unknown ending .qqq gives the type .QQQ, while the dot of .bashrc starts no ending. No
  // date form fits w1 w2, so two words are taken as the date and exact is false.
  const std::vector<LineCase> cases = {
      {"-rw-rw---- 1 u0_a1 sdcard_rw 1024 2024-01-02 10:11 notes.txt", "notes.txt", 1024, "1.0 KB", "text/plain",
       "2024-01-02 10:11", "-rw-rw----", "u0_a1:sdcard_rw", false, true},
      {"-rw-r--r--. 1 root root 5 2024-01-02 10:11  lead", " lead", 5, "5 B", "File", "2024-01-02 10:11", "-rw-r--r--",
       "root:root", false, true},
      {"drwxrwx--x+ 3 root sdcard_rw 3488 Jan  5  2023 Download ", "Download ", 3488, "<DIR>", "Folder", "Jan  5  2023",
       "drwxrwx--x", "root:sdcard_rw", true, true},
      {"brw------- 1 root root 8,   0 2024-01-02 10:11 sda", "sda", 0, "8, 0", "Block Device", "2024-01-02 10:11",
       "brw-------", "root:root", false, true},
      {"crw-rw-rw- 1 root root 1, 3 2024-01-02 10:11 null", "null", 0, "1, 3", "Character Device", "2024-01-02 10:11",
       "crw-rw-rw-", "root:root", false, true},
      {"-????????? ? ? ? ? ? secret", "secret", 0, "Unknown", "Unknown", "Unknown", "-?????????", "?:?", false, true},
      {"-rw-r--r-- root root 77 2013-01-01 00:00 old.png", "old.png", 77, "77 B", "image/png", "2013-01-01 00:00",
       "-rw-r--r--", "root:root", false, true},
      {"drwxr-xr-x root root 2013-01-01 00:00 sys", "sys", 0, "<DIR>", "Folder", "2013-01-01 00:00", "drwxr-xr-x",
       "root:root", true, true},
      {"-rw-r--r-- 1 a b 9 2024-01-02T10:11:12.5 +0100 x.qqq", "x.qqq", 9, "9 B", ".QQQ", "2024-01-02T10:11:12.5 +0100",
       "-rw-r--r--", "a:b", false, true},
      {"-rw-r--r-- 1 a b 9 5 janv. 2023 .bashrc", ".bashrc", 9, "9 B", "File", "5 janv. 2023", "-rw-r--r--", "a:b",
       false, true},
      {"-rw-r--r-- 1 a b 9 w1 w2 loose name", "loose name", 9, "9 B", "File", "w1 w2", "-rw-r--r--", "a:b", false,
       false},
      {"prw-r--r-- 1 a b 0 2024-01-02 10:11 fifo", "fifo", 0, "0 B", "Pipe", "2024-01-02 10:11", "prw-r--r--", "a:b",
       false, true},
      {"srw-r--r-- 1 a b 0 2024-01-02 10:11 sock", "sock", 0, "0 B", "Socket", "2024-01-02 10:11", "srw-r--r--", "a:b",
       false, true},
      {"lrwxrwxrwx 1 a b 8 2024-01-02 10:11 sd -> /sdcard/", "sd", 8, "<DIR>", "Folder Link", "2024-01-02 10:11",
       "lrwxrwxrwx", "a:b", true, true},
      {"lrwxrwxrwx 1 a b 7 2024-01-02 10:11 sd -> /sdcard", "sd", 7, "7 B", "File Link", "2024-01-02 10:11",
       "lrwxrwxrwx", "a:b", false, true},
  };
  for (const auto& c : cases) {
    auto e = parse_ls_entry(u(c.line), false);
    ASSERT_TRUE(e.has_value()) << c.line;
    const ListingRow want{u(c.name),  c.raw_size, u(c.size_text), u(c.type),
                          u(c.mtime), u(c.perms), u(c.owner),     c.is_dir};
    EXPECT_EQ(e->row, want) << c.line << " -> type " << e->row.type.toStdString() << " size "
                            << e->row.size_text.toStdString() << " name [" << e->row.name.toStdString() << "]";
    EXPECT_EQ(e->exact, c.exact) << c.line;
  }
}

// Names as a device's ls -la prints them: blanks, quotes, shell syntax, a
// leading dash, markup, a link's arrow inside a name, names that look like
// dates or time zones, and the date forms of other ls builds. A name is
// everything after the one blank that ends the date, whatever it holds.
TEST(RemoteFsParser, HostileNamesAndDateForms) {
  // In these rows a zone belongs to the date after a time with seconds: 10:11:12 +0100 z.log gives
  // the name z.log, while after 10:11 the +0100 starts the name. For links the size is the
  // target's length in bytes: target has 6, so the cut falls at the second arrow. With 99 neither
  // cut fits, so the first arrow is taken and exact is false. A single arrow leaves one possible
  // cut, so $(id) is exact although its target has 12 bytes and the size says 13.
  const std::vector<LineCase> cases = {
      {"-rw-r--r-- 1 root root 5 2024-01-02 10:11 my  file.txt ", "my  file.txt ", 5, "5 B", ".TXT ",
       "2024-01-02 10:11", "-rw-r--r--", "root:root", false, true},
      {"-rw-r--r-- 1 root root 5 2024-01-02 10:11    three", "   three", 5, "5 B", "File", "2024-01-02 10:11",
       "-rw-r--r--", "root:root", false, true},
      {"-rw-r--r-- 1 root root 5 2024-01-02 10:11 it's \"quoted\".txt", "it's \"quoted\".txt", 5, "5 B", "text/plain",
       "2024-01-02 10:11", "-rw-r--r--", "root:root", false, true},
      {"-rw-r--r-- 1 root root 5 2024-01-02 10:11 a;rm -rf x", "a;rm -rf x", 5, "5 B", "File", "2024-01-02 10:11",
       "-rw-r--r--", "root:root", false, true},
      {"-rw-r--r-- 1 root root 5 2024-01-02 10:11 $(reboot)`id`", "$(reboot)`id`", 5, "5 B", "File", "2024-01-02 10:11",
       "-rw-r--r--", "root:root", false, true},
      {"-rw-r--r-- 1 root root 5 2024-01-02 10:11 -rf", "-rf", 5, "5 B", "File", "2024-01-02 10:11", "-rw-r--r--",
       "root:root", false, true},
      {"-rw-r--r-- 1 root root 5 2024-01-02 10:11 --help.PNG", "--help.PNG", 5, "5 B", "image/png", "2024-01-02 10:11",
       "-rw-r--r--", "root:root", false, true},
      {"-rw-r--r-- 1 root root 5 2024-01-02 10:11 <img src=x onerror=alert(1)>.html",
       "<img src=x onerror=alert(1)>.html", 5, "5 B", "text/html", "2024-01-02 10:11", "-rw-r--r--", "root:root", false,
       true},
      // A line feed handed over inside one line stays in the name.
      {"-rw-r--r--  1 a b 5 2024-01-02 10:11 $(id)\n;", "$(id)\n;", 5, "5 B", "File", "2024-01-02 10:11", "-rw-r--r--",
       "a:b", false, true},
      {"-rw-r--r-- 1 root root 5 2024-01-02 10:11 tab\there", "tab\there", 5, "5 B", "File", "2024-01-02 10:11",
       "-rw-r--r--", "root:root", false, true},
      {"-rw-r--r-- 1 root root 5 2024-01-02 10:11 x -> y", "x -> y", 5, "5 B", "File", "2024-01-02 10:11", "-rw-r--r--",
       "root:root", false, true},
      {"-rw-r--r-- 1 root root 5 2024-01-02 10:11 10:12 2024-01-03", "10:12 2024-01-03", 5, "5 B", "File",
       "2024-01-02 10:11", "-rw-r--r--", "root:root", false, true},
      {"-rw-r--r-- 1 root root 5 2024-01-02 10:11 +0100 zone", "+0100 zone", 5, "5 B", "File", "2024-01-02 10:11",
       "-rw-r--r--", "root:root", false, true},
      {"-rw-r--r-- 1 root root 5 2024-01-02 10:11 ...", "...", 5, "5 B", "File", "2024-01-02 10:11", "-rw-r--r--",
       "root:root", false, true},
      {"-rw-r--r-- 1 root root 5 2024-01-02 10:11 .tar.gz", ".tar.gz", 5, "5 B", "application/gzip", "2024-01-02 10:11",
       "-rw-r--r--", "root:root", false, true},
      {"-rw-r--r-- 1 root root 5 2024-01-02 10:11 caf\xc3\xa9\xc2\xa0\xe2\x80\x83x.TXT",
       "caf\xc3\xa9\xc2\xa0\xe2\x80\x83x.TXT", 5, "5 B", "text/plain", "2024-01-02 10:11", "-rw-r--r--", "root:root",
       false, true},
      // The link's size tells where a name holding " -> " ends.
      {"lrwxrwxrwx 1 root root 6 2024-01-02 10:11 a -> b -> target", "a -> b", 6, "6 B", "File Link",
       "2024-01-02 10:11", "lrwxrwxrwx", "root:root", false, true},
      {"lrwxrwxrwx 1 root root 13 2024-01-02 10:11 $(id) -> '; rm -rf /'", "$(id)", 13, "13 B", "File Link",
       "2024-01-02 10:11", "lrwxrwxrwx", "root:root", false, true},
      {"lrwxrwxrwx 1 root root 9 2024-01-02 10:11 -x -> ../dir/", "-x", 9, "<DIR>", "Folder Link", "2024-01-02 10:11",
       "lrwxrwxrwx", "root:root", true, true},
      // A size that does not fit leaves the split unsure.
      {"lrwxrwxrwx 1 root root 99 2024-01-02 10:11 a -> b -> c", "a", 99, "99 B", "File Link", "2024-01-02 10:11",
       "lrwxrwxrwx", "root:root", false, false},
      // Marks after the mode, blanks of every width between the columns.
      {"-rw-r--r--@  12   u0_a1\tmedia_rw   \t 2048 2024-01-02   10:11 wide", "wide", 2048, "2.0 KB", "File",
       "2024-01-02   10:11", "-rw-r--r--", "u0_a1:media_rw", false, true},
      {"drwxrwsrwT+ 2 system system 4096 Dec 31 23:59 sticky", "sticky", 4096, "<DIR>", "Folder", "Dec 31 23:59",
       "drwxrwsrwT", "system:system", true, true},
      {"-rw-r--r-- 1 a b 5 Jan 5 1999 y2k y2k", "y2k y2k", 5, "5 B", "File", "Jan 5 1999", "-rw-r--r--", "a:b", false,
       true},
      // The forms of other ls builds: seconds, fractions, zones; localised months.
      {"-rw-r--r-- 1 a b 9 2024-01-02 10:11:12 +0100 z.log", "z.log", 9, "9 B", "text/x-log",
       "2024-01-02 10:11:12 +0100", "-rw-r--r--", "a:b", false, true},
      {"-rw-r--r-- 1 a b 9 2024-01-02T10:11 +0100\tz", "+0100\tz", 9, "9 B", "File", "2024-01-02T10:11", "-rw-r--r--",
       "a:b", false, true},
      {"-rw-r--r-- 1 a b 9 2024-01-02 10:11:12.123456789 z", "z", 9, "9 B", "File", "2024-01-02 10:11:12.123456789",
       "-rw-r--r--", "a:b", false, true},
      {"-rw-r--r-- 1 a b 9 m\xc3\xa4r. 5 10:11:12 z", "z", 9, "9 B", "File", "m\xc3\xa4r. 5 10:11:12", "-rw-r--r--",
       "a:b", false, true},
      {"-rw-r--r-- 1 a b 9 15 \xd0\xbc\xd0\xb0\xd1\x80 2023 z z", "z z", 9, "9 B", "File",
       "15 \xd0\xbc\xd0\xb0\xd1\x80 2023", "-rw-r--r--", "a:b", false, true},
      // Digits of other scripts are digits.
      {"-rw-r--r-- 1 a b 5 \xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa4-\xd9\xa0\xd9\xa1-\xd9\xa0\xd9\xa2 \xd9\xa1\xd9\xa0:\xd9\xa1\xd9\xa1 x",
       "x", 5, "5 B", "File",
       "\xd9\xa2\xd9\xa0\xd9\xa2\xd9\xa4-\xd9\xa0\xd9\xa1-\xd9\xa0\xd9\xa2 \xd9\xa1\xd9\xa0:\xd9\xa1\xd9\xa1",
       "-rw-r--r--", "a:b", false, true},
      // Old builds without a link count, with or without a size.
      {"-rw-r--r-- root root 3 2013-01-01 00:00 a b", "a b", 3, "3 B", "File", "2013-01-01 00:00", "-rw-r--r--",
       "root:root", false, true},
      {"crw-rw-rw- root root 1,  5 2013-01-01 00:00 zero", "zero", 0, "1, 5", "Character Device", "2013-01-01 00:00",
       "crw-rw-rw-", "root:root", false, true},
      // Loose: two words for a date nobody knows; the name is unsure.
      {"-rw-r--r-- 1 a b 9 yesterday noon; $(x)", "$(x)", 9, "9 B", "File", "yesterday noon;", "-rw-r--r--", "a:b",
       false, false},
      {"-rw-r--r-- 1 a b 9 yesterday\tnoon x", "x", 9, "9 B", "File", "yesterday\tnoon", "-rw-r--r--", "a:b", false,
       false},
      {"-rw-r--r-- 1 a b 5 2024-01-02 10:111 name", "name", 5, "5 B", "File", "2024-01-02 10:111", "-rw-r--r--", "a:b",
       false, false},
      {"-rw-r--r-- 1 a b 5 Jan 123 10:11 name", "10:11 name", 5, "5 B", "File", "Jan 123", "-rw-r--r--", "a:b", false,
       false},
  };
  for (const auto& c : cases) {
    auto e = parse_ls_entry(u(c.line), false);
    ASSERT_TRUE(e.has_value()) << c.line;
    const ListingRow want{u(c.name),  c.raw_size, u(c.size_text), u(c.type),
                          u(c.mtime), u(c.perms), u(c.owner),     c.is_dir};
    EXPECT_EQ(e->row, want) << c.line << " -> name [" << e->row.name.toStdString() << "] date ["
                            << e->row.mtime.toStdString() << "] type " << e->row.type.toStdString() << " size "
                            << e->row.size_text.toStdString() << " owner " << e->row.owner.toStdString();
    // This flag is what sets the loose rows apart. A day of 123 fits no date form, so the first
    // two words, Jan 123, become the date and 10:11 ends up in the name.
    EXPECT_EQ(e->exact, c.exact) << c.line;
  }
  // As ls -lab writes them: escapes undone, a line feed inside a name.
  const std::vector<std::pair<const char*, const char*>> escaped = {
      {"-rw-r--r-- 1 a b 5 2024-01-02 10:11 two\\nlines", "two\nlines"},
      {"-rw-r--r-- 1 a b 5 2024-01-02 10:11 \\ lead\\ and\\ trail\\ ", " lead and trail "},
      {"-rw-r--r-- 1 a b 5 2024-01-02 10:11 \\$(id)\\;\\'q\\'", "$(id);'q'"},
  };
  // A blank in an escaped name has a backslash before it, so the blank that ends the date can't be
  // mixed up with one that starts the name.
  for (const auto& [line, name] : escaped) {
    auto e = parse_ls_entry(u(line), true);
    ASSERT_TRUE(e.has_value()) << line;
    EXPECT_EQ(e->row.name, u(name)) << line;
    EXPECT_TRUE(e->exact) << line;
  }
}

// Lines that come close to a row and are none: the parse refuses them
// rather than guess a name.
TEST(RemoteFsParser, NearMissesAreNotRows) {
  // Each line fails for the reason beside it. Tabs are accepted between columns and between the
  // two words of a loose date, but the name has to follow a plain blank.
  for (const char* line : {
           "-rw-r--r-- 1 a b 5 2024-01-02 10:11\tname",     // a tab, not a blank, before the name
           "-rw-r--r-- 1 a b c 5 2024-01-02 10:11 name",    // a third owner word
           "-rw-r--r-- 1 a b 5x 2024-01-02 10:11 name",     // a size that is no number
           "-rw-r--r-- 1 a b 5 yesterday noon\tname",       // a tab ends the loose date
           "-rw-r--r-- 1 a b 5 2024-01-02 10:11",           // no name at all
           "xrw-r--r-- 1 a b 5 2024-01-02 10:11 name",      // no such file type
           "-rw-r--r-x- 1 a b 5 2024-01-02 10:11 name",     // eleven mode characters
           "-rw-r--r-- 1 a b 5 2024-01-02 10:11 ../name",   // a name holding a slash
           "-rw-r--r-- 1 a b 5 2024-01-02 10:11 <b>x</b>",  // markup holding a slash
           "-rw-r--r-- x a b 5 2024-01-02 10:11 name",      // a link count that is no number
       }) {
    auto e = parse_ls_entry(u(line), false);
    EXPECT_FALSE(e.has_value()) << line << " -> [" << (e ? e->row.name.toStdString() : std::string()) << "]";
  }
}

TEST(RemoteFsParser, LinesThatAreNotRows) {
  for (const char* line : {"", "total 12", "ls: /x: Permission denied", "continued name part",
                           "-rw-r--r-- 1 a b 9 2024-01-02 10:11 a/b", "-rw-r--r-- 1 a b 9 2024-01-02 10:11 "})
    EXPECT_FALSE(parse_ls_entry(u(line), false).has_value()) << line;
  // Unlike parse_ls_entry, this gives the row's fields directly, without the exact flag, and takes
  // a line with its CR LF still on.
  EXPECT_EQ(parse_ls_line(u("-rw-r--r-- 1 a b 9 2024-01-02 10:11 x\r\n"))->name, u("x"));
}

TEST(RemoteFsParser, LinkSplitUsesTheTargetSize) {
  const QString part = u("a -> b -> c");
  // The target c has 1 byte and b -> c has 6, so each of these sizes fits one cut. Size 3 fits
  // neither and -1 can't fit, so both fall back to the first arrow and are not exact.
  const std::vector<std::tuple<long long, const char*, const char*, bool>> cases = {
      {1, "a -> b", "c", true}, {6, "a", "b -> c", true}, {3, "a", "b -> c", false}, {-1, "a", "b -> c", false}};
  for (const auto& [size, name, target, exact] : cases) {
    auto [n, t, x] = split_link(part, size);
    EXPECT_EQ(n, u(name)) << size;
    EXPECT_EQ(t, u(target)) << size;
    EXPECT_EQ(x, exact) << size;
  }
  auto e = parse_ls_entry(u("lrwxrwxrwx 1 a b 1 2024-01-02 10:11 a -> b -> c"), false);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->row.name, u("a -> b"));
  EXPECT_TRUE(e->exact);
  // Non-ASCII target: the size counts bytes, not characters.
  auto [n, t, x] = split_link(u("l -> \xc3\xa9t\xc3\xa9"), 5);
  EXPECT_EQ(n, u("l"));
  EXPECT_TRUE(x);
}

TEST(RemoteFsParser, UnescapeLsB) {
  // Octal escapes are joined as bytes before decoding: \303\251 makes one letter, while \377 alone
  // is not UTF-8, so it becomes the replacement character and the flag is false. An octal escape
  // needs three digits, so \12y merely loses its backslash, and a backslash at the very end stays;
  // both still count as valid.
  const std::vector<std::tuple<const char*, QByteArray, bool>> cases = {
      {"a\\nb", QByteArray("a\nb"), true},           {"a\\ b", QByteArray("a b"), true},
      {"a\\\\b", QByteArray("a\\b"), true},          {"\\303\\251", QByteArray("\xc3\xa9"), true},
      {"\\e\\t\\v", QByteArray("\x1b\t\x0b"), true}, {"end\\", QByteArray("end\\"), true},
      {"x\\12y", QByteArray("x12y"), true},          {"\\377z", QByteArray("\xef\xbf\xbdz"), false},
  };
  for (const auto& [in, bytes, valid] : cases) {
    auto [text, ok] = unescape_ls_b(u(in));
    EXPECT_EQ(text.toUtf8(), bytes) << in;
    EXPECT_EQ(ok, valid) << in;
  }
  // An escaped link keeps " -> " inside its name.
  auto e = parse_ls_entry(u("lrwxrwxrwx 1 a b 1 2024-01-02 10:11 a\\ ->\\ b -> c"), true);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->row.name, u("a -> b"));
  EXPECT_TRUE(e->exact);
}

TEST(RemoteFsParser, ListingFlagsInexactNames) {
  // Doubt has several sources here. The line "tail of a name" is no row and may continue the name
  // above it, so first becomes uncertain. A replacement character means that bytes were lost, and
  // twice is listed two times where a folder can hold a name once. The total line and the entries
  // . and .. give no rows.
  const QString text =
      u("total 8\n"
        "drwxr-xr-x 2 a b 0 2024-01-02 10:11 .\n"
        "drwxr-xr-x 2 a b 0 2024-01-02 10:11 ..\n"
        "-rw-r--r-- 1 a b 1 2024-01-02 10:11 first\n"
        "tail of a name\n"
        "-rw-r--r-- 1 a b 1 2024-01-02 10:11 bad\xef\xbf\xbd\n"
        "-rw-r--r-- 1 a b 1 2024-01-02 10:11 twice\n"
        "-rw-r--r-- 1 a b 1 2024-01-02 10:11 twice\n"
        "-rw-r--r-- 1 a b 1 2024-01-02 10:11 cr\r\n"
        "-rw-r--r-- 1 a b 1 2024-01-02 10:11 fine\n");
  auto p = parse_ls_listing(text);
  EXPECT_FALSE(p.clean);
  QStringList names;
  for (const auto& r : p.rows) names << r.name;
  // Other lines end without a CR, so the one after cr is taken as part of that name and stays.
  EXPECT_EQ(names, (QStringList{u("first"), u("bad\xef\xbf\xbd"), u("twice"), u("twice"), u("cr\r"), u("fine")}));
  EXPECT_EQ(p.uncertain, (std::set<QString>{u("first"), u("bad\xef\xbf\xbd"), u("twice")}));
}

// A listing read from the reply's bytes, line by line, gives what the
// reply's text gives: rows, uncertain names and cleanliness.
TEST(RemoteFsParser, BytesAndTextOfAReplyGiveTheSameListing) {
  // The flag says whether the reply is in the escaped form. The replies pick spots where cutting
  // bytes and cutting decoded text could differ, such as invalid UTF-8, CR line ends and a last
  // line without a line feed.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"total 2\n-rw-r--r-- 1 a b 5 2024-01-02 10:11 plain\ndrwxr-xr-x 2 a b 0 2024-01-02 10:11 dir\n", false},
      {"-rw-r--r-- 1 a b 1 2024-01-02 10:11 bad\xff\xfe name\n-rw-r--r-- 1 a b 1 2024-01-02 10:11 \xc3\xa9t\xc3\xa9\n",
       false},
      {"total 1\r\n-rw-r--r-- 1 a b 1 2024-01-02 10:11 x\r\r\n", false},
      {"-rw-r--r-- 1 a b 1 2024-01-02 10:11 twice\n-rw-r--r-- 1 a b 1 2024-01-02 10:11 twice\n", false},
      {"-rw-r--r-- 1 a b 1 2024-01-02 10:11 \x1b[32mx\x1b[0m\n", false},
      {"-rw-r--r-- 1 a b 1 2024-01-02 10:11 two\nlines\n-rw-r--r-- 1 a b 1 2024-01-02 10:11 last", false},
      {"-rw-r--r-- 1 a b 1 2024-01-02 10:11 oct\\303\\251\n", true},
  };
  for (const auto& [reply, escaped] : cases) {
    const QByteArray bytes = QByteArray::fromStdString(reply);
    const ParsedListing from_text = parse_ls_listing(QString::fromUtf8(bytes), escaped);
    const ParsedListing from_bytes = parse_ls_listing(bytes, escaped);
    // Without this, two empty listings would agree and the checks below would pass on nothing.
    EXPECT_FALSE(from_text.rows.empty()) << reply;
    EXPECT_TRUE(from_bytes.rows == from_text.rows) << reply;
    EXPECT_EQ(from_bytes.uncertain, from_text.uncertain) << reply;
    EXPECT_EQ(from_bytes.clean, from_text.clean) << reply;
  }
}

// The compact rows give back every field as it went in, share repeated
// texts, and turn a link into a folder link on request.
TEST(RemoteFsRows, RowsComeBackAsTheyWentIn) {
  // a and l have the same date and owner, so that there are repeated texts to share; e checks that
  // empty texts come back empty.
  const ListingRow a{u("a\xc3\xa9"),  5,        u("5 B"), u("text/plain"), u("2024-01-02 10:11"),
                     u("-rw-r--r--"), u("u:g"), false};
  const ListingRow l{u("lk"), 3, u("3 B"), u("File Link"), u("2024-01-02 10:11"), u("lrwxrwxrwx"), u("u:g"), false};
  const ListingRow e{u(""), 0, u(""), u(""), u(""), u(""), u(""), true};
  ListingRows rows{a, l, e};
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], a);
  EXPECT_EQ(rows[1], l);
  EXPECT_EQ(rows[2], e);
  EXPECT_EQ(rows.name_view(0), QStringView(u("a\xc3\xa9")));
  EXPECT_THROW(rows.at(3), std::out_of_range);
  // The change has to stay in row 1. Its date and owner are texts that row 0 has too, which is why
  // row 0 is compared again below.
  rows.mark_folder_link(1);
  EXPECT_EQ(rows[1].type, u("Folder Link"));
  EXPECT_EQ(rows[1].size_text, u("<DIR>"));
  EXPECT_TRUE(rows[1].is_dir);
  EXPECT_EQ(rows[0], a);
  EXPECT_TRUE(rows == (std::vector<ListingRow>{a, rows[1], e}));
  EXPECT_FALSE(rows == (std::vector<ListingRow>{a, l, e}));
}

TEST(RemoteFsParser, ListingEdgeCases) {
  auto p = parse_ls_listing(u("total 0\n"));
  EXPECT_TRUE(p.clean);
  EXPECT_TRUE(p.rows.empty());
  // A terminal-like channel: every line ends with CR, which is dropped once.
  p = parse_ls_listing(u("total 1\r\n-rw-r--r-- 1 a b 1 2024-01-02 10:11 x\r\r\n"));
  // Both lines end with CR LF, so one CR belongs to the line end and the other to the name.
  ASSERT_EQ(p.rows.size(), 1u);
  EXPECT_EQ(p.rows[0].name, u("x\r"));
  EXPECT_TRUE(p.clean);
  // Colour in a plain listing: rows read, but the listing is not clean.
  const QString coloured = u("-rw-r--r-- 1 a b 1 2024-01-02 10:11 \x1b[32mx\x1b[0m\n");
  p = parse_ls_listing(coloured);
  ASSERT_EQ(p.rows.size(), 1u);
  EXPECT_EQ(p.rows[0].name, u("x"));
  EXPECT_FALSE(p.clean);
  // In the escaped form ls writes a name's own escape byte as backslash text, so a raw one is
  // colour and leaves no doubt about the name.
  EXPECT_TRUE(parse_ls_listing(coloured, true).clean);
}

TEST(RemoteFsParser, EditStat) {
  // The first line holds size, mode and type, the second the resolved path. The type is the rest
  // of its line, so regular file keeps its blank.
  auto s = parse_edit_stat(u("1234 644 regular file\n/data/x\n"), u("/sdcard/x"));
  ASSERT_TRUE(s);
  EXPECT_EQ(*s, (EditStat{1234, u("644"), u("regular file"), u("/data/x")}));
  s = parse_edit_stat(u("1234 0755 directory\n"), u("/sdcard/x"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->real_path, u("/sdcard/x"));
  EXPECT_EQ(s->mode, u("0755"));
  EXPECT_FALSE(parse_edit_stat(u("stat: x: No such file\n"), u("/x")));
  // 9 is no octal digit, so a mode of 999 is refused although the line has the right shape.
  EXPECT_FALSE(parse_edit_stat(u("12 999 regular file\n"), u("/x")));
}

// The real path is the file read and written back: every character the
// device printed stays, only the line end goes.
TEST(RemoteFsParser, EditStatKeepsTheRealPathExactly) {
  // The first line tells whether the channel ends lines with CR LF. If so, one CR is taken off the
  // end of the path, and own\r\r\n keeps the other; if not, the CR in ends\r\n belongs to the
  // name. The path is what follows the first line, so a line feed inside it stays. Colour codes go
  // from the first line but not from the path. A relative path, or none, gives way to the asked
  // one.
  const struct {
    const char* reply;
    const char* real;
  } cases[] = {
      {"5 644 regular file\n/sdcard/x\x01y.txt\n", "/sdcard/x\x01y.txt"},
      {"5 644 regular file\n/sdcard/\x1b[31mRED.txt\n", "/sdcard/\x1b[31mRED.txt"},
      {"5 644 regular file\n/sdcard/bell\x07\x1b]0;T\x07.txt\n", "/sdcard/bell\x07\x1b]0;T\x07.txt"},
      {"5 644 regular file\n/sdcard/a\rb \n", "/sdcard/a\rb "},
      {"5 644 regular file\n/sdcard/tab\there\n", "/sdcard/tab\there"},
      {"5 644 regular file\n/sdcard/ends\r\n", "/sdcard/ends\r"},    // the name's own CR
      {"5 644 regular file\r\n/sdcard/crlf\r\n", "/sdcard/crlf"},    // a CR LF channel
      {"5 644 regular file\r\n/sdcard/own\r\r\n", "/sdcard/own\r"},  // both
      {"5 644 regular file\n/sdcard/two\nlines.txt\n", "/sdcard/two\nlines.txt"},
      {"\x1b[0m5 644 regular file\x1b[0m\n/sdcard/plain\n", "/sdcard/plain"},
      {"5 644 regular file\nrelative\n", "/asked"},
      {"5 644 regular file\n", "/asked"},
  };
  for (const auto& c : cases) {
    const auto s = parse_edit_stat(QString::fromUtf8(c.reply), u("/asked"));
    ASSERT_TRUE(s) << c.reply;
    EXPECT_EQ(s->type, u("regular file")) << c.reply;
    EXPECT_EQ(s->real_path, QString::fromUtf8(c.real)) << c.reply;
  }
}

TEST(RemoteFsParser, APathReadBackThatCantBeActedOnAsItIsSaysWhy) {
  // No value means that the path can be used, control characters included. The last two are paths
  // that normalize_remote_path would turn into others, /sdcard/ends and /sdcard/x, so acting on
  // them could reach a different file. A replacement character stands for lost bytes, so the real
  // name can't be sent back.
  const struct {
    QString path;
    std::optional<QString> why;
  } cases[] = {
      {u("/sdcard/x\x01y.txt"), std::nullopt},
      {u("/sdcard/\x1b[31mRED \x07.txt"), std::nullopt},
      {u("/sdcard/a\rb "), std::nullopt},
      {u("/sdcard/two\nlines"), u("holds a line feed")},
      {u("/sdcard/bad") + QChar(QChar::ReplacementCharacter), u("holds bytes that are not UTF-8")},
      {u("/sdcard/ends\r"), u("can't be used as it is")},
      {u("/sdcard//x"), u("can't be used as it is")},
  };
  for (const auto& c : cases) EXPECT_EQ(unusable_path_reason(c.path), c.why) << c.path.toStdString();
}

TEST(RemoteFsDevice, ListRetriesEscapedAndResolvesLinks) {
  FakeShell sh;
  // The second line is no row, so this listing is not clean and a second, escaped one is asked
  // for. Exit code 1 comes with rows here, so a failed ls may still have something to show.
  sh.answers.push_back(reply(u("-rw-r--r-- 1 a b 1 2024-01-02 10:11 two\n"
                               "lines\n"
                               "lrwxrwxrwx 1 a b 7 2024-01-02 10:11 sd -> /sdcard\n"
                               "lrwxrwxrwx 1 a b 4 2024-01-02 10:11 f -> /etc\n"),
                             1, u("ls: x: Permission denied")));
  sh.answers.push_back(
      reply(u("-rw-r--r-- 1 a b 1 2024-01-02 10:11 two\\nlines\n"
              "lrwxrwxrwx 1 a b 7 2024-01-02 10:11 sd -> /sdcard\n"
              "lrwxrwxrwx 1 a b 4 2024-01-02 10:11 f -> /etc\n")));
  // One letter for each link, in row order: d turns sd into a folder link, and f leaves the other
  // a file link. The colour codes around the d have to be ignored.
  sh.answers.push_back(reply(u("\x1b[1md\x1b[0m\nf\n")));
  auto [listing, error] = list_remote_dir(sh.runner(), u("/x y"));
  // This text comes from the first reply; the retry succeeded without error text and must not wipe
  // it out.
  EXPECT_EQ(error, u("ls: x: Permission denied"));
  ASSERT_EQ(listing.rows.size(), 3u);
  EXPECT_EQ(listing.rows[0].name, u("two\nlines"));
  // The rows are those of the second reply, where the line feed is written as \n, so the doubt
  // about the name two is gone.
  EXPECT_TRUE(listing.uncertain.empty());
  EXPECT_EQ(listing.rows[1].type, u("Folder Link"));
  EXPECT_TRUE(listing.rows[1].is_dir);
  EXPECT_EQ(listing.rows[1].size_text, u("<DIR>"));
  EXPECT_EQ(listing.rows[2].type, u("File Link"));
  ASSERT_EQ(sh.seen.size(), 3);
  EXPECT_EQ(sh.seen[0], u("ls -la '/x y/'"));
  EXPECT_EQ(sh.seen[1], u("ls -lab '/x y/'"));
  EXPECT_EQ(sh.seen[2], link_dirs_cmd({u("/x y/sd"), u("/x y/f")}));
}

TEST(RemoteFsDevice, ListKeepsLinksWhenTheCheckFailsOrMiscounts) {
  const QString one_link = u("lrwxrwxrwx 1 a b 7 2024-01-02 10:11 sd -> /sdcard\n");
  {
    FakeShell sh;
    sh.answers.push_back(reply(one_link));
    // Two letters for one link can't be matched up, so the answer is ignored as a whole: the row
    // stays a file link and no error is reported.
    sh.answers.push_back(reply(u("d\nd\n")));
    auto [listing, error] = list_remote_dir(sh.runner(), u("/"));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(listing.rows.at(0).type, u("File Link"));
    // The listing was clean, so the second command is already the link check and not a retry.
    EXPECT_EQ(sh.seen.at(1), link_dirs_cmd({u("/sd")}));
  }
  {
    FakeShell sh;
    sh.answers.push_back(reply(one_link));  // the link check then finds no answer and throws
    auto [listing, error] = list_remote_dir(sh.runner(), u("/"));
    // An exception during the link check becomes error text, and the rows already read are still
    // returned.
    EXPECT_EQ(error, u("could not resolve symlink types: RuntimeError: no answer scripted"));
    EXPECT_EQ(listing.rows.at(0).type, u("File Link"));
  }
}

TEST(RemoteFsDevice, ProbeKindIsTheReplyLetterAndNothingElse) {
  // The text must be exactly one known letter, with no trimming and no change of case.
  // QString(QChar(0)) has length one and holds a NUL, so it is a different case from the empty
  // string. The enum values are the letters themselves, which is why the last loop can cast a kind
  // to char.
  const std::vector<std::pair<QString, std::optional<ProbeKind>>> cases = {
      {u("d"), ProbeKind::Folder},     {u("f"), ProbeKind::Other},
      {u("b"), ProbeKind::BrokenLink}, {u("n"), ProbeKind::Missing},
      {u(""), std::nullopt},           {u("D"), std::nullopt},
      {u("x"), std::nullopt},          {u(";"), std::nullopt},
      {u("\n"), std::nullopt},         {u("-d"), std::nullopt},
      {u("dd"), std::nullopt},         {u("d "), std::nullopt},
      {u("$(d)"), std::nullopt},       {QString(QChar(0)), std::nullopt},
  };
  for (const auto& [text, kind] : cases) EXPECT_EQ(probe_kind_from_text(text), kind) << text.toStdString();
  // Each kind's letter reads back as that kind.
  for (const ProbeKind k : {ProbeKind::Folder, ProbeKind::Other, ProbeKind::BrokenLink, ProbeKind::Missing})
    EXPECT_EQ(probe_kind_from_text(QString(QLatin1Char(static_cast<char>(k)))), k);
}

TEST(RemoteFsDevice, ProbeReadsRecordsAndRejectsBadReplies) {
  // In the literal below a letter or the end follows each \0; a digit there would join the octal
  // escape and change the byte.
  FakeShell sh;
  // NUL-ended records; a resolved path keeps its line feeds and escapes.
  sh.answers.push_back(
      reply(records("dL /data/media/0\0f- \0b- \0n- \0d- /sdcard/two\nlines\n\0d- /e\x1b]0;x\x07\0"s)));
  // A record is the kind letter, L for a link or - for none, a blank, the resolved path and a NUL.
  // /sdcard is asked for twice but sent once, so seven arguments need six records, matched to the
  // paths by position.
  auto got = probe_remote(sh.runner(), {u("/sdcard"), u("/a"), u("/sdcard"), u("/l"), u("/m"),
                                        u("/sdcard/two\nlines\n"), u("/e\x1b]0;x\x07")});
  ASSERT_EQ(sh.seen.size(), 1);
  EXPECT_EQ(sh.seen[0],
            probe_cmd({u("/sdcard"), u("/a"), u("/l"), u("/m"), u("/sdcard/two\nlines\n"), u("/e\x1b]0;x\x07")}));
  EXPECT_EQ(got[u("/sdcard")], (ProbeRecord{ProbeKind::Folder, true, u("/data/media/0")}));
  EXPECT_EQ(got[u("/a")], (ProbeRecord{ProbeKind::Other, false, u("")}));
  EXPECT_EQ(got[u("/l")].kind, ProbeKind::BrokenLink);
  EXPECT_EQ(got[u("/m")].kind, ProbeKind::Missing);
  // The last line feed is part of the path; trimming the record like a line would lose it.
  EXPECT_EQ(got[u("/sdcard/two\nlines\n")], (ProbeRecord{ProbeKind::Folder, false, u("/sdcard/two\nlines\n")}));
  EXPECT_EQ(got[u("/e\x1b]0;x\x07")].resolved, u("/e\x1b]0;x\x07"));

  // Two paths are asked for, so one record is too few, and the second must have the full shape as
  // well: a known letter, L or -, then a blank. One bad record makes the whole reply useless,
  // since records are tied to paths by position. A non-zero exit code is reported with the shell's
  // own error text instead.
  const std::vector<std::pair<CommandResult, const char*>> bad = {
      {reply(records("d- /x\0"s)), "could not check the device paths: unexpected reply"},
      {reply(records("d- /x\0xx\0"s)), "could not check the device paths: unexpected reply"},
      // Record-shaped, but a kind letter the probe never writes, or no blank.
      {reply(records("d- /x\0x- \0"s)), "could not check the device paths: unexpected reply"},
      {reply(records("d- /x\0;- \0"s)), "could not check the device paths: unexpected reply"},
      {reply(records("d- /x\0nL\0"s)), "could not check the device paths: unexpected reply"},
      {reply(records("d- /x\0n+ \0"s)), "could not check the device paths: unexpected reply"},
      // Line-ended records are not records.
      {reply(u("d- /x\nd- /y\n")), "could not check the device paths: unexpected reply"},
      {reply(u(""), 2, u("sh: syntax error")), "could not check the device paths: sh: syntax error"},
  };
  for (const auto& [r, message] : bad) {
    FakeShell s2;
    s2.answers.push_back(r);
    // Caught by hand because EXPECT_THROW checks the type but not the text; ADD_FAILURE covers a
    // call that returns normally.
    try {
      probe_remote(s2.runner(), {u("/x"), u("/y")});
      ADD_FAILURE() << "no error for " << message;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}
