// The facts a page gets: read from the probe's records as the pages read
// the records themselves before, so that a page shows the same identity.
#include <gtest/gtest.h>

#include "velmora/core/identity_records.h"
#include "velmora/gui/pages/page_context.h"
#include "velmora/util/json.h"

namespace velmora::gui {
namespace {

// Properties and kind go through identity::device_details into a JSON record, and
// DeviceFacts::from_json reads that record back. The test thus holds both sides to the same keys:
// a key renamed on one side only fails here.
TEST(DeviceFacts, TheDetailsRecordOfAClassifiedCarGivesEveryFact) {
  const PropertyMap props = {
      {QStringLiteral("ro.product.manufacturer"), QStringLiteral("Nordlicht")},
      {QStringLiteral("ro.product.brand"), QStringLiteral("nordlicht")},
      {QStringLiteral("ro.product.model"), QStringLiteral("NL-IVI-3")},
      {QStringLiteral("ro.product.device"), QStringLiteral("nlivi3")},
      {QStringLiteral("ro.build.version.release"), QStringLiteral("14")},
      {QStringLiteral("ro.build.version.sdk"), QStringLiteral("34")},
      {QStringLiteral("ro.product.cpu.abi"), QStringLiteral("x86_64")},
      {QStringLiteral("ro.build.characteristics"), QStringLiteral("automotive")},
  };
  // The kind carries its own display size, since the property list has none; device_details has to
  // bring both sources into one record.
  const DeviceKind kind{.kind = QStringLiteral("automotive"),
                        .label = QStringLiteral("Automotive head unit"),
                        .reason = QStringLiteral("feature"),
                        .automotive = true,
                        .display_size = QStringLiteral("1920x1080")};
  const DeviceFacts f = DeviceFacts::from_json(identity::device_details(props, QStringLiteral("sim-1"), kind));
  EXPECT_EQ(f.manufacturer, QStringLiteral("Nordlicht"));
  EXPECT_EQ(f.brand, QStringLiteral("nordlicht"));
  EXPECT_EQ(f.model, QStringLiteral("NL-IVI-3"));
  EXPECT_EQ(f.device, QStringLiteral("nlivi3"));
  EXPECT_EQ(f.serial, QStringLiteral("sim-1"));
  EXPECT_EQ(f.android_version, QStringLiteral("14"));
  EXPECT_EQ(f.sdk, QStringLiteral("34"));
  EXPECT_EQ(f.abi, QStringLiteral("x86_64"));
  EXPECT_TRUE(f.classified);
  EXPECT_EQ(f.kind_label, QStringLiteral("Automotive head unit"));
  EXPECT_EQ(f.kind_reason, QStringLiteral("feature"));
  EXPECT_EQ(f.display_size, QStringLiteral("1920x1080"));
  EXPECT_TRUE(f.automotive);
}

// Runs small hand-made records through from_json, one rule to a record. The two flags are
// independent: a record can name a kind without being a car, or be a car without naming a kind.
TEST(DeviceFacts, OnlyARecordThatNamesAKindIsClassifiedAndOnlyATrueValueMakesACar) {
  struct Case {
    const char* name;
    util::Json record;
    bool classified;
    bool automotive;
    QString sdk;
  };
  // An automotive value counts only as a JSON boolean, so the text "true" gives false. An sdk may
  // be text or a whole number: 34 and "34" both read as "34". The last record is an array holding
  // the two words, not an object with those keys, so it gives no facts and must not throw.
  const std::vector<Case> cases = {
      {"quick identity", {{"manufacturer", "Pixel"}, {"sdk", "34"}}, false, false, QStringLiteral("34")},
      {"kind without a car", {{"kind", "phone"}, {"automotive", false}}, true, false, {}},
      {"car as text", {{"kind", "automotive"}, {"automotive", "true"}}, true, false, {}},
      {"whole-number sdk", {{"sdk", 34}, {"automotive", true}}, false, true, QStringLiteral("34")},
      {"not a record", util::Json::array({"kind", "automotive"}), false, false, {}},
  };
  for (const Case& c : cases) {
    // Puts the record's name into a failure message, as the loop's expectations look alike for
    // every case.
    SCOPED_TRACE(c.name);
    const DeviceFacts f = DeviceFacts::from_json(c.record);
    EXPECT_EQ(f.classified, c.classified);
    EXPECT_EQ(f.automotive, c.automotive);
    EXPECT_EQ(f.sdk, c.sdk);
  }
}

}  // namespace
}  // namespace velmora::gui
