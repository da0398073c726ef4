// The device-kind classifier over outputs of the kind script.
#include <gtest/gtest.h>

#include "velmora/core/identity_records.h"
#include "velmora/util/json.h"

namespace velmora {
namespace {

// Feeds sample outputs of the kind script to classify_device and compares the kind, the evidence
// and the display size it reports. An output has three parts in a fixed order: feature lines, the
// characteristics after __velmora_ch__, and the display size after __velmora_wm__. A KindCase
// holds one output with its expected fields, and the parameterised test runs over the table of
// them. Two plain tests then pin the labels with the JSON key order, and the text of the script
// whose echo commands print those markers.
struct KindCase {
  // Becomes the last part of the test name, so it must be unique in the table and made of ASCII
  // letters, digits and underscores.
  const char* name;
  const char* output;
  const char* kind;
  const char* reason;
  // Set for the headunit kind as well as for automotive, although a headunit is recognised from
  // its display and missing telephony, not from an automotive marker.
  bool automotive;
  bool telephony;
  // Width, then height, as in 1920x720; empty when the output has no size line.
  const char* display_size;
};

// GoogleTest finds this function by argument-dependent lookup, so it must stay in the namespace of
// KindCase. Without it a failure would print the raw bytes of the struct, not the case name.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class ClassifyDevice : public ::testing::TestWithParam<KindCase> {};

TEST_P(ClassifyDevice, GivesKindAndEvidence) {
  const KindCase& c = GetParam();
  const DeviceKind k = velmora::identity::classify_device(QString::fromUtf8(c.output));
  EXPECT_EQ(k.kind.toStdString(), c.kind);
  EXPECT_EQ(k.reason.toStdString(), c.reason);
  EXPECT_EQ(k.automotive, c.automotive);
  EXPECT_EQ(k.telephony, c.telephony);
  EXPECT_EQ(k.display_size.toStdString(), c.display_size);
}

// The cases fix the order of the rules: automotive beats tablet, and tv beats tablet. The headunit
// guess needs a non-empty feature list, no telephony feature and a width above the height:
// 1280x720 with the wifi feature is a headunit, but with no features at all it is a phone, since
// an absent list cannot show that telephony is missing. An override size replaces the physical one
// before that comparison, so 1920x1080 overridden to 1080x1920 gives a phone. The lambda turns the
// case name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Outputs, ClassifyDevice,
    ::testing::Values(
        KindCase{"empty_output", "", "phone", "no automotive, TV or tablet markers", false, false, ""},
        KindCase{"automotive_feature_beats_tablet_tag",
                 "feature:android.hardware.type.automotive\nfeature:android.hardware.wifi\n"
                 "__velmora_ch__\nautomotive,tablet\n__velmora_wm__\nPhysical size: 1920x720\n",
                 "automotive", "feature android.hardware.type.automotive", true, false, "1920x720"},
        KindCase{"automotive_tag_without_feature",
                 "feature:android.hardware.wifi\n__velmora_ch__\nnosdcard, automotive\n__velmora_wm__\n", "automotive",
                 "ro.build.characteristics=automotive", true, false, ""},
        KindCase{"tv_and_tablet_tags_give_tv", "__velmora_ch__\ntablet,tv\n__velmora_wm__\nPhysical size: 3840x2160",
                 "tv", "leanback feature / tv characteristic", false, false, "3840x2160"},
        KindCase{"leanback_feature", "feature:android.software.leanback\n__velmora_ch__\n\n__velmora_wm__\n", "tv",
                 "leanback feature / tv characteristic", false, false, ""},
        KindCase{"watch_feature", "feature:android.hardware.type.watch\n__velmora_ch__\nnosdcard\n__velmora_wm__\n",
                 "watch", "watch feature / characteristic", false, false, ""},
        KindCase{"tablet_tag",
                 "feature:android.hardware.wifi\n__velmora_ch__\nTablet\n__velmora_wm__\n"
                 "Physical size: 2560x1600\n",
                 "tablet", "ro.build.characteristics=tablet", false, false, "2560x1600"},
        KindCase{"landscape_without_telephony_is_headunit",
                 "feature:android.hardware.wifi\nfeature:android.hardware.bluetooth\n__velmora_ch__\ndefault\n"
                 "__velmora_wm__\nPhysical size: 1280x720\n",
                 "headunit", "no telephony feature and a landscape display (1280x720)", true, false, "1280x720"},
        KindCase{"landscape_with_empty_feature_list_is_phone",
                 "__velmora_ch__\ndefault\n__velmora_wm__\nPhysical size: 1280x720\n", "phone",
                 "no automotive, TV or tablet markers", false, false, "1280x720"},
        KindCase{"landscape_with_telephony_is_phone",
                 "feature:android.hardware.telephony.gsm\n__velmora_ch__\ndefault\n__velmora_wm__\n"
                 "Physical size: 2400x1080\n",
                 "phone", "telephony feature", false, true, "2400x1080"},
        KindCase{"portrait_without_telephony_is_phone",
                 "feature:android.hardware.wifi\n__velmora_ch__\ndefault\n__velmora_wm__\nPhysical size: 1080x2400\n",
                 "phone", "no automotive, TV or tablet markers", false, false, "1080x2400"},
        KindCase{"override_size_wins_after_physical",
                 "feature:android.hardware.wifi\n__velmora_ch__\ndefault\n__velmora_wm__\n"
                 "Physical size: 1920x720\nOverride size: 1280x480\n",
                 "headunit", "no telephony feature and a landscape display (1280x480)", true, false, "1280x480"},
        KindCase{"override_size_wins_before_physical",
                 "feature:android.hardware.wifi\n__velmora_ch__\ndefault\n__velmora_wm__\n"
                 "Override size: 1280x480\nPhysical size: 1920x720\n",
                 "headunit", "no telephony feature and a landscape display (1280x480)", true, false, "1280x480"},
        KindCase{"override_to_portrait_makes_a_phone",
                 "feature:android.hardware.wifi\n__velmora_ch__\ndefault\n__velmora_wm__\n"
                 "Physical size: 1920x1080\nOverride size: 1080x1920\n",
                 "phone", "no automotive, TV or tablet markers", false, false, "1080x1920"},
        KindCase{"feature_value_after_equals_is_dropped",
                 "feature:android.hardware.type.automotive=1\r\n__velmora_ch__\r\n\r\n__velmora_wm__\r\n", "automotive",
                 "feature android.hardware.type.automotive", true, false, ""},
        KindCase{"telephony_prefix_needs_the_dot",
                 "feature:android.hardware.telephonyx\n__velmora_ch__\n\n__velmora_wm__\nPhysical size: 1280x720\n",
                 "headunit", "no telephony feature and a landscape display (1280x720)", true, false, "1280x720"},
        KindCase{"automotive_with_more_letters_is_not_the_tag", "__velmora_ch__\nautomotivex\n__velmora_wm__\n",
                 "phone", "no automotive, TV or tablet markers", false, false, ""},
        KindCase{"last_characteristics_line_wins", "__velmora_ch__\ntv\nnosdcard\n__velmora_wm__\n", "phone",
                 "no automotive, TV or tablet markers", false, false, ""},
        KindCase{"features_after_markers_are_not_features",
                 "__velmora_ch__\n\n__velmora_wm__\nfeature:android.hardware.type.automotive\n", "phone",
                 "no automotive, TV or tablet markers", false, false, ""}),
    [](const ::testing::TestParamInfo<KindCase>& info) { return std::string(info.param.name); });

TEST(ClassifyDevice, LabelsAndJsonKeyOrder) {
  const DeviceKind k = velmora::identity::classify_device(
      QStringLiteral("feature:android.hardware.type.automotive\n__velmora_ch__\n\n__velmora_wm__\n"
                     "Physical size: 1920x720\n"));
  EXPECT_EQ(k.label.toStdString(), "Android Automotive head unit");
  // Key order is part of the output format, so reordering the fields in to_json breaks this
  // comparison even when the values stay the same.
  EXPECT_EQ(util::json_line(k.to_json()),
            "{\"kind\": \"automotive\", \"label\": \"Android Automotive head unit\", \"reason\": "
            "\"feature android.hardware.type.automotive\", \"automotive\": true, \"telephony\": false, "
            "\"display_size\": \"1920x720\"}");
  // These inputs stop right after the characteristics, with no size marker and no final newline;
  // the last line must still be read.
  EXPECT_EQ(velmora::identity::classify_device(QStringLiteral("__velmora_ch__\nwatch")).label.toStdString(),
            "Wear OS watch");
  EXPECT_EQ(velmora::identity::classify_device(QStringLiteral("__velmora_ch__\ntv")).label.toStdString(), "Android TV");
  EXPECT_EQ(velmora::identity::classify_device(QStringLiteral("__velmora_ch__\ntablet")).label.toStdString(), "Tablet");
  EXPECT_EQ(velmora::identity::classify_device(QString()).label.toStdString(), "Phone");
  // The characteristics marker is absent here and the size is still found. One unrelated feature
  // makes the list non-empty, and 800 is above 480, so the result is a headunit.
  EXPECT_EQ(velmora::identity::classify_device(QStringLiteral("feature:a\n__velmora_wm__\nPhysical size: 800x480"))
                .label.toStdString(),
            "Infotainment head unit");
}

// The semicolons let a later command run when an earlier one fails, so the markers are printed
// even if pm gives nothing. Changing a marker means changing the parser and the sample outputs
// above with it.
TEST(ClassifyDevice, ScriptTextIsFixed) {
  EXPECT_STREQ(KIND_SCRIPT,
               "pm list features 2>/dev/null; echo __velmora_ch__; getprop ro.build.characteristics; echo "
               "__velmora_wm__; wm size 2>/dev/null");
}

}  // namespace
}  // namespace velmora
