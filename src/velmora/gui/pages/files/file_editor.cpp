/*
 * Turns a file's bytes into text the built-in editor can hand back unchanged, and runs the dialog
 * that edits and saves it. Loading goes from read_for_edit to decode_for_edit, which refuses
 * content that could not survive the round trip and reduces line breaks to "\n"; text_for_save
 * puts the chosen ending back. In the dialog, each save goes through save_now, whose callback
 * either finishes at once or leaves the dialog locked until complete_async_save is called. The
 * document's modified flag decides whether closing asks about unsaved changes.
 */
#include "velmora/gui/pages/files/file_editor.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextBlock>
#include <QTextCodec>
#include <QTextDocument>
#include <QVBoxLayout>
#include <algorithm>
#include <set>

#include "velmora/gui/toolkit/icons.h"
#include "velmora/gui/toolkit/prompter.h"
#include "velmora/gui/toolkit/qtutil.h"
#include "velmora/remotefs.h"

namespace velmora::gui {

namespace {

// The byte offset of the first byte that is not part of valid UTF-8, or -1.
qsizetype invalid_utf8_offset(const QByteArray& b) {
  const auto* s = reinterpret_cast<const unsigned char*>(b.constData());
  const qsizetype n = b.size();
  qsizetype i = 0;
  while (i < n) {
    const unsigned c = s[i];
    int len = 0;
    // The smallest code point that needs this many bytes; the check after decoding uses it to
    // reject overlong forms.
    unsigned min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      min = 0x10000;
    } else {
      return i;
    }
    // A sequence cut off by the end of the data is reported at its lead byte.
    if (i + len > n) return i;
    // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
    // 0x07 for four.
    unsigned cp = c & (0xFFu >> (len + 1));
    for (int k = 1; k < len; ++k) {
      const unsigned cc = s[i + k];
      if ((cc & 0xC0) != 0x80) return i;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Correctly shaped bytes can still be invalid: C0 80 decodes to 0, below the minimum 0x80, and
    // ED A0 80 decodes to the surrogate 0xD800.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return i;
    i += len;
  }
  return -1;
}

// The editor's search field: 220 px wide, or wider when its placeholder
// and the search icon need more in the style and font in use, so that the
// placeholder is never cut.
class SearchField final : public QLineEdit {
 public:
  using QLineEdit::QLineEdit;

  // Measures the room the text has now and changes the width by what is lacking or spare, not
  // going below 220. With a width of 220, a room of 180 and 200 needed, the field becomes 240.
  void fit() {
    ensurePolished();
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &panel, this);
    // Where the text starts (after the icon) and ends (the line's margin of
    // 2 px inside the contents); the cursor stands at the start of the empty
    // text.
    const int start = cursorRect().center().x();
    const int end = contents.right() - textMargins().right() - 2;
    const int room = end - start;
    const int needed = fontMetrics().horizontalAdvance(placeholderText()) + 4;
    const int width = std::max(220, this->width() + needed - room);
    // Also runs when the width already fits but is not fixed yet, so that a layout cannot stretch
    // or squeeze the field.
    if (width != this->width() || minimumWidth() != maximumWidth()) setFixedWidth(width);
  }

 protected:
  void showEvent(QShowEvent* event) override {
    QLineEdit::showEvent(event);
    fit();
  }
  // The measurements depend on font and style, so a change of either makes the width stale.
  void changeEvent(QEvent* event) override {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) fit();
  }
};

}  // namespace

QString too_large_message(long long size) {
  return QStringLiteral("The file is too large for the built-in editor (%1; the limit is %2).")
      .arg(remotefs::human_size(size), remotefs::human_size(EDIT_MAX_BYTES));
}

QString ending_name(const QString& ending) {
  if (ending == QLatin1String("\r\n")) return QStringLiteral("CRLF");
  if (ending == QLatin1String("\r")) return QStringLiteral("CR");
  return QStringLiteral("LF");
}

// Checks run from cheap to costly, and each refusal throws EditRefused with a text meant for the
// user. An empty file passes them all and gets "\n" as its ending.
EditLoad decode_for_edit(const QByteArray& bytes) {
  if (bytes.size() > EDIT_MAX_BYTES) throw EditRefused(too_large_message(bytes.size()).toStdString());
  if (bytes.contains('\0')) throw EditRefused("The file looks binary (it contains NUL bytes), so it was not opened.");
  if (const qsizetype bad = invalid_utf8_offset(bytes); bad >= 0)
    throw EditRefused(QStringLiteral("The file is not valid UTF-8 text (invalid byte at offset %1), so it was not "
                                     "opened: saving it from the editor would corrupt it.")
                          .arg(bad)
                          .toStdString());
  // Qt 5's fromUtf8 drops a leading byte-order mark; it is part of the
  // file, so every mark the bytes start with stays a character of the text
  // and a save writes it again.
  QString text = QString::fromUtf8(bytes);
  qsizetype marks = 0;
  while (bytes.mid(marks * 3, 3) == QByteArray("\xEF\xBB\xBF")) ++marks;
  qsizetype kept = 0;
  while (kept < text.size() && text.at(kept) == QChar(0xFEFF)) ++kept;
  // Puts back just the marks the conversion dropped: if the bytes start with two and the text kept
  // one, one is prepended.
  if (kept < marks) text.prepend(QString(static_cast<int>(marks - kept), QChar(0xFEFF)));
  // QTextDocument treats these three characters as block or frame boundaries, and text() turns
  // U+2029 into "\n", so they would not come back from the editor. The set names each one once, in
  // code order.
  std::set<char16_t> present;
  for (const QChar c : text)
    if (c == QChar(0x2029) || c == QChar(0xFDD0) || c == QChar(0xFDD1)) present.insert(c.unicode());
  if (!present.empty()) {
    QStringList names;
    for (const char16_t c : present)
      names << QStringLiteral("U+") + QStringLiteral("%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')).toUpper();
    throw EditRefused(QStringLiteral("The file contains Unicode separator characters the built-in editor cannot keep "
                                     "(%1), so it was not opened: saving it would change them.")
                          .arg(names.join(QStringLiteral(", ")))
                          .toStdString());
  }
  const qsizetype crlf = bytes.count("\r\n");
  // Every CRLF also contains one "\n" and one "\r", so these are taken off to leave the lone ones.
  const qsizetype lf = bytes.count('\n') - crlf;
  const qsizetype cr = bytes.count('\r') - crlf;
  EditLoad out;
  // The most frequent ending wins; a tie goes to CRLF first, then to LF, which also serves a file
  // without line breaks. "a\r\nb\nc\n" has one CRLF and two LF, so it gets LF and counts as mixed.
  if (crlf != 0 && crlf >= lf && crlf >= cr)
    out.ending = QStringLiteral("\r\n");
  else if (cr > lf)
    out.ending = QStringLiteral("\r");
  else
    out.ending = QStringLiteral("\n");
  out.mixed = (crlf != 0) + (lf != 0) + (cr != 0) > 1;
  QString t = text;
  // CRLF has to go first: replacing "\r" first would make two line breaks out of one.
  t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  t.replace(u'\r', u'\n');
  out.text = t;
  return out;
}

// Failures to open or read throw std::runtime_error with Qt's text; refused content throws
// EditRefused.
EditLoad read_for_edit(const QString& path) {
  const QFileInfo info(path);
  if (info.exists() && info.size() > EDIT_MAX_BYTES) throw EditRefused(too_large_message(info.size()).toStdString());
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error(f.errorString().toStdString());
  // One byte over the limit is enough for decode_for_edit to refuse a file that grew after the
  // size check or reports a wrong size, without reading all of it.
  const QByteArray bytes = f.read(EDIT_MAX_BYTES + 1);
  // A failed read returns short or empty data; without this check the editor could show that as
  // the file, and a save would write it back.
  if (f.error() != QFileDevice::NoError) throw std::runtime_error(f.errorString().toStdString());
  return decode_for_edit(bytes);
}

// Reduces everything to "\n" before applying the ending, so an existing "\r\n" does not become
// "\r\r\n". An ending other than CRLF or CR leaves "\n", in line with ending_name.
QString text_for_save(const QString& text, const QString& ending) {
  QString t = text;
  t.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  t.replace(u'\r', u'\n');
  if (ending == QLatin1String("\r\n") || ending == QLatin1String("\r")) t.replace(u'\n', ending);
  return t;
}

// One list for the whole process, created at the first call. It holds plain pointers, so removing
// an entry deletes no dialog.
QList<FileEditorDialog*>& detached_editors() {
  static QList<FileEditorDialog*> list;
  return list;
}

// ---------------------------------------------------------------- the dialog

FileEditorDialog::FileEditorDialog(const QString& title, const QString& path_, const QString& content, SaveFn on_save,
                                   QWidget* parent)
    : QDialog(parent), path(path_), on_save_(std::move(on_save)) {
  setWindowTitle(QStringLiteral("Edit \u2014 ") + title);
  resize(800, 580);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  auto* inner = new QWidget(this);
  auto* il = new QVBoxLayout(inner);
  il->setContentsMargins(16, 12, 16, 12);
  il->setSpacing(8);
  auto* top = new QHBoxLayout;
  top->setSpacing(8);
  // The label is rich text, so the path is escaped; otherwise a "<" or "&" in a file name would be
  // read as markup.
  auto* file = new QLabel(QStringLiteral("<b>File:</b> ") + path_.toHtmlEscaped(), inner);
  file->setTextFormat(Qt::RichText);
  top->addWidget(file);
  top->addStretch(1);
  search_ = new SearchField(inner);
  search_->setPlaceholderText(QStringLiteral("Find in file\u2026 (Enter to next)"));
  search_->addAction(cached_icon(QStringLiteral("search")), QLineEdit::LeadingPosition);
  search_->setFixedWidth(220);
  connect(search_, &QLineEdit::returnPressed, this, &FileEditorDialog::find_next);
  top->addWidget(search_);
  il->addLayout(top);
  edit_ = new QPlainTextEdit(inner);
  QFont font(QStringLiteral("Consolas"), 10);
  font.setStyleHint(QFont::Monospace);
  edit_->setFont(font);
  edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
  edit_->setPlainText(content);
  // is_dirty() reads this flag, so the loaded text has to start as unmodified.
  edit_->document()->setModified(false);
  il->addWidget(edit_, 1);
  outer->addWidget(inner, 1);
  auto* footer = new QWidget(this);
  footer->setObjectName(QStringLiteral("dialogFooter"));
  footer->setAttribute(Qt::WA_StyledBackground, true);
  auto* fl = new QHBoxLayout(footer);
  fl->setContentsMargins(16, 10, 16, 10);
  fl->setSpacing(8);
  status_ = new QLabel(footer);
  fl->addWidget(status_);
  fl->addStretch(1);
  save_ =
      new QPushButton(cached_icon(QStringLiteral("save"), QStringLiteral("on-accent")), QStringLiteral("Save"), footer);
  save_->setProperty("role", QStringLiteral("ok"));
  save_close_ = new QPushButton(cached_icon(QStringLiteral("check"), QStringLiteral("teal")),
                                QStringLiteral("Save && Close"), footer);
  close_ = new QPushButton(cached_icon(QStringLiteral("x")), QStringLiteral("Close"), footer);
  close_->setProperty("role", QStringLiteral("ghost"));
  for (auto* b : {save_, save_close_, close_}) {
    // Push buttons in a QDialog are auto-default, so Enter in the search field would otherwise
    // also press one of them.
    b->setAutoDefault(false);
    fl->addWidget(b);
  }
  outer->addWidget(footer);
  connect(save_, &QPushButton::clicked, this, &FileEditorDialog::save);
  connect(save_close_, &QPushButton::clicked, this, &FileEditorDialog::save_and_close);
  connect(close_, &QPushButton::clicked, this, &FileEditorDialog::reject);
  connect(new QShortcut(QKeySequence::Save, this), &QShortcut::activated, this, &FileEditorDialog::save);
  connect(new QShortcut(QKeySequence::Find, this), &QShortcut::activated, this, [this] {
    search_->setFocus();
    search_->selectAll();
  });
  connect(edit_, &QPlainTextEdit::textChanged, this, &FileEditorDialog::update_status);
  // The flag can change without a text edit, as when a save clears it, and the "Modified" mark has
  // to follow.
  connect(edit_->document(), &QTextDocument::modificationChanged, this, &FileEditorDialog::update_status);
  update_status();
}

// Raw text is used because toPlainText() would turn no-break spaces into ordinary ones. It
// separates blocks with U+2029, which becomes "\n" here; decode_for_edit has refused files that
// contain that character themselves.
QString FileEditorDialog::text() const {
  QString t = edit_->document()->toRawText();
  t.replace(QChar(0x2029), u'\n');
  return t;
}

bool FileEditorDialog::is_dirty() const { return edit_->document()->isModified(); }

void FileEditorDialog::update_status() {
  const QTextDocument* doc = edit_->document();
  // A final line break ends the last line; it starts no new one ("a\nb\n"
  // has two lines, an empty file none).
  int lines = doc->blockCount();
  // A block's length includes its separator, so an empty last block has length 1.
  if (lines > 0 && doc->lastBlock().length() <= 1) --lines;
  // characterCount() includes the document's closing separator, which is not part of the text:
  // "a\nb\n" gives 5 and shows 4.
  const int chars = std::max(0, doc->characterCount() - 1);
  QString s = QStringLiteral("%1 lines  \u00b7  %2 characters").arg(lines).arg(chars);
  if (doc->isModified()) s += QStringLiteral(" \u2022 Modified");
  if (saving_) s = QStringLiteral("Saving\u2026");
  status_->setText(s);
}

// The text is locked during a background save because complete_async_save marks the document
// unmodified; anything typed meanwhile would pass for saved.
void FileEditorDialog::set_saving(bool on) {
  saving_ = on;
  for (auto* b : {save_, save_close_, close_}) b->setEnabled(!on);
  edit_->setReadOnly(on);
  update_status();
}

void FileEditorDialog::save() { (void)save_now(); }

// Returns true when saved, false when the save failed or another is still running, and no value
// when it goes on in the background. In that last case the dialog stays locked until
// complete_async_save is called. Without a callback the save counts as done.
std::optional<bool> FileEditorDialog::save_now() {
  if (saving_) return false;
  const std::optional<bool> r = on_save_ ? on_save_(text()) : std::optional<bool>(true);
  if (!r) {
    set_saving(true);
    return r;
  }
  if (*r) {
    edit_->document()->setModified(false);
    update_status();
  }
  return r;
}

void FileEditorDialog::save_and_close() {
  // Set before saving so that a background save finds it on completion; a save that ends at once
  // clears it again below.
  close_after_save_ = true;
  const std::optional<bool> r = save_now();
  if (!r) return;  // a background save: its completion closes
  close_after_save_ = false;
  if (*r) accept();
}

// Ends a save for which save_now returned no value. The lock is lifted first, since reject()
// refuses to close while it is on.
void FileEditorDialog::complete_async_save(bool ok, const QString& error) {
  set_saving(false);
  if (!ok) {
    // Otherwise a later plain Save that succeeds would close the dialog.
    close_after_save_ = false;
    // The box says what went wrong; the error's type name is for the log.
    critical(this, QStringLiteral("Save File"),
             error.isEmpty() ? QStringLiteral("Could not save the file.") : without_error_types(error));
    update_status();
    return;
  }
  edit_->document()->setModified(false);
  update_status();
  if (close_after_save_) {
    close_after_save_ = false;
    accept();
  }
}

// Escape, the Close button and the window's close button all arrive here, as QDialog's close event
// calls reject(). Returning without the base call keeps the dialog open, and close() then returns
// false.
void FileEditorDialog::reject() {
  if (saving_) {
    inform(this, QStringLiteral("Saving"), QStringLiteral("The file is still being saved."));
    return;
  }
  if (is_dirty() &&
      ask(this, QStringLiteral("Unsaved changes"), QStringLiteral("You have unsaved changes. Discard them?"),
          QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
    return;
  QDialog::reject();
}

// Replaces QDialog::open(), which would make the dialog window-modal. Raising and activating also
// bring an editor that is already visible to the front.
void FileEditorDialog::open() {
  setWindowModality(Qt::NonModal);
  show();
  raise();
  activateWindow();
}

// Each close() goes through reject(), so a running save or a "No" to discarding stops the loop.
// Editors closed before that stay closed.
bool close_file_editors() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* editor = qobject_cast<FileEditorDialog*>(w);
    if (editor && editor->isVisible() && !editor->close()) return false;
  }
  return true;
}

// Searches on from the cursor, which a match leaves at its end, so repeated Enter steps through
// the matches. After the last one the cursor moves to the start and the search runs once more; if
// nothing matches at all, it stays there.
void FileEditorDialog::find_next() {
  const QString needle = search_->text();
  if (needle.isEmpty()) return;
  if (edit_->find(needle)) return;
  QTextCursor c = edit_->textCursor();
  c.movePosition(QTextCursor::Start);
  edit_->setTextCursor(c);
  edit_->find(needle);
}

}  // namespace velmora::gui
