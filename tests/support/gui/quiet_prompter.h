/*
 * Answers each question at once with a fixed value, opening no dialog and recording nothing. The
 * constructor registers the object through set_prompter and the destructor clears that
 * registration, so the object has to live as long as the code that may ask.
 */
#pragma once
// A prompter for pictures and benchmarks, where nobody answers: every box
// gets its cancel and a save dialog `save_path` (none by default), so that
// nothing ever blocks on one.
#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <utility>

#include "velmora/gui/toolkit/prompter.h"

namespace velmora::gui::test {

// Installed while it lives.
class QuietPrompter final : public Prompter {
 public:
  explicit QuietPrompter(QString save_path = {}) : save_path_(std::move(save_path)) { set_prompter(this); }
  // Registers null, not whichever prompter was there before, so the lifetimes of two prompters
  // should not overlap.
  ~QuietPrompter() override { set_prompter(nullptr); }
  // A copy would not register itself, yet its destructor would clear the registration of the
  // original.
  QuietPrompter(const QuietPrompter&) = delete;
  QuietPrompter& operator=(const QuietPrompter&) = delete;
  QMessageBox::StandardButton message(QWidget*, QMessageBox::Icon, const QString&, const QString&,
                                      QMessageBox::StandardButtons, QMessageBox::StandardButton, bool) override {
    // NoButton equals no real button, so a caller that tests for Yes or Ok takes its other branch.
    return QMessageBox::NoButton;
  }
  int choice(QWidget*, QMessageBox::Icon, const QString&, const QString&, const QStringList&, int, bool,
             const QString&) override {
    // Button indices start at 0, so -1 can't be mistaken for a pick.
    return -1;
  }
  QString save_file(QWidget*, const QString&, const QString&, const QString&, QString*) override { return save_path_; }
  QString open_file(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
  QStringList open_files(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
  QString existing_dir(QWidget*, const QString&, const QString&) override { return {}; }
  QString text(QWidget*, const QString&, const QString&, const QString&, bool, bool* ok) override {
    // An empty string could also be a typed answer; the flag is what marks the cancel, and callers
    // may pass null for it.
    if (ok) *ok = false;
    return {};
  }
  QString item(QWidget*, const QString&, const QString&, const QStringList&, int, bool* ok) override {
    if (ok) *ok = false;
    return {};
  }
  bool picks(QWidget*, const QString&, const QString&, const QStringList&, const QStringList&, QList<int>&) override {
    return false;
  }

 private:
  QString save_path_;
};

}  // namespace velmora::gui::test
