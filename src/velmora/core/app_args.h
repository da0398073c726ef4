#pragma once
// The arguments of the app and package operations (core/apps.cpp): the web
// shortcut table, the install and listing options, and the pure steps
// behind them.
#include <QString>
#include <QStringList>

namespace velmora {

struct WebShortcut {
  const char* name;
  const char* url;
};
// The shortcut names `open_url` takes in place of an address (any case,
// blanks around them ignored).
inline constexpr WebShortcut WEB_SHORTCUTS[] = {
    {"browser", "https://www.google.com/"},
    {"youtube", "https://www.youtube.com/"},
    {"spotify", "https://open.spotify.com/"},
    {"maps", "https://maps.google.com/"},
    {"play-store", "https://play.google.com/store/apps"},
};
// The web search page (the query goes in "q").
inline constexpr const char* WEB_SEARCH_PAGE = "https://www.google.com/search";

struct InstallOptions {
  bool replace = true;
  bool downgrade = false;
  bool grant_perms = false;
  bool allow_test = false;
  QStringList extra_args{};  // adb words placed before the path
};

struct InstallMultipleOptions {
  bool replace = true;
  bool grant_perms = false;
  bool downgrade = false;
  bool allow_test = false;
};

struct ListPackagesOptions {
  QString filter_text{};
  bool third_party = false;
  bool system = false;
  bool disabled = false;
  bool enabled = false;
  bool include_path = false;  // entries "<path>=<package>"
};

namespace apps {

// A shortcut name's address, or the text itself, normalised.
QString url_for(const QString& url_or_shortcut);
QString normalise_url(const QString& url);
QString web_search_url(const QString& query);
// The components of `package` among the output's lines.
QStringList components_of(const QString& output, const QString& package);
// The resumed activity of `dumpsys activity activities`, or "".
QString resumed_component(const QString& dumpsys);

}  // namespace apps
}  // namespace velmora
