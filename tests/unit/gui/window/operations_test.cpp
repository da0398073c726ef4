// The window's operations by name: triggers waiting for their operation, the
// triggers of a provided operation, and "open_target" appearing only once the
// opening routine and the two operations it relies on exist.
#include "velmora/gui/window/operations.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QWidget>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::gui {
namespace {

TEST(Operations, ATriggerAddedAfterItsOperationIsEnabledAtOnceAndADeletedOneIsForgotten) {
  QWidget host;
  Operations ops({}, &host);
  int runs = 0;
  ops.provide("save_log", [&runs] { ++runs; });
  auto* early = new QAction(&host);
  early->setEnabled(false);
  ops.add_trigger("save_log", early);
  EXPECT_TRUE(early->isEnabled());
  auto* waiting = new QPushButton(&host);
  ops.add_trigger("about", waiting);
  EXPECT_FALSE(waiting->isEnabled());
  waiting->click();  // disabled: nothing to run yet
  ops.run("about");  // not provided: nothing happens

  auto* key = new QShortcut(QKeySequence("Ctrl+L"), &host);
  ops.add_trigger("save_log", key);
  EXPECT_EQ(ops.triggers("save_log"), (QList<QObject*>{early, key}));
  early->trigger();
  Q_EMIT key->activated();
  EXPECT_EQ(runs, 2);

  delete early;
  EXPECT_EQ(ops.triggers("save_log"), (QList<QObject*>{key}));
  Q_EMIT key->activated();
  EXPECT_EQ(runs, 3);
}

TEST(Operations, OnlyActionsButtonsAndShortcutsAreTriggers) {
  QWidget host;
  Operations ops({}, &host);
  auto* label = new QLabel(&host);
  EXPECT_THROW(ops.add_trigger("about", label), std::logic_error);
}

// "open_target" needs the opening routine, "open_selected" and "new_session",
// in whatever order they come; it runs the hook given at construction.
TEST(Operations, OpenTargetComesOnlyWithTheOpeningRoutineAndBothOperationsInAnyOrder) {
  std::vector<std::string> parts = {"open_session", "open_selected", "new_session"};
  std::sort(parts.begin(), parts.end());
  do {
    QWidget host;
    int opened = 0;
    Operations ops([&opened] { ++opened; }, &host);
    auto* tile = new QPushButton(&host);
    ops.add_trigger("open_target", tile);
    std::string order;
    for (std::size_t i = 0; i < parts.size(); ++i) {
      order += parts[i] + " ";
      ASSERT_FALSE(ops.has("open_target")) << order;
      ASSERT_FALSE(tile->isEnabled()) << order;
      if (parts[i] == "open_session")
        ops.provide_open_session([](const state::SavedTarget&, const QString&) {});
      else
        ops.provide(QString::fromStdString(parts[i]), [] {});
    }
    ASSERT_TRUE(ops.has("open_target")) << order;
    EXPECT_TRUE(tile->isEnabled()) << order;
    EXPECT_TRUE(static_cast<bool>(ops.open_session())) << order;
    tile->click();
    EXPECT_EQ(opened, 1) << order;
  } while (std::next_permutation(parts.begin(), parts.end()));
}

}  // namespace
}  // namespace velmora::gui
