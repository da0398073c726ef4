/*
 * Reads the probe's JSON record member by member into plain facts, so a partial record still
 * yields what it holds.
 */
#include "velmora/gui/pages/page_context.h"

#include "velmora/util/json.h"

namespace velmora::gui {

DeviceFacts DeviceFacts::from_json(const util::Json& record) {
  DeviceFacts f;
  if (!record.is_object()) return f;
  const auto text = [&record](const char* key) { return util::json_string_or_integer(record, key); };
  f.manufacturer = text("manufacturer");
  f.brand = text("brand");
  f.model = text("model");
  f.device = text("device");
  f.serial = text("serial");
  f.android_version = text("android_version");
  f.sdk = text("sdk");
  f.abi = text("abi");
  // Presence alone decides, so a null kind still counts as classified.
  f.classified = record.contains("kind");
  f.kind_label = text("kind_label");
  f.kind_reason = text("kind_reason");
  f.display_size = text("display_size");
  // Only a JSON true sets the flag; the string "true" leaves it false.
  const auto car = record.find("automotive");
  f.automotive = car != record.end() && car->is_boolean() && car->get<bool>();
  return f;
}

}  // namespace velmora::gui
