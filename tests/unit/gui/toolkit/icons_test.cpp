// Named outline icons and glyph icons: the drawing table and its aliases, the
// SVG markup, colours taken from the live theme at paint time, the fallback
// dot, the centred square, the shared icon cache, and the glyph engine's font
// and colours.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QIcon>
#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>
#include <QTextItem>
#include <QXmlStreamReader>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/theme.h"

namespace velmora::gui {
namespace {

// Sets the active theme for one test and clears it afterwards.
class ActiveTheme {
 public:
  explicit ActiveTheme(const QString& key) { set_active_name(key); }
  // Sets an empty name and does not restore the one before, so two of these must not be nested.
  // Without it the theme would carry over into the next test, because the name is shared by the
  // whole program.
  ~ActiveTheme() { set_active_name(QString()); }
  void use(const QString& key) { set_active_name(key); }
};

QImage blank(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  // A new QImage has undefined contents; the fill is what lets the helpers below read an alpha of
  // 0 as unpainted.
  image.fill(Qt::transparent);
  return image;
}

QImage render(const QIcon& icon, int w, int h, QIcon::Mode mode = QIcon::Normal) {
  QImage image = blank(w, h);
  QPainter painter(&image);
  icon.paint(&painter, QRect(0, 0, w, h), Qt::AlignCenter, mode);
  // The painter has to finish before the image is read. The conversion then gives every caller the
  // same format, which comparing two images with == relies on.
  painter.end();
  return image.convertToFormat(QImage::Format_ARGB32);
}

// Two plain ints pick the version above, since an int does not convert to QIcon::Mode; a mode as
// third argument picks this one as the closer match. At the default side of 48, one unit of the 24
// unit drawing is two pixels.
QImage render(const QIcon& icon, int side = 48, QIcon::Mode mode = QIcon::Normal) {
  return render(icon, side, side, mode);
}

// The colours of the fully covered pixels (antialiased edges left out), each
// snapped to `expected` when it is within rounding of it: where two strokes
// overlap, their blended edges may add up to full cover a unit or two off.
QSet<QString> solid_colours(const QImage& image, const QString& expected = {}) {
  // Without an expected colour this is invalid, and the colours are then returned as they are,
  // with no snapping.
  const QColor want(expected);
  QSet<QString> out;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (c.alpha() != 255) continue;
      // With #7ab0f0 expected, which is 122, 176, 240, a pixel of 121, 177, 240 is reported as
      // #7ab0f0, while a red of 119 is 3 off and keeps its own name.
      const bool near = want.isValid() && std::abs(c.red() - want.red()) <= 2 &&
                        std::abs(c.green() - want.green()) <= 2 && std::abs(c.blue() - want.blue()) <= 2;
      out.insert(near ? want.name() : c.name());
    }
  return out;
}

// Whether every fully covered pixel is `colour` (within rounding) and there
// is at least one.
::testing::AssertionResult solid_in(const QImage& image, const QString& colour) {
  const QSet<QString> found = solid_colours(image, colour);
  // The set holds names as QColor::name() writes them, so `colour` has to be in lower case #rrggbb
  // form; "#7AB0F0" would fail even on a matching picture. An image without a fully covered pixel
  // gives an empty set and fails as well.
  if (found == QSet<QString>{colour}) return ::testing::AssertionSuccess();
  QStringList names(found.begin(), found.end());
  // A QSet has no fixed order; sorting keeps the failure message the same from run to run.
  names.sort();
  return ::testing::AssertionFailure() << "solid colours {" << names.join(", ").toStdString() << "}, expected "
                                       << colour.toStdString();
}

// Counts faint antialiased edges too, so the number grows smoothly with the stroke width and any
// stray paint changes it.
int painted_pixels(const QImage& image) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y).alpha() > 0) ++n;
  return n;
}

// The bounding box of the pixels that are at least half covered.
QRect ink_box(const QImage& image) {
  // Starts as a null rectangle, which a union ignores, so the first pixel found sets the box. With
  // no ink it stays null and isEmpty() is true.
  QRect box;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (image.pixelColor(x, y).alpha() >= 128) box |= QRect(x, y, 1, 1);
  return box;
}

// Checks the outermost pixel on all four sides; even a faint edge pixel there counts as paint.
bool border_is_clear(const QImage& image) {
  const int w = image.width(), h = image.height();
  for (int i = 0; i < w; ++i)
    if (image.pixelColor(i, 0).alpha() || image.pixelColor(i, h - 1).alpha()) return false;
  for (int i = 0; i < h; ++i)
    if (image.pixelColor(0, i).alpha() || image.pixelColor(w - 1, i).alpha()) return false;
  return true;
}

// Collects the Qt warnings printed while it lives (the SVG parser reports bad
// path data and unknown elements this way).
class QtWarnings {
 public:
  QtWarnings() {
    // The list outlives each object, so what an earlier one collected has to go before the handler
    // is installed.
    messages().clear();
    previous_ = qInstallMessageHandler(&QtWarnings::handler);
  }
  // Puts the earlier handler back; otherwise messages of later tests would go on landing in the
  // list unseen.
  ~QtWarnings() { qInstallMessageHandler(previous_); }
  // A Qt message handler is a plain function without a pointer to an object, so the messages are
  // kept in a static list. Two of these objects alive together would share it.
  static QStringList& messages() {
    static QStringList list;
    return list;
  }

 private:
  static void handler(QtMsgType type, const QMessageLogContext&, const QString& text) {
    // Debug and info messages are left out; warnings and worse are kept.
    if (type != QtDebugMsg && type != QtInfoMsg) messages() << text;
  }
  QtMessageHandler previous_;
};

// The names the pages of the application ask for.
const QStringList& names_in_use() {
  // These are names to ask for, not names of drawings: "reboot", for example, is an alias of
  // "refresh" and must not appear in icon_names().
  static const QStringList names = {"airplane",
                                    "alert",
                                    "apps",
                                    "arrow-down",
                                    "arrow-left",
                                    "arrow-right",
                                    "arrow-up",
                                    "back",
                                    "backspace",
                                    "battery",
                                    "bell",
                                    "bluetooth",
                                    "bug",
                                    "calculator",
                                    "camera",
                                    "car",
                                    "check",
                                    "chip",
                                    "clock",
                                    "columns",
                                    "copy",
                                    "dialpad",
                                    "download",
                                    "edit",
                                    "enter",
                                    "eraser",
                                    "external",
                                    "file",
                                    "file-plus",
                                    "filter",
                                    "folder",
                                    "folder-plus",
                                    "globe",
                                    "heart",
                                    "home",
                                    "hotspot",
                                    "house",
                                    "image",
                                    "info",
                                    "keyboard",
                                    "link",
                                    "list",
                                    "logcat",
                                    "map",
                                    "maximize",
                                    "message",
                                    "monitor",
                                    "moon",
                                    "more",
                                    "music",
                                    "mute",
                                    "paste",
                                    "pause",
                                    "phone",
                                    "phone-incoming",
                                    "phone-missed",
                                    "phone-off",
                                    "phone-outgoing",
                                    "play",
                                    "play-pause",
                                    "plug",
                                    "power",
                                    "reboot",
                                    "recents",
                                    "record",
                                    "refresh",
                                    "rename",
                                    "save",
                                    "screen-control",
                                    "screen-on",
                                    "search",
                                    "send",
                                    "server",
                                    "settings",
                                    "shield",
                                    "signal",
                                    "skip-back",
                                    "skip-forward",
                                    "sliders",
                                    "smartphone",
                                    "space",
                                    "stop",
                                    "store",
                                    "sun",
                                    "tab",
                                    "terminal",
                                    "trash",
                                    "upload",
                                    "usb",
                                    "user",
                                    "video",
                                    "volume-down",
                                    "volume-up",
                                    "wifi",
                                    "x",
                                    "youtube",
                                    "zap"};
  return names;
}

const std::vector<std::pair<QString, QString>>& alias_table() {
  // Each pair is the alias and then its drawing. A target is a drawing itself and not another
  // alias, so one step is enough to resolve a name; the first test below checks both halves.
  static const std::vector<std::pair<QString, QString>> table = {{"screen", "monitor"},
                                                                 {"screenshot", "camera"},
                                                                 {"reboot", "refresh"},
                                                                 {"webcam", "video"},
                                                                 {"device-control", "screen-control"},
                                                                 {"controls", "sliders"},
                                                                 {"files", "folder"},
                                                                 {"shell", "terminal"},
                                                                 {"health", "heart"},
                                                                 {"build", "chip"},
                                                                 {"root", "shield"},
                                                                 {"split", "columns"},
                                                                 {"connect", "plug"},
                                                                 {"tools", "wrench"},
                                                                 {"log", "panel-bottom"},
                                                                 {"notifications", "bell"},
                                                                 {"mobile-data", "signal"},
                                                                 {"browser", "globe"},
                                                                 {"gallery", "image"},
                                                                 {"clear", "eraser"},
                                                                 {"delete", "trash"},
                                                                 {"close", "x"},
                                                                 {"call", "phone"},
                                                                 {"end-call", "phone-off"},
                                                                 {"sms", "message"},
                                                                 {"ivi", "car"}};
  return table;
}

// ---- the table ----

TEST(IconTable, HoldsOneHundredTenSortedDrawingsWithoutAliases) {
  const QStringList names = icon_names();
  // An exact count: adding or removing a drawing means changing this number too.
  EXPECT_EQ(names.size(), 110);
  QStringList sorted = names;
  // Sorts with QString's own operator<, which goes by character code and not by locale, so the
  // table has to follow that order.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(names, sorted);
  // The set drops repeats, so a smaller size would mean that a name is listed twice.
  EXPECT_EQ(QSet<QString>(names.begin(), names.end()).size(), names.size());
  for (const auto& [alias, target] : alias_table()) {
    EXPECT_FALSE(names.contains(alias)) << alias.toStdString();
    EXPECT_TRUE(names.contains(target)) << target.toStdString();
  }
  for (const QString& name : names) {
    EXPECT_TRUE(has_icon(name)) << name.toStdString();
    // The lookup does not fold case, as "Trash" shows further down, so a name with a capital would
    // be found only when spelled that way.
    EXPECT_EQ(name, name.toLower()) << name.toStdString();
  }
}

TEST(IconTable, EveryNameThePagesUseHasADrawing) {
  for (const QString& name : names_in_use()) EXPECT_TRUE(has_icon(name)) << name.toStdString();
}

TEST(IconTable, AliasesGiveTheirDrawing) {
  for (const auto& [alias, target] : alias_table()) {
    EXPECT_TRUE(has_icon(alias)) << alias.toStdString();
    const QString markup = svg(alias, "#123456");
    // Two unknown names would both give an empty text and compare equal, so the comparison below
    // means something only after this check.
    EXPECT_FALSE(markup.isEmpty()) << alias.toStdString();
    EXPECT_EQ(markup, svg(target, "#123456")) << alias.toStdString();
  }
  EXPECT_TRUE(has_icon("ivi"));
  // The stroke width has to pass through an alias as well as the colour does.
  EXPECT_EQ(svg("delete", "#a0b0c0", 2.6), svg("trash", "#a0b0c0", 2.6));
}

TEST(IconTable, UnknownNamesHaveNoDrawing) {
  // The last two differ from a real name only by a capital and a trailing space: the lookup
  // neither folds case nor trims.
  for (const QString& name : {QString("no-such-icon"), QString(), QString("Trash"), QString("trash ")}) {
    EXPECT_FALSE(has_icon(name)) << name.toStdString();
    EXPECT_EQ(svg(name, "#ffffff"), QString()) << name.toStdString();
  }
}

TEST(IconTable, NoTwoNamesShareAPicture) {
  std::map<QString, QString> seen;
  for (const QString& name : icon_names()) {
    const QString markup = svg(name, "#000000");
    // Colour and stroke width are the same for all names, so equal markup means an equal picture.
    // emplace leaves an existing entry alone, and `it` then points to the name that had the markup
    // first.
    auto [it, fresh] = seen.emplace(markup, name);
    EXPECT_TRUE(fresh) << name.toStdString() << " draws the same as " << it->second.toStdString();
  }
}

// ---- markup ----

TEST(IconMarkup, FixedBodiesAreWrappedExactly) {
  // The colour must match the one passed to svg() below, and the width is the default, since those
  // calls give none. The comparison is by exact text, so the order of the attributes matters too.
  const QString head =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="#8cb8ef" stroke-width="1.9" )"
      R"(stroke-linecap="round" stroke-linejoin="round">)";
  // Coordinates are passed as text, so "12" and "4.5" go into the expected markup exactly as
  // written, without any number formatting.
  auto dots = [](std::vector<std::pair<QString, QString>> points, const QString& r) {
    QString out;
    for (const auto& [x, y] : points)
      out += QString(R"(<circle cx="%1" cy="%2" r="%3" fill="#8cb8ef" stroke="none"/>)").arg(x, y, r);
    return out;
  };
  const std::vector<std::pair<QString, QString>> cases = {
      {"terminal",
       R"(<rect x="2.5" y="4" width="19" height="16" rx="2.5"/><path d="m7 9.5 3 2.5-3 2.5"/><path d="M12.5 15h4.5"/>)"},
      {"back", R"(<path d="M17 4.5v15L5.5 12z"/>)"},
      {"home", R"(<circle cx="12" cy="12" r="7.5"/>)"},
      {"recents", R"(<rect x="5" y="5" width="14" height="14" rx="2.5"/>)"},
      {"check", R"(<path d="M20 6 9 17l-5-5"/>)"},
      {"x", R"(<path d="M18 6 6 18M6 6l12 12"/>)"},
      {"record", R"(<circle cx="12" cy="12" r="9.5"/><circle cx="12" cy="12" r="5" fill="#8cb8ef" stroke="none"/>)"},
      {"dialpad", dots({{"6", "4.5"},
                        {"12", "4.5"},
                        {"18", "4.5"},
                        {"6", "10.5"},
                        {"12", "10.5"},
                        {"18", "10.5"},
                        {"6", "16.5"},
                        {"12", "16.5"},
                        {"18", "16.5"},
                        {"12", "21.5"}},
                       "1.5")},
      {"more", dots({{"5", "12"}, {"12", "12"}, {"19", "12"}}, "1.6")},
  };
  for (const auto& [name, body] : cases) EXPECT_EQ(svg(name, "#8cb8ef"), head + body + "</svg>") << name.toStdString();
}

TEST(IconMarkup, CrossedDrawingsAreTheirBaseFollowedByTheDiagonal) {
  const QString slash = R"(<path d="M2.5 2.5l19 19"/></svg>)";
  for (const auto& [crossed, base] : {std::pair<QString, QString>{"phone-off", "phone"}, {"wifi-off", "wifi"}}) {
    QString expected = svg(base, "#101010");
    // Cuts the closing tag off the base drawing so that the diagonal can follow its last shape;
    // `slash` brings the closing tag back.
    expected.chop(QString("</svg>").size());
    EXPECT_EQ(svg(crossed, "#101010"), expected + slash) << crossed.toStdString();
  }
}

TEST(IconMarkup, StrokeWidthIsWrittenInItsShortestForm) {
  // 2.0 is written as "2", without a point or zeros, while 0.75 and 1.45 keep both of their
  // decimals.
  const std::vector<std::pair<double, QString>> cases = {
      {1.9, "1.9"}, {2.6, "2.6"}, {2.0, "2"}, {0.75, "0.75"}, {1.45, "1.45"}};
  for (const auto& [width, text] : cases)
    EXPECT_TRUE(svg("x", "#000000", width).contains(QString(R"(stroke-width="%1")").arg(text))) << text.toStdString();
  EXPECT_TRUE(svg("x", "#000000").contains(R"(stroke-width="1.9")"));
}

// Every drawing is one well-formed SVG document: the root attributes in their
// order, elements of the outline kinds only, and no colour but the one asked
// for (every "currentColor" replaced).
TEST(IconMarkup, EveryDrawingIsWellFormedInOneColour) {
  const QStringList root_order = {"xmlns",        "viewBox",        "fill",           "stroke",
                                  "stroke-width", "stroke-linecap", "stroke-linejoin"};
  for (const QString& name : icon_names()) {
    SCOPED_TRACE(name.toStdString());
    const QString markup = svg(name, "#7ab0f0");
    EXPECT_FALSE(markup.contains("currentColor"));
    QXmlStreamReader xml(markup);
    int elements = 0;
    // atEnd() is also true after a parse error, so a broken document ends the loop and is caught
    // by hasError() below.
    while (!xml.atEnd()) {
      if (xml.readNext() != QXmlStreamReader::StartElement) continue;
      const QString element = xml.name().toString();
      const QXmlStreamAttributes attrs = xml.attributes();
      // The first start element is the root and gets its own checks; the `continue` at the end of
      // the block keeps it out of the shape checks. A failed ASSERT here leaves the whole test,
      // not just this icon.
      if (elements++ == 0) {
        ASSERT_EQ(element, "svg");
        QStringList order;
        for (const QXmlStreamAttribute& a : attrs) order << a.qualifiedName().toString();
        // The namespace declaration is reported apart from the attributes.
        EXPECT_EQ(QStringList{"xmlns"} + order, root_order);
        // value(0) gives an empty declaration when there is none, so a missing namespace fails the
        // check and does not index past the end.
        EXPECT_EQ(xml.namespaceDeclarations().value(0).namespaceUri().toString(), "http://www.w3.org/2000/svg");
        EXPECT_EQ(attrs.value("viewBox").toString(), "0 0 24 24");
        EXPECT_EQ(attrs.value("fill").toString(), "none");
        EXPECT_EQ(attrs.value("stroke").toString(), "#7ab0f0");
        EXPECT_EQ(attrs.value("stroke-width").toString(), "1.9");
        EXPECT_EQ(attrs.value("stroke-linecap").toString(), "round");
        EXPECT_EQ(attrs.value("stroke-linejoin").toString(), "round");
        continue;
      }
      EXPECT_TRUE(element == "rect" || element == "circle" || element == "path") << element.toStdString();
      for (const char* paint : {"fill", "stroke"}) {
        // A shape without the attribute inherits it from the root, whose values are checked above.
        if (!attrs.hasAttribute(paint)) continue;
        const QString value = attrs.value(paint).toString();
        EXPECT_TRUE(value == "none" || value == "#7ab0f0") << paint << "=" << value.toStdString();
      }
    }
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    // More than the root alone: the drawing has at least one shape.
    EXPECT_GT(elements, 1);
  }
}

TEST(IconMarkup, ColourTextCannotBreakOutOfItsAttribute) {
  // The quote in this text would end the stroke attribute and start a new one if it were copied in
  // unchanged. The "record" drawing uses the colour twice, on the root and on its filled circle,
  // so both places are covered.
  const QString markup = svg("record", R"(#fff" onload="x)");
  QXmlStreamReader xml(markup);
  while (!xml.atEnd()) {
    if (xml.readNext() == QXmlStreamReader::StartElement) {
      EXPECT_FALSE(xml.attributes().hasAttribute("onload"));
    }
  }
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
}

// ---- painting ----

TEST(IconPaint, EveryDrawingPaintsARealPictureInsideItsSquare) {
  ActiveTheme theme("dark");
  // Drawn before the warnings are collected, so the list holds only what the named icons cause.
  const QImage fallback = render(icon("no-such-icon"));
  const QtWarnings warnings;
  for (const QString& name : icon_names()) {
    SCOPED_TRACE(name.toStdString());
    const QImage image = render(icon(name));
    // A name that fell back to the dot would get through the checks below: at a side of 48 the dot
    // is about 16 across, some 200 pixels, clear of the border and in the right colour.
    EXPECT_NE(image, fallback);
    // A picture, not a speck.
    EXPECT_GT(painted_pixels(image), 100);
    // Nothing reaches the edge of the square (a drawing outside 0..24 would).
    EXPECT_TRUE(border_is_clear(image));
    // One colour: the tone's.
    EXPECT_TRUE(solid_in(image, palette("dark").dim));
  }
  // Comparing with an empty list, and not just testing for one, prints the collected messages when
  // the test fails.
  EXPECT_EQ(QtWarnings::messages(), QStringList());
}

TEST(IconPaint, UnknownNamePaintsACentredDotAThirdOfTheSideAcross) {
  ActiveTheme theme("light");
  const QImage image = render(icon("no-such-icon", "red"), 60);
  const QRect box = ink_box(image);
  // A third of 60 is 20. A centred dot covers pixels 20 to 39, whose center() is rounded down to
  // 29, within 1 of the true middle at 29.5; the tolerance also takes up the antialiased rim.
  EXPECT_NEAR(box.width(), 20, 1);
  EXPECT_NEAR(box.height(), 20, 1);
  EXPECT_NEAR(box.center().x(), 29.5, 1);
  EXPECT_NEAR(box.center().y(), 29.5, 1);
  EXPECT_TRUE(solid_in(image, hue("red", "light")));
}

TEST(IconPaint, ToneColourIsTheToneOfTheActiveTheme) {
  const QStringList tones = {"",       "blue",      "green",     "amber", "red",         "purple", "teal",
                             "orange", "pink",      "dim",       "text",  "accent",      "ok",     "warn",
                             "danger", "on-accent", "on-danger", "sel",   "no-such-tone"};
  ActiveTheme theme("dark");
  for (const QString& key : {QString("dark"), QString("light"), QString("night-light")}) {
    theme.use(key);
    for (const QString& tone : tones) {
      SCOPED_TRACE((key + " / " + tone).toStdString());
      // hue() is asked for the same theme that is active, so this ties painting to the active
      // theme. It does not fix the colours themselves; the checks after the loop compare two tones
      // with the palette.
      EXPECT_TRUE(solid_in(render(icon("stop", tone)), hue(tone, key)));
    }
  }
  // The roles come from the palette, an unknown tone is `dim`.
  theme.use("light");
  EXPECT_TRUE(solid_in(render(icon("stop", "accent")), palette("light").accent_text));
  EXPECT_TRUE(solid_in(render(icon("stop", "no-such-tone")), palette("light").dim));
}

TEST(IconPaint, AnExistingIconFollowsAThemeSwitchAndAPixmapKeepsItsColours) {
  ActiveTheme theme("dark");
  // Both icons are made once, under the dark theme, and then only painted again. They can follow
  // the switch only by looking up their colours at each painting.
  const QIcon plain = icon("check");
  const QIcon blue = icon("check", "blue");
  // Turned into pixels while the dark theme is active, so unlike the icons it has to keep the dark
  // blue after the switch.
  const QImage before = pixmap("check", 48, "blue").toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_TRUE(solid_in(render(plain), palette("dark").dim));
  EXPECT_TRUE(solid_in(render(blue), "#7ab0f0"));

  theme.use("light");
  EXPECT_TRUE(solid_in(render(plain), palette("light").dim));
  EXPECT_TRUE(solid_in(render(blue), "#2a62a8"));
  EXPECT_TRUE(solid_in(before, "#7ab0f0"));
  EXPECT_EQ(before.size(), QSize(48, 48));

  // Going back shows that painting under the light theme did not leave its colours behind in the
  // icon.
  theme.use("dark");
  EXPECT_TRUE(solid_in(render(blue), "#7ab0f0"));
}

TEST(IconPaint, DisabledIconsPaintInTheFrameColourWhateverTheTone) {
  ActiveTheme theme("dark");
  for (const QString& key : {QString("dark"), QString("light")}) {
    theme.use(key);
    for (const QString& tone : {QString(), QString("blue"), QString("on-accent"), QString("danger")}) {
      SCOPED_TRACE((key + " / " + tone).toStdString());
      const QIcon i = icon("folder", tone);
      // The frame colour must win over any tone, including "danger" and "on-accent".
      EXPECT_TRUE(solid_in(render(i, 48, QIcon::Disabled), palette(key).frame));
      // pixmap() and paint() reach the icon by different calls, and both have to respect the
      // disabled mode.
      const QImage pm = i.pixmap(QSize(40, 40), QIcon::Disabled).toImage().convertToFormat(QImage::Format_ARGB32);
      EXPECT_TRUE(solid_in(pm, palette(key).frame));
      // The fallback dot of an unknown name too.
      EXPECT_TRUE(solid_in(render(icon("nope", tone), 48, QIcon::Disabled), palette(key).frame));
    }
  }
}

TEST(IconPaint, AWideOrTallRectangleGetsTheDrawingInItsCentredSquare) {
  ActiveTheme theme("dark");
  const QIcon i = icon("recents", "green");
  const QImage square = render(i, 20, 20);
  // Two empty images would also be equal, so the comparisons below need some paint here.
  ASSERT_GT(painted_pixels(square), 0);

  const QImage wide = render(i, 40, 20);
  // In 40 by 20 the square has a side of 20 and starts at (40 - 20) / 2 = 10. The cut-out must
  // match the plain square pixel for pixel.
  EXPECT_EQ(wide.copy(10, 0, 20, 20), square);
  // The same number of painted pixels in the whole image means that nothing was drawn beside the
  // square.
  EXPECT_EQ(painted_pixels(wide), painted_pixels(square));

  const QImage tall = render(i, 20, 40);
  EXPECT_EQ(tall.copy(0, 10, 20, 20), square);
  EXPECT_EQ(painted_pixels(tall), painted_pixels(square));
}

TEST(IconPaint, StrokeWidthReachesThePicture) {
  ActiveTheme theme("dark");
  const int thin = painted_pixels(render(icon("x", {}, 1.0)));
  // Uses the default width of 1.9, which lies between the 1.0 and 3.5 of the other two, so the
  // counts must rise in that order.
  const int normal = painted_pixels(render(icon("x")));
  const int thick = painted_pixels(render(icon("x", {}, 3.5)));
  EXPECT_LT(thin, normal);
  EXPECT_LT(normal, thick);
}

TEST(IconPaint, PixmapIsSquareAtTheAskedSize) {
  ActiveTheme theme("dark");
  for (int size : {16, 24, 33}) {
    const QPixmap pm = pixmap("terminal", size);
    EXPECT_EQ(pm.size(), QSize(size, size));
    const QImage image = pm.toImage().convertToFormat(QImage::Format_ARGB32);
    // The pixmap has to hold the same pixels as the icon painted at that size. Both are in ARGB32,
    // so == compares like with like.
    EXPECT_EQ(image, render(icon("terminal"), size));
    EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
  }
}

// ---- the shared icon cache ----

TEST(CachedIcon, OneSharedIconPerNameAndTone) {
  ActiveTheme theme("dark");
  const QIcon a = cached_icon("save", "teal");
  // Copies of a QIcon share their data and its cacheKey, while an icon built separately gets a key
  // of its own. Equal keys therefore mean that the cache gave out the same icon, not merely a
  // similar one.
  EXPECT_EQ(cached_icon("save", "teal").cacheKey(), a.cacheKey());
  EXPECT_NE(cached_icon("save", "pink").cacheKey(), a.cacheKey());
  EXPECT_NE(cached_icon("save").cacheKey(), a.cacheKey());
  EXPECT_NE(cached_icon("copy", "teal").cacheKey(), a.cacheKey());
  EXPECT_EQ(cached_icon("save").cacheKey(), cached_icon("save").cacheKey());
  // It is the named drawing, and it follows the theme like any icon.
  EXPECT_EQ(render(a), render(icon("save", "teal")));
  // The cache is asked again under another theme with the same name and tone, so a stored icon
  // must not have its colours fixed in it.
  theme.use("light");
  EXPECT_TRUE(solid_in(render(cached_icon("save", "teal")), hue("teal", "light")));
}

// ---- glyph icons ----

// A paint device that keeps what was asked of it: the text drawn, its font,
// pen and hints.
class TextRecorder : public QPaintDevice {
 public:
  // What one drawTextItem call was given, copied because the text item belongs to the painter and
  // is not to be kept after the call.
  struct Text {
    QString text;
    QFont font;
    QColor colour;
    bool antialiased;
  };

  // engine_ is built before w_ and h_, which works because its constructor only stores the pointer
  // and reads nothing through it.
  TextRecorder(int w, int h) : engine_(this), w_(w), h_(h) {}
  QPaintEngine* paintEngine() const override { return &engine_; }
  std::vector<Text> texts;

 protected:
  // QPainter asks the device for its size and resolution through this. A fixed 96 dpi and a ratio
  // of 1 keep logical and device pixels equal, so recorded pixel sizes can be compared directly.
  int metric(PaintDeviceMetric m) const override {
    switch (m) {
      case PdmWidth:
        return w_;
      case PdmHeight:
        return h_;
      case PdmDpiX:
      case PdmDpiY:
      case PdmPhysicalDpiX:
      case PdmPhysicalDpiY:
        return 96;
      case PdmDepth:
        return 32;
      case PdmDevicePixelRatio:
        return 1;
      case PdmDevicePixelRatioScaled:
        // This metric is the ratio multiplied by Qt's fixed scale, so a ratio of 1 is the scale
        // itself.
        return static_cast<int>(QPaintDevice::devicePixelRatioFScale());
      default:
        return QPaintDevice::metric(m);
    }
  }

 private:
  // Claims all features so that QPainter hands its calls over and does not emulate them by other
  // means. Pixmaps and polygons are dropped; only text is recorded.
  class Engine : public QPaintEngine {
   public:
    explicit Engine(TextRecorder* owner) : QPaintEngine(AllFeatures), owner_(owner) {}
    // QPainter gives up on a device whose engine returns false here, and nothing would be
    // recorded.
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState&) override {}
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    // Reads pen and render hint from the active painter at the moment of the call, which is why
    // updateState() can stay empty.
    void drawTextItem(const QPointF&, const QTextItem& item) override {
      owner_->texts.push_back(
          {item.text(), item.font(), painter()->pen().color(), painter()->testRenderHint(QPainter::TextAntialiasing)});
    }
    Type type() const override { return User; }

   private:
    TextRecorder* owner_;
  };
  // Mutable because paintEngine() is const in QPaintDevice but has to return a pointer through
  // which the engine can be changed.
  mutable Engine engine_;
  int w_, h_;
};

std::vector<TextRecorder::Text> record(const QIcon& icon, int w, int h, QIcon::Mode mode = QIcon::Normal) {
  TextRecorder device(w, h);
  QPainter painter(&device);
  icon.paint(&painter, QRect(0, 0, w, h), Qt::AlignCenter, mode);
  painter.end();
  // The device ends with this function, so the caller gets a copy of the texts.
  return device.texts;
}

TEST(GlyphIcon, FontIsTheSymbolFontAtNinetyPercentOfTheSmallerSideAndAtLeastEight) {
  ActiveTheme theme("dark");
  // The size is cut down, not rounded: 24 * 0.9 = 21.6 gives 21 and 17 * 0.9 = 15.3 gives 15. 8 *
  // 0.9 = 7.2 would give 7 and is raised to 8. For 40 by 20 and 20 by 30 the smaller side, 20,
  // counts and gives 18.
  const std::vector<std::pair<QSize, int>> cases = {{{24, 24}, 21}, {{8, 8}, 8},    {{5, 5}, 8},   {{100, 100}, 90},
                                                    {{40, 20}, 18}, {{20, 30}, 18}, {{17, 17}, 15}};
  for (const auto& [size, pixels] : cases) {
    SCOPED_TRACE(QString("%1x%2").arg(size.width()).arg(size.height()).toStdString());
    const auto texts = record(emoji_icon(QString::fromUtf8("\u2605")), size.width(), size.height());
    // Has to stop the test, since the lines below read texts[0].
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, QString::fromUtf8("\u2605"));
    EXPECT_EQ(texts[0].font.pixelSize(), pixels);
    // QFontInfo tells which font is really used, not which was asked for, so this fails where the
    // Symbola font is not available to the application.
    EXPECT_EQ(QFontInfo(texts[0].font).family(), "Symbola");
    EXPECT_TRUE(texts[0].antialiased);
  }
}

TEST(GlyphIcon, ColourIsTheFixedOneElseDimOrFrameOfTheLiveTheme) {
  ActiveTheme theme("dark");
  const QString star = QString::fromUtf8("\u2605");
  // Made once before the loop, so each theme after the first also shows that the colour is looked
  // up again at painting.
  const QIcon themed = emoji_icon(star);
  const QIcon fixed = emoji_icon(star, DANGER);
  for (const QString& key : {QString("dark"), QString("light"), QString("mocha-light")}) {
    theme.use(key);
    SCOPED_TRACE(key.toStdString());
    // at(0) throws when no text was recorded, so a glyph that is not drawn fails the test and does
    // not read past the end.
    EXPECT_EQ(record(themed, 24, 24).at(0).colour.name(), palette(key).dim);
    EXPECT_EQ(record(themed, 24, 24, QIcon::Disabled).at(0).colour.name(), palette(key).frame);
    EXPECT_EQ(record(fixed, 24, 24).at(0).colour.name(), DANGER);
    // A fixed colour stays even when the icon is disabled; only an icon without one changes to the
    // frame colour.
    EXPECT_EQ(record(fixed, 24, 24, QIcon::Disabled).at(0).colour.name(), DANGER);
    // What reaches the pixels: the glyph's solid ink is in that colour.
    EXPECT_TRUE(solid_in(render(themed, 32), palette(key).dim));
    EXPECT_TRUE(solid_in(render(fixed, 32), DANGER));
  }
}

TEST(GlyphIcon, TheGlyphIsCentredInTheRectangle) {
  ActiveTheme theme("dark");
  // A filled circle: its ink shows where the glyph sits.
  const QIcon block = emoji_icon(QString::fromUtf8("\u25cf"));
  const QImage square = render(block, 48, 48);
  const QRect box = ink_box(square);
  // An empty box would make the position checks below meaningless.
  ASSERT_FALSE(box.isEmpty());
  // The middle of pixels 0 to 47 is 23.5. The vertical check allows more, since the ink of a glyph
  // need not lie at half the height of its line.
  EXPECT_NEAR(box.center().x(), 23.5, 1.5);
  EXPECT_NEAR(box.center().y(), 23.5, 3);
  // In a wide rectangle the glyph moves to the middle, at the same size.
  const QImage wide = render(block, 96, 48);
  const QRect wide_box = ink_box(wide);
  EXPECT_NEAR(wide_box.center().x(), 47.5, 1.5);
  // The font size follows the smaller side, 48 in both images, so the ink keeps its size and only
  // its position changes.
  EXPECT_EQ(wide_box.size(), box.size());
}

TEST(GlyphIcon, PixmapIsTransparentAroundTheGlyph) {
  ActiveTheme theme("dark");
  const QImage image =
      emoji_icon(QString::fromUtf8("\u2605")).pixmap(QSize(32, 32)).toImage().convertToFormat(QImage::Format_ARGB32);
  EXPECT_EQ(image.size(), QSize(32, 32));
  EXPECT_EQ(image.pixelColor(0, 0).alpha(), 0);
  // Shows that the clear corner above is not simply that of an empty image.
  EXPECT_GT(painted_pixels(image), 30);
}

}  // namespace
}  // namespace velmora::gui
