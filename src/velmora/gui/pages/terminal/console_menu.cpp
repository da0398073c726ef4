// The console's context menu.
#include "velmora/gui/pages/terminal/console_menu.h"

#include <QMenu>
#include <QString>
#include <utility>
#include <vector>

#include "velmora/gui/toolkit/icons.h"

namespace velmora::gui {

// The menu gets `parent` as its Qt parent while the returned pointer owns it too, so the caller
// must let the pointer go before the parent is destroyed. Passing the menu as the context of each
// callback ends the connections with it.
std::unique_ptr<QMenu> ConsoleMenu::build(QWidget* parent, bool has_selection) const {
  auto menu = std::make_unique<QMenu>(parent);
  const Actions& a = actions_;
  QAction* copy = menu->addAction(emoji_icon(QStringLiteral("📋")), QStringLiteral("Copy"), menu.get(), a.copy);
  copy->setEnabled(has_selection);
  menu->addAction(emoji_icon(QStringLiteral("🗂")), QStringLiteral("Copy visible output"), menu.get(),
                  a.copy_visible);
  menu->addAction(emoji_icon(QStringLiteral("📥")), QStringLiteral("Paste"), menu.get(), a.paste);
  menu->addAction(emoji_icon(QStringLiteral("🔲")), QStringLiteral("Select All"), menu.get(), a.select_all);
  menu->addSeparator();
  QMenu* keys = menu->addMenu(emoji_icon(QStringLiteral("⌨")), QStringLiteral("Send key"));
  // Callback and bytes are copied into each entry's lambda, because the entries fire after this
  // function and its lists are gone.
  const auto send = [&](const std::vector<std::pair<QString, QByteArray>>& entries) {
    for (const auto& [label, bytes] : entries) keys->addAction(label, menu.get(), [f = a.send, b = bytes] { f(b); });
  };
  send({{QStringLiteral("Enter (\\n)"), QByteArray("\n")},
        {QStringLiteral("Tab (\\t)"), QByteArray("\t")},
        {QStringLiteral("Esc"), QByteArray("\x1b")}});
  // Ctrl+C goes through its own callback instead of `send`, which is why the keys are added in two
  // batches around it.
  keys->addAction(QStringLiteral("Ctrl+C"), menu.get(), a.interrupt);
  // Control keys send the letter's place in the alphabet: D is 4 (0x04), Z is 26 (0x1a). The
  // arrows send three bytes, Esc, `[` and a letter.
  send({{QStringLiteral("Ctrl+D (EOF)"), QByteArray("\x04")},
        {QStringLiteral("Ctrl+Z"), QByteArray("\x1a")},
        {QStringLiteral("Up"), QByteArray("\x1b[A")},
        {QStringLiteral("Down"), QByteArray("\x1b[B")},
        {QStringLiteral("Backspace"), QByteArray("\x7f")}});
  menu->addSeparator();
  menu->addAction(emoji_icon(QStringLiteral("💾")), QStringLiteral("Save full output to file…"), menu.get(), a.save);
  menu->addAction(emoji_icon(QStringLiteral("🧹")), QStringLiteral("Clear"), menu.get(), a.clear);
  return menu;
}

}  // namespace velmora::gui
