#pragma once
// Text from outside the program (device names, file names, package names,
// host and device output) shown in a widget exactly as given: markup in it
// is never interpreted, so "<b>x</b>" reads as those eight characters.
//
// Labels take it as plain text; tooltips, which Qt reads as markup whenever
// they look like markup, get it escaped inside an explicit rich-text
// document. UI thread only.
#include <QString>
#include <QStringList>

class QLabel;

namespace velmora::gui {

// Makes `label` show its text as plain text, now and after every later
// setText; returns it, so that it fits where the label is made:
// plain_label(new QLabel(name, parent)).
QLabel* plain_label(QLabel* label);

// A tooltip made of lines of outside text, shown exactly as given (the
// lines are escaped into markup, one line each).
QString plain_tooltip(const QStringList& lines);

}  // namespace velmora::gui
