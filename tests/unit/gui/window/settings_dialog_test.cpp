// The settings dialog on the offscreen platform: what OK writes (and what it
// leaves alone), the theme preview and its undo, a failed write, the chips'
// own palettes, the open height and the settings command's follow-ups.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/gui/event_wait.h"
#include "support/gui/scripted_prompter.h"
#include "support/qt_print.h"
#include "velmora/gui/toolkit/stylesheet.h"
#include "velmora/gui/toolkit/theme.h"
#include "velmora/gui/window/settings_dialog.h"
#include "velmora/state/settings.h"
#include "velmora/util/json.h"

namespace velmora::gui {
namespace {

using test::ScriptedPrompter;
using test::wait_until;
using util::Json;

// The tests put known text in the settings file, work the controls of a SettingsDialog and compare
// three views of the result: changed_settings() before OK, the file's raw bytes, and its parsed
// JSON. The active theme and the application's style sheet are process-wide, so the fixture resets
// the theme and applies dark before each test. Controls are found by object name, which equals
// their settings key, and theme chips by their "theme" property. The last tests run
// show_settings() with hooks that log their calls, which makes the order of the follow-ups
// comparable.
QApplication& app() { return *qobject_cast<QApplication*>(QCoreApplication::instance()); }

// The failed-write test puts a directory at this path, which QFile::remove() would not delete;
// hence the two branches.
void remove_settings() {
  const QString path = settings::settings_file();
  if (QFileInfo(path).isDir())
    QDir(path).removeRecursively();
  else
    QFile::remove(path);
}

// Writes the file as raw text, in a layout the store's own writer never
// produces: any rewrite of the file changes its bytes.
void write_raw(const QByteArray& text) {
  // Opening a file for writing does not create its folder, so that comes first. The destructor of
  // the QFile closes and flushes it, so the text is on disk once this returns.
  QDir().mkpath(settings::settings_dir());
  QFile f(settings::settings_file());
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text);
}

// A file that cannot be opened yields "<missing>", which is not JSON and so cannot be mistaken for
// stored settings in a comparison.
QByteArray file_bytes() {
  QFile f(settings::settings_file());
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Reads the file itself and not settings::load(), so the checks see what was really written.
Json file_json() { return util::json_parse(file_bytes().toStdString()); }

// A settings file where each of these keys holds a value its control cannot
// show, plus a key the dialog does not know.
const QByteArray kOddSettings =
    R"({"theme":"dark","scrcpy_max_size":10000,"scrcpy_bit_rate":"20M","scrcpy_video_codec":"vp9",)"
    R"("logcat_format":"weird","screen_backend":"bogus","duplicate_device_action":"never",)"
    R"("scrcpy_audio_codec":"mp3","scrcpy_audio_source":"radio","term_font_size":99,"scrcpy_audio_buffer":1,)"
    R"("zoom_level":3})";

class SettingsDialogTest : public ::testing::Test {
 protected:
  // The application object outlives each test, so a theme previewed by an earlier one would still
  // be applied without this.
  void SetUp() override {
    remove_settings();
    set_active_name({});
    apply_to_app(app(), QStringLiteral("dark"));
  }
  void TearDown() override {
    remove_settings();
    set_active_name({});
  }

  // W has to match the control's class, as findChild() filters by type as well as by name. A miss
  // is recorded as a failure and null is returned.
  template <class W>
  static W* control(QWidget& dialog, const char* key) {
    W* w = dialog.findChild<W*>(QString::fromLatin1(key));
    EXPECT_NE(w, nullptr) << key;
    return w;
  }

  // The chips share one object name, so only the "theme" property tells them apart.
  static QToolButton* chip(QWidget& dialog, const QString& key) {
    for (auto* b : dialog.findChildren<QToolButton*>(QStringLiteral("themeChip")))
      if (b->property("theme").toString() == key) return b;
    ADD_FAILURE() << "no chip " << key.toStdString();
    return nullptr;
  }

  // Returns a list so that no checked chip, or two at once, shows up as a mismatch against the
  // single expected key.
  static QStringList checked_chips(QWidget& dialog) {
    QStringList out;
    for (auto* b : dialog.findChildren<QToolButton*>(QStringLiteral("themeChip")))
      if (b->isChecked()) out << b->property("theme").toString();
    return out;
  }

  // The clicks and the image grabs work on a dialog that is on screen, so this waits until the
  // window is exposed before returning.
  static void show(QWidget& w) {
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  }

  ScriptedPrompter prompts;
};

// The keys whose values differ between two settings maps, either way.
QStringList differing_keys(const Json& a, const Json& b) {
  // The first pass finds keys that b lacks or holds with another value, the second those that only
  // b has. For {x:1,y:2} and {y:3,z:4} the result is x, y, z. It is sorted because the second pass
  // appends, and callers compare it with a sorted list.
  QStringList out;
  for (auto it = a.begin(); it != a.end(); ++it)
    if (!b.contains(it.key()) || b[it.key()] != it.value()) out << QString::fromStdString(it.key());
  for (auto it = b.begin(); it != b.end(); ++it)
    if (!a.contains(it.key())) out << QString::fromStdString(it.key());
  out.sort();
  return out;
}

TEST_F(SettingsDialogTest, OkWithoutChangesLeavesFileByteForByteAndMissingFileMissing) {
  {
    // The inner scope destroys this dialog before the file is checked and before the second half
    // writes its own.
    SettingsDialog dialog;
    EXPECT_TRUE(dialog.changed_settings().empty()) << dialog.changed_settings().dump();
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
  EXPECT_FALSE(QFileInfo::exists(settings::settings_file())) << "OK without changes created the settings file";

  write_raw(kOddSettings);
  SettingsDialog dialog;
  EXPECT_TRUE(dialog.changed_settings().empty()) << dialog.changed_settings().dump();
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  // Comparing bytes is stricter than comparing values: even a rewrite with equal content would
  // change the layout and fail here.
  EXPECT_EQ(file_bytes(), kOddSettings);
}

TEST_F(SettingsDialogTest, ValuesControlsCannotShowSurviveOkWhenAnotherControlChanges) {
  write_raw(kOddSettings);
  SettingsDialog dialog;
  // What the controls show for the odd values.
  EXPECT_EQ(control<QSpinBox>(dialog, "scrcpy_max_size")->value(), 8192);
  // This field takes free text, so it can show a stored "20M" that is none of its entries.
  EXPECT_EQ(control<QComboBox>(dialog, "scrcpy_bit_rate")->currentText(), "20M");
  EXPECT_EQ(control<QComboBox>(dialog, "scrcpy_video_codec")->currentText(), "auto");
  EXPECT_EQ(control<QComboBox>(dialog, "logcat_format")->currentText(), "threadtime");
  EXPECT_EQ(control<QComboBox>(dialog, "screen_backend")->currentIndex(), 0);
  EXPECT_EQ(control<QComboBox>(dialog, "duplicate_device_action")->currentIndex(), 0);
  EXPECT_EQ(control<QSpinBox>(dialog, "term_font_size")->value(), 40);
  EXPECT_EQ(control<QSpinBox>(dialog, "scrcpy_audio_buffer")->value(), 20);

  const Json before = file_json();
  // One real change makes OK write the file, which is where the displayed substitutes could
  // replace the odd values.
  control<QCheckBox>(dialog, "scrcpy_audio")->setChecked(false);
  dialog.accept();
  ASSERT_EQ(dialog.result(), QDialog::Accepted);

  const Json after = file_json();
  EXPECT_EQ(after["scrcpy_audio"], Json(false));
  for (const char* key : {"scrcpy_max_size", "scrcpy_bit_rate", "scrcpy_video_codec", "logcat_format", "screen_backend",
                          "duplicate_device_action", "scrcpy_audio_codec", "scrcpy_audio_source", "term_font_size",
                          "scrcpy_audio_buffer", "zoom_level"})
    EXPECT_EQ(after[key], before[key]) << key;
  // The file keeps 10000 although the spin box has been showing 8192 all along.
  EXPECT_EQ(after["scrcpy_max_size"], Json(10000));
  EXPECT_EQ(after["scrcpy_bit_rate"], Json("20M"));
}

// The act must touch a single setting: key and written together are the whole object that
// changed_settings() has to return.
struct ControlCase {
  const char* name;
  QByteArray stored;                  // the file before
  std::function<void(QWidget&)> act;  // what the user does
  const char* key;                    // the one key that must change
  Json written;                       // its new value
};

TEST_F(SettingsDialogTest, EachControlWritesItsOwnValueAndNothingElse) {
  // The inner lambda is called long after combo() has returned, so it captures key and index by
  // value. The key pointer stays valid because the callers pass string literals.
  const auto combo = [](const char* key, int index) {
    return [=](QWidget& d) { d.findChild<QComboBox*>(QString::fromLatin1(key))->setCurrentIndex(index); };
  };
  // The written value can differ from what the control displays: the first video codec entry reads
  // "auto" and is saved as empty text. Typed text is trimmed, so "  24M " becomes "24M", and a
  // font size of 41 is clamped to 40 by the spin box before the dialog reads it. The cases on odd
  // settings replace a value the control could not show.
  const std::vector<ControlCase> cases = {
      {"max size back to native", kOddSettings,
       [](QWidget& d) { d.findChild<QSpinBox*>("scrcpy_max_size")->setValue(0); }, "scrcpy_max_size", Json(0)},
      {"video codec auto saves empty text", R"({"scrcpy_video_codec":"h265"})", combo("scrcpy_video_codec", 0),
       "scrcpy_video_codec", Json("")},
      {"video codec from odd stored value", kOddSettings, combo("scrcpy_video_codec", 1), "scrcpy_video_codec",
       Json("h264")},
      {"bit rate entry saves its value", "{}", combo("scrcpy_bit_rate", 2), "scrcpy_bit_rate", Json("32M")},
      {"bit rate entry replaces odd stored text", kOddSettings, combo("scrcpy_bit_rate", 1), "scrcpy_bit_rate",
       Json("16M")},
      {"typed bit rate saved trimmed", "{}",
       [](QWidget& d) { d.findChild<QComboBox*>("scrcpy_bit_rate")->setEditText(QStringLiteral("  24M ")); },
       "scrcpy_bit_rate", Json("24M")},
      {"typed audio bit rate", "{}",
       [](QWidget& d) { d.findChild<QComboBox*>("scrcpy_audio_bit_rate")->setEditText(QStringLiteral("96K")); },
       "scrcpy_audio_bit_rate", Json("96K")},
      {"renderer", "{}", combo("screen_backend", 1), "screen_backend", Json("screencap")},
      {"audio source", "{}", combo("scrcpy_audio_source", 3), "scrcpy_audio_source", Json("voice-call-downlink")},
      {"audio codec", "{}", combo("scrcpy_audio_codec", 2), "scrcpy_audio_codec", Json("flac")},
      {"logcat format", "{}", combo("logcat_format", 4), "logcat_format", Json("tag")},
      {"duplicate device", "{}", combo("duplicate_device_action", 2), "duplicate_device_action", Json("focus")},
      {"font size clamps", "{}", [](QWidget& d) { d.findChild<QSpinBox*>("term_font_size")->setValue(41); },
       "term_font_size", Json(40)},
      {"playback buffer", "{}", [](QWidget& d) { d.findChild<QSpinBox*>("scrcpy_audio_output_buffer")->setValue(120); },
       "scrcpy_audio_output_buffer", Json(120)},
      {"adb path trimmed", "{}",
       [](QWidget& d) { d.findChild<QLineEdit*>("adb_path")->setText(QStringLiteral("  /opt/pt/adb \t")); }, "adb_path",
       Json("/opt/pt/adb")},
      {"startup switch", "{}", [](QWidget& d) { d.findChild<QCheckBox*>("auto_update")->setChecked(false); },
       "auto_update", Json(false)},
      {"turn screen off", "{}", [](QWidget& d) { d.findChild<QCheckBox*>("scrcpy_turn_screen_off")->setChecked(true); },
       "scrcpy_turn_screen_off", Json(true)},
  };
  for (const ControlCase& c : cases) {
    SCOPED_TRACE(c.name);
    remove_settings();
    write_raw(c.stored);
    // Taken from load() and not from the raw file, so that anything load() supplies for absent
    // keys, as with a stored "{}", does not count as a difference.
    const Json before = settings::load();
    SettingsDialog dialog;
    c.act(dialog);
    const Json changes = dialog.changed_settings();
    // Checked before OK, so a control that reports another key by mistake is caught here even if
    // the file would end up the same.
    EXPECT_EQ(changes, Json::object({{c.key, c.written}})) << changes.dump();
    dialog.accept();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);
    const Json after = file_json();
    EXPECT_EQ(after[c.key], c.written);
    EXPECT_EQ(differing_keys(before, after), QStringList{QString::fromLatin1(c.key)}) << after.dump();
  }
}

TEST_F(SettingsDialogTest, ChangingAControlAndBackWritesNothing) {
  write_raw(kOddSettings);
  SettingsDialog dialog;
  auto* rate = control<QComboBox>(dialog, "scrcpy_bit_rate");
  // Picks an entry, then clears the selection and types the stored text again, which leaves the
  // field as it was on opening.
  rate->setCurrentIndex(2);
  rate->setCurrentIndex(-1);
  rate->setEditText(QStringLiteral("20M"));
  auto* size = control<QSpinBox>(dialog, "scrcpy_max_size");
  size->setValue(100);
  // 8192 is what the box showed for the stored 10000. Returning to it has to count as unchanged,
  // so the comparison is with the first displayed value and not with the stored one.
  size->setValue(8192);
  EXPECT_TRUE(dialog.changed_settings().empty()) << dialog.changed_settings().dump();
  dialog.accept();
  EXPECT_EQ(file_bytes(), kOddSettings);
}

struct ThemeCase {
  const char* from;
  const char* chosen;
  Json written;  // every key that must differ afterwards, with its value
};

// A switch between kinds records both themes: from dark to slate-light the last dark one is "dark"
// and the last light one "slate-light". Within one kind the chosen theme replaces the old one, so
// from dark to night-dark only theme_last_dark is written beside the theme.
TEST_F(SettingsDialogTest, ChosenThemeWritesThemeAndTheLastThemeOfEachKindTouched) {
  const std::vector<ThemeCase> cases = {
      {"dark",
       "slate-light",
       {{"theme_last_dark", "dark"}, {"theme_last_light", "slate-light"}, {"theme", "slate-light"}}},
      {"dark", "night-dark", {{"theme_last_dark", "night-dark"}, {"theme", "night-dark"}}},
      {"mocha-light",
       "mono-dark",
       {{"theme_last_light", "mocha-light"}, {"theme_last_dark", "mono-dark"}, {"theme", "mono-dark"}}},
  };
  for (const ThemeCase& c : cases) {
    SCOPED_TRACE(std::string(c.from) + " -> " + c.chosen);
    remove_settings();
    // Starting from the full defaults, the later difference shows what OK changed and not which
    // keys it had to add.
    Json stored = settings::DEFAULTS();
    stored["theme"] = c.from;
    settings::save(stored);
    const Json before = file_json();
    // The application wears the saved theme before the dialog opens, so the click below is a real
    // change of the preview.
    apply_to_app(app(), QString::fromLatin1(c.from));

    SettingsDialog dialog;
    show(dialog);
    EXPECT_EQ(checked_chips(dialog), QStringList{QString::fromLatin1(c.from)});
    QTest::mouseClick(chip(dialog, QString::fromLatin1(c.chosen)), Qt::LeftButton);
    EXPECT_EQ(checked_chips(dialog), QStringList{QString::fromLatin1(c.chosen)});
    EXPECT_EQ(dialog.changed_settings(), c.written) << dialog.changed_settings().dump();
    dialog.accept();
    ASSERT_EQ(dialog.result(), QDialog::Accepted);

    const Json after = file_json();
    // changed_settings() may name a key whose value the file already held, for example a last dark
    // theme that was "dark" before. Such a key cannot show up as a difference, so it is left out
    // of the expected list.
    QStringList expected_keys;
    for (auto it = c.written.begin(); it != c.written.end(); ++it) {
      EXPECT_EQ(after[it.key()], it.value()) << it.key();
      if (before[it.key()] != it.value()) expected_keys << QString::fromStdString(it.key());
    }
    expected_keys.sort();
    EXPECT_EQ(differing_keys(before, after), expected_keys);
    // OK leaves the chosen theme applied.
    EXPECT_EQ(active_name(), QString::fromLatin1(c.chosen));
  }
}

TEST_F(SettingsDialogTest, PreviewRestylesAtOnceAndEveryWayOfCancellingRestoresAndWritesNothing) {
  // The Browse buttons have the "ghost" role too, so the Cancel button is told apart by its text
  // as well. The return ends the search after the click.
  const std::vector<std::pair<const char*, std::function<void(SettingsDialog&)>>> cancels = {
      {"Cancel button",
       [](SettingsDialog& d) {
         for (auto* b : d.findChildren<QPushButton*>())
           if (b->property("role").toString() == "ghost" && b->text().contains("Cancel"))
             return QTest::mouseClick(b, Qt::LeftButton);
         ADD_FAILURE() << "no Cancel button";
       }},
      {"Escape", [](SettingsDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
      {"close button", [](SettingsDialog& d) { d.close(); }},
  };
  // The stored last light theme differs from the one clicked below, so a cancelled preview that
  // was recorded anyway would change the file.
  const QByteArray stored = R"({"theme":"dark","theme_last_light":"night-light"})";
  for (const auto& [how, cancel] : cancels) {
    SCOPED_TRACE(how);
    remove_settings();
    write_raw(stored);
    apply_to_app(app(), QStringLiteral("dark"));
    SettingsDialog dialog;
    show(dialog);
    QTest::mouseClick(chip(dialog, QStringLiteral("slate-light")), Qt::LeftButton);  // Mist
    EXPECT_EQ(theme_label(dialog.selected_theme()), "Mist");
    // The click alone restyles the whole application, before any OK. That is why each way out has
    // to undo it.
    EXPECT_EQ(active_name(), "slate-light");
    EXPECT_EQ(app().styleSheet(), stylesheet(QStringLiteral("slate-light")));

    cancel(dialog);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(active_name(), "dark");
    EXPECT_EQ(app().styleSheet(), stylesheet(QStringLiteral("dark")));
    // Compared as bytes, so cancelling may not even rewrite the file with the same values.
    EXPECT_EQ(file_bytes(), stored);
  }
}

TEST_F(SettingsDialogTest, ClickingTheSelectedChipKeepsItCheckedAndWritesNothing) {
  write_raw(R"({"theme":"night-light"})");
  SettingsDialog dialog;
  show(dialog);
  QToolButton* paper = chip(dialog, QStringLiteral("night-light"));
  // A plain checkable button would be switched off by a click while checked; the selected chip has
  // to stay on.
  QTest::mouseClick(paper, Qt::LeftButton);
  QTest::mouseClick(paper, Qt::LeftButton);
  EXPECT_TRUE(paper->isChecked());
  EXPECT_EQ(checked_chips(dialog), QStringList{"night-light"});
  // Away and back again: no change either.
  QTest::mouseClick(chip(dialog, QStringLiteral("dark")), Qt::LeftButton);
  QTest::mouseClick(paper, Qt::LeftButton);
  EXPECT_EQ(checked_chips(dialog), QStringList{"night-light"});
  // The detour over "dark" leaves no trace either: a theme that was only tried must not be
  // recorded as the last dark one.
  EXPECT_TRUE(dialog.changed_settings().empty()) << dialog.changed_settings().dump();
}

TEST_F(SettingsDialogTest, FailedWriteKeepsDialogOpenWithTheValuesAndSavesOnTheNextOk) {
  // A folder where the settings file should be: every replace of it fails.
  QDir().mkpath(settings::settings_file() + QStringLiteral("/blocker"));
  // A missing or unreadable file does not keep the dialog from opening; the directory in its place
  // matters only when OK tries to write.
  SettingsDialog dialog;
  show(dialog);
  control<QLineEdit>(dialog, "scrcpy_path")->setText(QStringLiteral("/opt/scrcpy/scrcpy"));
  QTest::mouseClick(chip(dialog, QStringLiteral("night-dark")), Qt::LeftButton);
  dialog.accept();

  ASSERT_EQ(prompts.asked.size(), 1u);
  const test::Asked& box = prompts.asked[0];
  EXPECT_EQ(box.kind, "message");
  EXPECT_EQ(box.icon, QMessageBox::Warning);
  EXPECT_EQ(box.title, "Settings");
  EXPECT_TRUE(box.text.startsWith("Could not save settings:\n")) << box.text.toStdString();
  // The prefix alone is not enough: the reason for the failure has to follow it.
  EXPECT_GT(box.text.size(), QStringLiteral("Could not save settings:\n").size()) << "the error text is missing";
  EXPECT_TRUE(dialog.isVisible());
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(control<QLineEdit>(dialog, "scrcpy_path")->text(), "/opt/scrcpy/scrcpy");
  // The dialog is still open, so its preview stays applied; the theme is not rolled back by a
  // failed write.
  EXPECT_EQ(active_name(), "night-dark");
  EXPECT_TRUE(QFileInfo(settings::settings_file()).isDir());

  // Once the file can be written, the same dialog saves what the user set.
  remove_settings();
  dialog.accept();
  // The count is still that of the first attempt, so the second OK raised no further message.
  EXPECT_EQ(prompts.asked.size(), 1u);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  const Json after = file_json();
  EXPECT_EQ(after["scrcpy_path"], Json("/opt/scrcpy/scrcpy"));
  EXPECT_EQ(after["theme"], Json("night-dark"));
}

TEST_F(SettingsDialogTest, BrowseReplacesThePathOnlyWhenOneIsChosen) {
  SettingsDialog dialog;
  QLineEdit* field = control<QLineEdit>(dialog, "ffmpeg_path");
  QPushButton* browse = nullptr;
  // The search starts at the field's own parent, which confines it to the button that belongs to
  // this path.
  for (auto* b : field->parentWidget()->findChildren<QPushButton*>())
    if (b->text() == QStringLiteral("Browse…")) browse = b;
  ASSERT_NE(browse, nullptr);
  EXPECT_EQ(browse->property("role").toString(), "ghost");

  prompts.push_path(QStringLiteral("/usr/local/bin/ffmpeg"));
  browse->click();
  EXPECT_EQ(field->text(), "/usr/local/bin/ffmpeg");
  ASSERT_EQ(prompts.asked.size(), 1u);
  EXPECT_EQ(prompts.asked[0].kind, "open_file");
  EXPECT_EQ(prompts.asked[0].title, "Select executable");
  EXPECT_EQ(prompts.asked[0].options.value(1), "") << "the chooser has no filter";

  // An empty path is how a cancelled chooser answers, and it must not clear the field.
  prompts.push_path(QString());  // cancelled
  browse->click();
  EXPECT_EQ(field->text(), "/usr/local/bin/ffmpeg");
}

TEST_F(SettingsDialogTest, ChipsPaintTheirOwnPalettesWhateverThemeIsActive) {
  write_raw(R"({"theme":"mocha-dark"})");
  apply_to_app(app(), QStringLiteral("light"));  // a preview of another theme is active
  SettingsDialog dialog;
  // Wider than the offscreen screen lets it open: room for whole chips.
  dialog.resize(1000, dialog.height());
  show(dialog);
  // Row 4 is the Themes page. The zero wait after it lets pending layout events run, as the widths
  // measured below are final only then.
  dialog.findChild<QListWidget*>()->setCurrentRow(4);
  QTest::qWait(0);
  const auto chips = dialog.findChildren<QToolButton*>(QStringLiteral("themeChip"));
  ASSERT_EQ(chips.size(), 10);
  // Every chip shows its whole text: the page does not scroll sideways and
  // no chip is narrower than its text.
  auto* scroll = dialog.findChild<QStackedWidget*>()->currentWidget()->findChild<QScrollArea*>(
      QStringLiteral("settingsPageScroll"));
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
  for (QToolButton* c : chips) {
    const QString key = c->property("theme").toString();
    SCOPED_TRACE(key.toStdString());
    const Palette& p = THEMES().at(key);
    // The floor is 230 pixels, or the chip's own size hint where its text needs more.
    EXPECT_GE(c->width(), std::max(230, c->sizeHint().width()));
    EXPECT_GE(c->height(), 60);
    const QImage image = c->grab().toImage();
    // Both samples are taken at half height, away from the rounded corners.
    const int mid = image.height() / 2;
    // Fill near the right edge, border at the left edge.
    EXPECT_EQ(image.pixelColor(image.width() - 6, mid).name(), p.panel);
    // Only the chip of the saved theme has an accent border; on the others the pixel at the left
    // edge has the panel colour. The applied "light" theme must influence neither the selection
    // nor the colours.
    EXPECT_EQ(image.pixelColor(1, mid).name(), key == "mocha-dark" ? p.accent_text : p.panel);
  }
}

TEST(ThemeSwatch, DrawsWindowPanelAccentAndTextAtDoubleResolution) {
  // Coordinates are in the swatch's 26 logical units, and token is a pointer to the palette member
  // expected at that spot, so one table serves all themes.
  struct Spot {
    double x, y;
    QString Palette::*token;
  };
  const std::vector<Spot> spots = {{13, 8, &Palette::panel},
                                   {8.84, 18.72, &Palette::accent_text},
                                   {18.2, 18.7, &Palette::text},
                                   {13, 23, &Palette::win},
                                   {3, 13, &Palette::win}};
  for (const QString& key : theme_names()) {
    SCOPED_TRACE(key.toStdString());
    const Palette& p = THEMES().at(key);
    // A side of 26 at a pixel ratio of 2 gives an image of 52 by 52. Each spot is doubled and cut
    // to whole pixels: 8.84, 18.72 is read at pixel 17, 37.
    const QPixmap pix = theme_swatch(p, 26);
    EXPECT_EQ(pix.devicePixelRatio(), 2.0);
    const QImage image = pix.toImage();
    ASSERT_EQ(image.size(), QSize(52, 52));
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0) << "the corner outside the rounded frame is transparent";
    EXPECT_EQ(image.pixelColor(52 / 2, 0).name(), p.border) << "the outline";
    for (const Spot& s : spots)
      EXPECT_EQ(image.pixelColor(static_cast<int>(s.x * 2), static_cast<int>(s.y * 2)).name(), p.*s.token)
          << s.x << "," << s.y;
  }
}

// Light themes give "sun" and dark ones "moon"; a name no theme has counts as dark. The applied
// preview is dark in each case, so the two "sun" rows prove that the saved name decides.
TEST_F(SettingsDialogTest, ThemesPageIconFollowsTheSavedThemesKindNotThePreview) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"light", "sun"}, {"mocha-light", "sun"}, {"dark", "moon"}, {"no-such-theme", "moon"}};
  for (const auto& [saved, expected] : cases) {
    SCOPED_TRACE(saved);
    remove_settings();
    write_raw(QByteArray(R"({"theme":")") + saved + "\"}");
    apply_to_app(app(), QStringLiteral("night-dark"));  // a dark preview is showing
    SettingsDialog dialog;
    QListWidget* nav = dialog.findChild<QListWidget*>();
    ASSERT_EQ(nav->count(), 6);
    EXPECT_EQ(nav->item(4)->text(), "Themes");
    // The item carries the icon's name in its user role, which spares the test from comparing
    // pictures.
    EXPECT_EQ(nav->item(4)->data(Qt::UserRole).toString(), expected);
  }
}

TEST_F(SettingsDialogTest, NavigationShowsPagesInOrderStartingWithTheFirst) {
  SettingsDialog dialog;
  QListWidget* nav = dialog.findChild<QListWidget*>();
  auto* stack = dialog.findChild<QStackedWidget*>();
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(nav->currentRow(), 0);
  EXPECT_EQ(stack->currentIndex(), 0);
  const QStringList names = {"Appearance", "Tools", "scrcpy", "Logcat", "Themes", "Startup"};
  // Runs from the last row to the first: row 0 is already current, so starting there would not
  // change the page. The title on each page is compared with its row, which catches pages stacked
  // in another order.
  for (int row = names.size() - 1; row >= 0; --row) {
    nav->setCurrentRow(row);
    EXPECT_EQ(nav->item(row)->text(), names[row]);
    auto* title = stack->currentWidget()->findChild<QLabel*>(QStringLiteral("settingsPageTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), names[row]);
  }
}

TEST_F(SettingsDialogTest, OnALowScreenTheDialogFitsAndTheTallestPageScrollsWithButtonsVisible) {
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const int available = screen->availableGeometry().height();
  SettingsDialog dialog;
  EXPECT_GE(dialog.width(), 840);
  // The dialog leaves 60 pixels of the available height free, but does not go below its minimum
  // hint. With 600 available it would be 540 high, or the hint if that is larger.
  EXPECT_EQ(dialog.height(), std::max(available - 60, dialog.minimumSizeHint().height()));
  show(dialog);
  dialog.findChild<QListWidget*>()->setCurrentRow(2);
  auto* scroll = dialog.findChild<QStackedWidget*>()->currentWidget()->findChild<QScrollArea*>(
      QStringLiteral("settingsPageScroll"));
  ASSERT_NE(scroll, nullptr);
  QTest::qWait(0);
  // A maximum above zero means that the page is taller than its view, so the content scrolls
  // instead of pushing the buttons out.
  EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the scrcpy page should not fit this screen";
  for (auto* b : dialog.findChildren<QPushButton*>()) {
    // Only OK and Cancel must be in view. Other buttons may belong to a page and scroll out of
    // sight with it, so they are skipped.
    if (b->property("role").toString() != "ok" && !b->text().contains("Cancel")) continue;
    // The buttons may sit in nested widgets, so their position is converted to the dialog's
    // coordinates before the comparison.
    const QRect in_dialog(b->mapTo(&dialog, QPoint(0, 0)), b->size());
    EXPECT_TRUE(dialog.rect().contains(in_dialog)) << b->text().toStdString();
  }
}

// Deletion has to be deferred: the caller reads changed_settings() right after accept(), and the
// dialog goes only once events are processed. The QPointer turns null at that point and ends the
// wait.
TEST_F(SettingsDialogTest, WithAParentTheDialogStaysReadableAfterClosingThenDeletesItself) {
  QWidget window;
  QPointer<SettingsDialog> dialog = new SettingsDialog(&window);
  dialog->findChild<QComboBox*>("logcat_format")->setCurrentIndex(1);
  dialog->accept();
  EXPECT_EQ(dialog->changed_settings(), Json::object({{"logcat_format", "brief"}}));
  EXPECT_TRUE(wait_until([&] { return dialog.isNull(); }));
  EXPECT_EQ(file_json()["logcat_format"], Json("brief"));
}

struct HookLog {
  QStringList calls;
  // The hooks capture this, so the log must outlive the show_settings() call that uses them.
  SettingsHooks hooks() {
    SettingsHooks h;
    h.apply_theme = [this](const QString& t) { calls << "theme " + t; };
    h.log = [this](const QString& line) { calls << "log " + line; };
    h.screen_backend_changed = [this](const QString& before) { calls << "backend " + before; };
    h.adb_path_changed = [this] { calls << "adb"; };
    return h;
  }
};

// Runs show_settings over `window` and does `act` to the dialog inside its
// modal run.
bool run_settings(QWidget& window, HookLog& log, const std::function<void(SettingsDialog&)>& act) {
  bool reached = false;
  // Queued before the blocking call below, the timer fires inside the dialog's own event loop. The
  // act has to close the dialog, or show_settings() would not return; the captured locals stay
  // alive until then.
  QTimer::singleShot(0, &window, [&] {
    auto* dialog = window.findChild<SettingsDialog*>();
    if (!dialog) return;
    reached = true;
    act(*dialog);
  });
  const bool ok = show_settings(&window, log.hooks());
  // Without this check, a run in which no dialog opened could pass with an empty log.
  EXPECT_TRUE(reached) << "the dialog was not open";
  return ok;
}

TEST_F(SettingsDialogTest, SettingsCommandAppliesTheResultAndOffersFollowUpsOnlyForWhatChanged) {
  write_raw(R"({"theme":"light","screen_backend":"scrcpy"})");
  QWidget window;
  {
    HookLog log;
    EXPECT_TRUE(run_settings(window, log, [](SettingsDialog& d) {
      d.findChild<QComboBox*>("screen_backend")->setCurrentIndex(1);
      d.findChild<QLineEdit*>("adb_path")->setText(QStringLiteral("/opt/adb"));
      d.accept();
    }));
    // The theme is applied and logged even though it did not change. The backend hook receives the
    // value from before the change, and the two follow-ups come after the saved message.
    EXPECT_EQ(log.calls,
              (QStringList{"theme light", "log [OK] Settings saved — theme: Porcelain", "backend scrcpy", "adb"}));
  }
  {
    HookLog log;
    EXPECT_TRUE(run_settings(window, log, [](SettingsDialog& d) {
      QTest::mouseClick(chip(d, QStringLiteral("mono-dark")), Qt::LeftButton);
      d.accept();
    }));
    // This run starts from the file the first one wrote. Backend and adb path are unchanged now,
    // so neither follow-up may appear.
    EXPECT_EQ(log.calls, (QStringList{"theme mono-dark", "log [OK] Settings saved — theme: Black"}));
  }
  {
    HookLog log;
    EXPECT_FALSE(run_settings(window, log, [](SettingsDialog& d) {
      d.findChild<QComboBox*>("screen_backend")->setCurrentIndex(0);
      d.reject();
    }));
    EXPECT_TRUE(log.calls.isEmpty()) << log.calls.join(" | ").toStdString();
    // The rejected choice was index 0; the file still holds "screencap" from the first run.
    EXPECT_EQ(file_json()["screen_backend"], Json("screencap"));
  }
  // The closed dialogs are children of the window and delete themselves later, so the wait has to
  // happen while the window still exists.
  EXPECT_TRUE(wait_until([&] { return window.findChildren<SettingsDialog*>().isEmpty(); }));
}

// OK with only the renderer changed keeps and reports the theme in use,
// whichever theme (a retired one too) the settings hold.
TEST_F(SettingsDialogTest, OkWithOnlyTheRendererChangedReportsTheSavedTheme) {
  QStringList saved = theme_names();
  // Two names that theme_names() does not list are added; resolve_name() maps them to a theme that
  // can be applied.
  saved << QStringLiteral("forest-light") << QStringLiteral("plum-dark");
  QWidget window;
  for (const QString& key : saved) {
    SCOPED_TRACE(key.toStdString());
    write_raw(QByteArray::fromStdString(Json({{"theme", key.toStdString()}, {"screen_backend", "scrcpy"}}).dump()));
    HookLog log;
    EXPECT_TRUE(run_settings(window, log, [](SettingsDialog& d) {
      d.findChild<QComboBox*>("screen_backend")->setCurrentIndex(1);
      d.accept();
    }));
    const QString resolved = resolve_name(key);
    // The hook gets the resolved name, while the message uses the label of the name as stored.
    EXPECT_EQ(log.calls, (QStringList{"theme " + resolved, "log [OK] Settings saved — theme: " + theme_label(key),
                                      "backend scrcpy"}));
    // The stored name is resolved before the comparison, so the file may keep a retired name or
    // hold its replacement.
    EXPECT_EQ(resolve_name(file_json()["theme"]), resolved);
    // run_settings() takes the first SettingsDialog it finds under the window, so the old one must
    // be gone before the next pass.
    EXPECT_TRUE(wait_until([&] { return window.findChildren<SettingsDialog*>().isEmpty(); }));
  }
}

}  // namespace
}  // namespace velmora::gui
