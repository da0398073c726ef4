// The screen panel's status line.
#include "velmora/gui/pages/screen/screen_status.h"

#include <QLabel>
#include <QTextDocument>
#include <QWidget>

#include "velmora/gui/pages/screen/screen_support.h"

namespace velmora::gui {

ScreenStatus::ScreenStatus(QWidget* panel) : QObject(panel) {
  label_ = new QLabel(panel);
  label_->setObjectName(QStringLiteral("screenStatus"));
  label_->setTextFormat(Qt::RichText);
  label_->setAlignment(Qt::AlignCenter);
  label_->setWordWrap(true);
  label_->setContentsMargins(12, 6, 12, 6);
  label_->setVisible(false);
  connect(label_, &QLabel::linkActivated, this, [this](const QString& target) {
    if (target == QLatin1String(LOG_LINK))
      Q_EMIT log_asked();
    else if (target == QLatin1String(RETRY_LINK))
      Q_EMIT retry_asked();
  });
}

// The label holds markup, so the text passes through a QTextDocument, which drops the tags and
// turns entities such as &amp;amp; back into characters.
QString ScreenStatus::text() const {
  QTextDocument doc;
  doc.setHtml(label_->text());
  return doc.toPlainText();
}

// Tests the label's own hidden flag rather than isVisible(), which would also be false while a
// parent widget is not on screen.
bool ScreenStatus::shown() const { return !label_->isHidden(); }

int ScreenStatus::height_at(int width) const {
  if (label_->isHidden()) return 0;
  // A wrapped label gets taller as the width shrinks, so its height for this width is asked first;
  // the size hint stands in when that gives nothing positive.
  int h = label_->hasHeightForWidth() ? label_->heightForWidth(width) : 0;
  if (h <= 0) h = label_->sizeHint().height();
  return h;
}

void ScreenStatus::set(const QString& rich, std::optional<bool> show) {
  label_->setText(rich);
  if (show) label_->setVisible(*show);
}

void ScreenStatus::set_plain(const QString& text, std::optional<bool> show) { set(screen::rich_escape(text), show); }

void ScreenStatus::show() { label_->setVisible(true); }

void ScreenStatus::clear() {
  label_->clear();
  label_->setVisible(false);
}

// Visibility is left as it was, so a hidden line stays hidden until show() or a set() that asks
// for it.
void ScreenStatus::set_record(const QString& rich) {
  record_text_ = rich;
  label_->setText(rich);
}

void ScreenStatus::keep_as_record() { record_text_ = label_->text(); }

// The empty check keeps a missing recording line from matching an empty label.
void ScreenStatus::clear_record() {
  if (!record_text_.isEmpty() && label_->text() == record_text_) clear();
  record_text_.clear();
}

}  // namespace velmora::gui
