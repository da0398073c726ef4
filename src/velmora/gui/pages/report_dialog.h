#pragma once
// The report viewer: a device report (build or health report, or plain
// command output) shown as a readable summary with the raw dump beside it,
// and exported as text, as a self-contained HTML page or as a PNG image of
// the summary. Reports carry the colours of the theme's report palette,
// because they are often read outside the application.
//
// UI thread only, except save_image (any thread). Nothing here keeps state
// between calls.
#include <QDialog>
#include <QImage>
#include <QString>
#include <utility>

#include "velmora/gui/toolkit/theme.h"

class QTabWidget;
class QTextBrowser;
class QPlainTextEdit;
class QPushButton;

namespace velmora::gui {

// The line that starts the raw dump.
inline const QString RAW_SEPARATOR = QStringLiteral("--- RAW DIAGNOSTICS ---");

// (summary, raw dump), both trimmed; split at the first separator, the raw
// dump empty without one.
std::pair<QString, QString> split_report(const QString& text);

// The summary page: headings, paragraphs and key/value tables, every text
// escaped. `palette` empty: the active theme's report palette.
QString summary_html(const QString& title, const QString& summary, const KeyedTable<QString>& palette = {});

// The summary page plus the raw dump in a collapsed block (when there is
// one), in the active report palette.
QString report_html(const QString& title, const QString& summary, const QString& raw);

// The summary page as a 1400 px wide image, at least 180 px high.
// std::runtime_error "could not allocate image for the report".
QImage render_report_image(const QString& title, const QString& summary);

// Writes the image as PNG; std::runtime_error "could not save the PNG report".
void save_image(const QImage& image, const QString& path);

// The modal viewer itself (show_report_dialog runs it).
class ReportDialog : public QDialog {
  Q_OBJECT
 public:
  ReportDialog(QWidget* parent, const QString& title, const QString& text, const QString& stem,
               const QString& description = QString());

  const QString& summary() const { return summary_; }
  const QString& raw() const { return raw_; }
  QTabWidget* tabs() const { return tabs_; }
  QTextBrowser* summary_view() const { return summary_view_; }
  QPlainTextEdit* raw_view() const { return raw_view_; }

  // The footer's actions.
  void copy_summary();
  void save_text();
  void save_html();
  void save_png();

 private:
  QString default_name(const QString& extension) const;

  QString title_, text_, stem_, summary_, raw_;
  QTabWidget* tabs_ = nullptr;
  QTextBrowser* summary_view_ = nullptr;
  QPlainTextEdit* raw_view_ = nullptr;
};

// Shows the viewer modally and returns when it closes.
void show_report_dialog(QWidget* parent, const QString& title, const QString& text, const QString& stem,
                        const QString& description = QString());

}  // namespace velmora::gui
