// The application style sheet: its worked colours, the images it paints in
// this user's private folder (also when the temporary folder holds traps
// another user could plant), and the live theme switch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <ostream>
#include <utility>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProxyStyle>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStyle>
#include <QTabBar>
#include <QTemporaryDir>
#include <QToolButton>

#include "support/qt_print.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/stylesheet.h"
#include "velmora/gui/toolkit/theme.h"
#include "velmora/platform/private_dir.h"
#include "velmora/state/settings.h"
#include "velmora/util/json.h"

// Readable failure messages for QString values.

namespace velmora::gui {
namespace {

using util::Json;

// The user-dependent part of the name comes from the platform code and the stem from the toolkit,
// so the paths expected below follow both and spell out neither.
QString private_name() {
  return QString::fromStdString(platform::private_folder_name(detail::IMAGE_FOLDER_STEM.toStdString()));
}

// The path inside the first url(...) that follows `selector {`.
QString image_of(const QString& sheet, const QString& selector) {
  // The search is plain text, so the selector has to be spelt exactly as in the sheet, with its
  // whole comma list. A longer selector that ends in the same words would match too if it came
  // first.
  const int at = sheet.indexOf(selector + QStringLiteral(" {"));
  if (at < 0) return QStringLiteral("<no rule>");
  // The body stops at the rule's closing brace. Without that limit a rule with no image would
  // report the image of some later rule.
  const int end = sheet.indexOf(QLatin1Char('}'), at);
  const QString body = sheet.mid(at, end - at);
  // The path may be empty: `url()` yields "", while a rule with no url at all yields "<no url>"
  // and a missing rule "<no rule>". The test with the missing temporary folder depends on telling
  // these apart.
  static const QRegularExpression url(QStringLiteral("url\\(([^)]*)\\)"));
  const auto m = url.match(body);
  return m.hasMatch() ? m.captured(1) : QStringLiteral("<no url>");
}

// Qt describes the owner and the current user with separate flags, and for a folder this user owns
// it reports both on Unix. Leaving out the User flags would make the comparison with permissions()
// fail.
QFileDevice::Permissions owner_only() {
  return QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner | QFileDevice::ReadUser |
         QFileDevice::WriteUser | QFileDevice::ExeUser;
}

// The tests share one QApplication, one settings file and one active theme name, so each test
// begins and ends with no saved theme and no active name.
class Stylesheet : public ::testing::Test {
 protected:
  // The settings file is removed here as well as in TearDown, because a run that was cut short may
  // have left one behind.
  void SetUp() override {
    QFile::remove(settings::settings_file());
    set_active_name({});
  }
  // Clearing the sheet matters to the next test: ApplyingOverASheetClearsItFirst asserts that it
  // starts from none, and button_icons is first called to see the bare platform style.
  void TearDown() override {
    qApp->setStyleSheet(QString());
    QFile::remove(settings::settings_file());
    set_active_name({});
  }
};

// Runs first in this program: the rewrite happens once per settings file and
// process, at the first theme application.
TEST_F(Stylesheet, FirstApplicationRewritesRetiredThemeKeysOnce) {
  // No test may apply a theme before this one, or the single rewrite is already spent and the
  // setting stays "plum-light". A test added above it would break it, and so would shuffled order.
  settings::update({{"theme", "plum-light"}});
  apply_to_app(*qApp);
  EXPECT_EQ(settings::get("theme"), Json("light"));
  EXPECT_EQ(active_name(), "light");
  // The retired key is written a second time to show that rewriting and resolving are separate:
  // the file now keeps "plum-light", yet the active theme still comes out as "light".
  settings::update({{"theme", "plum-light"}});
  apply_to_app(*qApp);
  EXPECT_EQ(settings::get("theme"), Json("plum-light"));
  EXPECT_EQ(active_name(), "light");
}

TEST_F(Stylesheet, GraphiteSheetHasTheWorkedColoursAndItsImagesInThePrivateFolder) {
  const QString sheet = stylesheet("dark");
  EXPECT_TRUE(sheet.contains("QLabel#statePill[state=\"error\"] { color: #f28b90; }"));
  EXPECT_TRUE(sheet.contains("QProgressBar::chunk { background-color: #4c6380;"));
  // A placeholder is a bare word in braces, such as `{accent}`. A real rule body has spaces,
  // colons and semicolons inside its braces, so it does not match.
  EXPECT_FALSE(sheet.contains(QRegularExpression(QStringLiteral("\\{[A-Za-z_]+\\}")))) << "unfilled placeholder";
  EXPECT_TRUE(sheet.contains(detail::tone_rules("dark")));
  EXPECT_TRUE(sheet.contains(detail::camera_status_rules("dark")));

  // The sheet's paths use forward slashes, so the temporary path is brought to that form before
  // the strings are compared.
  const QString folder = QDir::fromNativeSeparators(QDir::tempPath()) + QLatin1Char('/') + private_name();
  const QString check = image_of(sheet, "QCheckBox::indicator:checked, QGroupBox::indicator:checked");
  // The file name carries the drawing and its colour without the '#': a check mark in #10131a
  // becomes velmora-check-10131a.png. The mid(1) calls further down drop the '#' in the same way.
  EXPECT_EQ(check, folder + "/velmora-check-10131a.png");
  // The mask keeps the group and other bits in the comparison, so a single one of them being set
  // makes the result differ from owner_only().
  EXPECT_EQ(QFileInfo(folder).permissions() &
                (owner_only() | QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::ExeGroup |
                 QFileDevice::ExeOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
            owner_only());
  // The image itself: 18 x 18, clear corners, the stroke in the colour.
  QImage img(check);
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.size(), QSize(18, 18));
  EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
  // This pixel has to lie well inside the stroke. On the antialiased edge the alpha would fall
  // below the limit, so moving the drawing means choosing another point.
  const QRgb stroke = img.pixel(8, 13);
  EXPECT_GT(qAlpha(stroke), 240);
  EXPECT_EQ(QColor(stroke).name(), "#10131a");

  const Palette& p = THEMES().at("dark");
  EXPECT_EQ(image_of(sheet, "QMenu::indicator:checked"), folder + "/velmora-check-" + p.text.mid(1) + ".png");
  EXPECT_EQ(image_of(sheet, "QRadioButton::indicator:checked"), folder + "/velmora-dot-10131a.png");
  EXPECT_EQ(image_of(sheet, "QTabBar::close-button"), folder + "/velmora-close-" + p.dim.mid(1) + ".png");
  // The tab separator's colour is no palette entry but a mix of two, so the expected name is
  // worked out with the same mix. Changing the share of 0.3 in the sheet fails here.
  EXPECT_EQ(image_of(sheet, "QTabWidget#mainTabs QTabBar::tab"),
            folder + "/velmora-tabsep-" + detail::mix(p.border, p.frame, 0.3).mid(1) + ".png");
  EXPECT_EQ(image_of(sheet, "QTabBar QToolButton::left-arrow:disabled"),
            folder + "/velmora-arrow-left-" + p.frame.mid(1) + ".png");
  EXPECT_EQ(image_of(sheet, "QToolButton#themeToggle::menu-arrow"), folder + "/velmora-arrow-" + p.dim.mid(1) + ".png");
}

TEST_F(Stylesheet, ImagesArePaintedOnceAndAgainWhenRemoved) {
  const QString path = detail::checkmark_png("#123456");
  ASSERT_FALSE(path.isEmpty());
  {
    // Bytes added after the end of the PNG data survive as long as nobody writes the file again. A
    // repaint would replace the whole file and lose the marker, which makes reuse visible.
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("marker");
  }
  const QByteArray marked = [&] {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }();
  EXPECT_EQ(detail::checkmark_png("#123456"), path);
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), marked) << "the cached image was painted again";
  f.close();

  // With the file gone, handing back the known path would not be enough: the next call has to
  // notice the loss and paint the image again at the same path.
  ASSERT_TRUE(QFile::remove(path));
  EXPECT_EQ(detail::checkmark_png("#123456"), path);
  EXPECT_FALSE(QImage(path).isNull());
}

TEST_F(Stylesheet, ChunkIsTheAccentWhereTheTextReadsOnIt) {
  // Pulls the bar colour out of the finished sheet. If the rule is missing or its colour is not
  // six lowercase hex digits, the capture is empty and the comparison fails.
  auto chunk = [](const QString& key) {
    const QString sheet = stylesheet(key);
    const auto m =
        QRegularExpression(QStringLiteral("QProgressBar::chunk \\{ background-color: (#[0-9a-f]{6});")).match(sheet);
    return m.captured(1);
  };
  EXPECT_EQ(chunk("mono-dark"), THEMES().at("mono-dark").accent);
  EXPECT_EQ(chunk("slate-dark"), THEMES().at("slate-dark").accent);
  // This theme is held to a fixed worked colour instead of its palette's accent, unlike the two
  // above.
  EXPECT_EQ(chunk("dark"), "#4c6380");
}

TEST_F(Stylesheet, CameraStatusRulesAndLogBox) {
  const QString rules = detail::camera_status_rules("dark");
  const Palette& p = THEMES().at("dark");
  // The check with startsWith also fixes the order: the idle rule has to come first in the text.
  EXPECT_TRUE(rules.startsWith(
      QStringLiteral("QLabel#cameraStatus[state=\"idle\"] { color: %1; padding: 2px 4px; font-weight: normal; }")
          .arg(p.dim)));
  EXPECT_TRUE(
      rules.contains("QLabel#cameraStatus[state=\"warn\"] { color: #1e1f22; background-color: #c9a14f; "
                     "padding: 2px 10px; border-radius: 9px; font-weight: 600; }"));
  // This counts occurrences of the selector, so adding or dropping a camera state means changing
  // the number.
  EXPECT_EQ(rules.count("QLabel#cameraStatus"), 6);
  EXPECT_EQ(log_box_css(),
            "QPlainTextEdit { background-color: #0e0e10; color: #c3c7cd; border: none; border-radius: 6px; }");
}

TEST_F(Stylesheet, ApplyRecordsTheThemeAndSetsTheSheetAndPaletteRoles) {
  // The saved theme differs from the one passed next, which shows that an explicit key wins over
  // the setting. The later call without a key falls back to the saved "night-light".
  settings::update({{"theme", "night-light"}});
  apply_to_app(*qApp, "plum-dark");
  EXPECT_EQ(active_name(), "dark");
  EXPECT_EQ(qApp->styleSheet(), stylesheet("dark"));
  // The addresses are compared, not the colours: palette() has to return the entry of THEMES()
  // itself, not a copy.
  EXPECT_EQ(&palette(), &THEMES().at("dark"));

  apply_to_app(*qApp);
  EXPECT_EQ(active_name(), "night-light");
  const Palette& p = THEMES().at("night-light");
  EXPECT_EQ(qApp->styleSheet(), stylesheet("night-light"));
  const QPalette pal = QApplication::palette();
  EXPECT_EQ(pal.color(QPalette::PlaceholderText).name(), p.placeholder);
  EXPECT_EQ(pal.color(QPalette::Link).name(), p.accent_text);
  EXPECT_EQ(pal.color(QPalette::LinkVisited).name(), p.accent_text);
  EXPECT_EQ(pal.color(QPalette::Mid).name(), p.border);
  EXPECT_EQ(pal.color(QPalette::Shadow).name(), p.chrome);
  // The bar is never shown; it only selects the palette registered for tab bars. There the bevel
  // roles all take the window colour, so Mid is p.win here although the application palette
  // checked above has p.border.
  QTabBar bar;
  const QPalette tabs = QApplication::palette(&bar);
  for (QPalette::ColorRole role :
       {QPalette::Light, QPalette::Midlight, QPalette::Mid, QPalette::Dark, QPalette::Shadow})
    EXPECT_EQ(tabs.color(role).name(), p.win) << role;
}

TEST_F(Stylesheet, ApplyingOverASheetClearsItFirst) {
  // From no sheet the new one is set directly: there is no sheet style yet.
  ASSERT_TRUE(qApp->styleSheet().isEmpty());
  apply_to_app(*qApp, "dark");
  // Over a sheet, clearing it first drops the sheet style and builds a new one.
  QSignalSpy dropped(QApplication::style(), &QObject::destroyed);
  apply_to_app(*qApp, "light");
  EXPECT_EQ(dropped.count(), 1);
  EXPECT_EQ(qApp->styleSheet(), stylesheet("light"));
}

TEST_F(Stylesheet, RichTextLinksTakeTheNewLinkColour) {
  apply_to_app(*qApp, "dark");
  QLabel label;
  label.setTextFormat(Qt::RichText);
  // The text is set while the dark theme is active, so the link already has the old colour when
  // the switch comes.
  label.setText(QStringLiteral("<A HREF=\"file:///tmp/a.log\">SAVEDSAVED</A>"));
  // Large letters have strokes wide enough for fully covered pixels in the exact link colour.
  // Small text would be mostly antialiased blends that match neither theme.
  QFont big = label.font();
  big.setPointSize(24);
  label.setFont(big);
  // The label is never shown and no layout sizes it, so it gets its own size before it is grabbed.
  label.resize(label.sizeHint());
  apply_to_app(*qApp, "light");
  const QImage shot = label.grab().toImage();
  // The differences of the three channels are added up. Being off by 7 in each gives 21 and still
  // counts as near, while 8 in each gives 24 and does not.
  auto near = [](QRgb px, const QString& colour) {
    const QColor c(colour);
    return std::abs(qRed(px) - c.red()) + std::abs(qGreen(px) - c.green()) + std::abs(qBlue(px) - c.blue()) < 24;
  };
  int new_colour = 0, old_colour = 0;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x) {
      new_colour += near(shot.pixel(x, y), THEMES().at("light").accent_text);
      old_colour += near(shot.pixel(x, y), THEMES().at("dark").accent_text);
    }
  EXPECT_GT(new_colour, 20);
  EXPECT_EQ(old_colour, 0);
}

TEST_F(Stylesheet, StatePillShowsItsStateColourOnceRepolished) {
  apply_to_app(*qApp, "dark");
  QLabel pill(QStringLiteral("Offline"));
  pill.setObjectName(QStringLiteral("statePill"));
  pill.setProperty("state", QString());
  // Polishing is what applies the sheet to a widget. It normally happens on first show, and this
  // label is never shown.
  pill.ensurePolished();
  const Palette& p = THEMES().at("dark");
  EXPECT_EQ(pill.palette().color(QPalette::WindowText).name(), p.dim);
  pill.setProperty("state", QStringLiteral("error"));
  // Qt does not evaluate property selectors again when a property changes, so the pill keeps the
  // dim colour until it is unpolished and polished. Code that changes the state has to do the
  // same.
  EXPECT_EQ(pill.palette().color(QPalette::WindowText).name(), p.dim);
  pill.style()->unpolish(&pill);
  pill.style()->polish(&pill);
  EXPECT_EQ(pill.palette().color(QPalette::WindowText).name(), p.danger_text);
}

TEST_F(Stylesheet, InvalidLineEditShowsDangerText) {
  apply_to_app(*qApp, "light");
  QLineEdit edit;
  // The property is set before the first polish, so no repolish is needed here, unlike for the
  // state pill above.
  edit.setProperty("invalid", QStringLiteral("true"));
  edit.ensurePolished();
  EXPECT_EQ(edit.palette().color(QPalette::Text).name(), THEMES().at("light").danger_text);
}

// "role text=#rrggbb placeholder=#rrggbb" for every colour group, so that a
// disabled or inactive field is checked as well.
QString field_colours(const QWidget& field, const QString& role) {
  QStringList groups;
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    groups << field.palette().color(g, QPalette::PlaceholderText).name();
  // Equal colours collapse into one, so a field that is right in all three groups reads
  // "placeholder=#aaaaaa". If the disabled group differs it reads "placeholder=#aaaaaa/#bbbbbb"
  // and no longer equals the expected text.
  groups.removeDuplicates();
  return QStringLiteral("%1 text=%2 placeholder=%3")
      .arg(role, field.palette().color(QPalette::Active, QPalette::Text).name(), groups.join(QLatin1Char('/')));
}

// The sheet's text colour for fields would also colour their placeholders:
// they must stay dimmed in every theme, for fields made before and after a
// switch, while typed text keeps the text colour.
TEST_F(Stylesheet, PlaceholdersShowDimmedAndTypedTextKeepsItsColourInEveryTheme) {
  // Declared outside the loop so that the same fields live through every theme switch.
  QWidget before_switch;
  auto make_fields = [](QWidget& parent) {
    auto* edit = new QLineEdit(&parent);
    edit->setPlaceholderText(QStringLiteral("name (auto)"));
    auto* combo = new QComboBox(&parent);
    combo->setEditable(true);
    combo->lineEdit()->setPlaceholderText(QStringLiteral("192.168.1.50"));
    auto* box = new QPlainTextEdit(&parent);
    box->setPlaceholderText(QStringLiteral("one per line"));
    parent.ensurePolished();
    // findChildren searches the whole tree, so it also reaches the line edit inside the combo box,
    // whose palette is read later.
    for (QWidget* w : parent.findChildren<QWidget*>()) w->ensurePolished();
    // The order has to match the `roles` list below, which is indexed by the same position. The
    // parent widget owns the fields.
    return std::vector<QWidget*>{edit, combo->lineEdit(), box};
  };
  apply_to_app(*qApp, "dark");
  const std::vector<QWidget*> early = make_fields(before_switch);
  for (const char* theme : {"dark", "light", "night-light", "mono-dark"}) {
    apply_to_app(*qApp, theme);
    // Made anew in each round, after the theme is applied. Its fields are deleted with it at the
    // end of the round.
    QWidget after_switch;
    const std::vector<QWidget*> late = make_fields(after_switch);
    const Palette& p = THEMES().at(theme);
    const QStringList roles{"line edit", "combo box", "text box"};
    for (const auto* fields : {&early, &late})
      for (std::size_t i = 0; i < fields->size(); ++i) {
        const QString role = roles[static_cast<int>(i)];
        const QString themed = QStringLiteral("%1 text=%2 placeholder=%3").arg(role, p.text, p.placeholder);
        EXPECT_EQ(field_colours(*(*fields)[i], role), themed)
            << theme << (fields == &early ? " (made before the switch)" : " (made after it)");
      }
  }
}

// The buttons of a shown dialog that get less room than their contents ask
// for, "name WxH < WxH", and how many buttons it showed.
std::pair<QStringList, int> squeezed_buttons(QDialog& dialog) {
  // The layouts hand out sizes when the dialog is shown, and processEvents lets pending layout
  // work finish. Measured earlier, the widths and heights would not be the final ones.
  dialog.show();
  QCoreApplication::processEvents();
  QStringList out;
  int shown = 0;
  for (QAbstractButton* b : dialog.findChildren<QAbstractButton*>()) {
    // A dialog can hold buttons it does not display. Those are skipped, since their size says
    // nothing about the room on screen.
    if (!b->isVisible()) continue;
    ++shown;
    const QSize hint = b->sizeHint();
    if (b->width() < hint.width() || b->height() < hint.height())
      out << QStringLiteral("%1 %2x%3 < %4x%5")
                 .arg(b->objectName().isEmpty() ? b->text() : b->objectName())
                 .arg(b->width())
                 .arg(b->height())
                 .arg(hint.width())
                 .arg(hint.height());
  }
  dialog.hide();
  // The count goes back with the list because an empty list alone would also come from a dialog
  // that showed no buttons.
  return {out, shown};
}

// Qt's own dialogs (the save and open dialogs of the save flows, message and
// input boxes) keep the room each button's icon and text need under the
// sheet; the file dialog's navigation buttons have a fixed size.
TEST_F(Stylesheet, QtsOwnDialogsGiveEveryButtonTheRoomItsContentsNeed) {
  apply_to_app(*qApp, "dark");
  QFileDialog files(nullptr, QStringLiteral("Save log"), QDir::tempPath());
  // A native dialog has no Qt buttons to find or measure, so Qt's own widget dialog is forced.
  files.setOption(QFileDialog::DontUseNativeDialog, true);
  files.setAcceptMode(QFileDialog::AcceptSave);
  // These are the object names Qt gives the buttons inside its file dialog. The assertion stops
  // the test if one is not found, before its icon is read.
  for (const char* name :
       {"backButton", "forwardButton", "toParentButton", "newFolderButton", "listModeButton", "detailModeButton"}) {
    auto* button = files.findChild<QToolButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    EXPECT_FALSE(button->icon().isNull()) << name;
  }
  QMessageBox box(QMessageBox::Question, QStringLiteral("Restart ADB server"), QStringLiteral("Restart it now?"),
                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
  QInputDialog input;
  input.setLabelText(QStringLiteral("Pairing code"));
  for (QDialog* dialog : std::initializer_list<QDialog*>{&files, &box, &input}) {
    const auto [squeezed, shown] = squeezed_buttons(*dialog);
    EXPECT_GE(shown, 2) << dialog->metaObject()->className();
    EXPECT_TRUE(squeezed.isEmpty()) << dialog->metaObject()->className() << ": " << squeezed.join(", ").toStdString();
  }
}

// A platform style that puts icons on dialog buttons, as the desktop themes
// of X11 do.
class IconsOnDialogButtons : public QProxyStyle {
 public:
  IconsOnDialogButtons() : QProxyStyle(QStringLiteral("fusion")) {}
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 1;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

// "Ok:icon Cancel:none" for the buttons of a new box in that style.
QString button_icons(QStyle* style) {
  QDialogButtonBox box;
  // The style has to be in place before the buttons are made, because the box asks it about icons
  // while creating them. The box does not own the style, so the caller's object has to outlive it.
  box.setStyle(style);
  box.setStandardButtons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  QStringList out;
  for (QAbstractButton* b : box.buttons())
    out << b->text().remove(QLatin1Char('&')) + (b->icon().isNull() ? QLatin1String(":none") : QLatin1String(":icon"));
  // The order of the buttons depends on the platform, so they are sorted: "Cancel" comes before
  // "OK".
  out.sort();
  return out.join(QLatin1Char(' '));
}

TEST_F(Stylesheet, DialogButtonsShowNoIconsEvenWhereThePlatformStyleGivesThem) {
  IconsOnDialogButtons platform;
  ASSERT_EQ(button_icons(&platform), "Cancel:icon OK:icon");  // the style does give them
  apply_to_app(*qApp, "dark");
  // The same style object is used again, but with a sheet active Qt places the sheet's style over
  // it, and that one answers the question about icons first.
  EXPECT_EQ(button_icons(&platform), "Cancel:none OK:none");
}

// How far apart two icon drawings are: the mean difference of their ink
// (alpha, 0 to 1) on a coarse 12 x 12 grid, where the fine differences of
// painting at another size even out and the strokes that differ remain.
double ink_distance(const QImage& a, const QImage& b) {
  const QSize grid(12, 12);
  const auto coarse = [&grid](const QImage& image) {
    // Smooth scaling averages the pixels under each grid cell, so a cell holds the share of ink in
    // that area. Both images end up on the same grid whatever their size.
    return image.scaled(grid, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_ARGB32);
  };
  const QImage x = coarse(a);
  const QImage y = coarse(b);
  // A cell that is opaque in one image and clear in the other adds 1, so one such cell out of 144
  // gives a distance of about 0.007. Identical ink gives 0, and colour plays no part.
  double sum = 0;
  for (int j = 0; j < grid.height(); ++j)
    for (int i = 0; i < grid.width(); ++i) sum += std::abs(qAlpha(x.pixel(i, j)) - qAlpha(y.pixel(i, j))) / 255.0;
  return sum / (grid.width() * grid.height());
}

// The colours of a box's icon: the opaque pixels far from `colour`, out of
// all opaque ones.
std::pair<int, int> off_colour(const QImage& image, const QString& colour) {
  const QColor want(colour);
  const QImage img = image.convertToFormat(QImage::Format_ARGB32);
  int opaque = 0, off = 0;
  for (int j = 0; j < img.height(); ++j)
    for (int i = 0; i < img.width(); ++i) {
      const QRgb px = img.pixel(i, j);
      // Pixels on the antialiased edge are left out, because rounding at low alpha can shift their
      // colour away from the one painted.
      if (qAlpha(px) < 250) continue;
      ++opaque;
      // The limit applies to the sum of the channels: 13 off in each is 39 and passes, 14 off in
      // each is 42 and counts as off.
      off += std::abs(qRed(px) - want.red()) + std::abs(qGreen(px) - want.green()) + std::abs(qBlue(px) - want.blue()) >
             40;
    }
  // The total comes first and the off-colour count second, the order the caller unpacks them in.
  return {opaque, off};
}

TEST_F(Stylesheet, MessageBoxesShowTheApplicationsOwnIconsInTheColourOfTheirMeaning) {
  // `drawing` and `tone` are the names passed to pixmap(), while `colour` points to the palette
  // member expected on screen. The pointer to member lets one table serve every theme tested.
  struct Kind {
    QMessageBox::Icon icon;
    const char* drawing;
    const char* tone;
    QString Palette::*colour;
  };
  // Warning and Critical share the "alert" drawing, so the colour check is what tells these two
  // apart.
  const std::vector<Kind> kinds = {
      {QMessageBox::Information, "info", "accent", &Palette::accent_text},
      {QMessageBox::Question, "help", "accent", &Palette::accent_text},
      {QMessageBox::Warning, "alert", "warn", &Palette::warn_text},
      {QMessageBox::Critical, "alert", "danger", &Palette::danger_text},
  };
  for (const char* theme : {"dark", "light"}) {
    apply_to_app(*qApp, theme);
    const Palette& p = THEMES().at(theme);
    for (const Kind& kind : kinds) {
      // The box is built after the theme is applied, so its icon is fetched under the new theme.
      QMessageBox box(kind.icon, QStringLiteral("Title"), QStringLiteral("Text"));
      const QImage shown = box.iconPixmap().toImage();
      ASSERT_FALSE(shown.isNull()) << theme << ' ' << kind.drawing;
      const auto [opaque, off] = off_colour(shown, p.*(kind.colour));
      // Without a minimum of opaque pixels, an almost empty image would pass the colour check
      // below with a count of 0.
      EXPECT_GT(opaque, 20) << theme << ' ' << kind.drawing;
      EXPECT_EQ(off, 0) << theme << ' ' << kind.drawing;
      // The drawing is the icon set's: far nearer its own drawing than the
      // other kinds' (info and help share their circle).
      const int side = shown.width();
      // Both reference drawings are painted at the width of the icon shown, so the distances
      // measure shape rather than scale.
      const double own = ink_distance(shown, pixmap(kind.drawing, side, kind.tone).toImage());
      for (const char* other : {"info", "help", "alert"}) {
        if (QString::fromLatin1(other) == QLatin1String(kind.drawing)) continue;
        const double apart = ink_distance(shown, pixmap(other, side, kind.tone).toImage());
        // With an own distance of 0.02, every other drawing has to be more than 0.06 away. A bare
        // "smaller than" could be met by chance between the two drawings that share a circle.
        EXPECT_LT(own * 3, apart) << theme << ' ' << kind.drawing << " against " << other;
      }
    }
  }
}

// velmora-screens --stylesheet dark, run with a planted temporary folder.
struct SheetRun {
  // Stays -1 when the program does not start, does not finish in time or crashes, so a check for 0
  // catches all three.
  int exit_code = -1;
  QString sheet;
};

SheetRun print_sheet(const QString& tmpdir) {
  // The path is relative to the folder of this test program, so it depends on the layout of the
  // build tree, and the screens program has to be built first.
  const QString program =
      QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../../screens/velmora-screens"));
  QProcess proc;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // On Unix QDir::tempPath() follows TMPDIR. Setting it for a child process leaves the temporary
  // folder of this one alone.
  env.insert(QStringLiteral("TMPDIR"), tmpdir);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  proc.setProcessEnvironment(env);
  proc.start(program, {QStringLiteral("--stylesheet"), QStringLiteral("dark")});
  SheetRun run;
  // Returns the unchanged defaults, an exit code of -1 and an empty sheet. The QProcess destructor
  // ends a child that is still running.
  if (!proc.waitForFinished(30000)) return run;
  // After a crash exitCode() is not meaningful, so the exit status is looked at first.
  run.exit_code = proc.exitStatus() == QProcess::NormalExit ? proc.exitCode() : -1;
  run.sheet = QString::fromUtf8(proc.readAllStandardOutput());
  return run;
}

// QFileInfo reports here on the link itself, whereas most of its other queries follow the link to
// its target.
bool is_link(const QString& path) { return QFileInfo(path).isSymLink(); }

TEST_F(Stylesheet, PlantedTemporaryFolderNeverRedirectsTheImages) {
  struct Case {
    const char* name;
    // Plants the trap in the temporary folder `tmp`; returns a folder that
    // must stay empty (or "").
    std::function<QString(const QString& tmp, const QString& fixed)> plant;
    // True when the images have to land in the folder with the fixed name, false when the program
    // has to turn to another folder beside it.
    bool fixed_folder_used;
  };
  const Case cases[] = {
      {"fixed name is a link to another folder",
       [](const QString& tmp, const QString& fixed) {
         const QString elsewhere = tmp + "/elsewhere";
         QDir().mkdir(elsewhere);
         QFile::link(elsewhere, fixed);
         // The target of the link is what must stay empty: files found there would mean the
         // program had followed the link.
         return elsewhere;
       },
       false},
      {"fixed name is a folder open to everyone",
       [](const QString&, const QString& fixed) {
         QDir().mkdir(fixed);
         // Opens the folder to owner, group and others in a separate step, because the process's
         // umask would take bits away from the mode mkdir uses.
         QFile::setPermissions(fixed, QFileDevice::Permissions(0x7777));
         return fixed;
       },
       false},
      {"fixed name is free", [](const QString&, const QString&) { return QString(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // The child runs as the same user, so the name worked out in this process is also the one the
    // child looks for.
    const QString fixed = tmp.path() + QLatin1Char('/') + private_name();
    const QString must_stay_empty = c.plant(tmp.path(), fixed);
    const SheetRun run = print_sheet(tmp.path());
    ASSERT_EQ(run.exit_code, 0);
    const QString check = image_of(run.sheet, "QCheckBox::indicator:checked, QGroupBox::indicator:checked");
    const QFileInfo image(check);
    EXPECT_EQ(image.fileName(), "velmora-check-10131a.png");
    EXPECT_TRUE(image.isFile()) << check.toStdString();
    const QString used = image.path();
    if (c.fixed_folder_used) {
      EXPECT_EQ(used, fixed);
    } else {
      EXPECT_NE(used, fixed);
      // The replacement folder sits in the same temporary folder and carries the fixed name, a '-'
      // and a further part. That part is not predicted here, only the prefix is checked.
      EXPECT_TRUE(used.startsWith(fixed + QLatin1Char('-'))) << used.toStdString();
    }
    EXPECT_FALSE(is_link(used));
    EXPECT_TRUE(platform::is_private_folder(used.toStdString()));
    if (!must_stay_empty.isEmpty()) {
      // Hidden entries are listed too, so a leftover dot file would also count. The free-name case
      // returns "" and skips this, since its folder is meant to receive the images.
      EXPECT_TRUE(QDir(must_stay_empty).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).isEmpty());
    }
  }
}

TEST_F(Stylesheet, AnImageNamePlantedAsALinkIsReplacedNotWrittenThrough) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString fixed = tmp.path() + QLatin1Char('/') + private_name();
  ASSERT_TRUE(QDir().mkdir(fixed));
  // The folder has to pass as private, or the program would turn to another one and never meet the
  // planted link. The comparison of the image path below confirms that it was used.
  ASSERT_TRUE(QFile::setPermissions(fixed, owner_only()));
  const QString target = tmp.path() + "/precious.txt";
  const QByteArray precious = "keep me exactly as I am\n";
  {
    // The inner scope closes the file, so its contents are on disk before the child runs.
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(precious);
  }
  const QString planted = fixed + "/velmora-check-10131a.png";
  ASSERT_TRUE(QFile::link(target, planted));

  const SheetRun run = print_sheet(tmp.path());
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_EQ(image_of(run.sheet, "QCheckBox::indicator:checked, QGroupBox::indicator:checked"), planted);
  // The name has to be a real file now. Writing through the link would have kept the link and
  // overwritten its target, which the last comparison of contents rules out.
  EXPECT_FALSE(is_link(planted));
  EXPECT_FALSE(QImage(planted).isNull());
  QFile f(target);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), precious);
  // No temporary file is left beside the images.
  for (const QString& entry : QDir(fixed).entryList(QDir::Files | QDir::Hidden))
    EXPECT_TRUE(entry.startsWith("velmora-") && entry.endsWith(".png")) << entry.toStdString();
}

TEST_F(Stylesheet, MissingTemporaryFolderGivesASheetWithoutImages) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString missing = tmp.path() + "/does-not-exist";
  const SheetRun run = print_sheet(missing);
  // A folder that cannot be used is no error for the program: it still prints a complete sheet.
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_TRUE(run.sheet.contains("QWidget { background-color: #202124;"));
  EXPECT_FALSE(run.sheet.contains(".png"));
  EXPECT_FALSE(QFileInfo::exists(missing)) << "the temporary folder must not be created";
  // None of the five image settings...
  for (const char* selector :
       {"QTabBar::close-button", "QComboBox::down-arrow, QComboBox::down-arrow:disabled",
        "QToolButton#themeToggle::menu-arrow", "QTabWidget#mainTabs QTabBar::tab", "QTabWidget#deviceTabs QTabBar::tab",
        "QTabBar QToolButton::left-arrow", "QTabBar QToolButton::down-arrow:disabled"})
    EXPECT_EQ(image_of(run.sheet, selector), "<no url>") << selector;
  EXPECT_FALSE(run.sheet.contains("background-image"));
  // ...and empty references for check marks and radio dots.
  EXPECT_EQ(image_of(run.sheet, "QCheckBox::indicator:checked, QGroupBox::indicator:checked"), "");
  EXPECT_EQ(image_of(run.sheet, "QRadioButton::indicator:checked"), "");
  EXPECT_EQ(image_of(run.sheet, "QMenu::indicator:checked"), "");
  // One more than the three rules just checked, so a further empty reference elsewhere in the
  // sheet is counted as well.
  EXPECT_EQ(run.sheet.count("url()"), 4);
}

}  // namespace
}  // namespace velmora::gui
