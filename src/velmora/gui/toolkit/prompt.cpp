/*
 * Shows the application's modal questions through Qt dialogs, behind an interface whose
 * implementation can be swapped at run time. The short forms at the end call prompter(), which
 * picks the installed object or else the built-in one; that one builds a dialog on the stack, runs
 * it with exec() and turns the outcome into a plain value. The sole state kept between calls is
 * the installed pointer. Message boxes and the text question are also widened to fit their titles
 * before they run.
 */
#include "velmora/gui/toolkit/prompt.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QSpacerItem>
#include <QFontMetrics>
#include <QFormLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "velmora/gui/toolkit/plain_text.h"

namespace velmora::gui {
namespace {

// Room for the title on the window's title bar: its text in the title font
// (the application's bold one, as most window managers use) and the bar's
// icon and buttons. A message box sizes itself by its text and buttons
// alone, so a short question cut its title to "Uni… ora".
constexpr int TITLE_BAR_CHROME = 160;

// The width a window needs for `title` on its title bar.
int title_width(const QWidget& window, const QString& title) {
  QFont font = window.font();
  font.setBold(true);
  return QFontMetrics(font).horizontalAdvance(title) + TITLE_BAR_CHROME;
}

// Runs last before exec(), so that rowCount() puts the spacer below the rows already there. It has
// no height and spans the columns, so it adds width alone: a title 200 pixels wide asks for 200 +
// 160 = 360.
void fit_title(QMessageBox& box) {
  const int wanted = title_width(box, box.windowTitle());
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  // QMessageBox fixes its own size from its layout: a spacer as wide as the
  // title needs is what widens it.
  grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                grid->columnCount());
}

class StandardPrompter final : public Prompter {
 public:
  QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                      const QString& text, QMessageBox::StandardButtons buttons,
                                      QMessageBox::StandardButton default_button, bool rich) override {
    QMessageBox box(icon, title, text, buttons, parent);
    // Set explicitly because Qt's default guesses the format from the text and could render markup
    // in it.
    box.setTextFormat(rich ? Qt::RichText : Qt::PlainText);
    if (default_button != QMessageBox::NoButton) box.setDefaultButton(default_button);
    fit_title(box);
    box.exec();
    // Null when the box ended without a button being recorded, which becomes NoButton.
    QAbstractButton* clicked = box.clickedButton();
    return clicked ? box.standardButton(clicked) : QMessageBox::NoButton;
  }

  int choice(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
             const QStringList& buttons, int default_index, bool rich, const QString& informative) override {
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(rich ? Qt::RichText : Qt::PlainText);
    if (!informative.isEmpty()) box.setInformativeText(informative);
    // Comes after setInformativeText(), which adds a label of its own: setting the format on the
    // box does not cover that one.
    for (QLabel* label : box.findChildren<QLabel*>()) {
      label->setTextFormat(rich ? Qt::RichText : Qt::PlainText);
      if (!rich) continue;
      label->setOpenExternalLinks(true);
      // Adds to the flags the label already has instead of replacing them.
      label->setTextInteractionFlags(label->textInteractionFlags() | Qt::TextBrowserInteraction);
    }
    // These buttons have no standard code, so they are told apart by pointer; the position here is
    // the index returned. With "Open", "Show in folder" and "Close", pressing the second gives 1.
    std::vector<QPushButton*> made;
    for (const QString& label : buttons) made.push_back(box.addButton(label, QMessageBox::ActionRole));
    // An index outside the list, such as -1, or 3 for three buttons, leaves the default to Qt.
    if (default_index >= 0 && default_index < static_cast<int>(made.size()))
      box.setDefaultButton(made[static_cast<std::size_t>(default_index)]);
    fit_title(box);
    box.exec();
    for (std::size_t i = 0; i < made.size(); ++i)
      if (box.clickedButton() == made[i]) return static_cast<int>(i);
    return -1;
  }

  QString save_file(QWidget* parent, const QString& caption, const QString& path, const QString& filter,
                    QString* selected_filter) override {
    return QFileDialog::getSaveFileName(parent, caption, path, filter, selected_filter);
  }
  QString open_file(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) override {
    return QFileDialog::getOpenFileName(parent, caption, dir, filter);
  }
  QStringList open_files(QWidget* parent, const QString& caption, const QString& dir,
                         const QString& filter) override {
    return QFileDialog::getOpenFileNames(parent, caption, dir, filter);
  }
  QString existing_dir(QWidget* parent, const QString& caption, const QString& dir) override {
    return QFileDialog::getExistingDirectory(parent, caption, dir);
  }
  QString text(QWidget* parent, const QString& title, const QString& label, const QString& value, bool password,
               bool* ok) override {
    QInputDialog dialog(parent);
    dialog.setWindowTitle(title);
    dialog.setLabelText(label);
    dialog.setTextEchoMode(password ? QLineEdit::Password : QLineEdit::Normal);
    dialog.setTextValue(value);
    // Wide enough for its title ("Rename Device Item"), which the title
    // bar would otherwise cut. The dialog's layout fixes its size to the
    // contents', so the field is what gets the width.
    const int wanted = title_width(dialog, title);
    if (auto* field = dialog.findChild<QLineEdit*>()) {
      const int sides = dialog.style()->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, &dialog) +
                        dialog.style()->pixelMetric(QStyle::PM_LayoutRightMargin, nullptr, &dialog);
      // The margins beside the field count towards the window's width. With 360 wanted and margins
      // of 9 each, the field gets 360 - 18 = 342, or its own minimum if that is larger.
      field->setMinimumWidth(std::max(field->minimumSizeHint().width(), wanted - sides));
    }
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (ok) *ok = accepted;
    // An accepted empty answer looks the same as a cancelled one here; `ok` tells them apart.
    return accepted ? dialog.textValue() : QString();
  }
  QString item(QWidget* parent, const QString& title, const QString& label, const QStringList& items, int current,
               bool* ok) override {
    // The false makes the list non-editable, so the user can't type an entry of their own.
    // Cancelling returns the preset item, so check `ok`.
    return QInputDialog::getItem(parent, title, label, items, current, false, ok);
  }
  bool picks(QWidget* parent, const QString& title, const QString& text, const QStringList& labels,
             const QStringList& items, QList<int>& picked) override {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("picksDialog"));
    dialog.setWindowTitle(title);
    dialog.setModal(true);
    dialog.setMinimumWidth(360);
    auto* layout = new QVBoxLayout(&dialog);
    auto* hint = plain_label(new QLabel(text, &dialog));
    hint->setObjectName(QStringLiteral("settingsHint"));
    hint->setWordWrap(true);
    layout->addWidget(hint);
    auto* form = new QFormLayout;
    QList<QComboBox*> combos;
    for (int i = 0; i < labels.size(); ++i) {
      auto* combo = new QComboBox(&dialog);
      combo->addItems(items);
      // value(i) gives 0 where `picked` is too short: three labels with `picked` holding just 2
      // start at 2, 0, 0.
      combo->setCurrentIndex(picked.value(i));
      form->addRow(labels[i] + QLatin1Char(':'), combo);
      combos << combo;
    }
    // Hands the form, created without a parent, to the dialog's layout, which then owns it.
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted) return false;
    // Cleared after acceptance, so cancelling leaves the caller's list as it was. The combos were
    // collected in label order, so picked[i] answers labels[i]; with no items each entry is -1.
    picked.clear();
    for (QComboBox* combo : combos) picked << combo->currentIndex();
    return true;
  }
};

// Returns a reference to the pointer itself, so that set_prompter() can assign through it.
Prompter*& installed() {
  static Prompter* p = nullptr;
  return p;
}

}  // namespace

Prompter& prompter() {
  static StandardPrompter standard;
  // Read on each call, so a newly installed prompter takes effect from the next question.
  Prompter* p = installed();
  return p ? *p : standard;
}

// Stores the bare pointer, so the object must outlive its use here.
void set_prompter(Prompter* p) { installed() = p; }

// The result can be NoButton as well, so test for the button that agrees, not for the absence of
// No.
QMessageBox::StandardButton ask(QWidget* parent, const QString& title, const QString& text,
                                QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button) {
  return prompter().message(parent, QMessageBox::Question, title, text, buttons, default_button, false);
}

// With a single OK button there is nothing to decide, so the result is dropped.
void inform(QWidget* parent, const QString& title, const QString& text) {
  prompter().message(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok, false);
}

void warn(QWidget* parent, const QString& title, const QString& text) {
  prompter().message(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok, false);
}

void critical(QWidget* parent, const QString& title, const QString& text) {
  prompter().message(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok, false);
}

}  // namespace velmora::gui
