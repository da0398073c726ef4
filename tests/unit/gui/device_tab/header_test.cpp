// The device tab's header bar on its own: a plain host widget, its layout and
// a page row stand in for the tab. Every menu entry tells its wish by its
// signal, and the bar stands where the state it is given puts it.
#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include "velmora/gui/device_tab/header.h"
#include "velmora/gui/toolkit/animated_tab_widget.h"

namespace velmora::gui {
namespace {

QAction* entry(QMenu* menu, const QString& text) {
  for (QAction* a : menu->actions())
    if (a->text() == text) return a;
  return nullptr;
}

// The host the header lives in: a widget with the tab's layout, the page
// row inside it, and the panes' layout of a split view beside it.
struct HeaderHost {
  HeaderHost() : layout(new QVBoxLayout(&host)), row(new AnimatedTabWidget(nullptr, 0)), header(host, *layout, *row) {
    layout->addWidget(row, 1);
    header.build();
    header.place();
    split_layout = new QVBoxLayout(&split_workspace);
  }
  QWidget host;
  QVBoxLayout* layout;
  AnimatedTabWidget* row;
  Header header;
  QWidget split_workspace;
  QVBoxLayout* split_layout = nullptr;
};

TEST(Header, EveryEntryTellsItsWishWithItsArguments) {
  HeaderHost h;
  Header& header = h.header;
  QStringList heard;
  auto note = [&heard](const QString& s) { heard << s; };
  auto opt = [](const std::optional<bool>& v) {
    return v ? (*v ? QStringLiteral("T") : QStringLiteral("F")) : QStringLiteral("-");
  };
  QObject::connect(&header, &Header::reconnect_asked, [&] { note(QStringLiteral("reconnect")); });
  QObject::connect(&header, &Header::split_asked, [&](int panes, bool vertical) {
    note(QStringLiteral("split %1 %2").arg(panes).arg(vertical ? QStringLiteral("v") : QStringLiteral("h")));
  });
  QObject::connect(&header, &Header::even_split_asked, [&] { note(QStringLiteral("even")); });
  QObject::connect(&header, &Header::leave_split_asked, [&] { note(QStringLiteral("leave")); });
  QObject::connect(&header, &Header::mirror_asked, [&](std::optional<bool> compat, std::optional<bool> embed) {
    note(QStringLiteral("mirror ") + opt(compat) + opt(embed));
  });
  QObject::connect(&header, &Header::choose_display_asked, [&] { note(QStringLiteral("choose")); });
  QObject::connect(&header, &Header::screenshot_asked, [&] { note(QStringLiteral("screenshot")); });
  QObject::connect(&header, &Header::reboot_asked, [&](std::optional<QString> mode) {
    note(QStringLiteral("reboot ") + mode.value_or(QStringLiteral("-")));
  });
  QObject::connect(&header, &Header::health_asked, [&] { note(QStringLiteral("health")); });
  QObject::connect(&header, &Header::build_asked, [&] { note(QStringLiteral("build")); });
  QObject::connect(&header, &Header::root_asked,
                   [&](bool on) { note(on ? QStringLiteral("root") : QStringLiteral("unroot")); });
  QObject::connect(&header, &Header::remount_asked, [&] { note(QStringLiteral("remount")); });
  QObject::connect(&header, &Header::mount_rw_asked, [&] { note(QStringLiteral("mount rw")); });
  QObject::connect(&header, &Header::verity_asked, [&](bool enable) {
    note(enable ? QStringLiteral("enable-verity") : QStringLiteral("disable-verity"));
  });
  QObject::connect(&header, &Header::wireless_asked, [&] { note(QStringLiteral("wireless")); });
  QObject::connect(&header, &Header::bugreport_asked, [&] { note(QStringLiteral("bugreport")); });

  struct Row {
    QMenu* menu;
    const char* text;
    const char* heard;
  } rows[] = {
      {header.screen_menu(), "Open screen in a separate window", "mirror -F"},
      {header.screen_menu(), "Show screen in this tab", "mirror -T"},
      {header.screen_menu(), "Choose a device display…", "choose"},
      {header.screen_menu(), "Open screen in compatibility mode (IVI / automotive)", "mirror TF"},
      {header.reboot_menu(), "System", "reboot -"},
      {header.reboot_menu(), "Recovery", "reboot recovery"},
      {header.reboot_menu(), "Bootloader", "reboot bootloader"},
      {header.reboot_menu(), "Sideload", "reboot sideload"},
      {header.split_menu(), "Two panes — side by side…", "split 2 h"},
      {header.split_menu(), "Two panes — top and bottom…", "split 2 v"},
      {header.split_menu(), "Four panes — grid…", "split 4 h"},
      {header.split_menu(), "Evenly resize active panes", "even"},
      {header.split_menu(), "Return to tabs", "leave"},
      {header.more_menu(), "Device health…", "health"},
      {header.more_menu(), "Build details…", "build"},
      {header.more_menu(), "Go wireless (USB → Wi-Fi)", "wireless"},
      {header.more_menu(), "Capture bugreport…", "bugreport"},
      {header.root_menu(), "adb root", "root"},
      {header.root_menu(), "adb unroot", "unroot"},
      {header.root_menu(), "adb remount (rw)", "remount"},
      {header.root_menu(), "mount -o remount,rw /", "mount rw"},
      {header.root_menu(), "adb disable-verity  (sync + reboot)", "disable-verity"},
      {header.root_menu(), "adb enable-verity  (sync + reboot)", "enable-verity"},
  };
  for (const Row& r : rows) {
    heard.clear();
    QAction* a = entry(r.menu, QString::fromUtf8(r.text));
    ASSERT_NE(a, nullptr) << r.text;
    a->trigger();
    EXPECT_EQ(heard, QStringList{QString::fromUtf8(r.heard)}) << r.text;
  }
  struct Button {
    QToolButton* button;
    const char* heard;
  } buttons[] = {
      {header.reconnect(), "reconnect"}, {header.restore_split(), "leave"}, {header.screenshot(), "screenshot"}};
  for (const Button& b : buttons) {
    heard.clear();
    b.button->click();
    EXPECT_EQ(heard, QStringList{QString::fromUtf8(b.heard)}) << b.heard;
  }
}

TEST(Header, StandsWhereTheStateItIsGivenPutsIt) {
  HeaderHost h;
  Header& header = h.header;
  QWidget* bar = header.bar();
  // No page yet: above the empty page area, in the tab's own layout.
  EXPECT_GE(h.layout->indexOf(bar), 0);
  EXPECT_EQ(h.row->cornerWidget(Qt::TopRightCorner), nullptr);

  // A page and room beside it: the page row's corner.
  h.row->addTab(new QLabel(QStringLiteral("page")), QStringLiteral("Terminal"));
  h.host.resize(2400, 400);
  h.host.show();
  header.place();
  EXPECT_EQ(h.row->cornerWidget(Qt::TopRightCorner), bar);
  EXPECT_LT(h.layout->indexOf(bar), 0);
  EXPECT_EQ(header.screen()->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);

  // Too narrow for the row and the bar side by side even with icons only: a
  // row of its own; refit moves it there on its own.
  for (int i = 0; i < 12; ++i)
    h.row->addTab(new QLabel(QStringLiteral("more")), QStringLiteral("A long page label %1").arg(i));
  h.host.resize(500, 400);
  header.refit();
  EXPECT_EQ(h.row->cornerWidget(Qt::TopRightCorner), nullptr);
  EXPECT_GE(h.layout->indexOf(bar), 0);

  // The split view shows: above its panes, with Return to tabs and the
  // count in the split menu's title.
  header.show_split(*h.split_layout, 4);
  EXPECT_GE(h.split_layout->indexOf(bar), 0);
  EXPECT_LT(h.layout->indexOf(bar), 0);
  EXPECT_FALSE(header.restore_split()->isHidden());
  EXPECT_EQ(header.split_menu()->title(), QStringLiteral("Split view (4 panes)"));
  // A resize in split view leaves the bar above the panes.
  h.host.resize(2400, 400);
  header.refit();
  EXPECT_GE(h.split_layout->indexOf(bar), 0);

  // Back to the tabs: out of the panes' layout, back beside the row.
  header.show_tabs();
  EXPECT_LT(h.split_layout->indexOf(bar), 0);
  EXPECT_TRUE(header.restore_split()->isHidden());
  EXPECT_EQ(header.split_menu()->title(), QStringLiteral("Split view"));
  EXPECT_TRUE(h.row->cornerWidget(Qt::TopRightCorner) == bar || h.layout->indexOf(bar) >= 0);
  EXPECT_FALSE(bar->isHidden());
}

TEST(Header, ActionsFollowTheEnableAndReconnectStaysUntilEnabled) {
  HeaderHost h;
  Header& header = h.header;
  EXPECT_TRUE(header.reconnect()->isHidden());
  header.reconnect()->show();
  header.enable_actions(false);
  for (QToolButton* b : {header.screen(), header.screenshot(), header.reboot(), header.more()})
    EXPECT_FALSE(b->isEnabled());
  EXPECT_FALSE(header.reconnect()->isHidden());
  header.enable_actions(true);
  for (QToolButton* b : {header.screen(), header.screenshot(), header.reboot(), header.more()})
    EXPECT_TRUE(b->isEnabled());
  EXPECT_TRUE(header.reconnect()->isHidden());
}

}  // namespace
}  // namespace velmora::gui
