// The report viewer: the health and build reports of the simulated head
// unit (captured report texts kept with the test fixtures), and the health
// viewer's exports (the portable HTML page and the summary PNG).
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <stdexcept>

#include "screens.h"
#include "velmora/gui/pages/report_dialog.h"
#include "velmora/gui/toolkit/fileutil.h"

namespace {

using namespace velmora::gui;

QString captured(const QString& name) {
  QFile f(QString::fromUtf8(VELMORA_FIXTURES_DIR) + QStringLiteral("/reports/") + name);
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("missing captured report " + name.toStdString());
  return QString::fromUtf8(f.readAll());
}

const QString HEALTH_TITLE = QStringLiteral("Device health report");
const QString HEALTH_HINT =
    QStringLiteral("Includes a readable summary and the raw battery, memory, CPU, and uptime dumps.");

void grab_report(const QString& file, const QString& title, const QString& text, const QString& stem,
                 const QString& hint) {
  auto* dialog = new ReportDialog(nullptr, title, text, stem, hint);
  velmora::screens::grab_to(dialog, file);
  dialog->close();
}

VELMORA_SCREEN("report-health", [](const QString& file) {
  grab_report(file, HEALTH_TITLE, captured(QStringLiteral("health-report.txt")), QStringLiteral("health-report"),
              HEALTH_HINT);
});

VELMORA_SCREEN("report-build", [](const QString& file) {
  grab_report(file, QStringLiteral("Device build report"), captured(QStringLiteral("build-report.txt")),
              QStringLiteral("build-report"),
              QStringLiteral("The summary is suitable for viewing or PNG export; the complete Android property dump "
                             "is kept separately."));
});

// What Save HTML… and Save PNG… of the health viewer write: the PNG here,
// report-health.html beside it.
VELMORA_SCREEN("report-health-export", [](const QString& file) {
  const auto [summary, raw] = split_report(captured(QStringLiteral("health-report.txt")));
  save_image(render_report_image(HEALTH_TITLE, summary), file);
  write_text_file(QFileInfo(file).dir().filePath(QStringLiteral("report-health.html")),
                  report_html(HEALTH_TITLE, summary, raw));
});

}  // namespace
