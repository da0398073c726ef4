#include "velmora/gui/pages/terminal/console.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextCursor>

#include "velmora/gui/toolkit/prompt.h"
#include "velmora/gui/toolkit/theme.h"

namespace velmora::gui {

AnsiConsole::AnsiConsole(QWidget* parent) : QPlainTextEdit(parent) {
  setObjectName(QStringLiteral("terminalConsole"));
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setMaximumBlockCount(20000);
  refresh_theme();
}

void AnsiConsole::write(const QString& text) {
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(text, QTextCharFormat());
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void AnsiConsole::write_line(const QString& line, const QColor& colour) {
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  if (!document()->isEmpty() && !document()->lastBlock().text().isEmpty()) cursor.insertText(QStringLiteral("\n"));
  QTextCharFormat format;
  format.setForeground(colour);
  cursor.insertText(line + u'\n', format);
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void AnsiConsole::save_output() {
  inform(this, QStringLiteral("Save output"), QStringLiteral("Saving a terminal's output is not in this build."));
}

void AnsiConsole::refresh_theme() {
  setStyleSheet(QStringLiteral("QPlainTextEdit#terminalConsole { background: %1; color: %2; border: 1px solid %3;"
                               " selection-background-color: %4; selection-color: %5;"
                               " font-family: 'DejaVu Sans Mono', monospace; }")
                    .arg(TERM_BG, TERM_FG, TERM_BORDER, TERM_SELECTION, TERM_SELECTION_TEXT));
}

}  // namespace velmora::gui
