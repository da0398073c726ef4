/*
 * Runs Xvfb as a child process that picks its own display number, and looks at the windows of a
 * display through a raw xcb connection. The display string of PrivateXServer is what XClient takes
 * to connect, so the server has to be up first and outlive the client. wait_for calls top_levels
 * again and again with a matcher, and the id it returns is what close expects. X events serve only
 * as wake-ups: the window list is queried afresh each round, so no window state is cached. Replies
 * come from malloc and are freed by hand.
 */
#include "support/x11/x_windows.h"

#include "velmora/platform/system.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

namespace velmora::test {

namespace {

using Clock = std::chrono::steady_clock;

// A blocking round trip. The 0 lets the server create a name it does not know yet, so
// XCB_ATOM_NONE means that the request itself failed.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  if (!reply) return XCB_ATOM_NONE;
  const xcb_atom_t a = reply->atom;
  std::free(reply);
  return a;
}

// Gives nullopt when the request fails or the window lacks the property. A property stored with
// another type than asked for gives an empty string, because the server then reports the type but
// sends no value. The length 1024 counts 4-byte units, so text beyond 4096 bytes is cut off.
std::optional<std::string> text_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
  auto* reply = xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 1024), nullptr);
  if (!reply) return std::nullopt;
  std::optional<std::string> out;
  if (reply->type != XCB_ATOM_NONE)
    out = std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                      static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  std::free(reply);
  return out;
}

}  // namespace

// ---- Xvfb ----

bool PrivateXServer::available() { return platform::find_executable("Xvfb").has_value(); }

PrivateXServer::PrivateXServer() {
  const auto xvfb = platform::find_executable("Xvfb");
  if (!xvfb) throw std::runtime_error("Xvfb is not installed");
  platform::ProcessOptions o;
  // The server writes its display number to standard output once it listens.
  o.argv = {*xvfb, "-displayfd", "1", "-screen", "0", "1600x1000x24", "-nolisten", "tcp", "-noreset"};
  o.stdout_mode = platform::Output::Pipe;
  o.stderr_mode = platform::Output::Null;
  server_ = platform::ChildProcess::start(o);
  platform::Bytes out;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    const auto status = server_->read(platform::Stream::Stdout, out, platform::Millis(200));
    const std::string text(out.begin(), out.end());
    // The number counts only once its line feed has arrived; otherwise "1" could be taken from a
    // half-read "12". The text "12\n" gives ":12".
    if (text.find('\n') != std::string::npos) {
      display_ = ":" + text.substr(0, text.find('\n'));
      return;
    }
    // End of output before a full line means no number can come any more, so the rest of the 20
    // seconds is not waited out.
    if (status == platform::ReadStatus::Eof) break;
  }
  // A constructor that throws never gets its destructor run, so the child has to be stopped and
  // closed here.
  platform::stop_child(*server_, platform::Millis(2000));
  server_->close();
  throw std::runtime_error("Xvfb did not report its display");
}

PrivateXServer::~PrivateXServer() {
  if (!server_) return;
  platform::stop_child(*server_, platform::Millis(3000));
  server_->close();
}

// ---- the client ----

struct XClient::Impl {
  xcb_connection_t* c = nullptr;
  xcb_window_t root = 0;
  xcb_atom_t net_wm_name = 0, utf8 = 0, protocols = 0, delete_window = 0;
};

XClient::XClient(const std::string& display) : impl_(std::make_unique<Impl>()) {
  impl_->c = xcb_connect(display.c_str(), nullptr);
  // xcb reports a failed connection through its error state, and even such a connection has to be
  // released with xcb_disconnect. This happens here because the destructor does not run after the
  // throw.
  if (!impl_->c || xcb_connection_has_error(impl_->c)) {
    if (impl_->c) xcb_disconnect(impl_->c);
    impl_->c = nullptr;
    throw std::runtime_error("cannot connect to the X server " + display);
  }
  // Takes the root of the first screen only; windows on further screens would not be seen.
  impl_->root = xcb_setup_roots_iterator(xcb_get_setup(impl_->c)).data->root;
  impl_->net_wm_name = atom(impl_->c, "_NET_WM_NAME");
  impl_->utf8 = atom(impl_->c, "UTF8_STRING");
  impl_->protocols = atom(impl_->c, "WM_PROTOCOLS");
  impl_->delete_window = atom(impl_->c, "WM_DELETE_WINDOW");
  // Maps and title changes of the root's children wake wait_for.
  const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(impl_->c, impl_->root, XCB_CW_EVENT_MASK, &mask);
  xcb_flush(impl_->c);
}

XClient::~XClient() {
  if (impl_->c) xcb_disconnect(impl_->c);
}

// Windows can vanish between the tree query and the queries for each child; a missing reply then
// counts as not viewable. Windows without either title are left out.
std::vector<TopLevel> XClient::top_levels() {
  std::vector<TopLevel> out;
  xcb_connection_t* c = impl_->c;
  auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, impl_->root), nullptr);
  if (!tree) return out;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  const int n = xcb_query_tree_children_length(tree);
  for (int i = 0; i < n; ++i) {
    auto* attrs = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
    const bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(attrs);
    if (!viewable) continue;
    auto title = text_property(c, children[i], impl_->net_wm_name, impl_->utf8);
    // For programs that set only the older property. Its type varies, hence ANY, and the bytes are
    // passed on unconverted.
    if (!title) title = text_property(c, children[i], XCB_ATOM_WM_NAME, XCB_ATOM_ANY);
    if (title) out.push_back({children[i], *title});
  }
  std::free(tree);
  return out;
}

// The list is checked before the clock, so even a zero timeout looks once. Events are drained and
// dropped unread, since the next round queries the windows again.
std::optional<TopLevel> XClient::wait_for(const std::function<bool(const TopLevel&)>& match,
                                          std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    for (const auto& w : top_levels())
      if (match(w)) return w;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A broken connection would give empty lists until the deadline, so it ends the wait at once.
    if (left.count() <= 0 || xcb_connection_has_error(impl_->c)) return std::nullopt;
    // Until the next notification, or 50 ms (a title set on a grandchild).
    pollfd p{xcb_get_file_descriptor(impl_->c), POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
    while (auto* e = xcb_poll_for_event(impl_->c)) std::free(e);
  }
}

// With an empty event mask the server delivers the message to the client that created the window.
// The call returns without waiting, and the program may still ignore the request or ask its user
// first.
void XClient::close(std::uint32_t window) {
  xcb_client_message_event_t e;
  std::memset(&e, 0, sizeof e);
  e.response_type = XCB_CLIENT_MESSAGE;
  e.format = 32;
  e.window = window;
  e.type = impl_->protocols;
  e.data.data32[0] = impl_->delete_window;
  e.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(impl_->c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&e));
  xcb_flush(impl_->c);
}

// The title is captured by value, so the matcher may outlive the argument.
std::function<bool(const TopLevel&)> titled(const std::string& title) {
  return [title](const TopLevel& w) { return w.title == title; };
}

// Searching backwards from position 0 can match only at the start; an empty prefix matches every
// title.
std::function<bool(const TopLevel&)> title_starts_with(const std::string& prefix) {
  return [prefix](const TopLevel& w) { return w.title.rfind(prefix, 0) == 0; };
}

}  // namespace velmora::test
