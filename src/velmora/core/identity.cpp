// Device identity, kind detection, diagnostics and reports.
#include <QRegularExpression>
#include <QSet>

#include "velmora/core/handler.h"

namespace velmora {

namespace {

TimeoutArg limit(long long seconds) { return Timeout(Seconds::whole(seconds)); }

const QString CH_MARKER = QStringLiteral("__velmora_ch__");
const QString WM_MARKER = QStringLiteral("__velmora_wm__");

// The first "<label>" followed by optional blanks and WxH in the size lines.
bool find_size(const QStringList& lines, const QString& label, long long& width, long long& height) {
  const QRegularExpression re(QRegularExpression::escape(label) + QStringLiteral("[ \\t]*([0-9]+)x([0-9]+)"));
  for (const QString& line : lines) {
    const auto m = re.match(line);
    if (!m.hasMatch()) continue;
    bool ok_w = false;
    bool ok_h = false;
    const long long w = m.captured(1).toLongLong(&ok_w);
    const long long h = m.captured(2).toLongLong(&ok_h);
    if (!ok_w || !ok_h) continue;  // a number too large to be a display
    width = w;
    height = h;
    return true;
  }
  return false;
}

}  // namespace

const char* const KIND_SCRIPT =
    "pm list features 2>/dev/null; echo __velmora_ch__; getprop ro.build.characteristics; "
    "echo __velmora_wm__; wm size 2>/dev/null";

util::Json DeviceKind::to_json() const {
  util::Json j = util::Json::object();
  j["kind"] = kind.toStdString();
  j["label"] = label.toStdString();
  j["reason"] = reason.toStdString();
  j["automotive"] = automotive;
  j["telephony"] = telephony;
  j["display_size"] = display_size.toStdString();
  return j;
}

DeviceKind ADBHandler::classify_device(const QString& text) {
  enum class Section { Features, Characteristics, Size };
  Section section = Section::Features;
  QSet<QString> features;
  QString characteristics;
  QStringList size_lines;
  for (const QString& raw : text.split(QLatin1Char('\n'))) {
    const QString line = raw.trimmed();
    if (line == CH_MARKER) {
      section = Section::Characteristics;
      continue;
    }
    if (line == WM_MARKER) {
      section = Section::Size;
      continue;
    }
    switch (section) {
      case Section::Features:
        if (line.startsWith(QLatin1String("feature:"))) {
          QString name = line.mid(8);
          const qsizetype eq = name.indexOf(QLatin1Char('='));
          if (eq >= 0) name.truncate(eq);
          name = name.trimmed();
          if (!name.isEmpty()) features.insert(name);
        }
        break;
      case Section::Characteristics:
        if (!line.isEmpty()) characteristics = line.toLower();
        break;
      case Section::Size:
        size_lines << line;
        break;
    }
  }

  long long width = 0;
  long long height = 0;
  QString display_size;
  if (find_size(size_lines, QStringLiteral("Override size:"), width, height) ||
      find_size(size_lines, QStringLiteral("Physical size:"), width, height)) {
    display_size = QString::number(width) + QLatin1Char('x') + QString::number(height);
  } else {
    width = height = 0;
  }

  QSet<QString> tags;
  for (const QString& tag : characteristics.split(QLatin1Char(','))) {
    const QString t = tag.trimmed();
    if (!t.isEmpty()) tags.insert(t);
  }

  bool telephony = false;
  for (const QString& f : features) {
    if (f == QLatin1String("android.hardware.telephony") || f.startsWith(QLatin1String("android.hardware.telephony."))) {
      telephony = true;
      break;
    }
  }

  DeviceKind k;
  k.telephony = telephony;
  k.display_size = display_size;
  const bool auto_feature = features.contains(QStringLiteral("android.hardware.type.automotive"));
  if (auto_feature || tags.contains(QStringLiteral("automotive"))) {
    k.kind = QStringLiteral("automotive");
    k.label = QStringLiteral("Android Automotive head unit");
    k.reason = auto_feature ? QStringLiteral("feature android.hardware.type.automotive")
                            : QStringLiteral("ro.build.characteristics=automotive");
  } else if (features.contains(QStringLiteral("android.software.leanback")) || tags.contains(QStringLiteral("tv"))) {
    k.kind = QStringLiteral("tv");
    k.label = QStringLiteral("Android TV");
    k.reason = QStringLiteral("leanback feature / tv characteristic");
  } else if (features.contains(QStringLiteral("android.hardware.type.watch")) ||
             tags.contains(QStringLiteral("watch"))) {
    k.kind = QStringLiteral("watch");
    k.label = QStringLiteral("Wear OS watch");
    k.reason = QStringLiteral("watch feature / characteristic");
  } else if (tags.contains(QStringLiteral("tablet"))) {
    k.kind = QStringLiteral("tablet");
    k.label = QStringLiteral("Tablet");
    k.reason = QStringLiteral("ro.build.characteristics=tablet");
  } else if (!features.isEmpty() && !telephony && width > height && height > 0) {
    k.kind = QStringLiteral("headunit");
    k.label = QStringLiteral("Infotainment head unit");
    k.reason = QStringLiteral("no telephony feature and a landscape display (") + display_size + QLatin1Char(')');
  } else {
    k.kind = QStringLiteral("phone");
    k.label = QStringLiteral("Phone");
    k.reason = telephony ? QStringLiteral("telephony feature") : QStringLiteral("no automotive, TV or tablet markers");
  }
  k.automotive = k.kind == QLatin1String("automotive") || k.kind == QLatin1String("headunit");
  return k;
}

OperationResult<DeviceKind> ADBHandler::device_kind(Safe safe) {
  return guard(QStringLiteral("device_kind"), safe, [&] {
    const CommandResult r = run({Word("shell"), Word(QString::fromLatin1(KIND_SCRIPT))}, limit(20));
    return classify_device(r.text());
  });
}

}  // namespace velmora
