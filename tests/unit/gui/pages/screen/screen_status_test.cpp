// The screen panel's status line on its own: outside text reads exactly as
// given, a recording's line clears only itself, the two links are told apart
// from any other, and the height the line takes follows its width and its
// visibility.
#include <gtest/gtest.h>

#include <QLabel>
#include <QSignalSpy>
#include <QWidget>

#include "velmora/gui/pages/screen/screen_status.h"

namespace velmora::gui {
namespace {

class ScreenStatusTest : public ::testing::Test {
 protected:
  QWidget panel;
  ScreenStatus status{&panel};
};

TEST_F(ScreenStatusTest, StartsHiddenAndEmptyInsideThePanel) {
  EXPECT_EQ(status.label()->parentWidget(), &panel);
  EXPECT_EQ(status.label()->objectName(), QStringLiteral("screenStatus"));
  EXPECT_FALSE(status.shown());
  EXPECT_TRUE(status.text().isEmpty());
  EXPECT_EQ(status.height_at(400), 0);
}

TEST_F(ScreenStatusTest, OutsideTextReadsExactlyAsGivenWhateverItHolds) {
  for (const QString& text :
       {QStringLiteral("<b>bold</b> & <a href='#scrcpy-log'>not a link</a>"),
        QStringLiteral("$(reboot); rm -rf / `id`"), QStringLiteral("-display \"quoted\" 'single' \u2018curly\u2019"),
        QStringLiteral("&lt;already escaped&gt; &amp;")}) {
    SCOPED_TRACE(text.toStdString());
    status.set_plain(text, true);
    EXPECT_EQ(status.text(), text);
    EXPECT_TRUE(status.shown());
  }
  // A line feed in plain text stays a break between the two parts.
  status.set_plain(QStringLiteral("first\nsecond"));
  EXPECT_TRUE(status.text().startsWith(QStringLiteral("first")));
  EXPECT_TRUE(status.text().endsWith(QStringLiteral("second")));
}

TEST_F(ScreenStatusTest, ShowingIsLeftAloneUnlessAsked) {
  status.set(QStringLiteral("<b>Launching</b>"));
  EXPECT_FALSE(status.shown()) << "text alone does not show the line";
  EXPECT_EQ(status.text(), QStringLiteral("Launching"));
  status.show();
  status.set_plain(QStringLiteral("still shown"));
  EXPECT_TRUE(status.shown());
  status.set_plain(QStringLiteral("hidden now"), false);
  EXPECT_FALSE(status.shown());
  status.clear();
  EXPECT_TRUE(status.text().isEmpty());
}

TEST_F(ScreenStatusTest, ARecordingsLineClearsOnlyItself) {
  status.show();
  status.set_record(QStringLiteral("● Recording → a.mp4"));
  status.clear_record();
  EXPECT_FALSE(status.shown());
  EXPECT_TRUE(status.text().isEmpty());

  status.show();
  status.set_record(QStringLiteral("● Recording → a.mp4"));
  status.set_plain(QStringLiteral("Launching scrcpy…"));
  status.clear_record();
  EXPECT_TRUE(status.shown()) << "a line that replaced the recording's stays";
  EXPECT_EQ(status.text(), QStringLiteral("Launching scrcpy…"));

  // A line taken over as the recording's goes with it; once cleared, the
  // recording has no line left to clear.
  status.set_plain(QStringLiteral("Display stopped. Recording continues."));
  status.keep_as_record();
  status.clear_record();
  EXPECT_FALSE(status.shown());
  status.set_plain(QStringLiteral("Display stopped. Recording continues."), true);
  status.clear_record();
  EXPECT_TRUE(status.shown());
}

TEST_F(ScreenStatusTest, OnlyItsTwoLinksAreToldApart) {
  QSignalSpy log(&status, &ScreenStatus::log_asked);
  QSignalSpy retry(&status, &ScreenStatus::retry_asked);
  for (const char* target : {"#scrcpy-log", "#screencap-retry", "#other", "https://example.invalid/", ""})
    Q_EMIT status.label()->linkActivated(QString::fromLatin1(target));
  EXPECT_EQ(log.count(), 1);
  EXPECT_EQ(retry.count(), 1);
  EXPECT_STREQ(ScreenStatus::LOG_LINK, "#scrcpy-log");
  EXPECT_STREQ(ScreenStatus::RETRY_LINK, "#screencap-retry");
}

TEST_F(ScreenStatusTest, ItsHeightFollowsItsWidthWhileShown) {
  status.set_plain(QStringLiteral("The screen ended with an error: the device went away while its video stream was "
                                  "being read, so nothing more can be shown until it is started again."),
                   true);
  const int narrow = status.height_at(120);
  const int wide = status.height_at(2000);
  EXPECT_GT(wide, 0);
  EXPECT_GT(narrow, wide) << "a narrow line wraps";
  status.show();
  status.label()->hide();
  EXPECT_EQ(status.height_at(120), 0);
}

}  // namespace
}  // namespace velmora::gui
