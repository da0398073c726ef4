// The launch commands' printing: the shortcuts (`shortcut`, velmora-shortcut)
// and the documentation page (velmora-docs). The work itself is the engine's
// (desktop_launch) and the seam's opener.
#include <QFileInfo>
#include <QUrl>
#include <filesystem>

#include "velmora/cli/commands.h"
#include "velmora/cli/output.h"
#include "velmora/desktop_launch.h"
#include "velmora/docs.h"
#include "velmora/platform/opener.h"
#include "velmora/platform/windows_services.h"

namespace velmora::cli {

namespace {

QString joined_and(const QStringList& names) { return names.join(QStringLiteral(" and ")); }

bool opened(const std::string& url) {
  try {
    return platform::open_url(url);
  } catch (...) {
    return false;
  }
}

}  // namespace

int create_shortcut() {
  if (!platform::shortcut_service().can_make_shortcuts()) {
    say(std::string_view("Shortcut creation is Windows-only."), true);
    return 2;
  }
  const auto changes = desktop::ensure_shortcuts(desktop::SHORTCUT_NAME, true);
  QStringList present;
  QStringList failed;
  for (const auto& location : desktop::detail::shortcut_paths(desktop::SHORTCUT_NAME)) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(std::filesystem::u8path(location.lnk_path), ec))
      present << QString::fromStdString(location.name);
  }
  for (const auto& [name, ok] : changes)
    if (!ok) failed << QString::fromStdString(name);
  if (!present.isEmpty() && failed.isEmpty())
    return report(true, QStringLiteral("Created/refreshed the '%1' shortcut (%2).")
                            .arg(QString::fromUtf8(desktop::SHORTCUT_NAME), joined_and(present)),
                  QString());
  if (!present.isEmpty())
    return report(false, QString(),
                  QStringLiteral("Shortcut ready in %1, but could not create it in %2.")
                      .arg(joined_and(present), joined_and(failed)));
  return report(false, QString(), QStringLiteral("Could not create the shortcut."));
}

int open_docs() {
  const std::string url = DOCS_URL;
  if (opened(url)) {
    say(std::string_view("Opened docs: " + url));
    return 0;
  }
  const QString readme = QString::fromStdString(
      (std::filesystem::u8path(desktop::data_dir()) / "README.md").lexically_normal().string());
  if (QFileInfo(readme).isFile()) {
    const QString absolute = QFileInfo(readme).absoluteFilePath();
    opened(QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded).toStdString());
    say(QStringLiteral("Opened bundled README: ") + absolute);
    return 0;
  }
  say(std::string_view("Docs: " + url));
  return 0;
}

int cmd_shortcut(CommandContext&) { return create_shortcut(); }

}  // namespace velmora::cli
