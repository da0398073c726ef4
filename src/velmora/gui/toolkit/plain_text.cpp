/*
 * Keeps outside text literal in labels and tooltips.
 */
#include "velmora/gui/toolkit/plain_text.h"

#include <QLabel>

namespace velmora::gui {

QLabel* plain_label(QLabel* label) {
  if (label) label->setTextFormat(Qt::PlainText);
  return label;
}

QString plain_tooltip(const QStringList& lines) {
  QStringList escaped;
  for (const QString& line : lines) escaped << line.toHtmlEscaped();
  // The explicit qt wrapper makes Qt decode the escapes even for a lone line.
  return QStringLiteral("<qt>") + escaped.join(QStringLiteral("<br>")) + QStringLiteral("</qt>");
}

}  // namespace velmora::gui
