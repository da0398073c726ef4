// The icon table, its aliases, the SVG markup of a drawing, and the two icon
// engines (vector drawings and single glyphs).
#include "velmora/gui/toolkit/icons.h"

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QIconEngine>
#include <QPainter>
#include <QRectF>
#include <QSvgRenderer>
#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <tuple>
#include <utility>
#include <vector>

#include "velmora/gui/toolkit/theme.h"

namespace velmora::gui {
namespace {

// A number as SVG text in its shortest exact form: 1.9, 2.6, 2, 0.9.
QString number(double value) {
  // The shortest form of a double fits in 32 characters, so the error branch is a mere fallback.
  // to_chars ignores the locale, which keeps the decimal point SVG requires, and writes no
  // terminator, hence the explicit length below.
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return QString::number(value, 'g', 6);
  return QString::fromLatin1(buf, static_cast<int>(end - buf));
}

// A position in the 24 by 24 view box that svg() declares.
struct Point {
  double x, y;
};

// Filled circles, one per point.
QString dots(std::initializer_list<Point> points, double radius = 1.5) {
  // Each circle switches off the stroke inherited from the root element, so the radius given is
  // the radius drawn, whatever the stroke width.
  QString out;
  for (const Point& p : points)
    out += QStringLiteral(R"(<circle cx="%1" cy="%2" r="%3" fill="currentColor" stroke="none"/>)")
               .arg(number(p.x), number(p.y), number(radius));
  return out;
}

QString dot(double x, double y, double radius) { return dots({{x, y}}, radius); }

// ---- parts shared by several drawings ----

// A telephone handset, earpiece at the top left, mouthpiece at the bottom
// right; the top right corner stays free for a badge.
const char* const HANDSET =
    R"(<path d="M5 3h3.2l1.6 4.2-2.1 1.5a11 11 0 0 0 7.6 7.6l1.5-2.1 4.2 1.6V19a2 2 0 0 1-2 2A17 17 0 0 1 3 5a2 2 0 0 1 2-2z"/>)";
// A folder with a tab at the top left.
const char* const FOLDER =
    R"(<path d="M3 6.5A1.5 1.5 0 0 1 4.5 5H9l2 2.5h8.5A1.5 1.5 0 0 1 21 9v9.5a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z"/>)";
// A page with its top right corner folded over.
const char* const PAGE =
    R"(<path d="M14 3H6.5A1.5 1.5 0 0 0 5 4.5v15A1.5 1.5 0 0 0 6.5 21h11a1.5 1.5 0 0 0 1.5-1.5V8z"/><path d="M14 3v5h5"/>)";
// A loudspeaker cone on the left half; sound arcs go right of x = 14.
const char* const SPEAKER = R"(<path d="M3.5 9.5H7l5-4.5v14l-5-4.5H3.5z"/>)";
// Three arcs over a dot.
QString wifi_sign() {
  // Three quarter circles of radius 11.5, 7.5 and 3.5 around one centre near (12, 16.7). The first
  // runs from x = 3.87 to 20.13, so half its chord is 8.13, which is also how far the centre lies
  // below y = 8.58. Moving one arc alone breaks the even spacing.
  return QStringLiteral(R"(<path d="M3.87 8.58a11.5 11.5 0 0 1 16.26 0"/>)"
                        R"(<path d="M6.7 11.4a7.5 7.5 0 0 1 10.6 0"/>)"
                        R"(<path d="M9.53 14.23a3.5 3.5 0 0 1 4.94 0"/>)") +
         dot(12, 17.5, 1.3);
}
// Corner to corner, from (2.5, 2.5) to (21.5, 21.5). It is appended after the drawing it crosses
// out, because SVG paints later elements on top.
const char* const SLASH = R"(<path d="M2.5 2.5l19 19"/>)";

// ---- the table ----

using Table = std::map<QString, QString>;

// Composed drawings are plain concatenations of a shared part and their own marks, so editing a
// shared part changes each drawing built on it. Colours are written as currentColor, which svg()
// replaces.
Table build_table() {
  const QString handset = QString::fromLatin1(HANDSET);
  const QString folder = QString::fromLatin1(FOLDER);
  const QString page = QString::fromLatin1(PAGE);
  const QString speaker = QString::fromLatin1(SPEAKER);
  const QString wifi = wifi_sign();
  const QString slash = QString::fromLatin1(SLASH);
  auto s = [](const char* text) { return QString::fromLatin1(text); };

  // Assigning a name twice would silently keep the last drawing, so a new entry needs an unused
  // name.
  Table t;
  // Drawings whose bodies are fixed exactly.
  t["terminal"] = s(R"(<rect x="2.5" y="4" width="19" height="16" rx="2.5"/><path d="m7 9.5 3 2.5-3 2.5"/>)"
                    R"(<path d="M12.5 15h4.5"/>)");
  t["back"] = s(R"(<path d="M17 4.5v15L5.5 12z"/>)");
  // A plain ring; the building is stored under "house".
  t["home"] = s(R"(<circle cx="12" cy="12" r="7.5"/>)");
  t["recents"] = s(R"(<rect x="5" y="5" width="14" height="14" rx="2.5"/>)");
  t["check"] = s(R"(<path d="M20 6 9 17l-5-5"/>)");
  t["x"] = s(R"(<path d="M18 6 6 18M6 6l12 12"/>)");
  t["record"] =
      s(R"(<circle cx="12" cy="12" r="9.5"/><circle cx="12" cy="12" r="5" fill="currentColor" stroke="none"/>)");
  // Rows are 6 apart except the last, which is 5 below the third: at 21.5 with radius 1.5 the dot
  // ends at 23, inside the box of 24.
  t["dialpad"] = dots({{6, 4.5},
                       {12, 4.5},
                       {18, 4.5},
                       {6, 10.5},
                       {12, 10.5},
                       {18, 10.5},
                       {6, 16.5},
                       {12, 16.5},
                       {18, 16.5},
                       {12, 21.5}});
  t["more"] = dots({{5, 12}, {12, 12}, {19, 12}}, 1.6);
  t["phone-off"] = handset + slash;
  t["wifi-off"] = wifi + slash;

  // Devices and connections.
  t["monitor"] = s(R"(<rect x="2.5" y="3.5" width="19" height="13" rx="2"/><path d="M12 16.5v4M8 20.5h8"/>)");
  t["smartphone"] = s(R"(<rect x="6" y="2.5" width="12" height="19" rx="2.5"/><path d="M10.5 18.5h3"/>)");
  t["car"] = s(R"(<path d="M5 11l1.8-4.6A2 2 0 0 1 8.7 5h6.6a2 2 0 0 1 1.9 1.4L19 11"/>)"
               R"(<rect x="3" y="11" width="18" height="6.5" rx="2"/><path d="M9.5 14.5h5"/>)"
               R"(<path d="M5.5 17.5v2M18.5 17.5v2"/>)") +
             dots({{7, 14.2}, {17, 14.2}}, 1);
  t["displays"] = s(R"(<rect x="2.5" y="2.5" width="7.5" height="5.5" rx="1.5"/>)"
                    R"(<rect x="14" y="2.5" width="7.5" height="5.5" rx="1.5"/>)"
                    R"(<rect x="2.5" y="13" width="7.5" height="5.5" rx="1.5"/>)"
                    R"(<rect x="14" y="13" width="7.5" height="5.5" rx="1.5"/>)"
                    R"(<path d="M4.75 10.4h3M16.25 10.4h3M4.75 20.9h3M16.25 20.9h3"/>)");
  // The pointer crosses the right edge of the device at x = 14.5; its solid fill keeps that edge
  // from showing through.
  t["screen-control"] = s(R"(<rect x="3.5" y="2.5" width="11" height="19" rx="2.5"/><path d="M7.5 18.5h3"/>)"
                          R"(<path d="M12.5 9.5 21 13l-3.8 1.5-1.5 3.8z" fill="currentColor"/>)");
  t["screen-on"] = s(R"(<rect x="6" y="2.5" width="12" height="19" rx="2.5"/><path d="M9 7.5h6M9 11h6M9 14.5h4"/>)");
  // Same outline as "screen-on", with its own flatter line instead of the shared slash.
  t["screen-off"] = s(R"(<rect x="6" y="2.5" width="12" height="19" rx="2.5"/><path d="M3.5 4.5l17 15"/>)");
  // The two arcs, of radius 4 and 7.5, curve around nearly the same point, about (13.9, 12), close
  // to the device's right edge at 13.5.
  t["phone-link"] = s(R"(<rect x="3.5" y="2.5" width="10" height="19" rx="2.5"/><path d="M7 18.5h3"/>)"
                      R"(<path d="M16.5 9a4 4 0 0 1 0 6"/><path d="M19 6.5a7.5 7.5 0 0 1 0 11"/>)");
  t["usb"] = s(R"(<path d="M12 17V3.5M9.8 5.8 12 3.5l2.2 2.3"/><path d="M12 15 7 12V9.6"/>)"
               R"(<path d="M12 13l5-2.5V8.4"/><rect x="15.8" y="5.6" width="2.4" height="2.4"/>)"
               R"(<circle cx="7" cy="8.2" r="1.4"/>)") +
             dot(12, 19, 2);
  // The half circle of radius 6 starts at y = 10.5 and so bottoms out at 16.5, exactly where the
  // cord begins.
  t["plug"] = s(R"(<path d="M9 2.5v4M15 2.5v4"/><path d="M6 6.5h12v4a6 6 0 0 1-12 0z"/><path d="M12 16.5v5"/>)");
  // The dots sit at the middle height of each unit: 3.5 + 7 / 2 = 7 and 13.5 + 7 / 2 = 17.
  t["server"] =
      s(R"(<rect x="3" y="3.5" width="18" height="7" rx="2"/><rect x="3" y="13.5" width="18" height="7" rx="2"/>)") +
      dots({{7, 7}, {7, 17}}, 1.1);
  t["chip"] =
      s(R"(<rect x="6" y="6" width="12" height="12" rx="2"/><rect x="9.5" y="9.5" width="5" height="5" rx=".8"/>)"
        R"(<path d="M9.5 2.5V6M14.5 2.5V6M9.5 18v3.5M14.5 18v3.5M2.5 9.5H6M2.5 14.5H6M18 9.5h3.5M18 14.5h3.5"/>)");
  t["keyboard"] = s(R"(<rect x="2" y="5.5" width="20" height="13" rx="2.5"/><path d="M8 15.5h8"/>)") +
                  dots({{6, 9}, {10, 9}, {14, 9}, {18, 9}, {6, 12.2}, {10, 12.2}, {14, 12.2}, {18, 12.2}}, 0.9);
  t["calculator"] =
      s(R"(<rect x="5" y="2.5" width="14" height="19" rx="2.5"/><path d="M8.5 7h7"/>)") +
      dots({{8.5, 11}, {12, 11}, {15.5, 11}, {8.5, 14.5}, {12, 14.5}, {15.5, 14.5}, {8.5, 18}, {12, 18}, {15.5, 18}},
           1);
  // The filled bar is part of the drawing, so the icon shows the same level whatever the real
  // charge is.
  t["battery"] = s(R"(<rect x="2.5" y="7" width="17" height="10" rx="2.5"/><path d="M22 10.5v3"/>)"
                   R"(<rect x="5" y="9.5" width="9" height="5" rx="1" fill="currentColor" stroke="none"/>)");

  // Telephony and messages.
  t["phone"] = handset;
  // The arrow's corner lies at (15, 9), pointing into the handset; "phone-outgoing" has it at (21,
  // 3), pointing away.
  t["phone-incoming"] = handset + s(R"(<path d="M21 3l-5.5 5.5M15 4.5V9h4.5"/>)");
  t["phone-outgoing"] = handset + s(R"(<path d="M15 9l5.5-5.5M16.5 3H21v4.5"/>)");
  t["phone-missed"] = handset + s(R"(<path d="M16 3.5l5 5M21 3.5l-5 5"/>)");
  t["message"] =
      s(R"(<path d="M4 5.5a2 2 0 0 1 2-2h12a2 2 0 0 1 2 2v9a2 2 0 0 1-2 2h-8l-4.5 4v-4H6a2 2 0 0 1-2-2z"/>)");
  t["send"] = s(R"(<path d="M21 3 3 10.5l7 3 3 7z"/><path d="M21 3 10 13.5"/>)");
  t["user"] = s(R"(<circle cx="12" cy="8" r="4"/><path d="M4.5 21a7.5 7.5 0 0 1 15 0"/>)");
  t["clock"] = s(R"(<circle cx="12" cy="12" r="9.5"/><path d="M12 7v5l3.5 2"/>)");
  t["bell"] = s(R"(<path d="M18 16v-5a6 6 0 0 0-12 0v5l-1.5 2.5h15z"/><path d="M10.2 21a2 2 0 0 0 3.6 0"/>)"
                R"(<path d="M12 3v2"/>)");

  // Files and editing.
  t["folder"] = folder;
  t["folder-plus"] = folder + s(R"(<path d="M12 10.5v6M9 13.5h6"/>)");
  t["file"] = page;
  t["file-plus"] = page + s(R"(<path d="M12 11v6M9 14h6"/>)");
  // The rear sheet is an open path ending at (15.5, 5.5) and (5.5, 15.5). Shapes have no fill by
  // default, so a closed outline would show through the front sheet.
  t["copy"] = s(R"(<rect x="8.5" y="8.5" width="12.5" height="12.5" rx="2"/>)"
                R"(<path d="M15.5 5.5v-1A1.5 1.5 0 0 0 14 3H4.5A1.5 1.5 0 0 0 3 4.5V14a1.5 1.5 0 0 0 1.5 1.5h1"/>)");
  // The board's outline is left open between x = 8.5 and 15.5, the span covered by the clip.
  t["paste"] = s(
      R"(<path d="M8.5 4.5h-2A1.5 1.5 0 0 0 5 6v14a1.5 1.5 0 0 0 1.5 1.5h11A1.5 1.5 0 0 0 19 20V6a1.5 1.5 0 0 0-1.5-1.5h-2"/>)"
      R"(<rect x="8.5" y="2.5" width="7" height="4" rx="1.2"/>)");
  t["save"] = s(R"(<path d="M4 5.5A1.5 1.5 0 0 1 5.5 4h11L20 7.5v11a1.5 1.5 0 0 1-1.5 1.5h-13A1.5 1.5 0 0 1 4 18.5z"/>)"
                R"(<path d="M8 4v4.5h7V4"/><path d="M7.5 20v-6h9v6"/>)");
  t["trash"] = s(R"(<path d="M4 6.5h16"/><path d="M9.5 6.5v-2a1 1 0 0 1 1-1h3a1 1 0 0 1 1 1v2"/>)"
                 R"(<path d="M6 6.5l1 13.2A1.5 1.5 0 0 0 8.5 21h7a1.5 1.5 0 0 0 1.5-1.3L18 6.5"/>)"
                 R"(<path d="M10 10.5v6.5M14 10.5v6.5"/>)");
  t["eraser"] = s(
      R"(<path d="M7.5 20.5 3.2 16.2a1.5 1.5 0 0 1 0-2.1l9.7-9.7a1.5 1.5 0 0 1 2.1 0l5.6 5.6a1.5 1.5 0 0 1 0 2.1L12.1 20.5z"/>)"
      R"(<path d="M8.5 8.8l7.7 7.7"/><path d="M12.1 20.5h8.4"/>)");
  t["edit"] = s(R"(<path d="M15.2 5.3a2.2 2.2 0 0 1 3.1 0l.4.4a2.2 2.2 0 0 1 0 3.1L8.5 19 4 20l1-4.5z"/>)"
                R"(<path d="M13.5 7l3.5 3.5"/><path d="M12 20.5h8"/>)");
  t["rename"] = s(R"(<rect x="2.5" y="7" width="12.5" height="10" rx="2"/><path d="M6 12h5.5"/>)"
                  R"(<path d="M19 4.5v15M16.5 4.5h5M16.5 19.5h5"/>)");
  // Shares its tray with "upload"; only the arrow differs, with its tip at y = 14.5 here and at
  // 3.5 there.
  t["download"] = s(R"(<path d="M4 15v3.5A1.5 1.5 0 0 0 5.5 20h13a1.5 1.5 0 0 0 1.5-1.5V15"/>)"
                    R"(<path d="M12 3.5v11M7.5 10l4.5 4.5 4.5-4.5"/>)");
  t["upload"] = s(R"(<path d="M4 15v3.5A1.5 1.5 0 0 0 5.5 20h13a1.5 1.5 0 0 0 1.5-1.5V15"/>)"
                  R"(<path d="M12 14.5v-11M7.5 8 12 3.5 16.5 8"/>)");
  t["list"] = s(R"(<path d="M9 6h11.5M9 12h11.5M9 18h11.5"/>)") + dots({{4.5, 6}, {4.5, 12}, {4.5, 18}}, 1.3);
  // The handle starts 4.8 right of and below the lens centre, a distance of about 6.8, so it meets
  // the rim of radius 6.5 from outside.
  t["search"] = s(R"(<circle cx="10.5" cy="10.5" r="6.5"/><path d="M15.3 15.3l5.2 5.2"/>)");
  t["filter"] = s(R"(<path d="M3.5 4.5h17l-6.5 8v6l-4 2v-8z"/>)");
  // The second path is the first given a half turn about (12, 12): the start (10, 14) becomes (14,
  // 10). A change to one half has to be mirrored in the other.
  t["link"] = s(R"(<path d="M10 14a4.2 4.2 0 0 0 6 0l3-3a4.2 4.2 0 0 0-6-6l-1.2 1.2"/>)"
                R"(<path d="M14 10a4.2 4.2 0 0 0-6 0l-3 3a4.2 4.2 0 0 0 6 6l1.2-1.2"/>)");
  t["external"] = s(R"(<path d="M18 13.5v5a1.5 1.5 0 0 1-1.5 1.5h-11A1.5 1.5 0 0 1 4 18.5v-11A1.5 1.5 0 0 1 5.5 6h5"/>)"
                    R"(<path d="M14.5 3.5h6v6M20.5 3.5l-9 9"/>)");

  // Windows and navigation.
  t["chevron-left"] = s(R"(<path d="M15 5l-7 7 7 7"/>)");
  t["chevron-right"] = s(R"(<path d="M9 5l7 7-7 7"/>)");
  // The four arrows are one shape, mirrored or with x and y swapped: the tip lies 4 from the box
  // edge and the head reaches 6.5 to either side.
  t["arrow-up"] = s(R"(<path d="M12 20V4M5.5 10.5 12 4l6.5 6.5"/>)");
  t["arrow-down"] = s(R"(<path d="M12 4v16M5.5 13.5 12 20l6.5-6.5"/>)");
  t["arrow-left"] = s(R"(<path d="M20 12H4M10.5 5.5 4 12l6.5 6.5"/>)");
  t["arrow-right"] = s(R"(<path d="M4 12h16M13.5 5.5 20 12l-6.5 6.5"/>)");
  t["house"] =
      s(R"(<path d="M3 10.5 12 3l9 7.5"/><path d="M5.5 8.5v11A1.5 1.5 0 0 0 7 21h10a1.5 1.5 0 0 0 1.5-1.5v-11"/>)"
        R"(<path d="M10 21v-5.5h4V21"/>)");
  t["maximize"] = s(R"(<path d="M4 9V4h5M15 4h5v5M20 15v5h-5M9 20H4v-5"/>)");
  t["columns"] = s(R"(<rect x="3.5" y="3.5" width="17" height="17" rx="2.5"/><path d="M12 3.5v17"/>)");
  t["sidebar"] =
      s(R"(<rect x="2.5" y="4" width="19" height="16" rx="2.5"/><path d="M10 4v16M5.2 8.5h2.3M5.2 11.5h2.3"/>)");
  t["panel-bottom"] = s(R"(<rect x="2.5" y="4" width="19" height="16" rx="2.5"/><path d="M2.5 14.5h19"/>)");
  t["bookmark"] = s(R"(<path d="M6 5a1.5 1.5 0 0 1 1.5-1.5h9A1.5 1.5 0 0 1 18 5v15.5l-6-4.2-6 4.2z"/>)");
  t["plus"] = s(R"(<path d="M12 5v14M5 12h14"/>)");
  t["alert"] = s(R"(<path d="M10.3 4.2 2.6 17.5a2 2 0 0 0 1.7 3h15.4a2 2 0 0 0 1.7-3L13.7 4.2a2 2 0 0 0-3.4 0z"/>)"
                 R"(<path d="M12 9.5v4.5"/>)") +
               dot(12, 17.2, 1.1);
  t["help"] =
      s(R"(<circle cx="12" cy="12" r="9.5"/><path d="M9.2 9.5a2.8 2.8 0 1 1 4.3 2.4c-.9.5-1.5 1.2-1.5 2.2v.4"/>)") +
      dot(12, 17.5, 1.1);
  t["info"] = s(R"(<circle cx="12" cy="12" r="9.5"/><path d="M12 11v6"/>)") + dot(12, 7.8, 1.1);
  // Eight teeth around (12, 12): arcs of radius 9.6 form the tips and arcs of radius 7.2 the gaps.
  // The first tip starts at (10.33, 2.55), which is 1.67 left of and 9.45 above the centre, 9.6
  // away. The literals join into a single path, so none of them can be moved or dropped alone.
  t["settings"] = s(R"(<path d="M9.89 5.11L10.33 2.55A9.6 9.6 0 0 1 13.67 2.55L14.11 5.11A7.2 7.2 0 0 1 15.38 5.64)"
                    R"(L17.51 4.14A9.6 9.6 0 0 1 19.86 6.49L18.36 8.62A7.2 7.2 0 0 1 18.89 9.89L21.45 10.33)"
                    R"(A9.6 9.6 0 0 1 21.45 13.67L18.89 14.11A7.2 7.2 0 0 1 18.36 15.38L19.86 17.51)"
                    R"(A9.6 9.6 0 0 1 17.51 19.86L15.38 18.36A7.2 7.2 0 0 1 14.11 18.89L13.67 21.45)"
                    R"(A9.6 9.6 0 0 1 10.33 21.45L9.89 18.89A7.2 7.2 0 0 1 8.62 18.36L6.49 19.86)"
                    R"(A9.6 9.6 0 0 1 4.14 17.51L5.64 15.38A7.2 7.2 0 0 1 5.11 14.11L2.55 13.67)"
                    R"(A9.6 9.6 0 0 1 2.55 10.33L5.11 9.89A7.2 7.2 0 0 1 5.64 8.62L4.14 6.49)"
                    R"(A9.6 9.6 0 0 1 6.49 4.14L8.62 5.64A7.2 7.2 0 0 1 9.89 5.11z"/>)"
                    R"(<circle cx="12" cy="12" r="3.2"/>)");
  // Each track is interrupted exactly where its knob sits, since the unfilled knob would not hide
  // it. The left knob spans 10.5 - 2 = 8.5 to 12.5, where the line stops and resumes.
  t["sliders"] =
      s(R"(<path d="M6 3.5v5M6 12.5v8M12 3.5V13M12 17v3.5M18 3.5v2M18 9.5v11"/>)"
        R"(<circle cx="6" cy="10.5" r="2"/><circle cx="12" cy="15" r="2"/><circle cx="18" cy="7.5" r="2"/>)");
  t["apps"] =
      s(R"(<rect x="3.5" y="3.5" width="7" height="7" rx="2"/><rect x="13.5" y="3.5" width="7" height="7" rx="2"/>)"
        R"(<rect x="3.5" y="13.5" width="7" height="7" rx="2"/><rect x="13.5" y="13.5" width="7" height="7" rx="2"/>)");
  // An open-ended spanner: a round head with a slot facing the top right and
  // a handle with a rounded end towards the bottom left.
  t["wrench"] = s(R"(<path d="M13.28 12.98 7.44 18.82a1.6 1.6 0 0 1-2.26-2.26l5.84-5.84A5 5 0 0 1 17.72 4.02)"
                  R"(L14.37 7.37 16.63 9.63 19.98 6.28A5 5 0 0 1 13.28 12.98z"/>)");
  t["shield"] = s(R"(<path d="M12 2.5 4.5 5.5v6c0 4.6 3.2 8.3 7.5 10 4.3-1.7 7.5-5.4 7.5-10v-6z"/>)");
  t["heart"] =
      s(R"(<path d="M12 20S3.5 14.8 3.5 8.8A4.4 4.4 0 0 1 12 7.3a4.4 4.4 0 0 1 8.5 1.5c0 6-8.5 11.2-8.5 11.2z"/>)");
  t["bug"] = s(R"(<rect x="7" y="8.5" width="10" height="12" rx="5"/><path d="M9.2 8.9a3 3 0 0 1 5.6 0"/>)"
               R"(<path d="M10.2 6.3 8.5 4M13.8 6.3 15.5 4M12 12v8.3"/>)"
               R"(<path d="M7 13H3.5M17 13h3.5M7.3 17 4 18.7M16.7 17l3.3 1.7M7.5 10.3 4.5 8.6M16.5 10.3l3-1.7"/>)");
  // The large arc runs round the bottom from x = 7.2 to 16.8, leaving the gap at the top in which
  // the bar stands.
  t["power"] = s(R"(<path d="M12 3v8.5"/><path d="M7.2 6.3a8 8 0 1 0 9.6 0"/>)");
  // Runs clockwise. "rotate" is its mirror image about x = 12, so 19.25 there becomes 4.75 and the
  // arrow turns the other way.
  t["refresh"] = s(R"(<path d="M19.25 15.98A8 8 0 1 1 18.13 7.46"/><path d="M18.13 3.2v4.26H13.9"/>)");
  t["rotate"] = s(R"(<path d="M4.75 15.98A8 8 0 1 0 5.87 7.46"/><path d="M5.87 3.2v4.26h4.23"/>)");
  t["flip"] = s(R"(<path d="M12 3.5v3M12 10.5v3M12 17.5v3"/><path d="M9 7v10l-6-5z"/><path d="M15 7v10l6-5z"/>)");
  t["zap"] = s(R"(<path d="M13.5 2.5 4.5 13.5h7l-1 8 9-11h-7z"/>)");
  // The eight rays are one path split over two literals; the second must start with a move command
  // to begin a new ray.
  t["sun"] = s(R"(<circle cx="12" cy="12" r="4"/>)"
               R"(<path d="M12 2.5v2.3M12 19.2v2.3M2.5 12h2.3M19.2 12h2.3M5.3 5.3l1.6 1.6M17.1 17.1l1.6 1.6)"
               R"(M5.3 18.7l1.6-1.6M17.1 6.9l1.6-1.6"/>)");
  t["moon"] = s(R"(<path d="M20.5 14.5A8.5 8.5 0 1 1 9.5 3.5a8 8 0 0 0 11 11z"/>)");

  // Media.
  t["video"] = s(R"(<rect x="2.5" y="6" width="13" height="12" rx="2.5"/><path d="M15.5 10.5l6-3.5v10l-6-3.5z"/>)");
  // One path attribute continues across the two literals, where "v10" meets "a1.5"; a digit added
  // at the join would change the first number.
  t["camera"] = s(R"(<path d="M3 8.5A1.5 1.5 0 0 1 4.5 7h3l1.8-2.5h5.4L16.5 7h3A1.5 1.5 0 0 1 21 8.5v10)"
                  R"(a1.5 1.5 0 0 1-1.5 1.5h-15A1.5 1.5 0 0 1 3 18.5z"/><circle cx="12" cy="13" r="3.6"/>)");
  t["play"] = s(R"(<path d="M7 4.5v15L19 12z"/>)");
  t["pause"] =
      s(R"(<rect x="6" y="4.5" width="4" height="15" rx="1"/><rect x="14" y="4.5" width="4" height="15" rx="1"/>)");
  t["play-pause"] = s(R"(<path d="M3 5.5v13l9-6.5z"/><path d="M16 5.5v13M20.5 5.5v13"/>)");
  t["stop"] = s(R"(<rect x="5.5" y="5.5" width="13" height="13" rx="2"/>)");
  // Mirror image of "skip-forward" about x = 12: the bar moves from 19 to 5 and the tip from 15.5
  // to 8.5.
  t["skip-back"] = s(R"(<path d="M19 5v14L8.5 12z"/><path d="M5 5v14"/>)");
  t["skip-forward"] = s(R"(<path d="M5 5v14l10.5-7z"/><path d="M19 5v14"/>)");
  t["volume-down"] = speaker + s(R"(<path d="M15 9.5a3.5 3.5 0 0 1 0 5"/>)");
  // Repeats the arc of "volume-down" and adds a wider one, so the two drawings differ by just that
  // arc.
  t["volume-up"] = speaker + s(R"(<path d="M15 9.5a3.5 3.5 0 0 1 0 5"/><path d="M18 6.5a7.5 7.5 0 0 1 0 11"/>)");
  t["mute"] = speaker + s(R"(<path d="M15.5 9.5l5 5M20.5 9.5l-5 5"/>)");
  t["music"] = s(R"(<path d="M9 18V5.5l11-2V16"/><path d="M9 9l11-2"/><circle cx="6.5" cy="18" r="2.5"/>)"
                 R"(<circle cx="17.5" cy="16" r="2.5"/>)");
  t["image"] =
      s(R"(<rect x="3" y="3.5" width="18" height="17" rx="2.5"/><path d="M3.5 17 8.5 12l4 4 2.5-2.5 5.5 5.5"/>)") +
      dot(8.5, 8.5, 1.6);

  // Radio and quick settings.
  t["wifi"] = wifi;
  // One unbroken line: from the left down to (17, 16.5), to the foot at (12, 21), up the spine to
  // (12, 3), out to (17, 7.5) and back to the left. The steps are relative, so altering one shifts
  // all that follow.
  t["bluetooth"] = s(R"(<path d="M7 7.5l10 9-5 4.5v-18l5 4.5-10 9"/>)");
  t["signal"] = s(R"(<path d="M4.5 20v-3M9.5 20v-6.5M14.5 20v-10M19.5 20V4"/>)");
  t["airplane"] =
      s(R"(<path d="M12 2.5c1 0 1.5 1 1.5 2.5v4.5l7.5 4.5v2l-7.5-2.3v4.3l2.5 2v1.5L12 20.5l-4 1V20l2.5-2v-4.3)"
        R"(L3 16v-2l7.5-4.5V5c0-1.5.5-2.5 1.5-2.5z"/>)");
  // Each pair of arcs mirrors about x = 12, as 9.2 and 14.8 or 6.3 and 17.7 do, with the dot at
  // the centre.
  t["hotspot"] = s(R"(<path d="M9.2 9.2a4 4 0 0 0 0 5.6M14.8 9.2a4 4 0 0 1 0 5.6"/>)"
                   R"(<path d="M6.3 6.3a8 8 0 0 0 0 11.4M17.7 6.3a8 8 0 0 1 0 11.4"/>)") +
                 dot(12, 12, 1.6);
  t["globe"] = s(R"(<circle cx="12" cy="12" r="9.5"/><path d="M2.5 12h19"/>)"
                 R"(<path d="M12 2.5c2.6 2.6 4 6 4 9.5s-1.4 6.9-4 9.5c-2.6-2.6-4-6-4-9.5s1.4-6.9 4-9.5z"/>)");
  t["youtube"] = s(R"(<rect x="2.5" y="5" width="19" height="14" rx="4"/>)"
                   R"(<path d="M10 9v6l5-3z" fill="currentColor"/>)");
  t["map"] = s(R"(<path d="M3 6.5 9 4l6 2.5L21 4v13.5L15 20l-6-2.5L3 20z"/><path d="M9 4v13.5M15 6.5V20"/>)");
  t["store"] = s(R"(<path d="M5 8h14l-1 12a1.5 1.5 0 0 1-1.5 1.4h-9A1.5 1.5 0 0 1 6 20z"/>)"
                 R"(<path d="M9 10.5v-4a3 3 0 0 1 6 0v4"/>)");

  // Keys.
  t["enter"] = s(R"(<path d="M19.5 5v6.5a2 2 0 0 1-2 2H5"/><path d="M9 9.5l-4 4 4 4"/>)");
  t["backspace"] =
      s(R"(<path d="M8.5 5H19a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H8.5L2.5 12z"/><path d="M11.5 9.5l5 5M16.5 9.5l-5 5"/>)");
  t["space"] = s(R"(<path d="M4 10v4.5h16V10"/>)");
  t["tab"] = s(R"(<path d="M3.5 12h14M13 7.5l4.5 4.5-4.5 4.5"/><path d="M20.5 6v12"/>)");

  // Log view.
  t["logcat"] = s(R"(<path d="M3.5 5h17M3.5 9.5h14M3.5 14h10M3.5 18.5h6"/><circle cx="17.5" cy="17.5" r="2.5"/>)");
  return t;
}

// Built on first use and constant afterwards, which is why body() can hand out pointers into it.
const Table& table() {
  static const Table t = build_table();
  return t;
}

// Maps a second name to a table name. resolve() follows one step only, so a target has to be a
// real drawing and not another alias. An alias also takes precedence over a drawing of the same
// name.
const std::map<QString, QString>& aliases() {
  static const std::map<QString, QString> a = {
      {"screen", "monitor"},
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
      {"ivi", "car"},
  };
  return a;
}

// An unknown name comes back unchanged; the lookup in body() is what detects it.
QString resolve(const QString& name) {
  auto it = aliases().find(name);
  return it == aliases().end() ? name : it->second;
}

// The pointer refers to the shared table entry and is null for an unknown name. Callers copy the
// text before changing it.
const QString* body(const QString& name) {
  auto it = table().find(resolve(name));
  return it == table().end() ? nullptr : &it->second;
}

// ---- rendering ----

// Parsed drawings by (drawing, colour, stroke width); kept for the life of
// the process. Failures are not stored, so they are retried on the next
// paint.
QSvgRenderer* renderer(const QString& name, const QString& colour, double stroke) {
  using Key = std::tuple<QString, QString, double>;
  // The colour is written into the markup before parsing, so each colour and stroke width needs
  // its own parsed copy. Nothing locks the map, so calls have to stay on one thread.
  static std::map<Key, std::unique_ptr<QSvgRenderer>> cache;
  Key key{name, colour, stroke};
  auto it = cache.find(key);
  if (it != cache.end()) return it->second.get();
  const QString markup = svg(name, colour, stroke);
  if (markup.isEmpty()) return nullptr;
  auto made = std::make_unique<QSvgRenderer>(markup.toUtf8());
  if (!made->isValid()) return nullptr;
  // The map keeps ownership and the caller gets a borrowed pointer. It stays valid because later
  // insertions do not move the renderer.
  return cache.emplace(std::move(key), std::move(made)).first->second.get();
}

// The side x side square centred in `rect`.
QRectF centred_square(const QRect& rect) {
  const double side = std::min(rect.width(), rect.height());
  // A 40 by 24 rectangle at the origin gives a square of side 24 at (8, 0).
  return QRectF(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0, side, side);
}

QPixmap paint_pixmap(QIconEngine& engine, const QSize& size, QIcon::Mode mode, QIcon::State state) {
  QPixmap pm(size);
  // A new pixmap has undefined contents, so it is cleared before the engine draws over it.
  pm.fill(Qt::transparent);
  // A painter cannot be opened on an empty pixmap.
  if (size.isEmpty()) return pm;
  QPainter painter(&pm);
  engine.paint(&painter, QRect(QPoint(0, 0), size), mode, state);
  return pm;
}

// Holds the name and tone rather than finished pixels. The colour is looked up at each paint, so a
// change in what palette() or hue() returns appears at the next paint without building a new icon.
class VectorIconEngine : public QIconEngine {
 public:
  VectorIconEngine(QString name, QString tone, double stroke)
      : name_(std::move(name)), tone_(std::move(tone)), stroke_(stroke) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    // Only the disabled mode changes the colour; the other modes and the on/off state look alike.
    const QString colour = mode == QIcon::Disabled ? palette().frame : hue(tone_);
    const QRectF target = centred_square(rect);
    QSvgRenderer* svg_renderer = renderer(name_, colour, stroke_);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    if (svg_renderer) {
      svg_renderer->render(painter, target);
    } else {
      // Without a usable drawing a dot a third of the square wide is painted, so a wrong name
      // stays visible: a side of 24 gives radius 4.
      painter->setPen(Qt::NoPen);
      painter->setBrush(QColor(colour));
      const double radius = target.width() / 6.0;
      painter->drawEllipse(target.center(), radius, radius);
    }
    painter->restore();
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return paint_pixmap(*this, size, mode, state);
  }

  // QIcon asks for a copy when it detaches and takes ownership of the result.
  QIconEngine* clone() const override { return new VectorIconEngine(name_, tone_, stroke_); }

 private:
  QString name_;
  QString tone_;
  double stroke_;
};

// Draws text with a font instead of a drawing from the table, so its look depends on the fonts
// installed.
class GlyphIconEngine : public QIconEngine {
 public:
  GlyphIconEngine(QString glyph, QString colour) : glyph_(std::move(glyph)), colour_(std::move(colour)) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    QString colour = colour_;
    // A colour given by the caller applies in every mode, disabled included; only an empty one
    // follows the palette.
    if (colour.isEmpty()) colour = mode == QIcon::Disabled ? palette().frame : palette().dim;
    const int side = std::min(rect.width(), rect.height());
    QFont font;
    // The first family installed wins: the Windows symbol font, else the
    // free font with the same coverage.
    font.setFamilies({QStringLiteral("Segoe UI Symbol"), QStringLiteral("Symbola")});
    // Nine tenths of the shorter side, rounded down, but at least 8: a side of 20 gives 18, and a
    // side of 6 gives 8 rather than 5.
    font.setPixelSize(std::max(8, static_cast<int>(side * 0.9)));
    painter->save();
    painter->setRenderHint(QPainter::TextAntialiasing, true);
    painter->setFont(font);
    painter->setPen(QColor(colour));
    painter->drawText(rect, Qt::AlignCenter, glyph_);
    painter->restore();
  }

  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return paint_pixmap(*this, size, mode, state);
  }

  QIconEngine* clone() const override { return new GlyphIconEngine(glyph_, colour_); }

 private:
  QString glyph_;
  QString colour_;
};

}  // namespace

// True for aliases as well, since body() resolves the name first.
bool has_icon(const QString& name) { return body(name) != nullptr; }

// Sorted by name, as the map keeps its keys in order. Aliases are left out, so has_icon() accepts
// more names than are listed here.
QStringList icon_names() {
  QStringList names;
  for (const auto& [name, drawing] : table()) names << name;
  return names;
}

QString svg(const QString& name, const QString& colour, double stroke) {
  const QString* drawing = body(name);
  if (!drawing) return {};
  // The colour ends up inside quoted attributes, so quotes and angle brackets in it must not end
  // the attribute.
  const QString c = colour.toHtmlEscaped();
  QString content = *drawing;
  // Works on the copy; the table entry has to keep its placeholder for other colours.
  content.replace(QStringLiteral("currentColor"), c);
  // The three values go in with a single arg() call, so a percent sign followed by a digit inside
  // one value is not taken for a placeholder.
  return QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="%1" )"
                        R"(stroke-width="%2" stroke-linecap="round" stroke-linejoin="round">%3</svg>)")
      .arg(c, number(stroke), content);
}

QIcon icon(const QString& name, const QString& tone, double stroke) {
  // Resolving here lets an alias share the parsed drawing of its target: "close" and "x" both
  // reach the renderer cache as "x". The QIcon owns the engine.
  return QIcon(new VectorIconEngine(resolve(name), tone, stroke));
}

QIcon cached_icon(const QString& name, const QString& tone) {
  // Keyed by the name as given, so an alias and its target get separate entries. Entries are not
  // removed, yet their colours stay current because the engine looks them up when painting.
  static std::map<std::pair<QString, QString>, QIcon> cache;
  auto key = std::make_pair(name, tone);
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, icon(name, tone)).first;
  return it->second;
}

QPixmap pixmap(const QString& name, int size, const QString& tone) {
  // Painted right away with the present colours; unlike an icon, the pixmap does not follow a
  // later palette change.
  return icon(name, tone).pixmap(QSize(size, size));
}

QIcon emoji_icon(const QString& glyph, const QString& colour) { return QIcon(new GlyphIconEngine(glyph, colour)); }

}  // namespace velmora::gui
