// Opening things on the device (addresses and URIs, web searches, Settings,
// the camera, gallery and calculator, any installed app) and managing
// packages (install, uninstall, list, clear, start, stop, permissions, the
// foreground activity, closing apps).
//
// On car head units and other customised builds the usual ways of starting
// things often fail quietly: `am` exits 0 while refusing, `monkey` is
// blocked, browsers and stock apps are missing, in-house apps have no
// launcher entry. Every "open" therefore walks a fixed ladder, judges each
// step by its output and falls back to starting known or name-matching
// installed packages directly.
#include <QRegularExpression>
#include <algorithm>

#include "velmora/core/handler_p.h"
#include "velmora/platform/system.h"
#include "velmora/util/text.h"

namespace velmora {

using util::qs;

namespace {

// Turns plain strings into command words one for one, in the order given, so fixed commands can be
// spelled out as literals.
Words words_of(std::initializer_list<QString> texts) {
  Words w;
  for (const auto& t : texts) w.emplace_back(t);
  return w;
}

// Schemes that stay addresses even when digits follow the colon. Without this list "tel:5551234"
// would be read as host "tel" with a port. Entries are lower case, and the lookup lowers its key
// to match.
const QStringList& opaque_schemes() {
  static const QStringList schemes = {
      QStringLiteral("tel"),    QStringLiteral("sms"),        QStringLiteral("smsto"),  QStringLiteral("mms"),
      QStringLiteral("mmsto"),  QStringLiteral("geo"),        QStringLiteral("mailto"), QStringLiteral("market"),
      QStringLiteral("intent"), QStringLiteral("content"),    QStringLiteral("file"),   QStringLiteral("about"),
      QStringLiteral("data"),   QStringLiteral("javascript"),
  };
  return schemes;
}

// One fallback rule: when the address contains the hint, the packages are tried in the order
// listed.
struct UrlApps {
  const char* hint;
  std::vector<const char*> packages;
};

// Apps tried when the device refuses to view an address, by a hint the
// lower-cased address contains, in this order.
const std::vector<UrlApps>& url_apps() {
  // Hints are compared with a lower-cased address, so a new one must be written in lower case.
  // More than one row can match the same address; the rows are then worked through from top to
  // bottom.
  static const std::vector<UrlApps> table = {
      {"youtube",
       {"com.google.android.youtube", "com.google.android.apps.youtube.music", "com.google.android.youtube.tv"}},
      {"maps.google.", {"com.google.android.apps.maps"}},
      {"google.com/maps", {"com.google.android.apps.maps"}},
      {"spotify", {"com.spotify.music", "com.spotify.tv.android"}},
      {"play.google.", {"com.android.vending"}},
      {"market:", {"com.android.vending"}},
  };
  return table;
}

// The key serves twice: it selects the row, and open_app also searches for it inside installed
// package names. It therefore has to be a lower-case word likely to occur in such names.
struct AppType {
  const char* key;
  std::vector<const char*> packages;
};

// The table is static, so the returned reference stays valid after the call.
const AppType& app_type(const QString& key) {
  static const std::vector<AppType> table = {
      {"camera",
       {"com.android.camera2", "com.android.camera", "com.sec.android.app.camera", "com.google.android.GoogleCamera",
        "com.oppo.camera", "com.vivo.camera", "com.oneplus.camera"}},
      {"gallery",
       {"com.google.android.apps.photos", "com.android.gallery3d", "com.sec.android.gallery3d", "com.miui.gallery",
        "com.coloros.gallery3d", "com.vivo.gallery", "com.oneplus.gallery"}},
      {"calculator",
       {"com.google.android.calculator", "com.android.calculator2", "com.sec.android.app.popupcalculator",
        "com.miui.calculator", "com.coloros.calculator", "com.oneplus.calculator", "com.vivo.calculator",
        "com.transsion.calculator"}},
  };
  // Keys are compared exactly, with no trimming or change of case.
  for (const auto& t : table)
    if (key == QLatin1String(t.key)) return t;
  // An unlisted key yields the first row, camera. A new kind of app therefore needs its own row
  // before open_app is called with its key.
  return table.front();
}

// Expands "~" alone or before a separator; "~name/x" stays as written. mid(1) drops just the tilde
// and keeps the separator, so "~/a.apk" becomes the home folder followed by "/a.apk".
QString expand_home(const QString& path) {
  if (path == u'~') return qs(platform::home_dir());
  if (path.startsWith(QStringLiteral("~/")) || path.startsWith(QStringLiteral("~\\")))
    return qs(platform::home_dir()) + path.mid(1);
  return path;
}

// The install rule: "Success" anywhere in the combined output, whatever the exit code.
QString judged_install(const CommandResult& r, const QString& what) {
  // Both streams are gathered because the verdict may be printed on either of them. Empty streams
  // are left out, so the joined text has no stray line break.
  QStringList parts;
  if (!r.text().isEmpty()) parts << r.text();
  if (!r.err.trimmed().isEmpty()) parts << r.err.trimmed();
  const QString combined = parts.join(u'\n');
  if (!combined.contains(QLatin1String("Success"))) {
    // With nothing printed, the exit code is the one clue left, giving for example "Install
    // failed: exit 1".
    const QString detail = combined.isEmpty() ? QStringLiteral("exit %1").arg(r.exit_code) : combined;
    throw ADBInstallError(what + QStringLiteral(": ") + detail);
  }
  // The caller gets standard output alone. When the verdict came on the error stream and standard
  // output is empty, the word "Success" stands in, so a successful result is not an empty string.
  return r.text().isEmpty() ? QStringLiteral("Success") : r.text();
}

// A package name (or a listing filter) from outside is a positional word of
// adb, `pm`, `am` or `monkey`: one that starts with "-" would be read as an
// option ("-k" as uninstall's keep-data switch), and no package name can.
const QString& positional(const QString& name, const char* what) {
  // The same reference is handed back, so the check can be used inline while building a command;
  // it must not outlive the string passed in. An empty name passes this check.
  if (name.startsWith(u'-'))
    throw std::invalid_argument(std::string(what) + " " + util::quoted(name.toStdString()) +
                                " is not valid: it cannot start with '-'");
  return name;
}

// A local APK path is a positional word of adb install too: one that starts
// with "-" is written relative to the working folder ("./-r.apk"), which
// names the same file and reads as no option.
QString local_path_word(const QString& path) {
  // The home folder is expanded first, so the test for a leading "-" sees the path that is really
  // sent to adb.
  const QString expanded = expand_home(path);
  return expanded.startsWith(u'-') ? QStringLiteral("./") + expanded : expanded;
}

}  // namespace

// ---------------------------------------------------------------- pure steps

QString apps::normalise_url(const QString& url) {
  const QString text = url.trimmed();
  if (text.contains(QLatin1String("://"))) return text;
  // A scheme may contain dots and digits, so a host name before a colon fits this pattern too.
  // "example.com:8080/x" splits into "example.com" and "8080/x", which is why the part after the
  // colon needs a second look.
  static const QRegularExpression scheme_form(QStringLiteral("^([A-Za-z][A-Za-z0-9+.\\-]*):(.*)$"),
                                              QRegularExpression::DotMatchesEverythingOption);
  // Digits alone, or digits followed by a path, query or fragment, look like a port: "8080" and
  // "8080/x" match, "8080x" does not.
  static const QRegularExpression port_like(QStringLiteral("^[0-9]+(?:[/?#].*)?$"),
                                            QRegularExpression::DotMatchesEverythingOption);
  if (const auto m = scheme_form.match(text); m.hasMatch()) {
    // Both tests are needed. "localhost:8080" is a host with a port and gets the prefix;
    // "tel:5551234" has the same shape but its scheme is in the opaque list, so it is left alone.
    const bool host_and_port =
        !opaque_schemes().contains(m.captured(1).toLower()) && port_like.match(m.captured(2)).hasMatch();
    if (!host_and_port) return text;
  }
  return QStringLiteral("https://") + text;
}

QString apps::url_for(const QString& url_or_shortcut) {
  const QString key = url_or_shortcut.trimmed().toLower();
  for (const auto& s : WEB_SHORTCUTS)
    if (key == QLatin1String(s.name)) return normalise_url(QString::fromLatin1(s.url));
  return normalise_url(url_or_shortcut);
}

// Escaping works on UTF-8 bytes, not characters, so one letter can give several escapes: "é"
// becomes "%C3%A9". A typed "&" or "+" is escaped as well and cannot end the parameter or pass for
// a blank: "a b&c" becomes "a+b%26c".
QString apps::web_search_url(const QString& query) {
  // HTML form encoding: blanks as "+", unreserved bytes kept, the rest escaped.
  const QByteArray bytes = query.toUtf8();
  QString encoded;
  for (const char c : bytes) {
    // Plain char may be signed. Without this cast a byte such as 0xC3 could turn negative and
    // would not format as two hex digits.
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '.' ||
        u == '-' || u == '~')
      encoded += QLatin1Char(static_cast<char>(u));
    else if (u == ' ')
      encoded += u'+';
    else
      encoded += QStringLiteral("%%1").arg(u, 2, 16, QLatin1Char('0')).toUpper();
  }
  return QString::fromLatin1(WEB_SEARCH_PAGE) + QStringLiteral("?q=") + encoded;
}

// The slash belongs to the prefix, so "com.foo" does not pick up "com.foobar/.Main". Order and
// duplicates are kept as printed, which launch_package relies on when it takes the last entry.
QStringList apps::components_of(const QString& output, const QString& package) {
  QStringList out;
  const QString prefix = package + u'/';
  for (const auto& raw : util::split_lines(output, false)) {
    const QString line = raw.trimmed();
    // A line with a blank or tab inside holds more than a bare component name and could not be
    // passed to "am start -n" as it stands.
    if (line.startsWith(prefix) && !line.contains(u' ') && !line.contains(u'\t')) out << line;
  }
  return out;
}

// For "mResumedActivity: ActivityRecord{1a2b u0 com.a/.Main t12}" the text between the braces
// splits into four words, and "com.a/.Main" is the one with a slash. A line without braces or
// without such a word is passed over, and the search goes on with the next.
QString apps::resumed_component(const QString& dumpsys) {
  for (const auto& line : util::split_lines(dumpsys, false)) {
    if (!line.contains(QLatin1String("ResumedActivity"))) continue;
    const int open = line.indexOf(u'{');
    // The closing brace is searched for after the opening one, so close - open - 1 below cannot be
    // negative.
    const int close = open < 0 ? -1 : line.indexOf(u'}', open + 1);
    if (close < 0) continue;
    const QString inside = line.mid(open + 1, close - open - 1);
    // Words that follow a blank; the record's own hash comes first.
    const QStringList words = inside.split(u' ');
    // When several words contain a slash, the last one wins.
    QString found;
    for (int i = 1; i < words.size(); ++i)
      if (words[i].contains(u'/')) found = words[i];
    if (!found.isEmpty()) return found;
  }
  return QString();
}

// ---------------------------------------------------------------- launching

bool ADBHandler::start_component(const QString& component) {
  // Success is judged with output_failed, since `am` can exit 0 while refusing. A refusal comes
  // back as false, so launch_package can go on to its next candidate.
  const CommandResult r = run({.words = shell_args(Words{Word("am"), Word("start"), Word("-n"), Word(component)}),
                               .timeout = limit(20),
                               .trace = QStringLiteral("start ") + component});
  return !output_failed(r);
}

// Works through four ways of starting a package and returns true at the first that seems to
// succeed. The name becomes a bare command word, so a caller must pass one that went through
// positional(), as start_app does, or one found in the installed list, as open_url and open_app
// do.
bool ADBHandler::launch_package(const QString& package) {
  emit_line(log::Level::Info, QStringLiteral("launching %1\u2026").arg(package));
  // What the package manager resolves (launcher entry first, then any main activity).
  for (const bool launcher : {true, false}) {
    // The try block sits inside the loop, so an ADBError in the launcher query still leaves the
    // wider query its turn.
    try {
      Words w = words_of({QStringLiteral("cmd"), QStringLiteral("package"), QStringLiteral("resolve-activity"),
                          QStringLiteral("--brief")});
      // The first pass asks for a launcher entry. The second drops the category, which can reach
      // apps that have a main activity but no icon.
      if (launcher) w = w + words_of({QStringLiteral("-c"), QStringLiteral("android.intent.category.LAUNCHER")});
      w.emplace_back(package);
      // The resolver may name a component of another package, such as the system's app chooser.
      // Filtering by this package keeps that from being started and reported as a success.
      const QStringList found =
          apps::components_of(run({.words = shell_args(w), .timeout = limit(15)}).stdout_text(), package);
      if (!found.isEmpty() && start_component(found.last())) return true;
    } catch (const ADBError&) {
      // the next step may still start it
    }
  }
  // 2. monkey, which some builds block.
  {
    // The final "1" asks monkey for a single event, enough to bring the app up.
    const CommandResult r = run({.words = shell_args(Words{Word("monkey"), Word("-p"), Word(package), Word("-c"),
                                                           Word("android.intent.category.LAUNCHER"), Word("1")}),
                                 .timeout = limit(20),
                                 .trace = QStringLiteral("monkey ") + package});
    // The exit code alone does not settle it: monkey's complaint that it found no activity is
    // looked for on both streams before the launch counts as done.
    if (r.exit_code == 0 && !r.stdout_text().contains(QLatin1String("No activities found")) &&
        !r.err.contains(QLatin1String("No activities found")))
      return true;
  }
  // The launcher intent aimed at the package.
  {
    // The package stands at the end without a flag; `am` reads such a bare word as the package the
    // intent is limited to.
    const CommandResult r =
        run({.words = shell_args(Words{Word("am"), Word("start"), Word("-a"), Word("android.intent.action.MAIN"),
                                       Word("-c"), Word("android.intent.category.LAUNCHER"), Word(package)}),
             .timeout = limit(20),
             .trace = QStringLiteral("intent ") + package});
    if (!output_failed(r)) return true;
  }
  // Any main activity of the package, even without a launcher entry.
  try {
    // The pipeline is one string, so the pipes run in the device's shell. The name is quoted for
    // that shell, and -F makes grep take its dots literally. `head` limits the attempts below to
    // three components.
    const QString line =
        QStringLiteral("cmd package query-activities --brief -a android.intent.action.MAIN 2>/dev/null | grep -F ") +
        shell_quote(package + u'/') + QStringLiteral(" | head -n 3");
    const CommandResult r = run({.words = Words{Word("shell"), Word(line)}, .timeout = limit(20)});
    // grep matches anywhere in a line, so components_of checks again that the component really
    // begins with this package.
    for (const auto& component : apps::components_of(r.stdout_text(), package))
      if (start_component(component)) return true;
  } catch (const ADBError&) {
  }
  emit_line(log::Level::Warning,
            QStringLiteral("could not launch %1 (no startable activity, or launching it is blocked on this device)")
                .arg(package));
  return false;
}

// Gives the fallbacks a plain list of names. A listing that failed and a device that reported no
// packages look the same here: both are empty.
QStringList ADBHandler::installed_packages() {
  try {
    // Default options leave out paths, so the entries are bare names that can be compared with the
    // package tables. Safe mode is off and the result is unwrapped, so a failure reaches the
    // handlers below as an exception.
    return list_packages({}, false).unwrap();
  } catch (const UserInterrupt&) {
    // Caught ahead of the general handler so that an interruption by the user ends the whole
    // operation instead of turning into an empty list.
    throw;
  } catch (const std::exception&) {
    return {};  // nothing readable: the fallback ends without a launch
  }
}

// The name is checked inside the guarded body, so a refused name takes the same route to the
// caller as a failure on the device.
OperationResult<bool> ADBHandler::start_app(const QString& package, Safe safe) {
  return guard(QStringLiteral("start_app"), safe, [&] { return launch_package(positional(package, "package name")); });
}

// Asks the device to view the address, then falls back to starting a matching installed app.
// launch_package is not given the address, so after a fallback true means that an app was started,
// not that the page is showing.
OperationResult<bool> ADBHandler::open_url(const QString& url, Safe safe) {
  return guard(QStringLiteral("open_url"), safe, [&] {
    const QString address = apps::url_for(url);
    const CommandResult r =
        run({.words = shell_args(Words{Word("am"), Word("start"), Word("-a"), Word("android.intent.action.VIEW"),
                                       Word("-d"), Word(address)}),
             .timeout = limit(20),
             .trace = QStringLiteral("open ") + address});
    if (!output_failed(r)) return true;
    // Lowered for the hint search alone; the address has already been sent in its own case.
    const QString lower = address.toLower();
    // Filled at the first matching hint and reused for later rows. An address that matches no hint
    // costs no package listing.
    std::optional<QStringList> installed;
    for (const auto& entry : url_apps()) {
      if (!lower.contains(QLatin1String(entry.hint))) continue;
      if (!installed) installed = installed_packages();
      for (const char* p : entry.packages) {
        const QString package = QString::fromLatin1(p);
        // Checking the list first spares the whole launch ladder for a package that is not there.
        if (installed->contains(package) && launch_package(package)) return true;
      }
    }
    return false;
  });
}

// No guard is needed here because open_url brings its own. The built address contains "://", so it
// passes through url_for unchanged.
OperationResult<bool> ADBHandler::web_search(const QString& query, Safe safe) {
  return open_url(apps::web_search_url(query), safe);
}

// Sends a single intent with no package fallback, so a refusal by the device is reported as false
// straight away.
OperationResult<bool> ADBHandler::open_settings(Safe safe) {
  return guard(QStringLiteral("open_settings"), safe, [&] {
    return !output_failed(
        run({.words = shell_args(words_of({QStringLiteral("am"), QStringLiteral("start"), QStringLiteral("-a"),
                                           QStringLiteral("android.settings.SETTINGS")})),
             .timeout = limit(15),
             .trace = QStringLiteral("open settings")}));
  });
}

// Tries the given intent, then the listed packages for this kind of app, then installed packages
// whose names contain the key. type_key must be a lower-case key of the app_type table, because it
// is compared with lower-cased names.
bool ADBHandler::open_app(const QString& type_key, const Words& intent_words) {
  if (!output_failed(run({.words = shell_args(Words{Word("am"), Word("start")} + intent_words), .timeout = limit(15)})))
    return true;
  // Listed once, after the intent has failed, and shared by both fallbacks.
  const QStringList installed = installed_packages();
  const AppType& type = app_type(type_key);
  // Kept as a list because it is used twice: as the order of attempts, and to keep the same
  // packages out of the name search.
  QStringList known;
  for (const char* p : type.packages) known << QString::fromLatin1(p);
  for (const auto& package : known)
    if (installed.contains(package) && launch_package(package)) return true;
  // A package found by name, with the flag that ranks it.
  struct Candidate {
    bool key_in_last_part;
    QString name;
  };
  std::vector<Candidate> matching;
  for (const auto& package : installed) {
    const QString lower = package.toLower();
    // An installed package from the known list has already failed to launch above, so trying it
    // again would just cost time.
    if (!lower.contains(type_key) || known.contains(package)) continue;
    // The last dotted part says most about the app itself. For "camera", "com.acme.camera" sets
    // the flag, while "com.camera.tools" matches without it.
    matching.push_back({lower.section(u'.', -1).contains(type_key), package});
  }
  // Names with the key in their last part come first, and the name decides between equals. The
  // order of attempts therefore does not depend on how the device listed its packages.
  std::sort(matching.begin(), matching.end(), [](const Candidate& a, const Candidate& b) {
    if (a.key_in_last_part != b.key_in_last_part) return a.key_in_last_part;
    return a.name < b.name;  // code-point order
  });
  // Limited to three, because each failed launch can run several device commands, each with its
  // own time limit, and a loose name match may be unrelated.
  for (std::size_t i = 0; i < matching.size() && i < 3; ++i)
    if (launch_package(matching[i].name)) return true;
  emit_line(log::Level::Warning,
            QStringLiteral("no %1 app is installed on this device (checked %2 packages) \u2014 nothing to open")
                .arg(type_key)
                .arg(installed.size()));
  return false;
}

// The action names a task rather than a package, so the device may answer with whichever camera
// app it has. The key passed along matters if that intent is refused.
OperationResult<bool> ADBHandler::open_camera(Safe safe) {
  return guard(QStringLiteral("open_camera"), safe, [&] {
    return open_app(QStringLiteral("camera"),
                    words_of({QStringLiteral("-a"), QStringLiteral("android.media.action.STILL_IMAGE_CAMERA")}));
  });
}

// Here the category selects the kind of app, since MAIN on its own would not single out a gallery.
OperationResult<bool> ADBHandler::open_gallery(Safe safe) {
  return guard(QStringLiteral("open_gallery"), safe, [&] {
    return open_app(QStringLiteral("gallery"),
                    words_of({QStringLiteral("-a"), QStringLiteral("android.intent.action.MAIN"), QStringLiteral("-c"),
                              QStringLiteral("android.intent.category.APP_GALLERY")}));
  });
}

OperationResult<bool> ADBHandler::open_calculator(Safe safe) {
  return guard(QStringLiteral("open_calculator"), safe, [&] {
    return open_app(QStringLiteral("calculator"),
                    words_of({QStringLiteral("-a"), QStringLiteral("android.intent.action.MAIN"), QStringLiteral("-c"),
                              QStringLiteral("android.intent.category.APP_CALCULATOR")}));
  });
}

// Kills background processes, then force-stops the third-party packages (-3). In the shell line
// "package:com.a" with a trailing carriage return is cut down to "com.a". The braces keep the
// counter and the final echo in the same subshell as the loop; outside them the count would be
// lost when the pipe ends. The number counts packages handed to force-stop, whatever it answered.
OperationResult<QString> ADBHandler::close_apps(Safe safe) {
  return guard(QStringLiteral("close_apps"), safe, [&] {
    // One device command line instead of one adb call per package.
    // Carriage returns and the "package:" prefix go in the shell itself.
    static const QString line = QStringLiteral(
        "am kill-all >/dev/null 2>&1; cr=$(printf '\\r'); pm list packages -3 | "
        "{ n=0; while IFS= read -r p; do p=${p%\"$cr\"}; p=${p#*:}; [ -n \"$p\" ] || continue; "
        "am force-stop \"$p\"; n=$((n+1)); done; echo \"closed $n apps\"; }");
    // The limit is generous because one call covers the whole loop, and its length grows with the
    // number of installed apps.
    const CommandResult r = run({.words = Words{Word("shell"), Word(line)}, .timeout = limit(120)});
    return r.text().isEmpty() ? QStringLiteral("closed apps") : r.text();
  });
}

// ---------------------------------------------------------------- packages

OperationResult<QString> ADBHandler::install(const QString& apk, const InstallOptions& options, Safe safe) {
  return guard(QStringLiteral("install"), safe, [&] {
    // `install` is adb's own command, so the words go to adb directly and not through shell_args,
    // as the `pm` and `am` commands do.
    Words w{Word("install")};
    if (options.replace) w.emplace_back("-r");
    if (options.downgrade) w.emplace_back("-d");
    if (options.grant_perms) w.emplace_back("-g");
    if (options.allow_test) w.emplace_back("-t");
    // These words are passed on unchecked because they are meant to be options. They have to stand
    // before the path, which comes last.
    for (const auto& a : options.extra_args) w.emplace_back(a);
    w.emplace_back(local_path_word(apk));
    emit_line(log::Level::Info, QStringLiteral("Installing %1\u2026").arg(apk));
    return judged_install(run({.words = w, .timeout = limit(300)}), QStringLiteral("Install failed"));
  });
}

OperationResult<QString> ADBHandler::install_multiple(const QStringList& apks, const InstallMultipleOptions& options,
                                                      Safe safe) {
  // adb installs the given files together as parts of one app, so they must belong to the same
  // package. One verdict covers the whole set.
  return guard(QStringLiteral("install_multiple"), safe, [&] {
    Words w{Word("install-multiple")};
    if (options.replace) w.emplace_back("-r");
    if (options.downgrade) w.emplace_back("-d");
    if (options.grant_perms) w.emplace_back("-g");
    if (options.allow_test) w.emplace_back("-t");
    // Each path gets its own treatment, so "~" and a leading "-" work at any position in the list.
    for (const auto& a : apks) w.emplace_back(local_path_word(a));
    emit_line(log::Level::Info, QStringLiteral("Installing %1 split APK(s)\u2026").arg(apks.size()));
    return judged_install(run({.words = w, .timeout = limit(600)}), QStringLiteral("install-multiple failed"));
  });
}

OperationResult<QString> ADBHandler::uninstall(const QString& package, bool keep_data, Safe safe) {
  return guard(QStringLiteral("uninstall"), safe, [&] {
    Words w{Word("uninstall")};
    // Called for its check alone. It throws before a command is run, so a name like "-k" cannot
    // turn into the switch that is added below.
    positional(package, "package name");
    if (keep_data) w.emplace_back("-k");
    w.emplace_back(package);
    // Uninstall prints the same "Success" word, so the install rule applies; a failure is
    // therefore an ADBInstallError here too.
    return judged_install(run({.words = w, .timeout = limit(120)}), QStringLiteral("Uninstall failed"));
  });
}

// Each option adds its own `pm` flag, and several may be set together. An empty result is a valid
// answer, for example when the filter matches nothing.
OperationResult<QStringList> ADBHandler::list_packages(const ListPackagesOptions& options, Safe safe) {
  return guard(QStringLiteral("list_packages"), safe, [&] {
    Words w{Word("pm"), Word("list"), Word("packages")};
    if (options.include_path) w.emplace_back("-f");
    if (options.third_party) w.emplace_back("-3");
    if (options.system) w.emplace_back("-s");
    if (options.disabled) w.emplace_back("-d");
    if (options.enabled) w.emplace_back("-e");
    // `pm` takes the filter as its bare last word, so an empty one must add no word at all.
    if (!options.filter_text.isEmpty()) w.emplace_back(positional(options.filter_text, "package filter"));
    const CommandResult r = run({.words = shell_args(w), .timeout = limit(30), .check = true});
    QStringList out;
    for (const auto& raw : util::split_lines(r.stdout_text(), false)) {
      const QString line = raw.trimmed();
      // Lines without the prefix, such as warnings, are dropped. The 8 is the length of
      // "package:"; with include_path "package:/data/app/base.apk=com.a" becomes
      // "/data/app/base.apk=com.a".
      if (line.startsWith(QLatin1String("package:"))) out << line.mid(8);
    }
    // Gives a stable order whatever the device printed. With include_path the entries sort by
    // path, since that comes first.
    std::sort(out.begin(), out.end());
    return out;
  });
}

OperationResult<QString> ADBHandler::clear_app(const QString& package, Safe safe) {
  return guard(QStringLiteral("clear_app"), safe, [&] {
    positional(package, "package name");
    const CommandResult r = run(
        {.words = shell_args(Words{Word("pm"), Word("clear"), Word(package)}), .timeout = limit(60), .check = true});
    const QString combined = combined_output(r);
    // `pm clear` reports its result in words, so a run that passed the exit check still needs
    // "success" in its output, in upper or lower case. Anything else is raised as a command error
    // carrying the result.
    if (!combined.contains(QLatin1String("success"), Qt::CaseInsensitive))
      throw command_error(QStringLiteral("shell pm clear ") + package, r);
    return combined;
  });
}

OperationResult<QString> ADBHandler::start_activity(const QString& component, const QString& action,
                                                    const QString& data, const QStringList& extras, Safe safe) {
  return guard(QStringLiteral("start_activity"), safe, [&] {
    // The component is always named outright. Action and data are added when they are not empty,
    // because a flag without its value would swallow the next word.
    Words w{Word("am"), Word("start"), Word("-n"), Word(component)};
    if (!action.isEmpty()) w = w + Words{Word("-a"), Word(action)};
    if (!data.isEmpty()) w = w + Words{Word("-d"), Word(data)};
    // Extras are appended word by word as given, so flag, key and value are separate entries:
    // "--es", "name", "value".
    for (const auto& e : extras) w.emplace_back(e);
    const CommandResult r = run({.words = shell_args(w),
                                 .timeout = limit(30),
                                 .judge = Judge::Output,
                                 .fails_as = QStringLiteral("shell ") + display_text(w)});
    return r.text();
  });
}

// The body returns true or throws, so false is not an outcome here. The name is checked before
// anything is sent to the device.
OperationResult<bool> ADBHandler::stop_app(const QString& package, Safe safe) {
  return guard(QStringLiteral("stop_app"), safe, [&] {
    positional(package, "package name");
    run({.words = shell_args(Words{Word("am"), Word("force-stop"), Word(package)}),
         .timeout = limit(30),
         .check = true,
         .judge = Judge::Output,
         .fails_as = QStringLiteral("shell am force-stop ") + package});
    return true;
  });
}

// As with stop_app, a refusal is an error and not a false result.
OperationResult<bool> ADBHandler::grant(const QString& package, const QString& permission, Safe safe) {
  return guard(QStringLiteral("grant"), safe, [&] {
    positional(package, "package name");
    // Without the shell protocol the exit status is always 0: the package
    // manager's printed exception is then the only sign of a refusal.
    run({.words = shell_args(Words{Word("pm"), Word("grant"), Word(package), Word(permission)}),
         .timeout = limit(30),
         .check = true,
         .judge = Judge::Output,
         .fails_as = QStringLiteral("shell pm grant %1 %2").arg(package, permission)});
    return true;
  });
}

// Mirrors grant() step for step; a change to how one judges its outcome normally belongs in the
// other as well.
OperationResult<bool> ADBHandler::revoke(const QString& package, const QString& permission, Safe safe) {
  return guard(QStringLiteral("revoke"), safe, [&] {
    positional(package, "package name");
    // Without the shell protocol the exit status is always 0: the package
    // manager's printed exception is then the only sign of a refusal.
    run({.words = shell_args(Words{Word("pm"), Word("revoke"), Word(package), Word(permission)}),
         .timeout = limit(30),
         .check = true,
         .judge = Judge::Output,
         .fails_as = QStringLiteral("shell pm revoke %1 %2").arg(package, permission)});
    return true;
  });
}

// An empty string means that no resumed activity was found in the dump, which is an ordinary
// result and not an error. Otherwise the text has the form "com.a/.Main".
OperationResult<QString> ADBHandler::current_activity(Safe safe) {
  return guard(QStringLiteral("current_activity"), safe, [&] {
    return apps::resumed_component(
        run({.words = shell_args(
                 words_of({QStringLiteral("dumpsys"), QStringLiteral("activity"), QStringLiteral("activities")})),
             .timeout = limit(30)})
            .stdout_text());
  });
}

}  // namespace velmora
