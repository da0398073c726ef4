// What the publishers offer: the repository manifest of platform-tools, the
// scrcpy release document (revalidated with its ETag) and its assets.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSysInfo>
#include <QXmlStreamReader>
#include <mutex>

#include "velmora/config.h"
#include "velmora/platform/system.h"
#include "velmora/toolsdl/http.h"
#include "velmora/toolsdl/toolsdl.h"
#include "velmora/util/json.h"
#include "velmora/util/log.h"
#include "velmora/util/text.h"

namespace velmora {

namespace {

// Guards g_lookup, which may be replaced on one thread while another builds an address.
std::mutex g_lookup_mutex;
EndpointLookup g_lookup;

log::Logger& logger() { return log::Logger::get("velmora.toolsdl"); }

toolsdl::HttpOptions request_options(Seconds timeout) {
  toolsdl::HttpOptions o;
  o.timeout = timeout.millis();
  return o;
}

}  // namespace

// ---- endpoints ----

void set_endpoint_lookup(EndpointLookup lookup) {
  std::lock_guard<std::mutex> lock(g_lookup_mutex);
  g_lookup = std::move(lookup);
}

// Returns the configured base for key, or the built-in default when the lookup is unset, throws or
// gives only blanks. A key that is neither of the two known ones yields an empty string in that
// case. Trailing slashes are cut, so callers can append a path that brings its own.
QString endpoint_base(const QString& key) {
  EndpointLookup lookup;
  {
    std::lock_guard<std::mutex> lock(g_lookup_mutex);
    // The lookup is copied under the lock and called outside it, so a slow one blocks nobody and
    // one that calls set_endpoint_lookup does not deadlock.
    lookup = g_lookup;
  }
  std::optional<QString> value;
  if (lookup) {
    try {
      value = lookup(key);
    } catch (...) {
      value.reset();
    }
  }
  QString base;
  if (value && !value->trimmed().isEmpty()) {
    base = value->trimmed();
  } else if (key == QLatin1String(TOOLS_REPOSITORY_URL_KEY)) {
    base = QString::fromLatin1(DEFAULT_TOOLS_REPOSITORY_URL);
  } else if (key == QLatin1String(SCRCPY_RELEASE_URL_KEY)) {
    base = QString::fromLatin1(DEFAULT_SCRCPY_RELEASE_URL);
  }
  while (base.endsWith('/')) base.chop(1);
  return base;
}

QString platform_tools_repo_xml_url() {
  return endpoint_base(QString::fromLatin1(TOOLS_REPOSITORY_URL_KEY)) + QString::fromLatin1(PLATFORM_TOOLS_REPO_XML);
}

QString platform_tools_base_url() {
  return endpoint_base(QString::fromLatin1(TOOLS_REPOSITORY_URL_KEY)) + QString::fromLatin1(PLATFORM_TOOLS_BASE);
}

QString platform_tools_latest_url(const QString& os_key) {
  // Nothing is put between the base and the file name, so the base must already end with a slash.
  return platform_tools_base_url() + QStringLiteral("platform-tools-latest-%1.zip").arg(os_key);
}

QString scrcpy_releases_api_url() {
  return endpoint_base(QString::fromLatin1(SCRCPY_RELEASE_URL_KEY)) + QString::fromLatin1(SCRCPY_RELEASES_API);
}

// ---- the platform-tools archive record ----

util::Json PlatformToolsArchive::to_json() const {
  // Unknown fields are left out instead of written as null, so a reader has to test for each key.
  util::Json j = util::Json::object();
  if (version) j["version"] = util::ss(*version);
  if (url) j["url"] = util::ss(*url);
  if (size) j["size"] = *size;
  if (checksum) j["checksum"] = util::ss(*checksum);
  if (checksum_type) j["checksum_type"] = util::ss(*checksum_type);
  return j;
}

// Reports failure as an empty record, with at most a debug message. Callers therefore have to test
// the optional fields rather than wait for an exception.
PlatformToolsArchive latest_adb_archive() {
  try {
    toolsdl::HttpResponse r = toolsdl::http_get(platform_tools_repo_xml_url(), request_options(Seconds::whole(30)));
    if (r.status != 200) return {};
    return toolsdl::parse_repository_manifest(r.body, toolsdl::manifest_os_word(), platform_tools_base_url());
  } catch (const std::exception& e) {
    logger().debug(QStringLiteral("platform-tools manifest unavailable: %1").arg(QString::fromUtf8(e.what())));
  } catch (...) {
  }
  return {};
}

namespace toolsdl {

namespace {

// Takes the prefix off a qualified name: sdk:remotePackage becomes remotePackage, and a name
// without a colon is returned as it is.
QString local_name(QStringView qualified) {
  int colon = qualified.lastIndexOf(':');
  return (colon >= 0 ? qualified.mid(colon + 1) : qualified).toString();
}

// What one archive element states. Fields missing from the manifest stay unset, and has_host_os
// tells a missing host-os from an empty one.
struct ArchiveEntry {
  QString host_os;
  bool has_host_os = false;
  std::optional<QString> url;
  std::optional<long long> size;
  struct Sum {
    QString type;  // lower-case, "" when unnamed
    QString hex;
  };
  std::vector<Sum> sums;
};

// The archives keep their order in the manifest, which matters where the first match is taken.
struct PackageBlock {
  std::optional<QString> version;
  std::vector<ArchiveEntry> archives;
};

// The version from a <revision> element's <major>, <minor> and <micro>.
std::optional<QString> read_revision(QXmlStreamReader& xml) {
  // The reader must stand on the start tag of revision, which is why depth begins at 1; the loop
  // ends once the matching end tag has been read. readElementText consumes the end tag of the
  // parts it reads, so only other elements raise the depth. A syntax error makes atEnd true and
  // ends the loop too.
  QString major, minor, micro;
  int depth = 1;
  while (depth > 0 && !xml.atEnd()) {
    auto token = xml.readNext();
    if (token == QXmlStreamReader::StartElement) {
      QString name = local_name(xml.qualifiedName());
      if (name == QLatin1String("major") || name == QLatin1String("minor") || name == QLatin1String("micro")) {
        QString text = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        QString& slot = name == QLatin1String("major") ? major : name == QLatin1String("minor") ? minor : micro;
        if (slot.isEmpty()) slot = text;
      } else {
        ++depth;
      }
    } else if (token == QXmlStreamReader::EndElement) {
      --depth;
    }
  }
  static const QRegularExpression digits(QStringLiteral("^\\d+$"));
  // All three parts are required, so a revision without micro gives no version at all.
  if (!digits.match(major).hasMatch() || !digits.match(minor).hasMatch() || !digits.match(micro).hasMatch())
    return std::nullopt;
  // Going through numbers drops leading zeros: 35, 0 and 02 give 35.0.2.
  return QStringLiteral("%1.%2.%3").arg(major.toLongLong()).arg(minor.toLongLong()).arg(micro.toLongLong());
}

// Walks the element the same way as read_revision. Elements it does not know only raise the depth
// and are entered, so a url or checksum nested in a wrapper is found as well.
ArchiveEntry read_archive(QXmlStreamReader& xml) {
  static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]+$"));
  static const QRegularExpression digits(QStringLiteral("^\\d+$"));
  ArchiveEntry a;
  int depth = 1;
  while (depth > 0 && !xml.atEnd()) {
    auto token = xml.readNext();
    if (token == QXmlStreamReader::StartElement) {
      QString name = local_name(xml.qualifiedName());
      if (name == QLatin1String("host-os")) {
        if (!a.has_host_os) a.host_os = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed().toLower();
        a.has_host_os = true;
      } else if (name == QLatin1String("url")) {
        QString text = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        if (!a.url) a.url = text;
      } else if (name == QLatin1String("size")) {
        QString text = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        // Text that is not purely digits, such as "12 MB", leaves the size unset.
        if (!a.size && digits.match(text).hasMatch()) a.size = text.toLongLong();
      } else if (name == QLatin1String("checksum")) {
        // The attribute has to be read before the text, because readElementText moves the reader
        // on to the end tag.
        QString type = xml.attributes().value(QLatin1String("type")).toString().trimmed().toLower();
        QString text = xml.readElementText(QXmlStreamReader::SkipChildElements).trimmed();
        // Text that is not hexadecimal is dropped. The rest is put in lower case, the form
        // file_digest returns, so the two can be compared directly.
        if (hex.match(text).hasMatch()) a.sums.push_back({type, text.toLower()});
      } else {
        ++depth;
      }
    } else if (token == QXmlStreamReader::EndElement) {
      --depth;
    }
  }
  return a;
}

PackageBlock read_package(QXmlStreamReader& xml) {
  PackageBlock block;
  int depth = 1;
  while (depth > 0 && !xml.atEnd()) {
    auto token = xml.readNext();
    if (token == QXmlStreamReader::StartElement) {
      QString name = local_name(xml.qualifiedName());
      // If the first revision gives no version, a later one in the same package is still tried.
      if (name == QLatin1String("revision") && !block.version) {
        block.version = read_revision(xml);
      } else if (name == QLatin1String("archive")) {
        block.archives.push_back(read_archive(xml));
      } else {
        ++depth;
      }
    } else if (token == QXmlStreamReader::EndElement) {
      --depth;
    }
  }
  return block;
}

}  // namespace

// Looks for the remotePackage element whose path is platform-tools and picks one of its archives
// for os_word. The record fills up as far as the manifest allows: nothing, the version alone, or
// version, address, size and checksum.
PlatformToolsArchive parse_repository_manifest(const QByteArray& xml_bytes, const QString& os_word,
                                               const QString& archive_base) {
  // Prefixes are taken off by hand so that an undeclared prefix is no error.
  QXmlStreamReader xml(util::decode_utf8(xml_bytes));
  // With this off the reader does not split names, so local_name has to be applied to each
  // qualified name.
  xml.setNamespaceProcessing(false);
  std::optional<PackageBlock> block;
  std::optional<QString> loose_version;  // from another element naming platform-tools
  while (!xml.atEnd() && !block) {
    if (xml.readNext() != QXmlStreamReader::StartElement) continue;
    if (xml.attributes().value(QLatin1String("path")) != QLatin1String("platform-tools")) continue;
    if (local_name(xml.qualifiedName()) == QLatin1String("remotePackage")) {
      block = read_package(xml);
    } else if (!loose_version) {
      // Only the version of such an element is used, and only if no remotePackage turns up.
      // Reading it consumes the whole element, so the search goes on behind its end tag.
      PackageBlock other = read_package(xml);
      loose_version = other.version;
    }
  }
  // Once a package block has been read, a syntax error no longer discards it. Without one, a
  // broken document gives an empty record, even if a loose version was found.
  if (xml.hasError() && !block) return {};

  PlatformToolsArchive record;
  if (!block) {
    record.version = loose_version;
    return record;
  }
  record.version = block->version;

  // Points into the archives of block, which must not change while chosen is in use.
  const ArchiveEntry* chosen = nullptr;
  for (const ArchiveEntry& a : block->archives) {
    // read_archive puts host_os in lower case, so os_word has to be in lower case as well.
    if (a.has_host_os && a.host_os == os_word) {
      chosen = &a;
      break;
    }
  }
  // Without a match a lone archive is taken whatever its host-os says. With several archives and
  // no match, the record carries only the version.
  if (!chosen && block->archives.size() == 1) chosen = &block->archives.front();
  if (!chosen) return record;

  if (chosen->url) {
    QString u = *chosen->url;
    // A full address is kept as it is. Anything else loses its leading slashes and is appended to
    // archive_base, so /x.zip and x.zip give the same result.
    if (u.contains(QLatin1String("://"))) {
      record.url = u;
    } else {
      while (u.startsWith('/')) u.remove(0, 1);
      record.url = archive_base + u;
    }
  }
  record.size = chosen->size;
  // The strongest digest the manifest gives: SHA-256 when present.
  const ArchiveEntry::Sum* sum = nullptr;
  for (const auto& s : chosen->sums) {
    if (s.type == QLatin1String("sha256") || s.type == QLatin1String("sha-256")) {
      sum = &s;
      break;
    }
  }
  // Without SHA-256 the digest listed first is taken, not the longest one.
  if (!sum && !chosen->sums.empty()) sum = &chosen->sums.front();
  if (sum) {
    record.checksum = sum->hex;
    // A checksum without a type is taken as SHA-1. The type is passed on as written, so it may
    // read sha-256; file_digest removes the hyphen.
    record.checksum_type = sum->type.isEmpty() ? QStringLiteral("sha1") : sum->type;
  }
  return record;
}

// ---- the scrcpy release document ----

namespace {

QString release_cache_path() { return QDir(tools_dir()).filePath(QString::fromLatin1(RELEASE_CACHE_FILE)); }

struct CachedRelease {
  QByteArray etag;
  std::optional<util::Json> document;
};

// A file that is missing, unreadable or not valid JSON gives an empty result, which leads to a
// plain request. The tag and the document are read independently, so either may be absent.
CachedRelease read_release_cache() {
  CachedRelease c;
  QFile f(release_cache_path());
  if (!f.open(QIODevice::ReadOnly)) return c;
  try {
    util::Json j = util::json_parse(f.readAll().toStdString());
    if (!j.is_object()) return c;
    if (j.contains("etag") && j["etag"].is_string()) c.etag = QByteArray::fromStdString(j["etag"].get<std::string>());
    if (j.contains("data") && j["data"].is_object()) c.document = j["data"];
  } catch (...) {
    // Returns a new object, so nothing half filled before the exception is used.
    return {};
  }
  return c;
}

// Stores the tag together with the document it belongs to; a tag beside another document would
// make a later 304 confirm the wrong one. Errors are dropped because the cache is optional and the
// caller already holds the document.
void write_release_cache(const QByteArray& etag, const util::Json& document) {
  try {
    ensure_tools_dir();
    util::Json j = util::Json::object();
    j["etag"] = etag.toStdString();
    j["data"] = document;
    // QSaveFile writes to a temporary file and replaces the old one on commit, so an interrupted
    // write leaves the previous cache intact.
    QSaveFile f(release_cache_path());
    if (!f.open(QIODevice::WriteOnly)) return;
    std::string text = util::json_pretty(j);
    f.write(text.data(), static_cast<qint64>(text.size()));
    f.commit();
  } catch (...) {
  }
}

}  // namespace

// Asks the feed and falls back to the cached document when that fails. The flag in the result is
// true when the feed answered, with a new document or a 304, and false when the cache stands in
// after an error. Without a cached document the error reaches the caller.
ReleaseInfo github_release(Seconds timeout) {
  CachedRelease cached = read_release_cache();
  HttpOptions options = request_options(timeout);
  // A 304 is only of use with a document to reuse.
  if (!cached.etag.isEmpty() && cached.document) options.headers.push_back({"If-None-Match", cached.etag});
  try {
    HttpResponse r = http_get(scrcpy_releases_api_url(), options);
    if (r.status == 304) {
      if (cached.document) return {*cached.document, true};
      // Reached only when the server answers 304 unasked, since If-None-Match is sent only along
      // with a cached document.
      throw DownloadError(QStringLiteral("the release feed answered 304 Not Modified, but no release is cached"), 304);
    }
    util::Json doc;
    try {
      doc = util::json_parse(r.body.toStdString());
    } catch (const std::exception& e) {
      // Thrown inside the outer try, so a reply that is not JSON also falls back to the cache,
      // just as a network error does.
      throw DownloadError(QStringLiteral("the release feed did not send JSON: %1").arg(QString::fromUtf8(e.what())));
    }
    if (!doc.is_object()) throw DownloadError(QStringLiteral("the release feed did not send a JSON object"));
    // Comes after the checks, so a bad reply cannot overwrite a good cached release.
    write_release_cache(r.etag, doc);
    return {doc, true};
  } catch (const std::exception& e) {
    if (cached.document) {
      logger().debug(
          QStringLiteral("release feed failed, using the cached release: %1").arg(QString::fromUtf8(e.what())));
      return {*cached.document, false};
    }
    // Rethrows the original exception, so its type and any HTTP status it carries are kept.
    throw;
  }
}

util::Json github_release_json(Seconds timeout) { return github_release(timeout).document; }

QString scrcpy_flavour() {
  // Matches names such as x86_64 and arm64. Asking for the machine as well as the process means a
  // 32-bit build on a 64-bit system still gets win64.
  bool machine64 = QSysInfo::currentCpuArchitecture().endsWith(QLatin1String("64"));
  bool process64 = sizeof(void*) == 8;
  return (machine64 || process64) ? QStringLiteral("win64") : QStringLiteral("win32");
}

// Collects the usable assets first, then picks the checksum list and the zip separately, each time
// the first match in the order of the document. A missing checksum list is no error and leaves
// checksums_url unset; a missing zip throws.
ScrcpyAsset choose_scrcpy_asset(const util::Json& document, const QString& flavour) {
  struct Asset {
    QString name, url;
  };
  std::vector<Asset> assets;
  if (document.is_object() && document.contains("assets") && document["assets"].is_array()) {
    for (const auto& a : document["assets"]) {
      if (!a.is_object() || !a.contains("name") || !a["name"].is_string()) continue;
      QString url;
      if (a.contains("browser_download_url") && a["browser_download_url"].is_string())
        url = util::json_qstring(a["browser_download_url"]);
      // An asset without an address is kept with an empty one. If it is the one chosen below, the
      // function throws instead of moving on to another.
      assets.push_back({util::json_qstring(a["name"]), url});
    }
  }
  ScrcpyAsset out;
  for (const Asset& a : assets) {
    if (a.name.toUpper().startsWith(QLatin1String("SHA256SUMS"))) {
      out.checksums_url = a.url;
      break;
    }
  }
  const Asset* chosen = nullptr;
  for (const Asset& a : assets) {
    // With flavour win64, scrcpy-win64.zip matches and scrcpy-win32.zip does not. The comparison
    // is case-sensitive, unlike that for the checksum list.
    if (a.name.endsWith(QLatin1String(".zip")) && a.name.contains(flavour)) {
      chosen = &a;
      break;
    }
  }
  if (!chosen) {
    for (const Asset& a : assets) {
      if (a.name.endsWith(QLatin1String(".zip")) && a.name.contains(QLatin1String("win"))) {
        chosen = &a;
        break;
      }
    }
  }
  if (!chosen || chosen->url.isEmpty())
    throw ADBNotFoundError(QStringLiteral("No suitable scrcpy Windows release asset was found."));
  out.url = chosen->url;
  out.name = chosen->name;
  return out;
}

ScrcpyAsset scrcpy_assets() {
  // Tested before the release is fetched, so other systems get the hint without a network request.
  if (os_key() != QLatin1String("windows"))
    throw ADBNotFoundError(QStringLiteral(
        "Prebuilt scrcpy is downloaded only on Windows. On macOS use 'brew install scrcpy'; on Linux use 'apt install "
        "scrcpy' (or your distro's package)."));
  return choose_scrcpy_asset(github_release_json(), scrcpy_flavour());
}

// Expects lines of a digest followed by a file name, as sha256sum prints them. The line "AB12
// *x.zip" gives ab12 for x.zip; the star only marks binary mode and is removed. Since the line is
// split at blanks, a name containing blanks is not found.
std::optional<QString> sha256_for_asset(const QString& list, const QString& asset_name) {
  static const QRegularExpression blanks(QStringLiteral("\\s+"));
  for (const QString& line : util::split_lines(list)) {
    QStringList fields = line.split(blanks, Qt::SkipEmptyParts);
    if (fields.size() < 2) continue;
    QString last = fields.back();
    while (last.startsWith('*')) last.remove(0, 1);
    if (last == asset_name) return fields.front().toLower();
  }
  return std::nullopt;
}

// An unknown algorithm gives no value, while a file that cannot be read throws, so callers can
// tell the two apart. Hyphens and case do not matter: SHA-256 and sha256 are the same. An empty
// file yields the digest of zero bytes.
std::optional<QString> file_digest(const QString& path, const QString& algorithm) {
  QString a = algorithm.trimmed().toLower().remove('-');
  QCryptographicHash::Algorithm algo;
  if (a == QLatin1String("sha1"))
    algo = QCryptographicHash::Sha1;
  else if (a == QLatin1String("sha224"))
    algo = QCryptographicHash::Sha224;
  else if (a == QLatin1String("sha256"))
    algo = QCryptographicHash::Sha256;
  else if (a == QLatin1String("sha384"))
    algo = QCryptographicHash::Sha384;
  else if (a == QLatin1String("sha512"))
    algo = QCryptographicHash::Sha512;
  else
    return std::nullopt;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) throw ADBError(QStringLiteral("cannot read %1: %2").arg(path, f.errorString()));
  QCryptographicHash hash(algo);
  // Reading in blocks of 1 MiB keeps memory use the same for large archives.
  constexpr qint64 kBlock = 1024 * 1024;
  while (!f.atEnd()) {
    QByteArray block = f.read(kBlock);
    // Without this test a read that keeps failing before the end of the file would loop forever on
    // empty blocks.
    if (block.isEmpty() && f.error() != QFileDevice::NoError)
      throw ADBError(QStringLiteral("cannot read %1: %2").arg(path, f.errorString()));
    hash.addData(block);
  }
  return QString::fromLatin1(hash.result().toHex());
}

}  // namespace toolsdl
}  // namespace velmora
