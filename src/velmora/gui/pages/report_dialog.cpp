/*
 * Splits a plain text report at a separator into a summary and an optional raw dump, shows both in
 * a tabbed dialog and exports them as text, HTML or PNG. The summary goes through one HTML
 * builder, whose markup feeds the on-screen viewer, the saved page and the rendered image, so a
 * change to it shows in all three. Only the viewer and the page carry the raw part; copy and PNG
 * use the summary alone, while the text export writes the report as it was passed in. The
 * constructor must split the report before it builds the tabs, because the raw tab depends on the
 * result.
 */
#include "velmora/gui/pages/report_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTextBrowser>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "velmora/gui/toolkit/fileutil.h"
#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/plain_text.h"
#include "velmora/gui/toolkit/prompter.h"

namespace velmora::gui {

namespace {

constexpr int IMAGE_WIDTH = 1400;
constexpr int IMAGE_MARGIN = 32;
constexpr int IMAGE_MIN_HEIGHT = 180;

// Escapes in a single pass over the input, so the ampersands it writes are not escaped again:
// a<b&c becomes a&lt;b&amp;c. Report text must pass through here before it joins the markup;
// report_html also relies on that when it searches for closing tags.
QString esc(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    switch (c.unicode()) {
      case '&':
        out += QLatin1String("&amp;");
        break;
      case '<':
        out += QLatin1String("&lt;");
        break;
      case '>':
        out += QLatin1String("&gt;");
        break;
      case '"':
        out += QLatin1String("&quot;");
        break;
      case '\'':
        out += QLatin1String("&#x27;");
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool all_dashes(const QString& line) {
  // The empty test matters because all_of is true for an empty range; without it, any line before
  // a blank line or at the end of the summary would become a heading.
  return !line.isEmpty() && std::all_of(line.begin(), line.end(), [](QChar c) { return c == u'-'; });
}

// A summary row: split at whichever comes first, the first colon (never
// for a line starting with "[") or the first run of two or more blanks.
// Padded build rows hold colons in their values ("ro.build.date   Tue Dec
// 15 10:00:00 UTC 2026"), so the padding must win when it comes first.
bool split_row(const QString& line, QString* key, QString* value) {
  static const QRegularExpression gap(QStringLiteral("\\s{2,}"));
  // A line starting with a bracket can still split at a run of blanks; only its colons are
  // ignored.
  const qsizetype colon = line.startsWith(u'[') ? -1 : line.indexOf(u':');
  const auto m = gap.match(line);
  const qsizetype run = m.hasMatch() ? m.capturedStart() : -1;
  // In "Model:  X" the colon is at 5 and the run at 6, so the colon wins and trimming drops the
  // padding from the value. On a false return neither output is written.
  if (colon >= 0 && (run < 0 || colon < run)) {
    *key = line.left(colon).trimmed();
    *value = line.mid(colon + 1).trimmed();
    return true;
  }
  if (run >= 0) {
    *key = line.left(run).trimmed();
    *value = line.mid(m.capturedEnd()).trimmed();
    return true;
  }
  return false;
}

// Only the background key is tested, so a palette that has it must also hold the other six colours
// summary_style looks up. One without it, such as an empty table, is replaced as a whole, not
// merged.
KeyedTable<QString> palette_or_active(const KeyedTable<QString>& palette) {
  return palette.contains(QStringLiteral("background")) ? palette : report_palette();
}

QString summary_style(const KeyedTable<QString>& p) {
  const auto c = [&p](const char* name) { return p.at(QString::fromLatin1(name)); };
  // The seven colours are filled in by one arg call, and a repeated marker such as %4 is replaced
  // everywhere. A percent sign counts as a marker only before a digit, so the widths 100% and 34%
  // pass through unchanged.
  return QStringLiteral(
             "body { background: %1; color: %2; font: 10.5pt 'Segoe UI', sans-serif; margin: 28px; }\n"
             "h1 { color: %3; font-size: 20pt; margin: 0 0 16px; }\n"
             "h2 { color: %3; font-size: 12pt; margin: 20px 0 7px; padding-bottom: 5px; "
             "border-bottom: 2px solid %4; }\n"
             "p { margin: 7px 0; color: %5; }\n"
             ".report-table { width: 100%; border-collapse: collapse; margin: 0 0 12px; background: %6; }\n"
             ".report-table th { width: 34%; text-align: left; background: %7; color: %2; padding: 7px 10px; "
             "border: 1px solid %4; font-weight: 600; }\n"
             ".report-table td { padding: 7px 10px; border: 1px solid %4; color: %2; "
             "font-family: 'Cascadia Mono', 'Consolas', monospace; white-space: pre-wrap; }\n")
      .arg(c("background"), c("foreground"), c("accent"), c("border"), c("muted"), c("surface"), c("header"));
}

// Local time without colons, so it is valid in file names, and names with the same stem sort by
// time: 20260305-140709.
QString timestamp() { return QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")); }

QPushButton* footer_button(const QString& text, const QString& role, const QString& icon_name, const QString& tone) {
  auto* b = new QPushButton(icon(icon_name, tone), text);
  b->setProperty("role", role);
  // Buttons in a dialog are auto-default unless told otherwise, and a focused one would then take
  // Enter away from Close.
  b->setAutoDefault(false);
  return b;
}

}  // namespace

// Only the first separator splits; a later one stays in the raw part. Without a separator the
// whole text is the summary and the raw part is empty, which callers read as no dump.
std::pair<QString, QString> split_report(const QString& text) {
  const qsizetype at = text.indexOf(RAW_SEPARATOR);
  if (at < 0) return {text.trimmed(), QString()};
  return {text.left(at).trimmed(), text.mid(at + RAW_SEPARATOR.size()).trimmed()};
}

// Walks the summary line by line, gathering key and value rows until something else ends the
// table. For the lines "Device", "------", "Model: X" it emits a heading, then a table with one
// row, Model and X.
QString summary_html(const QString& title, const QString& summary, const KeyedTable<QString>& palette) {
  const KeyedTable<QString> p = palette_or_active(palette);
  QString blocks;
  QString rows;
  const auto close_table = [&] {
    // Reached on each blank line, heading and paragraph, so without this test empty tables would
    // be written.
    if (rows.isEmpty()) return;
    // The width and spacing attributes repeat the style for Qt's rich text,
    // which lays out the viewer and the PNG and reads no table widths from
    // style rules.
    blocks += QStringLiteral("<table class=\"report-table\" width=\"100%\" cellspacing=\"0\">") + rows +
              QStringLiteral("</table>\n");
    rows.clear();
  };
  const QStringList lines = summary.split(u'\n');
  for (qsizetype i = 0; i < lines.size(); ++i) {
    // Trimming also removes indentation, which split_row would otherwise take for the gap and
    // return an empty key.
    const QString line = lines[i].trimmed();
    const QString next = i + 1 < lines.size() ? lines[i + 1].trimmed() : QString();
    if (line.isEmpty()) {
      close_table();
      continue;
    }
    // Tested before split_row, so an underlined line with a colon is still a heading. The extra
    // increment skips the underline, which would otherwise come out as a paragraph of dashes.
    if (all_dashes(next)) {
      close_table();
      blocks += QStringLiteral("<h2>") + esc(line) + QStringLiteral("</h2>\n");
      ++i;
      continue;
    }
    QString key, value;
    if (split_row(line, &key, &value)) {
      rows += QStringLiteral("<tr><th width=\"34%\">") + esc(key) + QStringLiteral("</th><td>") + esc(value) +
              QStringLiteral("</td></tr>");
      continue;
    }
    close_table();
    blocks += QStringLiteral("<p>") + esc(line) + QStringLiteral("</p>\n");
  }
  // A summary that ends in a row has no later line to flush its table.
  close_table();
  if (blocks.isEmpty()) blocks = QStringLiteral("<p>No report data was returned.</p>\n");
  return QStringLiteral("<!doctype html>\n<html><head><meta charset=\"utf-8\"><style>\n") + summary_style(p) +
         QStringLiteral("</style></head><body><h1>") + esc(title) + QStringLiteral("</h1>\n") + blocks +
         QStringLiteral("</body></html>\n");
}

// Adds the dump as a collapsible block for a browser, with its own style block. It is kept out of
// summary_html because Qt's rich text has no collapsing element.
QString report_html(const QString& title, const QString& summary, const QString& raw) {
  const KeyedTable<QString> p = report_palette();
  QString page = summary_html(title, summary, p);
  if (raw.isEmpty()) return page;
  const QString style =
      QStringLiteral(
          "<style>\ndetails { margin-top: 22px; padding: 12px; background: %1; border: 1px solid %2; }\n"
          "summary { cursor: pointer; color: %3; font-weight: 600; }\n"
          "pre { white-space: pre-wrap; overflow-wrap: anywhere; font: 9pt 'Cascadia Mono', 'Consolas', monospace; "
          "color: %4; }\n</style>")
          .arg(p.at(QStringLiteral("surface")), p.at(QStringLiteral("border")), p.at(QStringLiteral("accent")),
               p.at(QStringLiteral("foreground")));
  const QString block = QStringLiteral("<details><summary>Raw diagnostic dump</summary><pre>") + esc(raw) +
                        QStringLiteral("</pre></details>\n");
  // All report text is escaped, so the closing tags found are the template's own. The body tag is
  // searched for after the style went in, so its position is already the shifted one.
  page.insert(page.lastIndexOf(QStringLiteral("</head>")), style);
  page.insert(page.lastIndexOf(QStringLiteral("</body>")), block);
  return page;
}

QImage render_report_image(const QString& title, const QString& summary) {
  const KeyedTable<QString> p = report_palette();
  QTextDocument doc;
  doc.setHtml(summary_html(title, summary, p));
  // The width must be set before the size is read, since the height follows from the line
  // wrapping: 1400 less two margins of 32 leaves 1336.
  doc.setTextWidth(IMAGE_WIDTH - 2 * IMAGE_MARGIN);
  // The height is rounded up so the last line is not cut. A document 500.2 high gives 501 + 64 =
  // 565; one 80 high gives 144 and is raised to 180.
  const int height = std::max(IMAGE_MIN_HEIGHT, static_cast<int>(std::ceil(doc.size().height())) + 2 * IMAGE_MARGIN);
  QImage image(IMAGE_WIDTH, height, QImage::Format_ARGB32_Premultiplied);
  if (image.isNull()) throw std::runtime_error("could not allocate image for the report");
  // A new image holds uninitialised memory, and the document does not cover the margins.
  image.fill(QColor(p.at(QStringLiteral("background"))));
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.translate(IMAGE_MARGIN, IMAGE_MARGIN);
  doc.drawContents(&painter);
  // Painting must be finished before the image is handed out.
  painter.end();
  return image;
}

// Failure is reported only by exception. The format is named, so the path's extension does not
// decide it.
void save_image(const QImage& image, const QString& path) {
  if (image.isNull() || !image.save(path, "PNG")) throw std::runtime_error("could not save the PNG report");
}

ReportDialog::ReportDialog(QWidget* parent, const QString& title, const QString& text, const QString& stem,
                           const QString& description)
    : QDialog(parent), title_(title), text_(text), stem_(stem) {
  std::tie(summary_, raw_) = split_report(text);
  const KeyedTable<QString> p = report_palette();
  setWindowTitle(title);
  resize(820, 600);
  // The dialog deletes itself once closed, so it must be created with new.
  setAttribute(Qt::WA_DeleteOnClose);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* content = new QVBoxLayout();
  content->setContentsMargins(16, 12, 16, 12);
  content->setSpacing(8);
  outer->addLayout(content, 1);

  if (!description.isEmpty()) {
    auto* hint = plain_label(new QLabel(description));
    hint->setObjectName(QStringLiteral("settingsHint"));
    hint->setWordWrap(true);
    content->addWidget(hint);
  }

  tabs_ = new QTabWidget();
  summary_view_ = new QTextBrowser();
  // A click on a link must not replace the report in the viewer.
  summary_view_->setOpenLinks(false);
  summary_view_->setOpenExternalLinks(false);
  summary_view_->setStyleSheet(
      QStringLiteral("QTextBrowser { background: %1; color: %2; border: 1px solid %3; }")
          .arg(p.at(QStringLiteral("background")), p.at(QStringLiteral("foreground")), p.at(QStringLiteral("border"))));
  summary_view_->setHtml(summary_html(title, summary_, p));
  tabs_->addTab(summary_view_, icon(QStringLiteral("list"), QStringLiteral("blue")), QStringLiteral("Summary"));
  if (!raw_.isEmpty()) {
    raw_view_ = new QPlainTextEdit();
    raw_view_->setReadOnly(true);
    QFont mono(QStringLiteral("Cascadia Mono"), 9);
    // Picks another fixed-width font where the named one is not installed, so columns in the dump
    // stay aligned.
    mono.setStyleHint(QFont::Monospace);
    raw_view_->setFont(mono);
    raw_view_->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; color: %2; border: 1px solid %3; "
                                            "selection-background-color: %4; }")
                                 .arg(p.at(QStringLiteral("background")), p.at(QStringLiteral("foreground")),
                                      p.at(QStringLiteral("border")), p.at(QStringLiteral("header"))));
    // Set as plain text, so markup inside the dump is shown literally and needs no escaping.
    raw_view_->setPlainText(raw_);
    tabs_->addTab(raw_view_, icon(QStringLiteral("terminal"), QStringLiteral("teal")),
                  QStringLiteral("Raw diagnostic dump"));
  }
  content->addWidget(tabs_, 1);

  auto* footer = new QWidget();
  footer->setObjectName(QStringLiteral("dialogFooter"));
  footer->setAttribute(Qt::WA_StyledBackground);
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(16, 10, 16, 10);
  row->setSpacing(8);
  auto* copy = footer_button(QStringLiteral("Copy summary"), QStringLiteral("ghost"), QStringLiteral("copy"),
                             QStringLiteral("blue"));
  auto* text_btn = footer_button(QStringLiteral("Save text…"), QStringLiteral("ghost"), QStringLiteral("save"),
                                 QStringLiteral("teal"));
  auto* html_btn = footer_button(QStringLiteral("Save HTML…"), QStringLiteral("ghost"), QStringLiteral("globe"),
                                 QStringLiteral("teal"));
  auto* png_btn = footer_button(QStringLiteral("Save PNG…"), QStringLiteral("ghost"), QStringLiteral("image"),
                                QStringLiteral("teal"));
  auto* close = footer_button(QStringLiteral("Close"), QStringLiteral("ok"), QStringLiteral("check"),
                              QStringLiteral("on-accent"));
  // The other buttons are not auto-default, so Enter closes the dialog instead of starting a copy
  // or save.
  close->setDefault(true);
  row->addWidget(copy);
  row->addWidget(text_btn);
  row->addWidget(html_btn);
  row->addWidget(png_btn);
  row->addStretch(1);
  row->addWidget(close);
  outer->addWidget(footer);

  connect(copy, &QPushButton::clicked, this, &ReportDialog::copy_summary);
  connect(text_btn, &QPushButton::clicked, this, &ReportDialog::save_text);
  connect(html_btn, &QPushButton::clicked, this, &ReportDialog::save_html);
  connect(png_btn, &QPushButton::clicked, this, &ReportDialog::save_png);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
}

// Called on each save, so the name carries the time of saving, not of opening.
QString ReportDialog::default_name(const QString& extension) const { return stem_ + u'-' + timestamp() + extension; }

void ReportDialog::copy_summary() { QApplication::clipboard()->setText(summary_); }

void ReportDialog::save_text() {
  // Trailing white space is cut so that the file ends in exactly one newline; leading space and
  // the separator stay. An empty report is written as a single newline.
  QString body = text_;
  while (!body.isEmpty() && body.back().isSpace()) body.chop(1);
  body += u'\n';
  SaveOptions options;
  options.what = title_ + QStringLiteral(" text");
  options.file_filter = QStringLiteral("Text files (*.txt);;All files (*)");
  options.suffix = QStringLiteral(".txt");
  save_output(
      this, QStringLiteral("Save %1 as text").arg(title_), default_name(QStringLiteral(".txt")),
      [body](const QString& path) { write_text_file(path, body); }, options);
}

void ReportDialog::save_html() {
  const QString page = report_html(title_, summary_, raw_);
  SaveOptions options;
  options.what = title_ + QStringLiteral(" HTML report");
  options.file_filter = QStringLiteral("HTML files (*.html);;All files (*)");
  options.suffix = QStringLiteral(".html");
  // The writer holds its own copy of the page and reads no member of the dialog.
  save_output(
      this, QStringLiteral("Save %1 as HTML").arg(title_), default_name(QStringLiteral(".html")),
      [page](const QString& path) { write_text_file(path, page); }, options);
}

// Asks for the path first, so a cancelled prompt, seen as an empty path, costs no rendering. The
// image is then rendered here on the UI thread, and only the encoding and writing are handed on.
void ReportDialog::save_png() {
  const QString path =
      ask_save_path(this, QStringLiteral("Save %1 summary as PNG").arg(title_), default_name(QStringLiteral(".png")),
                    QStringLiteral("PNG image (*.png)"), QStringLiteral(".png"));
  if (path.isEmpty()) return;
  QImage image;
  // Caught here because an exception must not leave a slot and enter Qt's event loop.
  try {
    image = render_report_image(title_, summary_);
  } catch (const std::exception& e) {
    warn(this, QStringLiteral("Save report"),
         QStringLiteral("Could not render the PNG report:\n") + QString::fromUtf8(e.what()));
    return;
  }
  WriteOptions options;
  options.what = title_ + QStringLiteral(" summary PNG");
  options.title = QStringLiteral("Save report");
  // The captured image shares its pixels with the local one, so the capture copies no pixel data.
  write_file_async(
      this, path, [image](const QString& target) { save_image(image, target); }, options);
}

void show_report_dialog(QWidget* parent, const QString& title, const QString& text, const QString& stem,
                        const QString& description) {
  auto* dialog = new ReportDialog(parent, title, text, stem, description);
  // Blocks until the dialog is closed. It has deleted itself by the time this returns, so the
  // pointer must not be used afterwards.
  dialog->exec();
}

}  // namespace velmora::gui
