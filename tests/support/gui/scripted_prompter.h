#pragma once
// A prompter for widget tests: answers come from a queue the test fills, and
// every question asked is recorded (kind, title, text) for assertions. An
// unexpected question (empty queue) records itself and gives the "cancel"
// answer, so a test never blocks and still sees what was asked.
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <deque>
#include <vector>

#include "velmora/gui/toolkit/prompter.h"

namespace velmora::gui::test {

struct Asked {
  QString kind;  // "message", "choice", "save_file", "open_file", "open_files", "existing_dir", "text", "item",
                 // "picks"
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString title;
  QString text;                     // message text, label or caption
  QStringList options;              // button labels, items, or the file dialog's path and filter
  const QWidget* parent = nullptr;  // compared only, never used: it may be gone by now
  QStringList labels = {};          // picks: the lists' labels
  QList<int> preset = {};           // picks: the indices preset
  bool rich = false;                // choice: text and informative text are markup
  QString informative = {};         // choice: the text under the main text
};

struct Answer {
  QMessageBox::StandardButton button = QMessageBox::NoButton;  // message
  int index = -1;                                              // choice, item
  QString text;                                                // paths, text, item
  QStringList paths;                                           // open_files
  bool ok = false;                                             // text, item, picks
  QList<int> picks = {};                                       // picks
};

class ScriptedPrompter final : public Prompter {
 public:
  ScriptedPrompter() { set_prompter(this); }
  ~ScriptedPrompter() override { set_prompter(nullptr); }
  ScriptedPrompter(const ScriptedPrompter&) = delete;
  ScriptedPrompter& operator=(const ScriptedPrompter&) = delete;

  std::deque<Answer> answers;
  std::vector<Asked> asked;

  void push_button(QMessageBox::StandardButton b) { answers.push_back(Answer{b, -1, {}, {}, true}); }
  void push_choice(int index) { answers.push_back(Answer{QMessageBox::NoButton, index, {}, {}, true}); }
  void push_path(const QString& path) { answers.push_back(Answer{QMessageBox::NoButton, -1, path, {}, true}); }
  void push_picks(const QList<int>& picks) {
    Answer a;
    a.ok = true;
    a.picks = picks;
    answers.push_back(a);
  }
  void push_text(const QString& text, bool ok = true) {
    answers.push_back(Answer{QMessageBox::NoButton, -1, text, {}, ok});
  }

  QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                      const QString& text, QMessageBox::StandardButtons, QMessageBox::StandardButton,
                                      bool) override {
    asked.push_back({"message", icon, title, text, {}, parent});
    return next().button;
  }
  int choice(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
             const QStringList& buttons, int, bool rich, const QString& informative) override {
    asked.push_back({"choice", icon, title, text, buttons, parent, {}, {}, rich, informative});
    return next().index;
  }
  QString save_file(QWidget* parent, const QString& caption, const QString& path, const QString& filter,
                    QString*) override {
    asked.push_back({"save_file", QMessageBox::NoIcon, caption, caption, {path, filter}, parent});
    return next().text;
  }
  QString open_file(QWidget*, const QString& caption, const QString& dir, const QString& filter) override {
    asked.push_back({"open_file", QMessageBox::NoIcon, caption, caption, {dir, filter}});
    return next().text;
  }
  QStringList open_files(QWidget*, const QString& caption, const QString& dir, const QString& filter) override {
    asked.push_back({"open_files", QMessageBox::NoIcon, caption, caption, {dir, filter}});
    return next().paths;
  }
  QString existing_dir(QWidget*, const QString& caption, const QString& dir) override {
    asked.push_back({"existing_dir", QMessageBox::NoIcon, caption, caption, {dir}});
    return next().text;
  }
  QString text(QWidget*, const QString& title, const QString& label, const QString& value, bool, bool* ok) override {
    asked.push_back({"text", QMessageBox::NoIcon, title, label, {value}});
    Answer a = next();
    if (ok) *ok = a.ok;
    return a.text;
  }
  QString item(QWidget*, const QString& title, const QString& label, const QStringList& items, int, bool* ok) override {
    asked.push_back({"item", QMessageBox::NoIcon, title, label, items});
    Answer a = next();
    if (ok) *ok = a.ok;
    return a.text;
  }

  bool picks(QWidget* parent, const QString& title, const QString& text, const QStringList& labels,
             const QStringList& items, QList<int>& picked) override {
    asked.push_back({"picks", QMessageBox::NoIcon, title, text, items, parent, labels, picked});
    Answer a = next();
    if (a.ok) picked = a.picks;
    return a.ok;
  }

 private:
  Answer next() {
    if (answers.empty()) return Answer{};
    Answer a = answers.front();
    answers.pop_front();
    return a;
  }
};

}  // namespace velmora::gui::test
