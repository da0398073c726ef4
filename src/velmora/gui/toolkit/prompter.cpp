#include "velmora/gui/toolkit/prompter.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFileDialog>
#include <QFontMetrics>
#include <QFormLayout>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QSpacerItem>
#include <QStyle>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "velmora/gui/toolkit/plain_text.h"

namespace velmora::gui {
namespace {

// Room for the title on the window's title bar: its text in the title font
// (the application's bold one, as most window managers use) and the bar's
// icon and buttons. A message box sizes itself by its text and buttons
// alone, so a short question cut its title to "Uni… ora".
constexpr int TITLE_BAR_CHROME = 160;

// The width a window needs for `title` on its title bar, as the bar shows
// it: Qt puts " — " and the application's display name after it.
int title_width(const QWidget& window, const QString& title) {
  QFont font = window.font();
  font.setBold(true);
  QString shown = title;
  const QString app = QGuiApplication::applicationDisplayName();
  const QString suffix = QStringLiteral(" \u2014 ") + app;
  if (!app.isEmpty() && !shown.endsWith(suffix)) shown += suffix;
  return QFontMetrics(font).horizontalAdvance(shown) + TITLE_BAR_CHROME;
}

void fit_title(QMessageBox& box) {
  const int wanted = title_width(box, box.windowTitle());
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (!grid) return;
  // QMessageBox fixes its own size from its layout: a spacer as wide as the
  // title needs is what widens it.
  grid->addItem(new QSpacerItem(wanted, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                grid->columnCount());
}

// Qt's own file dialog gives its detail view's columns fixed widths for a
// short date; a locale's date and the headings ("Date Modified") need more.
// Each column after Name gets the room its heading and a sample date need,
// and the dialog is widened (within the screen) so that they all show.
void fit_columns(QFileDialog& dialog) {
  auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
  if (!tree) return;  // the platform's own dialog
  QHeaderView* header = tree->header();
  const QFontMetrics fm(tree->font());
  const QString sample = QLocale().toString(QDateTime(QDate(2088, 12, 28), QTime(23, 58, 58)), QLocale::ShortFormat);
  const int pad = 2 * tree->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, tree) + 24;
  int columns = 0;
  for (int i = 0; i < header->count(); ++i) {
    if (header->isSectionHidden(i)) continue;
    int wanted = header->sectionSizeHint(i);
    if (i == header->count() - 1) wanted = std::max(wanted, fm.horizontalAdvance(sample) + pad);
    if (i > 0 && header->sectionSize(i) < wanted) header->resizeSection(i, wanted);
    columns += header->sectionSize(i);
  }
  // The room the view gives its columns, as the dialog's layout places it.
  const auto room = [&] {
    if (dialog.layout()) dialog.layout()->activate();
    QCoreApplication::sendPostedEvents(tree, QEvent::LayoutRequest);
    return tree->viewport()->width();
  };
  const int short_by = columns - room();
  if (short_by > 0) {
    int width = dialog.width() + short_by;
    if (const QScreen* screen = dialog.screen()) width = std::min(width, screen->availableGeometry().width());
    dialog.resize(width, dialog.height());
  }
  // What the screen could not give comes off the Name column.
  const int still_short = columns - room();
  if (still_short > 0)
    header->resizeSection(0, std::max(header->sectionSizeHint(0), header->sectionSize(0) - still_short));
}

// Runs `act` when the watched widget is first shown.
class ShownHook final : public QObject {
 public:
  explicit ShownHook(std::function<void()> act) : act_(std::move(act)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && act_) std::exchange(act_, nullptr)();
    return QObject::eventFilter(watched, event);
  }

 private:
  std::function<void()> act_;
};

// Runs a file dialog set up as Qt's static functions set theirs up.
QStringList run_file_dialog(QWidget* parent, const QString& caption, const QString& dir, const QString& filter,
                            QFileDialog::AcceptMode accept, QFileDialog::FileMode mode,
                            QString* selected_filter = nullptr) {
  QFileDialog dialog(parent, caption, dir, filter);
  dialog.setAcceptMode(accept);
  dialog.setFileMode(mode);
  if (mode == QFileDialog::Directory) dialog.setOption(QFileDialog::ShowDirsOnly, true);
  if (selected_filter && !selected_filter->isEmpty()) dialog.selectNameFilter(*selected_filter);
  // Fitted once shown: the dialog's size and layout are settled then.
  ShownHook fit([&dialog] { fit_columns(dialog); });
  dialog.installEventFilter(&fit);
  if (dialog.exec() != QDialog::Accepted) return {};
  if (selected_filter) *selected_filter = dialog.selectedNameFilter();
  return dialog.selectedFiles();
}

class StandardPrompter final : public Prompter {
 public:
  QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                      const QString& text, QMessageBox::StandardButtons buttons,
                                      QMessageBox::StandardButton default_button, bool rich) override {
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(rich ? Qt::RichText : Qt::PlainText);
    if (default_button != QMessageBox::NoButton) box.setDefaultButton(default_button);
    fit_title(box);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    return clicked ? box.standardButton(clicked) : QMessageBox::NoButton;
  }

  int choice(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
             const QStringList& buttons, int default_index, bool rich, const QString& informative) override {
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(rich ? Qt::RichText : Qt::PlainText);
    if (!informative.isEmpty()) box.setInformativeText(informative);
    for (QLabel* label : box.findChildren<QLabel*>()) {
      label->setTextFormat(rich ? Qt::RichText : Qt::PlainText);
      if (!rich) continue;
      label->setOpenExternalLinks(true);
      label->setTextInteractionFlags(label->textInteractionFlags() | Qt::TextBrowserInteraction);
    }
    std::vector<QPushButton*> made;
    for (const QString& label : buttons) made.push_back(box.addButton(label, QMessageBox::ActionRole));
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
    return run_file_dialog(parent, caption, path, filter, QFileDialog::AcceptSave, QFileDialog::AnyFile,
                           selected_filter)
        .value(0);
  }
  QString open_file(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) override {
    return run_file_dialog(parent, caption, dir, filter, QFileDialog::AcceptOpen, QFileDialog::ExistingFile).value(0);
  }
  QStringList open_files(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) override {
    return run_file_dialog(parent, caption, dir, filter, QFileDialog::AcceptOpen, QFileDialog::ExistingFiles);
  }
  QString existing_dir(QWidget* parent, const QString& caption, const QString& dir) override {
    return run_file_dialog(parent, caption, dir, QString(), QFileDialog::AcceptOpen, QFileDialog::Directory).value(0);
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
    // The field shows the whole current value too (a long file name),
    // within the screen.
    const int wanted = title_width(dialog, title);
    if (auto* field = dialog.findChild<QLineEdit*>()) {
      const int sides = dialog.style()->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, &dialog) +
                        dialog.style()->pixelMetric(QStyle::PM_LayoutRightMargin, nullptr, &dialog);
      int value_width =
          field->fontMetrics().horizontalAdvance(value) + 2 * field->fontMetrics().averageCharWidth() + 16;
      if (const QScreen* screen = parent && parent->screen() ? parent->screen() : QGuiApplication::primaryScreen())
        value_width = std::min(value_width, screen->availableGeometry().width() * 3 / 4);
      field->setMinimumWidth(std::max({field->minimumSizeHint().width(), wanted - sides, value_width}));
    }
    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (ok) *ok = accepted;
    return accepted ? dialog.textValue() : QString();
  }
  QString item(QWidget* parent, const QString& title, const QString& label, const QStringList& items, int current,
               bool* ok) override {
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
      combo->setCurrentIndex(picked.value(i));
      form->addRow(labels[i] + QLatin1Char(':'), combo);
      combos << combo;
    }
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted) return false;
    picked.clear();
    for (QComboBox* combo : combos) picked << combo->currentIndex();
    return true;
  }
};

Prompter*& installed() {
  static Prompter* p = nullptr;
  return p;
}

}  // namespace

Prompter& prompter() {
  static StandardPrompter standard;
  Prompter* p = installed();
  return p ? *p : standard;
}

void set_prompter(Prompter* p) { installed() = p; }

QMessageBox::StandardButton ask(QWidget* parent, const QString& title, const QString& text,
                                QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button) {
  return prompter().message(parent, QMessageBox::Question, title, text, buttons, default_button, false);
}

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
