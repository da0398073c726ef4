/*
 * Checks how a saved target is read from JSON, validated, written out and compared. The first test
 * loads, exports and saves real files through a SessionStore; the others work on SavedTarget
 * values in memory, made by from_json() or by the builders for the three types. checked() trims
 * and validates a target made in code, and identity() is taken from the result. Refusals come as
 * std::invalid_argument, and the tests compare their exact text, so rewording a message breaks
 * them.
 */
#include "velmora/state/saved_target.h"

#include <gtest/gtest.h>

#include <QString>
#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "state_fixture.h"
#include "velmora/state/session_store.h"
#include "velmora/util/json.h"

using namespace velmora;
using state::Identity;
using state::SavedTarget;
using state::TargetType;
using state_test::StateTest;
using util::Json;

namespace {

// Turns the outcome of checked() into text that a table can hold: the message of the refusal, or a
// marker when nothing was thrown. An exception of another type is not caught and fails the test.
std::string refusal(const SavedTarget& target) {
  try {
    target.checked();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "<no error>";
}

// These are pointers to static members, and a call through a pointer gets no default arguments, so
// the tables spell out port and serial.
const auto usb = &SavedTarget::usb;
const auto network = &SavedTarget::network;
const auto remote = &SavedTarget::remote;

// A saved-target file as the program writes it: one target of each type, a
// name beyond ASCII, an IPv6 host, an empty serial.
const QByteArray TYPICAL_FILE =
    "[\n"
    "  {\n"
    "    \"name\": \"Bench phone\",\n"
    "    \"type\": \"usb\",\n"
    "    \"serial\": \"R58M123\"\n"
    "  },\n"
    "  {\n"
    "    \"name\": \"Head unit \\u00dc\",\n"
    "    \"type\": \"network\",\n"
    "    \"host\": \"fe80::1\",\n"
    "    \"port\": 5555\n"
    "  },\n"
    "  {\n"
    "    \"name\": \"Lab\",\n"
    "    \"type\": \"remote\",\n"
    "    \"adb_host\": \"buildbox\",\n"
    "    \"adb_port\": 5040,\n"
    "    \"serial\": \"\"\n"
    "  }\n"
    "]";

class SavedTargets : public StateTest {
 protected:
  QString file() const { return state_dir() + "/sessions.json"; }
};

}  // namespace

// The comparison is by bytes, so key order, the two-space indent, the escape for the letter beyond
// ASCII, the empty serial and the missing newline at the end count.
TEST_F(SavedTargets, ATypicalFileIsWrittenBackByteForByte) {
  write_raw(file(), TYPICAL_FILE);
  sessions::SessionStore store;
  ASSERT_FALSE(store.load_error) << store.load_error->toStdString();
  ASSERT_EQ(store.sessions.size(), 3u);
  EXPECT_EQ(store.sessions[1].name, QString::fromUtf8("Head unit \xc3\x9c"));

  const QString exported = home() + "/targets.json";
  EXPECT_EQ(store.export_to(exported), 3);
  EXPECT_EQ(read_raw(exported), TYPICAL_FILE);

  // Saving every target as it was read rewrites the file unchanged.
  for (const SavedTarget& t : std::vector<SavedTarget>(store.sessions)) store.save(t);
  // The loop walks a copy because save() may change store.sessions, which would leave a loop over
  // the list itself with dead iterators.
  EXPECT_EQ(read_raw(file()), TYPICAL_FILE);
}

TEST_F(SavedTargets, ReadingKeepsOnlyTheFieldsOfTheType) {
  // A missing type means usb, so the first case loses its host, port and adb_host. A null port
  // becomes 5555 and an absent adb_port 5037, the text "5556" becomes a number, and 5040.7 is cut
  // to 5040. A previous_name in the file is not taken over.
  const struct {
    const char* in;
    SavedTarget out;
  } cases[] = {
      {R"({"name": " Phone ", "serial": " R1 ", "host": "10.0.0.1", "port": 5556, "adb_host": "h"})",
       usb("Phone", "R1")},
      {R"({"name": "Car", "type": "Network", "host": " 10.0.0.2 ", "port": "5556", "serial": "X"})",
       network("Car", "10.0.0.2", 5556)},
      {R"({"name": "Car", "type": "network", "host": "10.0.0.2", "port": null})", network("Car", "10.0.0.2", 5555)},
      {R"({"name": "Lab", "type": "REMOTE", "adb_host": " box ", "host": "x", "serial": null})",
       remote("Lab", "box", 5037, "")},
      {R"({"name": "Lab", "type": "remote", "adb_host": "box", "adb_port": 5040.7, "serial": " S "})",
       remote("Lab", "box", 5040, "S")},
      {R"({"name": "Old", "type": "usb", "serial": "R2", "previous_name": "Older"})", usb("Old", "R2")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(SavedTarget::from_json(Json::parse(c.in)), c.out);
  }
}

TEST_F(SavedTargets, ATargetBuiltInCodeMeetsTheChecksOfTheFile) {
  const struct {
    const char* what;
    SavedTarget target;
    const char* message;
  } cases[] = {
      {"blank name", usb("   ", "R1"), "name is required"},
      {"blank host", network("Car", " ", 5555), "host is required"},
      {"port zero", network("Car", "h", 0), "port must be between 1 and 65535"},
      {"port too large", network("Car", "h", 65536), "port must be between 1 and 65535"},
      // Too many digits for a port saturate when the command line reads them.
      {"port beyond int", network("Car", "h", LLONG_MAX), "port must be between 1 and 65535"},
      {"negative port", network("Car", "h", -5555), "port must be between 1 and 65535"},
      {"blank server", remote("Lab", "  ", 5037, ""), "adb_host is required"},
      {"server port", remote("Lab", "box", 70000, ""), "adb_port must be between 1 and 65535"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(refusal(c.target), c.message);
    // The same target written out and read back fails alike.
    try {
      // Port 0 has to end in the same refusal; reading must not take it for an absent port and
      // fill in 5555.
      SavedTarget::from_json(c.target.to_json());
      ADD_FAILURE() << "read back without error";
    } catch (const std::invalid_argument& e) {
      // std::string makes this a comparison of text; two char pointers would be compared by
      // address.
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }

  SavedTarget form = network(" Car ", " 10.0.0.2 ", 5556);
  form.serial = "stale";
  form.adb_host = "stale";
  // checked() keeps previous_name because the store needs it for a rename, while to_json() leaves
  // it out so that it does not reach the file.
  form.previous_name = QStringLiteral("Old car");
  SavedTarget expected = network("Car", "10.0.0.2", 5556);
  expected.previous_name = QStringLiteral("Old car");
  EXPECT_EQ(form.checked(), expected) << "trimmed, other types' fields dropped, the rename marker kept";
  EXPECT_FALSE(form.to_json().contains("previous_name"));
}

TEST_F(SavedTargets, IdentitiesCompareTheDeviceAndNeverTheName) {
  const struct {
    const char* what;
    SavedTarget a;
    SavedTarget b;
    bool same;
  } cases[] = {
      {"names never count", network("One", "10.0.0.2", 5555), network("Two", "10.0.0.2", 5555), true},
      {"hosts without case and brackets", network("A", "[FE80::1]", 5555), network("B", "fe80::1", 5555), true},
      {"another port", network("A", "10.0.0.2", 5555), network("A", "10.0.0.2", 5556), false},
      {"a usb serial that looks like an address", usb("A", "10.0.0.2:5555"), network("A", "10.0.0.2", 5555), false},
      {"usb serials", usb("A", "R1"), usb("B", "R1"), true},
      {"the only device and a serial", usb("A", ""), usb("A", "R1"), false},
      {"remote: the same server and serial", remote("A", "Box", 5037, "S"), remote("B", "box", 5037, "S"), true},
      {"remote: another serial", remote("A", "box", 5037, "S"), remote("A", "box", 5037, "T"), false},
      {"remote: another server port", remote("A", "box", 5037, "S"), remote("A", "box", 5038, "S"), false},
      {"remote and network on one host", remote("A", "box", 5555, ""), network("A", "box", 5555), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a.checked().identity() == c.b.checked().identity(), c.same);
  }
  // Spaces, brackets and case go from the host, so " [Box] " becomes box, while the serial S keeps
  // its case.
  EXPECT_EQ(remote("Lab", " [Box] ", 5040, "S").checked().identity(), Identity::remote("box", 5040, "S"));
  EXPECT_EQ(network("Car", "Phone.LAN", 5556).checked().identity(), Identity::network("phone.lan", 5556));
  EXPECT_EQ(usb("Bench", " R1 ").checked().identity(), Identity::usb("R1"));
}
