// icons-dark and icons-light: every drawing of the icon table at 32 px in the
// default icon colour of Graphite and Porcelain, each with its name under it.
#include <QColor>
#include <QFont>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>
#include <QWidget>
#include <stdexcept>

#include "screens.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/theme.h"

namespace {

using namespace velmora::gui;

constexpr int COLUMNS = 10;
constexpr int ICON_SIZE = 32;

// Makes the theme active before drawing, since pixmap() is given a name and a size but no theme.
// The page's own colours come from the palette of the same key.
void icon_gallery(const QString& key, const QString& file) {
  const QString previous = active_name();
  set_active_name(key);
  const Palette& p = palette(key);
  // The picture for a name that has no drawing. It is made under the same theme and size as the
  // icons, so an equal image below means that an icon's drawing is missing.
  const QImage fallback = pixmap(QStringLiteral("no-such-icon"), ICON_SIZE).toImage();

  QWidget page;
  // Makes the page paint its background in the Window colour set below.
  page.setAutoFillBackground(true);
  QPalette colours = page.palette();
  colours.setColor(QPalette::Window, QColor(p.win));
  colours.setColor(QPalette::WindowText, QColor(p.text));
  page.setPalette(colours);
  auto* grid = new QGridLayout(&page);
  grid->setContentsMargins(16, 16, 16, 16);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(14);

  const QStringList names = icon_names();
  for (int i = 0; i < names.size(); ++i) {
    const QPixmap picture = pixmap(names[i], ICON_SIZE);
    if (picture.toImage() == fallback) throw std::runtime_error("no drawing for " + names[i].toStdString());
    auto* cell = new QWidget(&page);
    cell->setMinimumWidth(112);
    auto* column = new QVBoxLayout(cell);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* image = new QLabel(cell);
    image->setPixmap(picture);
    image->setAlignment(Qt::AlignCenter);
    auto* name = new QLabel(names[i], cell);
    // Keeps a name from being read as rich text.
    name->setTextFormat(Qt::PlainText);
    name->setAlignment(Qt::AlignCenter);
    QFont small = name->font();
    small.setPixelSize(12);
    name->setFont(small);
    column->addWidget(image);
    column->addWidget(name);
    // Fills row by row: with 10 columns, icon 23 goes to row 2, column 3, both counted from 0.
    grid->addWidget(cell, i / COLUMNS, i % COLUMNS);
  }
  // The active theme is shared by the whole process, so it is put back whether the grab succeeds
  // or throws; the error then goes on to the caller.
  try {
    velmora::screens::grab_to(&page, file);
  } catch (...) {
    set_active_name(previous);
    throw;
  }
  set_active_name(previous);
}

VELMORA_SCREEN("icons-dark", [](const QString& file) { icon_gallery(QStringLiteral("dark"), file); });
VELMORA_SCREEN("icons-light", [](const QString& file) { icon_gallery(QStringLiteral("light"), file); });

}  // namespace
