#pragma once
// The one way the desktop application asks the user something modal: message
// boxes, choices between named buttons, file and folder dialogs, text input.
// The product uses Qt's standard dialogs; tests install a scripted prompter
// (tests/support/gui/scripted_prompter.h), so no offscreen test ever
// blocks on a dialog. UI thread only.
#include <QMessageBox>
#include <QString>
#include <QStringList>

class QWidget;

namespace velmora::gui {

class Prompter {
 public:
  virtual ~Prompter() = default;

  // A message box with standard buttons; the button pressed (`NoButton` when
  // the box was closed without one). Text is shown as plain text unless
  // `rich` is set (the application's own, escaped markup only).
  virtual QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                              const QString& text, QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton default_button, bool rich) = 0;

  // A box with named buttons ("Open", "Show in folder", "Close"); the index
  // of the button pressed, or -1 when the box was closed without one. Text
  // and the informative text under it are plain text unless `rich` is set
  // (the application's own, escaped markup only; its links open through the
  // system's URL handler).
  virtual int choice(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
                     const QStringList& buttons, int default_index, bool rich = false,
                     const QString& informative = QString()) = 0;

  // File dialogs: the chosen path(s), empty when cancelled. `selected_filter`
  // may be null.
  virtual QString save_file(QWidget* parent, const QString& caption, const QString& path, const QString& filter,
                            QString* selected_filter) = 0;
  virtual QString open_file(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) = 0;
  virtual QStringList open_files(QWidget* parent, const QString& caption, const QString& dir,
                                 const QString& filter) = 0;
  virtual QString existing_dir(QWidget* parent, const QString& caption, const QString& dir) = 0;

  // A one-line text question; `ok` tells whether it was accepted.
  virtual QString text(QWidget* parent, const QString& title, const QString& label, const QString& value, bool password,
                       bool* ok) = 0;
  // A pick from a list; `ok` tells whether it was accepted.
  virtual QString item(QWidget* parent, const QString& title, const QString& label, const QStringList& items,
                       int current, bool* ok) = 0;
  // One pick from `items` for each of `labels` (a form of drop-down lists
  // under `text`, preset from `picked`); true, with `picked` holding the
  // chosen indices, when accepted.
  virtual bool picks(QWidget* parent, const QString& title, const QString& text, const QStringList& labels,
                     const QStringList& items, QList<int>& picked) = 0;
};

// The prompter in use: Qt's dialogs unless a test installed another.
Prompter& prompter();
// Installs `p` (not owned) for the rest of the process, nullptr restores the
// standard dialogs.
void set_prompter(Prompter* p);

// Short forms over prompter().
QMessageBox::StandardButton ask(QWidget* parent, const QString& title, const QString& text,
                                QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::StandardButton default_button = QMessageBox::No);
void inform(QWidget* parent, const QString& title, const QString& text);
void warn(QWidget* parent, const QString& title, const QString& text);
void critical(QWidget* parent, const QString& title, const QString& text);

}  // namespace velmora::gui
