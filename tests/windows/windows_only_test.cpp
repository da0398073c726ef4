// The Windows-only half of the seam, run under wine64 by scripts/windows-tests:
// Ctrl+Break into a child's hidden console (directly and through
// velmora-break.exe), another process's windows found by process and title,
// adopted, moved, given back and closed, Command Prompt as the local shell,
// the console code page's refusals, junctions and read-only attributes.
// Where wine is known to differ from Windows, a test keeps the Windows
// expectation and skips under wine with the reason.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winioctl.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "contract_support.h"
#include "velmora/platform/files.h"
#include "velmora/platform/local_shell.h"
#include "velmora/platform/native_windows.h"
#include "velmora/platform/private_dir.h"
#include "velmora/platform/process.h"
#include "velmora/platform/system.h"
#include "velmora/platform/windows_services.h"

namespace velmora::platform::contract {
namespace {

namespace fs = std::filesystem;

// Each group of tests acts on real processes, windows, registry keys or folders through the
// platform seam, then checks the outcome by a second route such as a child's exit code, its
// output, or a direct Win32 call. The children announce themselves on stdout before a test touches
// them, and the window helper also prints the handles that later serve as the expected values.
// Where a test skips under wine, it first tries the operation and skips only when that fails, so a
// wine that supports it runs the full check. The helper programs are looked up by this function,
// so they must lie in the same folder as the test executable.
std::string beside_tests(const std::string& name) { return executable_dir() + "\\" + name; }

// ---- Ctrl+Break ----

constexpr const char* kWineCtrlEvents =
    "wine 8.0 delivers no console control event to another process group: GenerateConsoleCtrlEvent fails "
    "(ERROR_INVALID_HANDLE once attached to the child's console, ERROR_INVALID_ACCESS on a shared one)";

// Returns only after the child has printed its ready line, so a break is not sent while it is
// still starting. A missing line is a non-fatal failure, and the child is returned all the same.
std::unique_ptr<ChildProcess> console_waiter() {
  auto c = ChildProcess::start(child({"console-wait"}));
  EXPECT_NE(read_until(*c, Stream::Stdout, "ready\n").find("ready"), std::string::npos);
  return c;
}

TEST(WindowsConsoleBreak, ReachesAChildWithAHiddenConsoleOfItsOwn) {
  auto c = console_waiter();
  // With no helper path given, the seam has to deliver the event itself.
  const bool ok = send_console_break(c->pid(), std::nullopt);
  if (!ok && under_wine()) GTEST_SKIP() << kWineCtrlEvents;
  EXPECT_TRUE(ok);
  // Exit code 21 comes from the child's own handler. The system's default handling of Ctrl+Break
  // would end the process with another code, so this tells a delivered event from a plain
  // termination.
  EXPECT_EQ(c->wait(10s), std::optional<int>(21)) << "the child's Ctrl+Break handler did not run";
  EXPECT_NE(read_to_end(*c, Stream::Stdout).find("break"), std::string::npos);
}

TEST(WindowsConsoleBreak, TheHelperProgramDeliversItForAProcessWithAConsole) {
  const auto helper = console_break_helper_path();
  ASSERT_TRUE(helper.has_value());
  EXPECT_EQ(*helper, beside_tests("velmora-break.exe"));
  ASSERT_TRUE(is_executable_file(*helper)) << *helper;

  auto c = console_waiter();
  // With a console of our own, attaching to the child's is refused and the
  // helper does the work.
  const bool had_console = ::GetConsoleWindow() != nullptr || ::AllocConsole() == FALSE;
  // had_console is false only when this process had no console window and AllocConsole then made
  // one. FreeConsole therefore undoes just what this test did, and it runs before the possible
  // skip, which returns from the test.
  const bool ok = send_console_break(c->pid(), helper);
  if (!had_console) ::FreeConsole();
  if (!ok && under_wine()) GTEST_SKIP() << kWineCtrlEvents;
  EXPECT_TRUE(ok);
  EXPECT_EQ(c->wait(10s), std::optional<int>(21));

  // The helper itself, run as the seam runs it.
  auto again = console_waiter();
  // The process number is the helper's single argument, and exit code 0 reports delivery. A fresh
  // waiter is needed because the first one has already ended.
  const RunResult r = run(program({*helper, std::to_string(again->pid())}));
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(again->wait(10s), std::optional<int>(21));
}

TEST(WindowsConsoleBreak, TheHelperRefusesAnythingButOneProcessNumber) {
  const auto helper = console_break_helper_path();
  ASSERT_TRUE(helper.has_value());
  // The cases cover a missing, empty, negative and zero number, trailing text, shell marks,
  // quotes, and 99999999999, which is above the 32-bit limit of 4294967295. In the pair "1", "2"
  // both numbers are well formed, so there it is the argument count that must be refused.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {""}, {"-5"}, {"0"}, {"12; calc"}, {"$(x)"}, {"1", "2"}, {"99999999999"}, {"\"7\""}}) {
    ProcessOptions o = program({*helper});
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    EXPECT_EQ(run(o).exit_code, 1) << (args.empty() ? std::string("(none)") : args[0]);
  }
  // Zero must be stopped early: GenerateConsoleCtrlEvent takes group 0 to mean all processes
  // sharing the caller's console, so it would strike the sender too.
  EXPECT_FALSE(send_console_break(0, helper));
  EXPECT_FALSE(send_console_break(-3, helper));
}

// ---- another process's windows ----

// This process's own window, the parent an adopted window goes into.
class OwnWindow {
 public:
  // Registering the class fails harmlessly when an earlier test has already done it, because the
  // class stays registered for the process and the window is still created from it. The window is
  // shown without being activated, so making one does not take the keyboard from another window.
  OwnWindow() {
    WNDCLASSW wc{};
    wc.lpfnWndProc = ::DefWindowProcW;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VelmoraTestContainer";
    ::RegisterClassW(&wc);
    // WS_CLIPCHILDREN keeps the parent's painting out of the area that an adopted child covers.
    hwnd_ = ::CreateWindowExW(0, wc.lpszClassName, L"velmora test container", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0,
                              0, 800, 600, nullptr, nullptr, wc.hInstance, nullptr);
    ::ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
    pump();
  }
  ~OwnWindow() {
    // DestroyWindow works only on the thread that created the window, so an OwnWindow must be made
    // and destroyed on the same thread.
    if (hwnd_) ::DestroyWindow(hwnd_);
    pump();
  }
  WindowHandle handle() const { return reinterpret_cast<WindowHandle>(hwnd_); }
  // Handles what is waiting for this thread's windows and returns without blocking. PeekMessageW
  // also lets in messages sent from other threads, so a helper process whose window was
  // re-parented does not stay stuck waiting for an answer from the parent.
  static void pump() {
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }

 private:
  HWND hwnd_ = nullptr;
};

// A window helper process and the handles of its windows by title.
struct Windows {
  std::unique_ptr<ChildProcess> process;
  // Equal titles would collapse into one entry, so the titles given to one helper must differ.
  // Looking up an absent title with [] yields handle 0 and adds an entry.
  std::map<std::string, WindowHandle> by_title;
  long long pid() const { return process->pid(); }
};

// Passes one title per argument and reads the helper's output up to its ready line, for at most 20
// seconds. The handles come from the helper itself, so find_window can be checked against a source
// independent of its own search.
Windows open_windows(const std::vector<std::string>& titles) {
  Windows w;
  ProcessOptions o = program({beside_tests("velmora-window-helper.exe")});
  o.argv.insert(o.argv.end(), titles.begin(), titles.end());
  w.process = ChildProcess::start(o);
  std::istringstream lines(read_until(*w.process, Stream::Stdout, "ready\n", 20s));
  std::string line;
  while (std::getline(lines, line)) {
    // Only the first space separates, since titles contain spaces: "65938 Mirror of x" gives
    // handle 65938 and title "Mirror of x". The closing "ready" line has no space and is passed
    // over.
    const auto space = line.find(' ');
    if (space == std::string::npos) continue;
    w.by_title[line.substr(space + 1)] = static_cast<WindowHandle>(std::stoull(line.substr(0, space)));
  }
  EXPECT_EQ(w.by_title.size(), titles.size()) << "the window helper did not open its windows";
  return w;
}

// The system's enumeration order of two windows: whether `first` comes
// before `second`.
bool enumerated_before(WindowHandle first, WindowHandle second) {
  // The callback has no captures, so that it converts to the plain function pointer EnumWindows
  // wants, and its state travels through the LPARAM. A position of -1 means the window was not
  // met, as happens for a child window, because only top-level windows are enumerated.
  struct Order {
    HWND a, b;
    int seen_a = -1, seen_b = -1, at = 0;
  } order{reinterpret_cast<HWND>(first), reinterpret_cast<HWND>(second)};
  ::EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* o = reinterpret_cast<Order*>(p);
        if (w == o->a) o->seen_a = o->at;
        if (w == o->b) o->seen_b = o->at;
        ++o->at;
        // Returning TRUE keeps the enumeration going, so both windows get their positions
        // whichever comes first.
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&order));
  // Positions 3 and 5 give true, 5 and 3 give false, and a window that was not met gives false in
  // either place.
  return order.seen_a >= 0 && order.seen_b >= 0 && order.seen_a < order.seen_b;
}

// A per-launch title as the screen panel makes one, with what a device name
// may bring into it: quotes, markup, a shell's marks, accents.
std::string unique_title() {
  // The random token keeps windows of another run from matching. The title goes to the helper as
  // an argument and comes back on its stdout, so the marks and accents must survive both ways or
  // the lookup by title finds nothing.
  return "velmora-scrcpy-" + secure_random_token(8, "abcdefghijklmnopqrstuvwxyz") +
         " \u00abcaf\u00e9\u00bb \"q\" 'a' <b>x</b> ; $(x) & %PATH%";
}

TEST(WindowsWindows, TheSearchTakesTheExactTitleOfTheGivenProcessOnly) {
  ASSERT_TRUE(can_adopt_windows());
  const std::string title = unique_title();
  const std::string longer = "Mirror of " + title + " (scrcpy)";
  // Ours has the title exactly and inside a longer title, the longer one
  // opened last so that it is enumerated first; another process has the
  // exact title too, opened after ours, so that the system's own search by
  // title meets that one and the search goes on through the enumeration.
  Windows ours = open_windows({title, longer});
  Windows other = open_windows({title});
  Windows similar_only = open_windows({longer});
  // In the opposite order, a search that simply took the first title containing the text would
  // pass by luck.
  ASSERT_TRUE(enumerated_before(ours.by_title[longer], ours.by_title[title]))
      << "the fixture needs the longer title first in the enumeration";

  EXPECT_EQ(find_window(title, ours.pid()), ours.by_title[title]) << "exact before substring";
  EXPECT_EQ(find_window(title, other.pid()), other.by_title[title]);
  std::string upper = title;
  // In the default C locale this raises only ASCII letters, so the accented bytes stay as they are
  // and the check covers the folding of plain letters.
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(find_window(upper, ours.pid()), ours.by_title[title]) << "titles compare case-folded";
  // This process has only the longer title, so the substring match is accepted, even though exact
  // matches exist in the two other processes.
  EXPECT_EQ(find_window(title, similar_only.pid()), similar_only.by_title[longer])
      << "another process's exact title is never taken";
  // An empty title is contained in every title, so without this rule it would match whichever
  // window came first.
  EXPECT_FALSE(find_window("", ours.pid()).has_value());
  EXPECT_FALSE(find_window(title + "-absent", ours.pid()).has_value());
  EXPECT_FALSE(find_window(title, 0).has_value());

  auto windowless = ChildProcess::start(child({"sleep", "30000"}));
  EXPECT_FALSE(find_window(title, windowless->pid()).has_value()) << "a process without that window";
}

TEST(WindowsWindows, AnAdoptedWindowIsAChildThatMovesAndIsGivenBack) {
  OwnWindow parent;
  const std::string title = unique_title();
  Windows helper = open_windows({title});
  const WindowHandle w = helper.by_title[title];
  ASSERT_EQ(find_window(title, helper.pid()), w);
  EXPECT_TRUE(window_visible(w));
  EXPECT_FALSE(window_parent(w).has_value()) << "top-level before";

  // Adoption answers nullopt for success and a message for failure, hence the comparison with an
  // empty optional.
  EXPECT_EQ(adopt_window(w, parent.handle(), 200, 150), std::nullopt);
  OwnWindow::pump();
  EXPECT_EQ(window_parent(w), std::optional<WindowHandle>(parent.handle()));
  EXPECT_NE(::GetWindowLongPtrW(reinterpret_cast<HWND>(w), GWL_STYLE) & WS_CHILD, 0);
  // WS_CAPTION is made of two style bits, border and dialog frame, so a zero result shows that
  // both are gone.
  EXPECT_EQ(::GetWindowLongPtrW(reinterpret_cast<HWND>(w), GWL_STYLE) & WS_CAPTION, 0) << "no frame inside the tab";
  auto box = window_box(w);
  ASSERT_TRUE(box.has_value());
  // The box of a child is measured from the parent's client area: the parent has a caption above
  // that area, yet the child reads back as 0, 0.
  EXPECT_EQ((std::vector<int>{box->x, box->y, box->width, box->height}), (std::vector<int>{0, 0, 200, 150}));
  auto client = window_client_box(w);
  ASSERT_TRUE(client.has_value());
  // With no frame left, the client area is as large as the whole window.
  EXPECT_EQ((std::vector<int>{client->width, client->height}), (std::vector<int>{200, 150}));

  EXPECT_TRUE(move_window(w, {10, 20, 300, 220}));
  box = window_box(w);
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ((std::vector<int>{box->x, box->y, box->width, box->height}), (std::vector<int>{10, 20, 300, 220}));
  EXPECT_TRUE(move_window(w, {0, 0, 0, 0})) << "sized to at least 1 x 1";
  box = window_box(w);
  ASSERT_TRUE(box.has_value());
  // Only the size is checked here: a request of 0 x 0 comes out as 1 x 1.
  EXPECT_EQ((std::vector<int>{box->width, box->height}), (std::vector<int>{1, 1}));

  // Once the window is top-level again, the same kind of box is read in screen coordinates, no
  // longer relative to the container.
  EXPECT_TRUE(rescue_window(w, {50, 60, 400, 300}));
  OwnWindow::pump();
  EXPECT_FALSE(window_parent(w).has_value()) << "top-level again";
  EXPECT_NE(::GetWindowLongPtrW(reinterpret_cast<HWND>(w), GWL_STYLE) & WS_CAPTION, 0) << "framed again";
  EXPECT_TRUE(window_visible(w));
  box = window_box(w);
  ASSERT_TRUE(box.has_value());
  EXPECT_EQ((std::vector<int>{box->x, box->y, box->width, box->height}), (std::vector<int>{50, 60, 400, 300}));

  // Adopted once more and closed from inside the container.
  EXPECT_EQ(adopt_window(w, parent.handle(), 100, 80), std::nullopt);
  EXPECT_TRUE(post_window_close(w));
  // The close is only posted, so success above means it was queued. The wait is what shows that
  // the window acted on it, and it must come before the checks on a dead handle.
  EXPECT_EQ(helper.process->wait(10s), std::optional<int>(0)) << "the helper ends with its last window";
  OwnWindow::pump();
  EXPECT_FALSE(window_visible(w));
  // From here on the handle names no window. Each call has to report that instead of acting, and
  // adoption does so with this exact message.
  EXPECT_EQ(adopt_window(w, parent.handle(), 10, 10), std::optional<std::string>("the scrcpy window is gone"));
  EXPECT_FALSE(move_window(w, {0, 0, 10, 10}));
  EXPECT_FALSE(post_window_close(w));
}

TEST(WindowsWindows, AdoptionNeedsALiveParent) {
  const std::string title = unique_title();
  Windows helper = open_windows({title});
  // A parent of 0 needs its own refusal because SetParent takes a null parent to mean the desktop,
  // so the call could appear to succeed. The window must also be left untouched, which the next
  // check confirms.
  EXPECT_EQ(adopt_window(helper.by_title[title], 0, 10, 10),
            std::optional<std::string>("the video container has no native window"));
  EXPECT_FALSE(window_parent(helper.by_title[title]).has_value());
}

TEST(WindowsWindows, CloseIsPostedToEveryWindowOfAProcess) {
  Windows helper = open_windows({unique_title(), unique_title()});
  EXPECT_TRUE(post_close_to_windows_of(helper.process->pid()));
  // The helper lives until its last window closes, so its exit shows that both windows received
  // the message.
  EXPECT_EQ(helper.process->wait(10s), std::optional<int>(0));
  auto windowless = ChildProcess::start(child({"sleep", "30000"}));
  // False means that no window was found to post to. Process number 0 gets the same answer.
  EXPECT_FALSE(post_close_to_windows_of(windowless->pid()));
  EXPECT_FALSE(post_close_to_windows_of(0));
}

TEST(WindowsWindows, TheKeyboardGoesToTheAdoptedChildAndBack) {
  OwnWindow parent;
  const std::string title = unique_title();
  Windows helper = open_windows({title});
  const WindowHandle w = helper.by_title[title];
  // The container must hold the foreground and then the focus before adoption, otherwise the later
  // checks could not tell who handed the keyboard to whom. These are fatal checks for that reason.
  ASSERT_TRUE(foreground_window(parent.handle()));
  OwnWindow::pump();
  ASSERT_TRUE(claim_window_focus(parent.handle()));
  // Release acts only when the adopted window holds the focus, so it cannot pull the keyboard away
  // from some other window.
  EXPECT_FALSE(release_adopted_focus(w, parent.handle(), false)) << "the child does not hold it";
  ASSERT_EQ(adopt_window(w, parent.handle(), 200, 150), std::nullopt);
  OwnWindow::pump();
  const bool focused = focus_adopted_child(w, parent.handle());
  // Windows joins the input of a parent's and a child's threads, so this
  // thread sees the child's focus; wine does not, which the child's own
  // thread's focus shows.
  bool wine_queues = false;
  // GetFocus sees only the calling thread's input queue. Joining the child's thread for a moment
  // makes its focus visible here, and the queues are parted again at once. If the child lacks the
  // focus even then, wine_queues stays false and the expectation below fails under wine as well.
  if (!focused && under_wine()) {
    const DWORD theirs = ::GetWindowThreadProcessId(reinterpret_cast<HWND>(w), nullptr);
    ::AttachThreadInput(::GetCurrentThreadId(), theirs, TRUE);
    wine_queues = ::GetFocus() == reinterpret_cast<HWND>(w);
    ::AttachThreadInput(::GetCurrentThreadId(), theirs, FALSE);
  }
  if (!wine_queues) {
    EXPECT_TRUE(focused);
  }
  OwnWindow::pump();
  EXPECT_TRUE(release_adopted_focus(w, parent.handle(), false));
  EXPECT_EQ(::GetFocus(), reinterpret_cast<HWND>(parent.handle()));
  // The arguments are swapped on purpose: the container is no child of the adopted window.
  EXPECT_FALSE(focus_adopted_child(parent.handle(), w)) << "only a child of the container";
  EXPECT_TRUE(post_window_close(w));
  EXPECT_EQ(helper.process->wait(10s), std::optional<int>(0));
  // The skip stands at the end because it returns from the test, and the release, focus and close
  // checks above are meant to run under wine too.
  if (wine_queues)
    GTEST_SKIP() << "wine 8.0 does not join the input queues of a parent and a child window of different threads "
                    "as Windows does: the adopted child holds the focus in its own thread, which this thread's "
                    "GetFocus() does not see";
}

TEST(WindowsWindows, AMinimisedWindowIsRestored) {
  const std::string title = unique_title();
  Windows helper = open_windows({title});
  HWND w = reinterpret_cast<HWND>(helper.by_title[title]);
  ::ShowWindow(w, SW_MINIMIZE);
  // Without a window that is really minimised, the restore below would prove nothing.
  ASSERT_TRUE(::IsIconic(w));
  EXPECT_TRUE(restore_window(helper.by_title[title]));
  EXPECT_FALSE(::IsIconic(w));
  EXPECT_TRUE(window_visible(helper.by_title[title]));
  EXPECT_FALSE(restore_window(0));
}

TEST(WindowsWindows, AButtonPressOverAChildIsToldFromOtherParentNotices) {
  MSG msg{};
  msg.message = WM_PARENTNOTIFY;
  for (UINT button :
       std::vector<UINT>{WM_LBUTTONDOWN, WM_RBUTTONDOWN, WM_MBUTTONDOWN, WM_XBUTTONDOWN, 0x0246 /* pointer down */}) {
    // For WM_PARENTNOTIFY the low word of wParam names the event that happened to the child, so a
    // button press is recognised there and not by the message number.
    msg.wParam = MAKEWPARAM(button, 0);
    EXPECT_TRUE(is_child_button_down("windows_generic_MSG", &msg)) << button;
    // The event type says what the pointer refers to. Under the xcb name it would be a different
    // structure, so the same data must be refused.
    EXPECT_FALSE(is_child_button_down("xcb_generic_event_t", &msg)) << button;
  }
  for (UINT other : std::vector<UINT>{WM_CREATE, WM_DESTROY, WM_LBUTTONUP}) {
    msg.wParam = MAKEWPARAM(other, 0);
    EXPECT_FALSE(is_child_button_down("windows_generic_MSG", &msg)) << other;
  }
  // The button message arrives directly here, which means the press was on the parent's own
  // surface and not over a child.
  msg.message = WM_LBUTTONDOWN;
  msg.wParam = 0;
  EXPECT_FALSE(is_child_button_down("windows_generic_MSG", &msg)) << "a press on the parent itself";
  EXPECT_FALSE(is_child_button_down("windows_generic_MSG", nullptr));
}

// ---- the local shell ----

TEST(WindowsLocalShell, TheRegistrysEnvironmentAndTheWindowsFolderAreRead) {
  const auto windows = system_windows_directory();
  ASSERT_TRUE(windows.has_value());
  EXPECT_TRUE(is_executable_file(*windows + "\\system32\\cmd.exe")) << *windows;
  const auto machine = read_registry_values(RegistryRoot::LocalMachine,
                                            "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment");
  bool path_found = false;
  for (const auto& v : machine) {
    // Registry value names ignore case, and the machine's entry may be spelt Path or PATH.
    if (_stricmp(v.name.c_str(), "Path") == 0) {
      path_found = true;
      EXPECT_NE(v.value.find('%'), std::string::npos) << "kept as written, unexpanded: " << v.value;
      EXPECT_EQ(v.kind, 2) << "REG_EXPAND_SZ";
      // Registry strings are normally stored with their terminator, which must not end up inside
      // the returned text.
      EXPECT_TRUE(v.value.empty() || v.value.back() != '\0');
    }
  }
  EXPECT_TRUE(path_found) << "the machine's Path";
  // A key that does not exist reads as an empty list, not as an error.
  EXPECT_TRUE(read_registry_values(RegistryRoot::CurrentUser, "Software\\Velmora\\No such key").empty());

  // A value written here comes back with its kind.
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\VelmoraContractTest", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
            ERROR_SUCCESS);
  // The sizes passed below are in bytes and include the terminator: the expandable text has 17
  // characters, so (17 + 1) * 2 = 36 bytes.
  const std::wstring plain = L"caf\u00e9 ; $(x)", expandable = L"%USERPROFILE%\\bin";
  ::RegSetValueExW(key, L"Plain", 0, REG_SZ, reinterpret_cast<const BYTE*>(plain.c_str()),
                   static_cast<DWORD>((plain.size() + 1) * sizeof(wchar_t)));
  ::RegSetValueExW(key, L"Expandable", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expandable.c_str()),
                   static_cast<DWORD>((expandable.size() + 1) * sizeof(wchar_t)));
  // A numeric value sits beside the two strings to show that the reader leaves it out, so three
  // written values come back as two.
  const DWORD number = 7;
  ::RegSetValueExW(key, L"Number", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
  ::RegCloseKey(key);
  // The key is deleted right after the read and before the checks, so a failing expectation does
  // not leave it in the user's registry.
  const auto values = read_registry_values(RegistryRoot::CurrentUser, "Software\\VelmoraContractTest");
  ::RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\VelmoraContractTest");
  std::map<std::string, std::pair<std::string, int>> got;
  for (const auto& v : values) got[v.name] = {v.value, v.kind};
  EXPECT_EQ(got.size(), 2u) << "other kinds are skipped";
  // Kind 1 is REG_SZ and kind 2 is REG_EXPAND_SZ. The percent signs in the second value must come
  // back unexpanded.
  EXPECT_EQ(got["Plain"], std::make_pair(std::string("caf\u00e9 ; $(x)"), 1));
  EXPECT_EQ(got["Expandable"], std::make_pair(std::string("%USERPROFILE%\\bin"), 2));
}

TEST(WindowsLocalShell, CommandPromptIsFoundByItsBareName) {
  const auto found = find_executable("cmd");
  ASSERT_TRUE(found.has_value());
  // Compared by file identity, because the search may spell the same path with other letter case.
  EXPECT_EQ(file_identity(*found), file_identity(system_windows_directory().value_or("") + "\\system32\\cmd.exe"));
}

// Starts cmd.exe with a pipe for typed lines and stderr merged into stdout, so a test reads
// prompts, results and errors from one stream in order.
std::unique_ptr<ChildProcess> command_prompt() {
  const auto windows = system_windows_directory();
  EXPECT_TRUE(windows.has_value());
  ProcessOptions o = program({windows.value_or("C:\\windows") + "\\system32\\cmd.exe"});
  o.stdin_mode = Input::Pipe;
  o.stderr_mode = Output::Merge;
  return start_with_clean_dll_path(o);
}

TEST(WindowsLocalShell, CommandPromptRunsALineAndIsStoppedWithWhatItStarted) {
  HoldWatch watch;
  auto shell = command_prompt();
  // The shell may echo the typed line, but the echo still holds %OS%. Only the executed command
  // prints Windows_NT, so the text awaited below proves that the line ran.
  ASSERT_TRUE(shell->write_stdin("echo velmora-%OS%-line\r\n"));
  EXPECT_NE(read_until(*shell, Stream::Stdout, "velmora-Windows_NT-line").find("velmora-Windows_NT-line"),
            std::string::npos);
  // The path is quoted because it may contain spaces. The started program is a grandchild of this
  // test, and the watch, whose port it receives, is how the test learns that it runs and later
  // that it has ended.
  ASSERT_TRUE(shell->write_stdin("\"" + child_program() + "\" hold " + std::to_string(watch.port()) + "\r\n"));
  ASSERT_TRUE(watch.wait_held(1)) << "the shell did not start the program";
  stop_child(*shell, Millis(2000));
  EXPECT_FALSE(shell->running());
  // Ending cmd.exe alone would not end the program it started, since Windows does not stop
  // children along with their parent.
  EXPECT_TRUE(watch.wait_ended(1)) << "the program the shell started outlived it";
}

TEST(WindowsLocalShell, TaskkillEndsTheWholeTree) {
  HoldWatch watch;
  auto shell = command_prompt();
  ASSERT_TRUE(shell->write_stdin("\"" + child_program() + "\" hold " + std::to_string(watch.port()) + "\r\n"));
  ASSERT_TRUE(watch.wait_held(1));
  const bool killed = kill_tree_with_taskkill(shell->pid(), Millis(20000));
  if (!killed && under_wine())
    GTEST_SKIP() << "wine 8.0's taskkill has no /T (its usage: taskkill [/?] [/f] [/im ProcessName | /pid ProcessID])";
  EXPECT_TRUE(killed);
  // Only the end of the shell matters here; the exit code a forced kill leaves is not checked.
  EXPECT_TRUE(shell->wait(10s).has_value());
  EXPECT_TRUE(watch.wait_ended(1));
  EXPECT_FALSE(kill_tree_with_taskkill(shell->pid(), Millis(20000))) << "no such process any more";
}

TEST(WindowsLocalShell, TheSpawnPutsTheDllFolderBack) {
  const std::wstring folder = fs::u8path(executable_dir()).wstring();
  // The DLL folder is a setting of the whole process, so a spawn that changes it for the child's
  // sake has to restore it for this one.
  ASSERT_TRUE(::SetDllDirectoryW(folder.c_str()));
  auto shell = command_prompt();
  // The folder is read and then reset before the comparison, so a mismatch does not leave the
  // setting behind for later tests.
  wchar_t now[MAX_PATH] = L"";
  ::GetDllDirectoryW(MAX_PATH, now);
  ::SetDllDirectoryW(nullptr);
  EXPECT_EQ(std::wstring(now), folder);
  shell->close();
}

TEST(WindowsLocalShell, ALineTheConsoleCodePageCannotHoldIsRefused) {
  const auto cp = windows_services().console_code_page();
  ASSERT_TRUE(cp.has_value());
  // UTF-8 (65001) can hold any character, so none of the refusals below could happen under it.
  ASSERT_NE(*cp, 65001u) << "the console's OEM code page is a legacy one";
  // An emoji and a private-use character exist in no legacy code page.
  EXPECT_FALSE(windows_services().encode("echo \U0001F600", *cp).has_value());
  EXPECT_FALSE(windows_services().encode("echo \uE000", *cp).has_value());
  EXPECT_EQ(windows_services().encode("dir /b", *cp), std::optional<std::string>("dir /b"));
  if (*cp == 437) {
    // Code page 437 stores the accented e as the single byte 0x82, where UTF-8 needs two bytes.
    EXPECT_EQ(windows_services().encode("echo caf\u00e9", *cp), std::optional<std::string>("echo caf\x82"));
    // A best-fit conversion would put a similar character in its place and so quietly change the
    // command that runs.
    EXPECT_FALSE(windows_services().encode("echo \u20ac5", *cp).has_value()) << "no euro sign in 437, no best fit";
  }
}

TEST(WindowsLocalShell, TheSystemsServicesAnswer) {
  WindowsServices& services = windows_services();
  const auto appdata = getenv("APPDATA");
  ASSERT_TRUE(appdata.has_value());
  EXPECT_EQ(services.startup_folder(), *appdata + "\\Microsoft\\Windows\\Start Menu\\Programs\\Startup");
  EXPECT_TRUE(services.ansi_code_page().has_value());

  TempFolder dir;
  const std::string longer = dir / "a folder with a long name";
  // The folder has to exist first, because a short name belongs to an entry on disk and cannot be
  // worked out from the text alone.
  fs::create_directories(fs::u8path(longer));
  const auto shorter = services.short_path(longer);
  ASSERT_TRUE(shorter.has_value());
  // Short names hold no spaces, typically AFOLDE~1 for this folder. The identity check that
  // follows shows that both spellings reach the same folder.
  EXPECT_EQ(shorter->find(' '), std::string::npos) << *shorter;
  EXPECT_EQ(file_identity(*shorter), file_identity(longer));
  EXPECT_FALSE(services.short_path(dir / "missing").has_value());
  EXPECT_FALSE(services.short_path("").has_value());
}

TEST(WindowsLocalShell, TheInstanceMutexIsOwnedOnce) {
  AppShellService& shell = app_shell_service();
  // The Local prefix keeps the name within this login session, and the random token keeps parallel
  // runs apart.
  const std::string name = "Local\\velmora-contract-" + secure_random_token(8, "abcdefghijklmnopqrstuvwxyz");
  const auto first = shell.create_instance_mutex(name);
  ASSERT_EQ(first.kind, AppShellService::MutexAttempt::Kind::Owned);
  EXPECT_NE(first.handle, 0);
  const auto second = shell.create_instance_mutex(name);
  EXPECT_EQ(second.kind, AppShellService::MutexAttempt::Kind::AlreadyExists);
  shell.close_instance_mutex(first.handle);
  // A named mutex exists until its last handle is closed. Getting Owned here therefore also shows
  // that the second, refused attempt left no handle open.
  const auto third = shell.create_instance_mutex(name);
  EXPECT_EQ(third.kind, AppShellService::MutexAttempt::Kind::Owned) << "free again once closed";
  shell.close_instance_mutex(third.handle);
}

TEST(WindowsLocalShell, ShellFoldersAreFound) {
  ShortcutService& shortcuts = shortcut_service();
  EXPECT_TRUE(shortcuts.can_make_shortcuts());
  const std::string appdata = shortcuts.shell_folder(0x001a);  // CSIDL_APPDATA
  EXPECT_EQ(file_identity(appdata), file_identity(getenv("APPDATA").value_or("")));
}

TEST(WindowsProcess, VariableNamesCompareWithoutCase) {
  ProcessOptions o = child({"env", "PATH", "VELMORA_CASE"});
  // Windows treats these as the names the child asks for, so setting "path" must replace the
  // inherited PATH and not add a second entry beside it.
  o.env_set = {{"path", "C:\\only"}, {"Velmora_Case", "kept"}};
  const RunResult r = run(o);
  EXPECT_EQ(text(r.out), "PATH=C:\\only\nVELMORA_CASE=kept\n");
  ProcessOptions unset = child({"env", "PATH"});
  unset.env_unset = {"pAtH"};
  EXPECT_EQ(text(run(unset).out), "PATH unset\n");
}

TEST(WindowsProcess, AMissingWorkingFolderIsAStartError) {
  TempFolder dir;
  ProcessOptions o = child({"pwd"});
  o.cwd = dir / "missing";
  // The failure has to surface at the start, not as a child running in some other folder.
  EXPECT_THROW(ChildProcess::start(o), ProcessStartError);
}

// ---- files ----

// A junction at `link` to `target` (an absolute folder), as mklink /J makes.
bool make_junction(const std::string& link, const std::string& target) {
  // A junction is an empty folder carrying reparse data, so the folder is made first and the data
  // attached to it. An existing entry at the link's path makes this fail at once.
  const std::wstring wlink = fs::u8path(link).wstring();
  if (!::CreateDirectoryW(wlink.c_str(), nullptr)) return false;
  // Backup semantics are required to open a folder at all, and the reparse flag opens the entry
  // itself instead of following it.
  HANDLE h = ::CreateFileW(wlink.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // The substitute name is the one the system follows, and it needs the NT prefix before an
  // absolute path. The print name is only for display.
  const std::wstring substitute = L"\\??\\" + fs::u8path(target).wstring();
  const std::wstring print = fs::u8path(target).wstring();
  // Both names are stored with terminators: for the target C:\t the substitute has 8 characters
  // and the print name 4, so (8 + 1 + 4 + 1) * 2 = 28 bytes.
  const std::size_t path_bytes = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  // The names follow 8 bytes of header (tag, data length, reserved) and 8 bytes holding four
  // 16-bit offsets and lengths. The 28 bytes of the example make a buffer of 44.
  std::vector<unsigned char> buf(8 + 8 + path_bytes, 0);
  // Writes the low byte first, as the structure expects, and keeps only the low 16 bits of the
  // value.
  auto put16 = [&](std::size_t at, std::size_t v) {
    buf[at] = static_cast<unsigned char>(v & 0xff);
    buf[at + 1] = static_cast<unsigned char>((v >> 8) & 0xff);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(buf.data(), &tag, 4);
  // The data length leaves out the 8-byte header, so it is 36 in the example. The offsets count
  // from the start of the names and the lengths exclude the terminators: 0 and 16 for the
  // substitute, 18 and 8 for the print name.
  put16(4, 8 + path_bytes);                              // data length
  put16(8, 0);                                           // substitute offset
  put16(10, substitute.size() * sizeof(wchar_t));        // substitute length
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));  // print offset
  put16(14, print.size() * sizeof(wchar_t));             // print length
  std::memcpy(buf.data() + 16, substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(buf.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));
  DWORD returned = 0;
  const BOOL ok = ::DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, buf.data(), static_cast<DWORD>(buf.size()), nullptr, 0,
                                    &returned, nullptr);
  ::CloseHandle(h);
  const DWORD error = ::GetLastError();
  // Without the reparse data a plain folder would remain under the link's name. Removing it may
  // change the last error, so the saved code is put back afterwards for the callers that test it.
  if (!ok) ::RemoveDirectoryW(wlink.c_str());
  ::SetLastError(ok ? 0 : error);
  return ok != FALSE;
}

constexpr const char* kWineJunctions =
    "wine 8.0 cannot create junctions: FSCTL_SET_REPARSE_POINT answers ERROR_NOT_SUPPORTED";

TEST(WindowsFiles, AJunctionBackIntoItsFolderIsSeenAsThatFolder) {
  TempFolder dir;
  const std::string loop = dir / "loop";
  if (!make_junction(loop, dir.path())) {
    if (under_wine() && ::GetLastError() == ERROR_NOT_SUPPORTED) GTEST_SKIP() << kWineJunctions;
    FAIL() << "cannot create a junction: " << ::GetLastError();
  }
  EXPECT_TRUE(is_junction(loop));
  // The folder that the junction leads to is not itself one; the answer depends on the entry, not
  // on where it points.
  EXPECT_FALSE(is_junction(dir.path()));
  const auto status = entry_status(loop);
  ASSERT_TRUE(status.has_value());
  // A junction reports both flags, so code that walks folders has to look at is_link before
  // descending, or this loop would never end.
  EXPECT_TRUE(status->is_link);
  EXPECT_TRUE(status->is_dir);
  EXPECT_EQ(file_identity(loop), file_identity(dir.path())) << "the copy into itself is caught by identity";
  EXPECT_FALSE(is_private_folder(loop)) << "a reparse point is never the private folder";
  ::RemoveDirectoryW(fs::u8path(loop).wstring().c_str());
}

TEST(WindowsFiles, AJunctionUnderThePrivateFoldersNameIsPassedOver) {
  TempFolder parent;
  TempFolder elsewhere;
  // The junction takes the expected name before the seam asks for it, so the folder handed out
  // must be a different one and must itself pass the private check.
  const std::string fixed = parent / private_folder_name("velmora-style");
  if (!make_junction(fixed, elsewhere.path())) {
    if (under_wine() && ::GetLastError() == ERROR_NOT_SUPPORTED) GTEST_SKIP() << kWineJunctions;
    FAIL() << "cannot create a junction: " << ::GetLastError();
  }
  const auto folder = private_folder(parent.path(), "velmora-style");
  ASSERT_TRUE(folder.has_value());
  EXPECT_NE(*folder, fixed);
  EXPECT_TRUE(is_private_folder(*folder));
  ::RemoveDirectoryW(fs::u8path(fixed).wstring().c_str());
}

TEST(WindowsFiles, TheReadOnlyAttributeIsReadAndCleared) {
  TempFolder dir;
  const std::string path = dir / "ro.txt";
  std::ofstream(fs::u8path(path)) << "x";
  const std::wstring wide = fs::u8path(path).wstring();
  ASSERT_TRUE(::SetFileAttributesW(wide.c_str(), FILE_ATTRIBUTE_READONLY));
  auto status = entry_status(path);
  ASSERT_TRUE(status.has_value());
  // The mode is derived from the attribute: read-only gives 0444, and clearing it gives 0666
  // further down.
  EXPECT_EQ(status->mode, 0444u);
  EXPECT_TRUE(clear_read_only(path));
  EXPECT_EQ(::GetFileAttributesW(wide.c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
  status = entry_status(path);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->mode, 0666u);
  // Bit 0 stands for A:, bit 1 for B: and bit 2 for C:.
  EXPECT_NE(logical_drive_mask() & (1u << 2), 0u) << "drive C: is there";
  EXPECT_EQ(text_line_break(), "\r\n");
  EXPECT_EQ(private_folder_name("velmora-style"), "velmora-style");
}

}  // namespace
}  // namespace velmora::platform::contract
