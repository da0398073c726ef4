/*
 * Runs an Xvfb server as a child process, connects to it through Xlib and reports its windows and
 * pixels to tests. start() forks the server, learns its display number through a pipe and opens
 * the connection in dpy_, which the query methods then share. top_windows() takes a fresh snapshot
 * on each call; find_titled() searches one and await_titled() repeats that search until a
 * deadline. Window ids from a snapshot are what send_delete() and sample_pixels() take, and such a
 * window may be gone by then.
 */
#include "private_x.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "support/test_env.h"
#include "velmora/platform/system.h"

namespace velmora::test {
namespace {

Display* D(void* p) { return static_cast<Display*>(p); }

// A window may vanish between two requests; such errors are not fatal here.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

std::string read_log(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// XGetAtomName gives null for an atom it cannot resolve, which becomes an empty name here; a
// string it does return belongs to Xlib and is freed after the copy.
std::string atom_name(Display* dpy, Atom a) {
  char* n = XGetAtomName(dpy, a);
  std::string s = n ? n : "";
  if (n) XFree(n);
  return s;
}

// A Latin-1 byte is its own code point, so anything from 0x80 up needs exactly two UTF-8 bytes:
// 0xFC (u umlaut) becomes 0xC0 | 3 = 0xC3, then 0x80 | 0x3C = 0xBC.
std::string latin1_to_utf8(const std::string& in) {
  std::string out;
  for (unsigned char c : in) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// A property's raw items; type_out gets the property's type (None when absent).
std::vector<unsigned char> property(Display* dpy, Window w, const char* name, Atom& type_out, int& format_out,
                                    unsigned long& items_out) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<unsigned char> bytes;
  // Set first so that a failed request looks like an absent property. format_out stays untouched
  // on that path, so callers test the type before the format.
  type_out = None;
  items_out = 0;
  // The length counts 32-bit units, so at most 256 KiB of a value is read.
  if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 65536, False, AnyPropertyType, &type, &format,
                         &items, &after, &data) != Success)
    return bytes;
  if (data) {
    // Format 32 items are longs in Xlib's memory.
    const std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
    bytes.assign(data, data + items * unit);
    XFree(data);
  }
  type_out = type;
  format_out = format;
  items_out = items;
  return bytes;
}

// Expects bytes from a format 32 property, which holds items * sizeof(long) bytes. With no items
// the copy is skipped and the result is empty.
std::vector<long> longs(const std::vector<unsigned char>& bytes, unsigned long items) {
  std::vector<long> out(items);
  if (items) std::memcpy(out.data(), bytes.data(), items * sizeof(long));
  return out;
}

}  // namespace

std::unique_ptr<PrivateXServer> PrivateXServer::start(int width, int height, std::string& why_not) {
  const auto xvfb = platform::find_executable("Xvfb");
  if (!xvfb) {
    why_not = "Xvfb is not installed (Debian package xvfb; scripts/bootstrap installs it)";
    return nullptr;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    why_not = "pipe failed";
    return nullptr;
  }
  const std::string log = make_temp_dir("xvfb") + "/xvfb.log";
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // The write end becomes descriptor 3 in the child, which Xvfb writes its display number to.
  std::vector<std::string> args = {*xvfb, "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", screen};
  // The pointers refer into args, which must not change until the exec. Building the array before
  // the fork leaves the child with plain system calls only.
  std::vector<char*> av;
  for (auto& a : args) av.push_back(a.data());
  av.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl. If it died earlier, the child
    // already has another parent and must quit by itself, or the server would linger.
    if (::getppid() != parent) ::_exit(1);
    const int null = ::open("/dev/null", O_RDWR);
    // Xvfb's stderr is kept in the log, which the parent quotes when no display number arrives.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(out >= 0 ? out : null, 2);
    ::dup2(fds[1], 3);  // dup2 clears close-on-exec on the copy
    ::execv(av[0], av.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    why_not = "fork failed";
    return nullptr;
  }
  // From here the object owns the child: each early return below destroys it, and the destructor
  // ends and reaps Xvfb.
  std::unique_ptr<PrivateXServer> x(new PrivateXServer);
  x->pid_ = pid;
  std::string number;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  // The number can arrive in pieces, so only the newline shows it is complete. All reads share one
  // deadline: after 4 s of waiting the next poll gets at most 11 s. End of file, which comes when
  // Xvfb exits early, also leaves the loop.
  while (number.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fds[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[32];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  if (number.find('\n') == std::string::npos) {
    why_not = "Xvfb did not report a display; its output: " + read_log(log);
    return nullptr;
  }
  x->display_ = ":" + number.substr(0, number.find('\n'));
  // The handler is process-wide. Xlib's default one exits the program on an error, so a window
  // vanishing during a query would end the whole test run.
  XSetErrorHandler(ignore_x_error);
  x->dpy_ = XOpenDisplay(x->display_.c_str());
  if (!x->dpy_) {
    why_not = "cannot connect to the private X server " + x->display_;
    return nullptr;
  }
  return x;
}

PrivateXServer::~PrivateXServer() {
  if (dpy_) XCloseDisplay(D(dpy_));
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int status = 0;
  // Zero means Xvfb is still running; its pid, or -1 on an error, ends the loop.
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > until) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::vector<XWindowInfo> PrivateXServer::top_windows() {
  Display* dpy = D(dpy_);
  std::vector<XWindowInfo> out;
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int count = 0;
  // XQueryTree lists children from the bottom of the stack to the top, so find_titled() returns
  // the lowest match.
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &count)) return out;
  for (unsigned int i = 0; i < count; ++i) {
    XWindowInfo info;
    info.id = children[i];
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(dpy, children[i], &attrs)) continue;  // gone meanwhile
    info.viewable = attrs.map_state == IsViewable;
    info.x = attrs.x;
    info.y = attrs.y;
    info.width = attrs.width;
    info.height = attrs.height;
    Atom type;
    int format = 0;
    unsigned long items = 0;
    auto bytes = property(dpy, children[i], "WM_NAME", type, format, items);
    const std::string raw(bytes.begin(), bytes.end());
    // Only STRING needs converting; bytes of another type are taken as they are, and an absent
    // property gives an empty name.
    info.wm_name = type == XA_STRING ? latin1_to_utf8(raw) : type != None ? raw : "";
    bytes = property(dpy, children[i], "_NET_WM_NAME", type, format, items);
    if (type == XInternAtom(dpy, "UTF8_STRING", False)) info.net_wm_name.assign(bytes.begin(), bytes.end());
    bytes = property(dpy, children[i], "_NET_WM_PID", type, format, items);
    if (type == XA_CARDINAL && format == 32 && items == 1) info.pid = longs(bytes, 1)[0];
    bytes = property(dpy, children[i], "_MOTIF_WM_HINTS", type, format, items);
    // An absent property leaves the optional empty, so callers can tell it from hints that are
    // present.
    if (type != None && format == 32) info.motif_hints = longs(bytes, items);
    bytes = property(dpy, children[i], "_NET_WM_STATE", type, format, items);
    if (type == XA_ATOM && format == 32)
      for (long a : longs(bytes, items)) info.states.push_back(atom_name(dpy, static_cast<Atom>(a)));
    Atom* protocols = nullptr;
    int n = 0;
    if (XGetWMProtocols(dpy, children[i], &protocols, &n)) {
      for (int k = 0; k < n; ++k) info.protocols.push_back(atom_name(dpy, protocols[k]));
      XFree(protocols);
    }
    out.push_back(std::move(info));
  }
  if (children) XFree(children);
  return out;
}

std::optional<XWindowInfo> PrivateXServer::find_titled(const std::string& title) {
  for (auto& w : top_windows())
    if (w.wm_name == title || w.net_wm_name == title) return w;
  return std::nullopt;
}

std::optional<XWindowInfo> PrivateXServer::await_titled(const std::string& title, std::chrono::milliseconds within) {
  const auto until = std::chrono::steady_clock::now() + within;
  while (true) {
    auto w = find_titled(title);
    if (w && w->viewable) return w;
    // After the deadline the last lookup is returned as it is, so the result may be a window that
    // is not viewable. The search runs at least once, even with a zero wait.
    if (std::chrono::steady_clock::now() > until) return w;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void PrivateXServer::send_delete(unsigned long window) {
  Display* dpy = D(dpy_);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  // XSync then makes sure the server has handled the request before returning.
  XSendEvent(dpy, window, False, NoEventMask, &ev);
  XSync(dpy, False);
}

std::vector<unsigned long> PrivateXServer::sample_pixels(unsigned long window) {
  Display* dpy = D(dpy_);
  std::set<unsigned long> seen;
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(dpy, window, &attrs)) return {};
  XImage* img = XGetImage(dpy, window, 0, 0, static_cast<unsigned>(attrs.width), static_cast<unsigned>(attrs.height),
                          AllPlanes, ZPixmap);
  if (!img) return {};
  const int w = attrs.width - 1, h = attrs.height - 1;
  // A 1280x480 window is read at (639, 239), its corners up to (1279, 479), and two pixels beside
  // the top left corner. The set folds equal values, so a plain fill gives exactly one.
  for (auto [x, y] : {std::pair{w / 2, h / 2}, {0, 0}, {w, 0}, {0, h}, {w, h}, {1, 0}, {0, 1}})
    seen.insert(XGetPixel(img, x, y));
  XDestroyImage(img);
  return {seen.begin(), seen.end()};
}

unsigned long PrivateXServer::screen_pixel(int x, int y) {
  Display* dpy = D(dpy_);
  XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), x, y, 1, 1, AllPlanes, ZPixmap);
  // All bits set marks a failed read; no pixel of the 24-bit screen has that value.
  if (!img) return ~0ul;
  const unsigned long v = XGetPixel(img, 0, 0);
  XDestroyImage(img);
  return v;
}

}  // namespace velmora::test
