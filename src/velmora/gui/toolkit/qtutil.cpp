#include "velmora/gui/toolkit/qtutil.h"

#include <QRegularExpression>

namespace velmora::gui {

// ---------------------------------------------------------------- errors

QString without_error_types(const QString& text) {
  // A type name as workers print them: a class name ending in one of the
  // error kinds' words (RuntimeError, OSError, ADBTransferError,
  // WinRMSoapFault, DownloadCancelled), the generic "Exception", or the tab
  // gate's "_GateClosed"; followed by ": ". Only at the start of the text,
  // of a line or of a part after ": ", so a word inside a sentence stays.
  static const QRegularExpression type_name(
      QStringLiteral("(^|\\n|: )(?:_?[A-Z][A-Za-z0-9_]*(?:Error|Exception|Fault|Cancelled)|Exception|_GateClosed): "));
  if (!text.contains(QLatin1String(": "))) return text;
  QString out = text;
  // Repeated, since a removal can bring another type name to a part's start
  // ("ADBError: RuntimeError: x").
  for (int guard = 0; guard < 16; ++guard) {
    const QString next = QString(out).replace(type_name, QStringLiteral("\\1"));
    if (next == out) break;
    out = next;
  }
  return out;
}

// ---------------------------------------------------------------- unwrap

QString unwrap(const CommandResult& result) {
  if (result.exit_code == 0) return result.text();
  const QString err = result.stderr_text();
  throw std::runtime_error(err.isEmpty() ? std::string("ADB command failed") : err.toStdString());
}

bool unwrap(bool value) {
  if (!value) throw std::runtime_error("device rejected the command");
  return value;
}

}  // namespace velmora::gui
