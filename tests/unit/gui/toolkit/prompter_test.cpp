// The prompt seam: a scripted prompter replaces every standard dialog and
// records what was asked; removing it restores the standard dialogs.
#include <gtest/gtest.h>
#include <QDateTime>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLocale>
#include <QTemporaryDir>
#include <QTreeView>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimer>

#include "support/gui/scripted_prompter.h"
#include "velmora/gui/toolkit/prompter.h"

namespace velmora::gui {
namespace {

// Constructing the scripted prompter is enough to put it in place. Four questions meet two queued
// answers, so the first two get Yes and the path, and the last two find the queue empty.
TEST(PromptSeam, ScriptedAnswersAreGivenInOrderAndEveryQuestionIsRecorded) {
  test::ScriptedPrompter p;
  p.push_button(QMessageBox::Yes);
  p.push_path("/tmp/out.log");
  EXPECT_EQ(ask(nullptr, "Restart adb?", "Restart the adb server now?"), QMessageBox::Yes);
  EXPECT_EQ(prompter().save_file(nullptr, "Save log", "/home/u/Downloads/a.log", "Log files (*.log)", nullptr),
            "/tmp/out.log");
  // Nothing left in the queue: the question is still recorded and cancelled.
  warn(nullptr, "Velmora", "Could not save the log:");
  // Cancelling gives -1, which lies outside the button indexes 0 and 1, so it can't be mistaken
  // for "Open".
  EXPECT_EQ(prompter().choice(nullptr, QMessageBox::Information, "Saved", "a.log", {"Open", "Close"}, 0), -1);

  // This has to be an ASSERT: the checks below index up to asked[3] and would run past the end of
  // a shorter list.
  ASSERT_EQ(p.asked.size(), 4u);
  EXPECT_EQ(p.asked[0].kind, "message");
  EXPECT_EQ(p.asked[0].icon, QMessageBox::Question);
  EXPECT_EQ(p.asked[0].title, "Restart adb?");
  EXPECT_EQ(p.asked[1].kind, "save_file");
  // What options holds depends on the kind of question: the start path and the filter for
  // save_file, the button labels for a choice.
  EXPECT_EQ(p.asked[1].options, (QStringList{"/home/u/Downloads/a.log", "Log files (*.log)"}));
  EXPECT_EQ(p.asked[2].icon, QMessageBox::Warning);
  EXPECT_EQ(p.asked[2].text, "Could not save the log:");
  EXPECT_EQ(p.asked[3].options, (QStringList{"Open", "Close"}));
}

TEST(PromptSeam, RemovingTheScriptedPrompterRestoresTheStandardOne) {
  // The address is compared, not the behaviour: once the inner scope has destroyed p, the very
  // same object must be current again.
  Prompter* standard = &prompter();
  {
    test::ScriptedPrompter p;
    EXPECT_EQ(&prompter(), &p);
  }
  EXPECT_EQ(&prompter(), standard);
}

// A short question under a long title: the box is wide enough for the
// whole title in bold with the title bar's icon and buttons beside it.
TEST(PromptSeam, TheStandardQuestionBoxesAreWideEnoughForTheirTitles) {
  const QString title = QStringLiteral("Uninstall '<b>x</b>' \"$(r)\"; -x — Velmora");
  for (const bool choice : {false, true}) {
    int width = 0;
    int needed = 0;
    // The timer is set before the question because the call below blocks in the box's own event
    // loop, which is where this lambda runs. The locals it captures by reference outlive that
    // loop.
    QTimer::singleShot(50, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      QFont bold = box->font();
      bold.setBold(true);
      needed = QFontMetrics(bold).horizontalAdvance(title);
      width = box->width();
      // Closing the box lets the blocked call return, so the sizes are read before it.
      box->done(0);
    });
    if (choice) {
      prompter().choice(nullptr, QMessageBox::Question, title, QStringLiteral("Sure?"), {QStringLiteral("Yes")}, 0,
                        false, QString());
    } else {
      ask(nullptr, title, QStringLiteral("Sure?"));
    }
    // If the lambda found no message box, needed is still 0. Stopping here reports that, instead
    // of a box that seems too narrow.
    ASSERT_GT(needed, 0) << "no box was shown";
    EXPECT_GE(width, needed + 100) << (choice ? "choice" : "question");
  }
}

// Each kind of the standard file dialog shows every column of its detail
// view whole: no heading ("Date Modified") and no date is cut.
TEST(PromptSeam, TheStandardFileDialogsShowEveryColumnWhole) {
  // The lambda below looks for a real QFileDialog, so no scripted prompter may be in place.
  set_prompter(nullptr);
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // An empty file is enough: it gives the detail view a row with a date in it.
  QFile file(dir.filePath(QStringLiteral("report.txt")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  for (int kind = 0; kind < 4; ++kind) {
    SCOPED_TRACE(kind);
    // Faults are gathered as text and checked after the dialog has closed, so one run names every
    // cut column and the dialog is still rejected.
    QStringList cut;
    bool seen = false;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog) return;
      seen = true;
      // This is the object name Qt gives the detail view in its own widget dialog. If it isn't
      // found, that counts as a fault below.
      auto* tree = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
      if (tree) {
        dialog->setViewMode(QFileDialog::Detail);
        // The switch to the detail view has to be laid out before its columns are measured.
        QCoreApplication::processEvents();
        QHeaderView* header = tree->header();
        // The file was created a moment ago, so the current time in the short format stands for
        // the date in its row.
        const QString date = QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat);
        int right = 0;
        for (int i = 0; i < header->count(); ++i) {
          if (header->isSectionHidden(i)) continue;
          const QString heading = header->model()->headerData(i, Qt::Horizontal).toString();
          int wanted = header->fontMetrics().horizontalAdvance(heading);
          // The last column holds the dates and must fit the wider of heading and date: with a
          // heading of 90 pixels and a date of 110, a section of 100 is reported.
          if (i == header->count() - 1) wanted = std::max(wanted, tree->fontMetrics().horizontalAdvance(date));
          if (header->sectionSize(i) < wanted) cut << heading + QStringLiteral(" is narrower than its text");
          right = std::max(right, header->sectionViewportPosition(i) + header->sectionSize(i));
        }
        // Columns can each be wide enough and still run out of view: one that starts at 300 and is
        // 120 wide ends at 420, past a viewport of 400.
        if (right > tree->viewport()->width())
          cut << QStringLiteral("the columns end at %1 in a view %2 wide").arg(right).arg(tree->viewport()->width());
      } else {
        cut << QStringLiteral("no detail view");
      }
      dialog->reject();
    });
    const QString caption = QStringLiteral("Pick");
    switch (kind) {
      case 0:
        prompter().save_file(nullptr, caption, dir.filePath(QStringLiteral("out.txt")), QString(), nullptr);
        break;
      case 1:
        prompter().open_file(nullptr, caption, dir.path(), QString());
        break;
      case 2:
        prompter().open_files(nullptr, caption, dir.path(), QString());
        break;
      default:
        prompter().existing_dir(nullptr, caption, dir.path());
        break;
    }
    // Without this check, a dialog that never appeared would pass, since cut would be empty.
    EXPECT_TRUE(seen);
    EXPECT_TRUE(cut.isEmpty()) << cut.join(QStringLiteral("; ")).toStdString();
  }
}

// The list passed as picked goes both ways: {1, 2} presets "b" and "c", then moving the last box
// to index 0 turns it into {1, 0}.
TEST(PromptSeam, TheStandardPicksDialogPresetsEachListAndReturnsTheChoices) {
  QStringList presets;
  QString hint;
  QTimer::singleShot(50, [&] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    hint = dialog->findChild<QLabel*>(QStringLiteral("settingsHint"))->text();
    const auto combos = dialog->findChildren<QComboBox*>();
    for (auto* combo : combos) presets << combo->currentText();
    combos.last()->setCurrentIndex(0);
    dialog->accept();
  });
  QList<int> picked{1, 2};
  ASSERT_TRUE(prompter().picks(nullptr, "Split view", "Two panes <b>", {"Left", "Right"}, {"a", "b", "c"}, picked));
  // QLabel::text() gives back the text as it was set, so this checks the wording and not how the
  // markup is drawn.
  EXPECT_EQ(hint, "Two panes <b>");
  EXPECT_EQ(presets, (QStringList{"b", "c"}));
  EXPECT_EQ(picked, (QList<int>{1, 0}));

  // Cancelled: false, and the presets stay.
  QTimer::singleShot(50, [] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
  });
  EXPECT_FALSE(prompter().picks(nullptr, "Split view", "x", {"Top", "Bottom"}, {"a", "b"}, picked));
  EXPECT_EQ(picked, (QList<int>{1, 0}));
}

TEST(PromptSeam, TheStandardTextDialogIsWideEnoughForItsTitleAndGivesTheTypedText) {
  int width = 0;
  QString title_text;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    width = dialog->width();
    title_text = dialog->windowTitle();
    // The leading dash, the quotes and the final line feed must come back unchanged, with no
    // trimming.
    dialog->setTextValue(QStringLiteral("-new 'name'; $(x)\n"));
    dialog->accept();
  });
  bool ok = false;
  const QString got = prompter().text(nullptr, "Rename Device Item", "New name:", "old.txt", false, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(got, "-new 'name'; $(x)\n");
  EXPECT_EQ(title_text, "Rename Device Item");
  // The title's text, bold as title bars draw it, and room beside it for
  // the bar's icon and buttons.
  QFont bold = QApplication::font();
  bold.setBold(true);
  EXPECT_GE(width, QFontMetrics(bold).horizontalAdvance(QStringLiteral("Rename Device Item")) + 120);

  QTimer::singleShot(0, [] {
    if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget())) dialog->reject();
  });
  // ok is still true from the accepted dialog, so the check after this proves that cancelling sets
  // it to false.
  EXPECT_EQ(prompter().text(nullptr, "Rename Local Item", "New name:", "old.txt", false, &ok), QString());
  EXPECT_FALSE(ok);
}

// The title bar shows the title with " — Velmora" after it, and the field
// holds a long current name: the box is wide enough for both.
TEST(PromptSeam, TheStandardTextDialogHasRoomForItsTitleBarTextAndTheCurrentName) {
  // The display name belongs to the whole application, so it is put back before the first ASSERT,
  // which could leave the test early.
  const QString before = QGuiApplication::applicationDisplayName();
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Velmora"));
  const QString name = QStringLiteral("velmora-logcat-20261217-235421 (copy of the bench's first run).log");
  int width = 0, field_width = 0, needed_value = 0;
  QTimer::singleShot(0, [&] {
    auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
    if (!dialog) return;
    width = dialog->width();
    if (auto* field = dialog->findChild<QLineEdit*>()) {
      field_width = field->width();
      needed_value = field->fontMetrics().horizontalAdvance(name);
    }
    dialog->reject();
  });
  bool ok = true;
  prompter().text(nullptr, "Rename Device Item", "New name:", name, false, &ok);
  QGuiApplication::setApplicationDisplayName(before);
  EXPECT_FALSE(ok);
  ASSERT_GT(width, 0) << "no dialog was shown";
  QFont bold = QApplication::font();
  bold.setBold(true);
  EXPECT_GE(width, QFontMetrics(bold).horizontalAdvance(QStringLiteral("Rename Device Item \u2014 Velmora")) + 120);
  // Strictly greater, so the check also fails when no field was found and both values are still 0.
  EXPECT_GT(field_width, needed_value);
}

}  // namespace
}  // namespace velmora::gui
