// The console's context menu on its own: its entries in order, Copy only
// with a selection, and what every entry calls, the bytes of each key of the
// Send key submenu among them.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QStringList>
#include <vector>

#include "velmora/gui/pages/terminal/console_menu.h"

namespace velmora::gui {
namespace {

// Separators become "|", so a single list comparison checks the order and the grouping of the
// entries.
QStringList texts(const QMenu& menu) {
  QStringList out;
  for (const QAction* a : menu.actions()) out << (a->isSeparator() ? QStringLiteral("|") : a->text());
  return out;
}

QAction* entry(const QMenu& menu, const QString& text) {
  for (QAction* a : menu.actions())
    if (a->text() == text) return a;
  // A fatal assertion cannot be used in a function that returns a value, so a missing entry is
  // recorded as a plain failure.
  ADD_FAILURE() << "no entry " << text.toStdString();
  return nullptr;
}

TEST(ConsoleMenuTest, EveryEntryCallsItsActionAndTheKeysSendTheirBytes) {
  QStringList called;
  std::vector<QByteArray> sent;
  ConsoleMenu::Actions a;
  // The pairs hold pointers to the members of a, so assigning through fn fills a itself. Each
  // callback takes its own copy of the name, since the vector is gone once the loop ends.
  for (auto [fn, name] : std::vector<std::pair<std::function<void()>*, QString>>{{&a.copy, "copy"},
                                                                                 {&a.copy_visible, "copy visible"},
                                                                                 {&a.paste, "paste"},
                                                                                 {&a.select_all, "select all"},
                                                                                 {&a.interrupt, "interrupt"},
                                                                                 {&a.save, "save"},
                                                                                 {&a.clear, "clear"}})
    *fn = [&called, name = name] { called << name; };
  // Bytes are recorded apart from the named calls, which shows below which of the two ways a key
  // takes.
  a.send = [&](const QByteArray& b) { sent.push_back(b); };
  const ConsoleMenu menu(a);

  const auto shown = menu.build(nullptr, false);
  EXPECT_EQ(texts(*shown), (QStringList{"Copy", "Copy visible output", "Paste", "Select All", "|", "Send key", "|",
                                        "Save full output to file…", "Clear"}));
  EXPECT_FALSE(entry(*shown, QStringLiteral("Copy"))->isEnabled());
  // The enabled state is fixed by the flag given to build(), so a second menu is built for the
  // case with a selection.
  EXPECT_TRUE(entry(*menu.build(nullptr, true), QStringLiteral("Copy"))->isEnabled());
  for (const char* text : {"Copy", "Copy visible output", "Paste", "Select All", "Save full output to file…", "Clear"})
    entry(*shown, QString::fromUtf8(text))->trigger();
  // "interrupt" is absent because no top-level entry calls it; it is reached through the submenu.
  EXPECT_EQ(called, (QStringList{"copy", "copy visible", "paste", "select all", "save", "clear"}));

  QMenu* keys = entry(*shown, QStringLiteral("Send key"))->menu();
  // Fatal, because the lines below dereference the submenu.
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(texts(*keys), (QStringList{"Enter (\\n)", "Tab (\\t)", "Esc", "Ctrl+C", "Ctrl+D (EOF)", "Ctrl+Z", "Up",
                                       "Down", "Backspace"}));
  // Emptied so that the next check sees just the calls made by the key entries.
  called.clear();
  for (QAction* key : keys->actions()) key->trigger();
  EXPECT_EQ(called, QStringList{"interrupt"});
  // Nine entries give eight byte strings, as Ctrl+C calls interrupt instead of send. Ctrl+D and
  // Ctrl+Z send the letter's place in the alphabet, 4 and 26 (0x1a); the arrows send escape
  // sequences, and Backspace sends DEL (0x7f), not 0x08.
  EXPECT_EQ(sent, (std::vector<QByteArray>{"\n", "\t", "\x1b", "\x04", "\x1a", "\x1b[A", "\x1b[B", "\x7f"}));
}

}  // namespace
}  // namespace velmora::gui
