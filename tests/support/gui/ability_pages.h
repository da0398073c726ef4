#pragma once
// Small pages for the device tab's own tests: a page with no ability, and
// one for each ability a page may offer (a screen, an Android terminal, a
// displays page). Each writes every call to its ability, in order, as one
// line into a list the test owns (so that a call after the page was deleted
// still shows), then tells `on_call` the line. UI thread only.
#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>

#include "velmora/gui/pages/display_wall_control.h"
#include "velmora/gui/pages/screen_control.h"
#include "velmora/gui/pages/shell_control.h"
#include "velmora/gui/pages/tab_page.h"

namespace velmora::gui::test {

class PlainPage : public TabPage {
 public:
  void close_panel() noexcept override {}
};

// The base of the pages below: the line, then the hook.
class RecordingPage : public PlainPage {
 public:
  explicit RecordingPage(QStringList& calls) : calls_(calls) {}
  std::function<void(const QString& line)> on_call;

 protected:
  void record(const QString& line) const {
    calls_ << line;
    if (on_call) on_call(line);
  }

 private:
  QStringList& calls_;
};

// Start lines read "start DISPLAY compat|plain embed|window", "-" for an
// unset field.
class ScreenPage : public RecordingPage, public ScreenControl {
 public:
  using RecordingPage::RecordingPage;
  DisplayList list;

  void start_screen(const ScreenStartRequest& r) override {
    const auto flag = [](const std::optional<bool>& v, const char* on, const char* off) {
      return v ? QString::fromLatin1(*v ? on : off) : QStringLiteral("-");
    };
    record(QStringLiteral("start %1 %2 %3")
               .arg(r.display_id ? QString::number(*r.display_id) : QStringLiteral("-"),
                    flag(r.compat, "compat", "plain"), flag(r.embed, "embed", "window")));
  }
  void choose_display() override { record(QStringLiteral("choose")); }
  void screenshot() override { record(QStringLiteral("shot")); }
  const DisplayList& displays() const override {
    record(QStringLiteral("displays"));
    return list;
  }
  void set_displays(const DisplayList& displays, bool quiet) override {
    record(
        QStringLiteral("set %1 displays %2").arg(displays.size()).arg(QString::fromLatin1(quiet ? "quiet" : "loud")));
  }
  void refresh_displays(bool quiet) override {
    record(QStringLiteral("refresh %1").arg(QString::fromLatin1(quiet ? "quiet" : "loud")));
  }
};

// `throw_on_reboot_pause`: the reboot pause throws after its line.
class ShellPage : public RecordingPage, public ShellControl {
 public:
  using RecordingPage::RecordingPage;
  bool throw_on_reboot_pause = false;

  void apply_prompt(bool is_root, const QString& identity) override {
    record(QStringLiteral("prompt %1 %2").arg(QString::fromLatin1(is_root ? "root" : "user"), identity));
  }
  void expect_prompt() override { record(QStringLiteral("expect prompt")); }
  void prompt_unavailable() override { record(QStringLiteral("no prompt")); }
  void settle_identity() override { record(QStringLiteral("settle identity")); }
  void reopen_shell() override { record(QStringLiteral("reopen")); }
  void pause_for_adb_restart() noexcept override { record(QStringLiteral("pause for adb restart")); }
  void pause_for_device_reboot() override {
    record(QStringLiteral("pause for device reboot"));
    if (throw_on_reboot_pause) throw std::runtime_error("shell stuck");
  }
  void closing() override { record(QStringLiteral("closing")); }
};

// `empty`: what shows_no_display answers.
class WallPage : public RecordingPage, public DisplayWallControl {
 public:
  using RecordingPage::RecordingPage;
  bool empty = true;

  void show_displays(const DisplayList& displays) override {
    record(QStringLiteral("show %1 displays").arg(displays.size()));
  }
  bool shows_no_display() const override {
    record(QStringLiteral("shows no display?"));
    return empty;
  }
};

}  // namespace velmora::gui::test
