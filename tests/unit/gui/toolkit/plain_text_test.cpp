// Outside text in labels and tooltips: shown exactly as given, markup and
// character references included.
#include "velmora/gui/toolkit/plain_text.h"

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QTextDocument>
#include <memory>
#include <vector>

namespace velmora::gui {
namespace {

TEST(PlainTooltip, ShowsEveryLineExactlyAsGiven) {
  const std::vector<QStringList> cases = {
      {"<b>Bold</b> [usb]", "<i>x</i>", "State: offline"},
      {"a & b", "&amp; stays &amp;", "1 < 2 > 0"},
      // No markup at all: still read as markup, so that the escapes above
      // are decoded instead of shown.
      {"plain words only"},
      {"<img src=x>", "", "after a blank line"},
      {"<a href='y'>z</a>", "\"quoted\" 'single'"},
  };
  for (const QStringList& lines : cases) {
    SCOPED_TRACE(lines.join('|').toStdString());
    const QString tip = plain_tooltip(lines);
    ASSERT_TRUE(Qt::mightBeRichText(tip)) << tip.toStdString();
    QTextDocument shown;
    shown.setHtml(tip);
    EXPECT_EQ(shown.toPlainText(), lines.join('\n'));
  }
}

// How wide a label wants to be against the width of its text drawn
// literally: markup that was interpreted leaves it far narrower.
double literal_share(const QLabel& label) {
  const int literal = label.fontMetrics().horizontalAdvance(label.text());
  return literal > 0 ? static_cast<double>(label.sizeHint().width()) / literal : 0.0;
}

TEST(PlainLabel, MarkupInOutsideTextShowsLiterally) {
  // The measure tells the two apart: a label left to guess the format
  // renders the tags.
  QLabel guessing(QStringLiteral("<b>bold</b> <i>name</i>"));
  ASSERT_LT(literal_share(guessing), 0.8);

  for (const char* text :
       {"<b>bold</b> <i>name</i>", "<img src=x> <img src=y>", "<a href='y'>device</a>", "<h1>model</h1>"}) {
    SCOPED_TRACE(text);
    std::unique_ptr<QLabel> label(plain_label(new QLabel(QString::fromUtf8(text))));
    EXPECT_GE(literal_share(*label), 0.95);
    // A later text (a renamed device) is just as literal.
    label->setText(QStringLiteral("<b>renamed</b> ") + QString::fromUtf8(text));
    EXPECT_GE(literal_share(*label), 0.95);
  }
}

}  // namespace
}  // namespace velmora::gui
