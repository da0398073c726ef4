/*
 * Builds a widget whose console shows one notice in the warning colour; nothing is started, so the
 * other two methods have no state to undo.
 */
#include "velmora/gui/pages/terminal/local_terminal.h"

#include <QVBoxLayout>

#include "velmora/gui/pages/terminal/console.h"
#include "velmora/gui/pages/page_support.h"
#include "velmora/gui/toolkit/theme.h"

namespace velmora::gui {

LocalShellWidget::LocalShellWidget(const QString& kind, QWidget* parent) : QWidget(parent), kind_(kind) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  // Qt's parent link owns the console, so no destructor deletes it.
  term = new AnsiConsole(this);
  term->echo(unbuilt_text(QStringLiteral("The %1 terminal").arg(kind_)) + u'\n', QColor(ECHO_WARN));
  layout->addWidget(term);
}

void LocalShellWidget::reset_adb_shell_context() {}

// Hides QWidget::close(): called through this type, it leaves the widget open.
void LocalShellWidget::close() {}

}  // namespace velmora::gui
