// The Apps page: it lists on its first show only, collapses refreshes during
// a listing into one follow-up, filters the names it holds (case-blind,
// blanks counted), asks before uninstalling and clearing, installs one APK
// or several splits together, and reports each action in one line. Device
// behaviour is checked on the simulated phone through the tab's gate.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <fstream>
#include <memory>
#include <string>

#include "simdevice/sim_fixture.h"
#include "support/gui/event_wait.h"
#include "support/gui/page_rig.h"
#include "support/gui/scripted_prompter.h"
#include "support/gui/spy_lines.h"
#include "support/test_env.h"
#include "velmora/core/handler.h"
#include "velmora/gui/pages/adb_gate.h"
#include "velmora/gui/pages/apps/apps_panel.h"
#include "velmora/util/json.h"

namespace velmora::gui {
namespace {

using test::lines_of;
using test::PageRig;
using test::wait_until;

// Counts the "pm list packages" commands in the device's own record, so a test can tell how many
// listings really reached the phone, whatever the page shows or logs. The count runs from the
// start of the device: 2 means the listing of the first show plus one more.
int listings(const velmora::test::SimDevice& device) {
  int n = 0;
  for (const std::string& c : device.shell_commands())
    if (c.find("pm list packages") != std::string::npos) ++n;
  return n;
}

// Copies the rows as displayed, which includes placeholder rows such as "Loading…". Use packages()
// for the names the page holds; the two differ while a filter or a placeholder is showing.
QStringList rows_of(const QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

// Selects a row by its exact text and reports whether the page takes it for a package. It is false
// when no row has that text, and also when the row is a placeholder: the row becomes current, but
// selected_package() does not return its text.
bool select(AppsPanel& page, const QString& name) {
  const auto found = page.list()->findItems(name, Qt::MatchExactly);
  if (found.isEmpty()) return false;
  page.list()->setCurrentItem(found.front());
  return page.selected_package() == name;
}

TEST(AppsPanelWidget, TheDeviceKindSetsTheBoxUntilTheUserChooses) {
  AppsPanel phone(PageContext{});
  EXPECT_TRUE(phone.third_party_box()->isChecked());
  AppsPanel car(PageContext{.automotive = true});
  EXPECT_FALSE(car.third_party_box()->isChecked());
  // Nothing is listed before the first show, whatever happens to the box.
  phone.set_automotive_default(true);
  // The box still follows the device kind because nobody has clicked it: switching to automotive
  // unchecks it.
  EXPECT_FALSE(phone.third_party_box()->isChecked());
  EXPECT_FALSE(phone.listing());
  // click() goes through the same signal as a real press, which is how the page learns that the
  // user has chosen. The box was unchecked a line ago, so this checks it.
  phone.third_party_box()->click();  // the user's choice
  EXPECT_TRUE(phone.third_party_box()->isChecked());
  EXPECT_FALSE(phone.listing());
  // Ends on true, which would uncheck a box that still followed the device kind, so the checked
  // state below shows that the click won. The switch to false in between covers both directions.
  phone.set_automotive_default(true);
  phone.set_automotive_default(false);
  phone.set_automotive_default(true);
  EXPECT_TRUE(phone.third_party_box()->isChecked());
  // These four act on a selected package and there is none yet. Install and refresh need no
  // selection, so they are enabled from the start.
  for (QPushButton* b : {phone.start_button(), phone.stop_button(), phone.clear_button(), phone.uninstall_button()})
    EXPECT_FALSE(b->isEnabled());
  EXPECT_TRUE(phone.install_button()->isEnabled());
  EXPECT_TRUE(phone.refresh_button()->isEnabled());
}

class AppsOnDevice : public velmora::test::SimDeviceTest {};

TEST_F(AppsOnDevice, RefreshesDuringAListingCollapseIntoOneMore) {
  // Declared outside the factory so that the test can release the slots later; the factory fills
  // it from the rig's context. The slots are taken before the page is constructed, so its first
  // listing cannot slip through.
  std::shared_ptr<AdbGate> gate;
  PageRig<AppsPanel> rig(sim(), "phone", [&](const PageContext& p) {
    // Both slots taken: the first listing waits at the gate.
    gate = p.gate;
    gate->acquire();
    gate->acquire();
    auto page = std::make_unique<AppsPanel>(p);
    return page;
  });
  AppsPanel& page = rig.page();
  QSignalSpy lines(&page, &TabPage::log);
  // The page counts as listing while it still waits at the gate, before any command has gone out.
  // The clicks below must therefore be collapsed although the device has seen nothing.
  ASSERT_TRUE(page.listing());
  EXPECT_EQ(rows_of(page.list()), QStringList{QStringLiteral("Loading…")});
  // The placeholder is a row but not a package, so no action can be aimed at it.
  EXPECT_FALSE(select(page, QStringLiteral("Loading…")));
  for (int i = 0; i < 3; ++i) page.refresh_button()->click();
  EXPECT_EQ(listings(rig.device()), 0);
  // One release for each acquire in the factory; until then no listing can reach the device.
  gate->release();
  gate->release();
  ASSERT_TRUE(wait_until([&] { return !lines.isEmpty(); }, 20000));
  // Leaves time for a surplus listing to arrive. Without the pause the count of 2 could be read
  // before a third command was sent.
  QTest::qWait(200);
  // One listing for the first show and one for the three clicks together; without collapsing there
  // would be four.
  EXPECT_EQ(listings(rig.device()), 2);
  // Two listings ran but one line was logged: a listing that is followed at once by another does
  // not report twice.
  EXPECT_EQ(lines_of(lines), QStringList{QStringLiteral("[OK] 3 packages")});
  // The comparison is order-sensitive, so it also fixes the alphabetical order of the rows.
  EXPECT_EQ(rows_of(page.list()),
            (QStringList{QStringLiteral("com.example.disabled"), QStringLiteral("com.example.notes"),
                         QStringLiteral("com.example.slowapp")}));
  EXPECT_EQ(page.count_label()->text(), QStringLiteral("3 packages"));

  // Another page not shown yet lists nothing.
  AppsPanel hidden(rig.context());
  // Gives the unshown page, which shares the rig's context, time to send a command if it were
  // going to. The total must stay at 2.
  QTest::qWait(100);
  EXPECT_EQ(listings(rig.device()), 2);
}

TEST_F(AppsOnDevice, TheFilterIsCaseBlindCountsBlanksAndQuotesItTrimmed) {
  // A car page starts with the third-party box unchecked, so system packages are listed too: 20
  // names here against 3 on the phone page. The filter needs that mix to have something to keep
  // and something to drop.
  PageRig<AppsPanel> rig(sim(), "phone",
                         [](const PageContext& p) { return std::make_unique<AppsPanel>(test::as_car(p)); });
  AppsPanel& page = rig.page();
  QSignalSpy lines(&page, &TabPage::log);
  ASSERT_FALSE(page.third_party_box()->isChecked());
  ASSERT_TRUE(wait_until([&] { return !lines.isEmpty(); }, 20000));
  ASSERT_EQ(lines.at(0).at(0).toString(), QStringLiteral("[OK] 20 packages"));
  EXPECT_EQ(page.count_label()->text(), QStringLiteral("20 packages"));

  page.filter_field()->setText(QStringLiteral("ANDROID"));
  EXPECT_TRUE(rows_of(page.list()).contains(QStringLiteral("com.android.settings")));
  EXPECT_FALSE(rows_of(page.list()).contains(QStringLiteral("com.example.notes")));
  // With a filter set the label reads "N of 20 packages" instead of "20 packages". N is taken from
  // the rows, so the test does not depend on how many names contain "android".
  EXPECT_EQ(page.count_label()->text(), QString::number(page.list()->count()) + QStringLiteral(" of 20 packages"));

  // The trailing blank takes part in the match, and no package name contains one, so the rows that
  // "ANDROID" found all disappear. The title below still quotes the filter without the blank.
  page.filter_field()->setText(QStringLiteral("android "));
  EXPECT_EQ(page.list()->count(), 0);
  // The list and the empty state take each other's place; exactly one of them is visible.
  EXPECT_TRUE(page.empty_state()->isVisible());
  EXPECT_FALSE(page.list()->isVisible());
  EXPECT_EQ(page.empty_title()->text(), QStringLiteral("No packages match “android”"));
  EXPECT_EQ(page.empty_hint()->text(), QStringLiteral("Try a shorter filter."));
  // A QLabel left on its default format guesses whether a text is markup. Plain text has to be set
  // explicitly because the title quotes what the user typed.
  EXPECT_EQ(page.empty_title()->textFormat(), Qt::PlainText);

  // Outside text stays text: markup in the filter is not rendered.
  page.filter_field()->setText(QStringLiteral("<b>zzz</b>"));
  EXPECT_EQ(page.empty_title()->text(), QStringLiteral("No packages match “<b>zzz</b>”"));
  EXPECT_EQ(page.empty_title()->textFormat(), Qt::PlainText);

  // Typing while "Loading…" shows the names of the last listing.
  page.refresh_button()->click();
  page.filter_field()->setText(QStringLiteral("notes"));
  EXPECT_EQ(rows_of(page.list()), QStringList{QStringLiteral("com.example.notes")});
  // Line two belongs to the refresh; typing in the filter logs nothing.
  ASSERT_TRUE(wait_until([&] { return lines.count() == 2; }, 20000));
}

TEST_F(AppsOnDevice, UninstallAsksFirstAndListsAgainAfterSuccess) {
  // Declared before the rig so that it is destroyed after the page, which may ask through it until
  // its end.
  test::ScriptedPrompter prompts;
  PageRig<AppsPanel> rig(sim(), "phone", [](const PageContext& p) { return std::make_unique<AppsPanel>(p); });
  AppsPanel& page = rig.page();
  QSignalSpy lines(&page, &TabPage::log);
  ASSERT_TRUE(wait_until([&] { return lines.count() == 1; }, 20000));
  ASSERT_TRUE(select(page, QStringLiteral("com.example.notes")));
  EXPECT_TRUE(page.uninstall_button()->isEnabled());
  // Taken after the first listing has been logged, so that the listing is part of the baseline and
  // any later growth comes from the buttons.
  const std::size_t commands = rig.device().shell_commands().size();

  // The answer is queued before the click because the box is asked inside click(); the assertion
  // right after it relies on that.
  prompts.push_button(QMessageBox::No);
  page.uninstall_button()->click();
  ASSERT_EQ(prompts.asked.size(), 1u);
  EXPECT_EQ(prompts.asked[0].title, QStringLiteral("Uninstall"));
  EXPECT_EQ(prompts.asked[0].text, QStringLiteral("Uninstall com.example.notes?"));
  prompts.push_button(QMessageBox::No);
  page.clear_button()->click();
  EXPECT_EQ(prompts.asked.back().text, QStringLiteral("Clear all data for com.example.notes?"));
  // A command would be sent in the background, so comparing at once could pass merely because it
  // had not started yet.
  QTest::qWait(200);
  EXPECT_EQ(rig.device().shell_commands().size(), commands);
  EXPECT_EQ(lines.count(), 1);

  // Yes produces two more lines, the uninstall result and the new listing: 1 + 2 = 3.
  prompts.push_button(QMessageBox::Yes);
  page.uninstall_button()->click();
  ASSERT_TRUE(wait_until([&] { return lines.count() == 3; }, 20000));
  EXPECT_EQ(lines.at(1).at(0).toString(), QStringLiteral("[OK] uninstall: Success"));
  EXPECT_EQ(lines.at(2).at(0).toString(), QStringLiteral("[OK] 2 packages"));
  EXPECT_FALSE(rows_of(page.list()).contains(QStringLiteral("com.example.notes")));
  // The first show and the listing after the uninstall. The two refused boxes caused none.
  EXPECT_EQ(listings(rig.device()), 2);
}

// A device may list names that are no package names. The page refuses them
// before any box or command: "-k" would reach adb as uninstall's keep-data
// switch and "--user 0" the package manager as an option.
TEST_F(AppsOnDevice, ANameThatIsNoPackageNameIsRefusedBeforeAnyCommand) {
  const std::string profile = velmora::test::SimFixture::profile_with("phone", [](nlohmann::json& p) {
    // Each name breaks the rule in its own way: a leading hyphen, a blank, shell characters, a
    // leading digit. They are marked as non-system so that the phone page, whose box is checked,
    // lists them.
    for (const char* name : {"-k", "--user 0", "com.x;id", "com.x$(id)", "1com.x"})
      p["packages"].push_back({{"name", name},
                               {"path", "/data/app/hostile/base.apk"},
                               {"uid", 10999},
                               {"system", false},
                               {"enabled", true},
                               {"version_code", 1},
                               {"activities", nlohmann::json::array()},
                               {"permissions", nlohmann::json::array()}});
  });
  test::ScriptedPrompter prompts;
  PageRig<AppsPanel> rig(sim(), profile, [](const PageContext& p) { return std::make_unique<AppsPanel>(p); });
  AppsPanel& page = rig.page();
  QSignalSpy lines(&page, &TabPage::log);
  ASSERT_TRUE(wait_until([&] { return lines.count() == 1; }, 20000));
  // Unusual names are listed and held like others; the refusal comes when an action is pressed. If
  // they were missing here, the loop below would have nothing to select.
  ASSERT_TRUE(page.packages().contains(QStringLiteral("-k"))) << page.packages().join(' ').toStdString();
  const std::size_t commands = rig.device().shell_commands().size();

  const struct {
    const char* name;
    QPushButton* button;
    QString label;
  } actions[] = {{"uninstall", page.uninstall_button(), QStringLiteral("uninstall")},
                 {"clear", page.clear_button(), QStringLiteral("clear")},
                 {"start", page.start_button(), QStringLiteral("start")},
                 {"stop", page.stop_button(), QStringLiteral("stop")}};
  // Starts at 1 for the first listing's line. Each refused click adds exactly one, so 5 names
  // times 4 actions bring it to 21.
  int expected_lines = 1;
  for (const QString& name : {QStringLiteral("-k"), QStringLiteral("--user 0"), QStringLiteral("com.x;id"),
                              QStringLiteral("com.x$(id)"), QStringLiteral("1com.x")}) {
    ASSERT_TRUE(select(page, name)) << name.toStdString();
    for (const auto& action : actions) {
      // Yes is queued although no box is expected: if one did appear, the action would go ahead
      // and the command count at the end would show it.
      prompts.push_button(QMessageBox::Yes);
      action.button->click();
      ++expected_lines;
      // Checked without waiting, because the refusal is logged within the click itself.
      ASSERT_EQ(lines.count(), expected_lines) << action.name << " " << name.toStdString();
      EXPECT_EQ(lines.last().at(0).toString(),
                QStringLiteral("[ERROR] ") + action.label + QStringLiteral(": “") + name +
                    QStringLiteral("” is not a valid package name (letters, digits, _ and ., starting with a letter); "
                                   "nothing was run"));
      // Drops the unused Yes so that answers do not pile up and get consumed by a later box.
      prompts.answers.clear();
    }
  }
  // No box was asked and nothing reached the device.
  EXPECT_TRUE(prompts.asked.empty());
  QTest::qWait(200);
  EXPECT_EQ(rig.device().shell_commands().size(), commands);
  EXPECT_EQ(lines.count(), expected_lines);

  // A valid name still goes through.
  ASSERT_TRUE(select(page, QStringLiteral("com.example.notes")));
  prompts.push_button(QMessageBox::Yes);
  page.uninstall_button()->click();
  // Two lines more, the uninstall result and the listing after it: 21 + 2 = 23, with the result at
  // index 21.
  ASSERT_TRUE(wait_until([&] { return lines.count() == expected_lines + 2; }, 20000));
  EXPECT_EQ(lines.at(expected_lines).at(0).toString(), QStringLiteral("[OK] uninstall: Success"));
}

TEST_F(AppsOnDevice, TwoApksInstallTogetherAndStartReportsNothingToLaunch) {
  test::ScriptedPrompter prompts;
  PageRig<AppsPanel> rig(sim(), "phone", [](const PageContext& p) { return std::make_unique<AppsPanel>(p); });
  AppsPanel& page = rig.page();
  QSignalSpy lines(&page, &TabPage::log);
  ASSERT_TRUE(wait_until([&] { return lines.count() == 1; }, 20000));

  // Cancelling the file dialog does nothing.
  page.install_button()->click();
  // No answer was queued, so the prompter records the dialog and returns it as cancelled.
  ASSERT_EQ(prompts.asked.size(), 1u);
  EXPECT_EQ(prompts.asked[0].kind, QStringLiteral("open_files"));
  EXPECT_EQ(prompts.asked[0].title, QStringLiteral("Select APK(s)"));
  EXPECT_EQ(prompts.asked[0].options.value(1), QStringLiteral("APK files (*.apk *.apks *.apkm);;All files (*)"));
  EXPECT_EQ(lines.count(), 1);

  const std::string dir = velmora::test::make_temp_dir("apks");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // page reads it. The simulated phone takes the package name and launcher from these plain lines.
  std::ofstream(dir + "/base.apk") << "package=com.velmora.split\nversionCode=2\nlauncher=.Main\n";
  std::ofstream(dir + "/split_config.apk") << "config";
  test::Answer files;
  files.ok = true;
  files.paths =
      QStringList{QString::fromStdString(dir + "/base.apk"), QString::fromStdString(dir + "/split_config.apk")};
  prompts.answers.push_back(files);
  page.install_button()->click();
  // Four lines in order: first listing, "Installing…", install result, new listing.
  ASSERT_TRUE(wait_until([&] { return lines.count() >= 4; }, 30000)) << lines_of(lines).join('\n').toStdString();
  EXPECT_EQ(lines.at(1).at(0).toString(), QStringLiteral("[INFO] Installing 2 APK(s)…"));
  EXPECT_TRUE(lines.at(2).at(0).toString().startsWith(QStringLiteral("[OK] install: ")))
      << lines.at(2).at(0).toString().toStdString();
  // Two files but one package more, 3 + 1 = 4, because they were installed as parts of the same
  // app.
  EXPECT_EQ(lines.at(3).at(0).toString(), QStringLiteral("[OK] 4 packages"));
  bool together = false;
  // Accepts either way of installing splits together, a session or install-multiple. Two separate
  // installs would leave neither word in the journal.
  for (const auto& j : rig.device().journal())
    if (j.json.dump().find("install-create") != std::string::npos ||
        j.json.dump().find("install-multiple") != std::string::npos)
      together = true;
  EXPECT_TRUE(together) << "the two files were not installed as one app";

  page.third_party_box()->click();  // the user's choice lists again, system apps included
  ASSERT_TRUE(wait_until([&] { return lines.count() == 5; }, 20000));
  // This system package appears now because the click above unchecked the box.
  ASSERT_TRUE(select(page, QStringLiteral("android")));
  page.start_button()->click();
  ASSERT_TRUE(wait_until([&] { return lines.count() == 6; }, 20000));
  const QString start = lines.at(5).at(0).toString();
  // The start and the end of the line are fixed; what stands between them is left open.
  EXPECT_TRUE(start.startsWith(QStringLiteral("[ERROR] start: "))) << start.toStdString();
  EXPECT_TRUE(start.endsWith(QStringLiteral("device rejected the command"))) << start.toStdString();
}

TEST_F(AppsOnDevice, ClosingDropsTheRunningListing) {
  PageRig<AppsPanel> rig(sim(), "phone", [](const PageContext& p) { return std::make_unique<AppsPanel>(p); });
  AppsPanel& page = rig.page();
  QSignalSpy lines(&page, &TabPage::log);
  // Closes while the first listing is still under way, so its result must be dropped. The refresh
  // after it must not start another one.
  page.close_panel();
  page.refresh_button()->click();
  QTest::qWait(300);
  EXPECT_TRUE(lines.isEmpty());
  // The "Loading…" placeholder has to be gone as well, not just the names.
  EXPECT_EQ(page.list()->count(), 0);
  EXPECT_TRUE(page.packages().isEmpty());
}

TEST_F(AppsOnDevice, AFailedFirstListingShowsTheErrorRowAndNoCount) {
  // The phone profile with one fault: a command containing "pm list packages" exits with 1 and an
  // error text.
  const std::string profile = velmora::test::SimFixture::profile_with_faults(
      "phone", {{{"match", "pm list packages"}, {"exit_code", 1}, {"stderr", "cmd: Can't find service: package"}}});
  PageRig<AppsPanel> rig(sim(), profile, [](const PageContext& p) { return std::make_unique<AppsPanel>(p); });
  AppsPanel& page = rig.page();
  QSignalSpy lines(&page, &TabPage::log);
  ASSERT_TRUE(wait_until([&] { return !lines.isEmpty(); }, 20000));
  EXPECT_TRUE(lines.at(0).at(0).toString().startsWith(QStringLiteral("[ERROR] packages: ")))
      << lines.at(0).at(0).toString().toStdString();
  EXPECT_EQ(rows_of(page.list()), QStringList{QStringLiteral("Could not list packages — see the log")});
  // Empty rather than "0 packages", since a failed listing says nothing about how many there are.
  EXPECT_EQ(page.count_label()->text(), QString());
  EXPECT_FALSE(select(page, QStringLiteral("Could not list packages — see the log")));
  EXPECT_FALSE(page.start_button()->isEnabled());
  // The filter works on the (empty) last listing and shows the list again.
  page.filter_field()->setText(QStringLiteral("x"));
  // No name is held, so the empty-state message stays away, unlike the filter that matched none of
  // 20 names: the list is visible and simply has no rows.
  EXPECT_TRUE(page.list()->isVisible());
  EXPECT_EQ(page.list()->count(), 0);
}

}  // namespace
}  // namespace velmora::gui
