/*
 * Exercises SessionStore against a real sessions.json, and the JSON rules its targets pass
 * through. A store reads the file when it is built, so a test prepares the file first. Its list in
 * memory then serves lookups, while save(), remove() and remember() go by what the file holds at
 * the time of the call and bring the list up to date. Tests therefore check both the store's names
 * and the names on disk. Two stores in one test play two processes of the program.
 */
#include "velmora/state/session_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>
#include <QDir>
#include <QFileInfo>

#include "state_fixture.h"
#include "velmora/state/adb_path.h"
#include "velmora/state/settings.h"
#include "velmora/util/json.h"

using namespace velmora;
using sessions::Json;
using sessions::SessionStore;
using state::Identity;
using state::SavedTarget;
using state_test::StateTest;
using testing::HasSubstr;

namespace {

class Sessions : public StateTest {
 protected:
  QString file() const { return state_dir() + "/sessions.json"; }
  void write_targets(const Json& list) { write_raw(file(), QByteArray::fromStdString(util::json_pretty(list))); }
  static Json net(const char* name, const char* host, int port) {
    return Json{{"name", name}, {"type", "network"}, {"host", host}, {"port", port}};
  }
  static Json usb(const char* name, const char* serial) {
    return Json{{"name", name}, {"type", "usb"}, {"serial", serial}};
  }
  static SavedTarget parsed(const Json& target) { return SavedTarget::from_json(target); }
  static QStringList names_on_disk(const QString& path) {
    QStringList out;
    for (const auto& t : read_json(path)) out << QString::fromStdString(t["name"].get<std::string>());
    return out;
  }
};

// Runs the callable and gives back the text of its std::invalid_argument. Other exceptions pass
// through and fail the test, so a write error cannot be mistaken for a refused target.
template <typename F>
std::string refusal(F&& fn) {
  try {
    fn();
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "<no error>";
}

}  // namespace

// Results are compared as one line of JSON text, so the order of the keys counts too: a serial
// given before the name still comes out after name and type. An empty port counts as absent and
// gives 5555, " 5038 " is trimmed to a number, 5557.9 loses its fraction, and the unknown key
// extra is dropped.
TEST_F(Sessions, NormalizeAcceptsAndCleans) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"name": "  Car  ", "type": "NETWORK", "host": " 10.0.0.2 ", "port": "5556", "extra": 1})",
       R"({"name": "Car", "type": "network", "host": "10.0.0.2", "port": 5556})"},
      {R"({"name": "Phone"})", R"({"name": "Phone", "type": "usb", "serial": ""})"},
      {R"({"name": "Phone", "serial": null})", R"({"name": "Phone", "type": "usb", "serial": ""})"},
      {R"({"serial": " R58 ", "name": "P", "type": "usb"})", R"({"name": "P", "type": "usb", "serial": "R58"})"},
      {R"({"name": "N", "type": "network", "host": "h"})",
       R"({"name": "N", "type": "network", "host": "h", "port": 5555})"},
      {R"({"name": "N", "type": "network", "host": "h", "port": ""})",
       R"({"name": "N", "type": "network", "host": "h", "port": 5555})"},
      {R"({"name": "N", "type": "network", "host": "h", "port": 5557.9})",
       R"({"name": "N", "type": "network", "host": "h", "port": 5557})"},
      {R"({"name": "R", "type": "remote", "adb_host": "10.0.0.9", "serial": "abc"})",
       R"({"name": "R", "type": "remote", "adb_host": "10.0.0.9", "adb_port": 5037, "serial": "abc"})"},
      {R"({"name": "R", "type": "Remote", "adb_host": "h", "adb_port": " 5038 "})",
       R"({"name": "R", "type": "remote", "adb_host": "h", "adb_port": 5038, "serial": ""})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(util::json_line(SavedTarget::from_json(Json::parse(c.in)).to_json()), c.out);
  }
}

// The messages fix fine distinctions. A missing name and a name of the wrong type read alike, but
// a blank one differs. A null type is refused although a missing one means usb. The text "-4" is
// read as a number and fails the range, while "55x" and true are no port numbers at all; true must
// not pass as 1.
TEST_F(Sessions, NormalizeRefusals) {
  const struct {
    const char* in;
    const char* message;
  } cases[] = {
      {R"([1])", "a saved target must be an object"},
      {R"({"type": "usb"})", "name must be text"},
      {R"({"name": 5})", "name must be text"},
      {R"({"name": "   "})", "name is required"},
      {R"({"name": "x", "type": null})", "type must be text"},
      {R"({"name": "x", "type": " "})", "type is required"},
      {R"({"name": "x", "type": "bluetooth"})", "type must be usb, network, or remote"},
      {R"({"name": "x", "serial": 5})", "serial must be text"},
      {R"({"name": "x", "type": "network"})", "host must be text"},
      {R"({"name": "x", "type": "network", "host": " "})", "host is required"},
      {R"({"name": "x", "type": "network", "host": "h", "port": 0})", "port must be between 1 and 65535"},
      {R"({"name": "x", "type": "network", "host": "h", "port": 65536})", "port must be between 1 and 65535"},
      {R"({"name": "x", "type": "network", "host": "h", "port": "-4"})", "port must be between 1 and 65535"},
      {R"({"name": "x", "type": "network", "host": "h", "port": true})", "port must be a port number"},
      {R"({"name": "x", "type": "network", "host": "h", "port": "55x"})", "port must be a port number"},
      {R"({"name": "x", "type": "network", "host": "h", "port": [1]})", "port must be a port number"},
      {R"({"name": "x", "type": "remote"})", "adb_host must be text"},
      {R"({"name": "x", "type": "remote", "adb_host": "h", "adb_port": 70000})",
       "adb_port must be between 1 and 65535"},
      {R"({"name": "x", "type": "remote", "adb_host": "h", "serial": false})", "serial must be text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(refusal([&] { SavedTarget::from_json(Json::parse(c.in)); }), c.message);
  }
}

// identity() works on the cleaned target, so defaults are already filled in: fe80::1 without a
// port and [FE80::1] with 5555 give the same identity. An empty usb serial is a valid identity of
// its own.
TEST_F(Sessions, Identity) {
  const struct {
    const char* in;
    Identity id;
  } cases[] = {
      {R"({"name": "a", "serial": " R58 "})", Identity::usb("R58")},
      {R"({"name": "a", "type": "usb", "serial": ""})", Identity::usb("")},
      {R"({"name": "a", "type": "network", "host": "[FE80::1]", "port": 5555})", Identity::network("fe80::1", 5555)},
      {R"({"name": "a", "type": "network", "host": "fe80::1"})", Identity::network("fe80::1", 5555)},
      {R"({"name": "a", "type": "NETWORK", "host": " Phone.LAN "})", Identity::network("phone.lan", 5555)},
      {R"({"name": "a", "type": "network", "host": "h", "port": "5556"})", Identity::network("h", 5556)},
      {R"({"name": "a", "type": "remote", "adb_host": "[10.0.0.9]", "serial": "x"})",
       Identity::remote("10.0.0.9", 5037, "x")},
      {R"({"name": "a", "type": "remote", "adb_host": "h", "adb_port": 5038})", Identity::remote("h", 5038, "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(SavedTarget::from_json(Json::parse(c.in)).identity(), c.id);
  }
}

TEST_F(Sessions, MissingFileIsEmptyWithoutProblem) {
  SessionStore store;
  EXPECT_TRUE(store.sessions.empty());
  EXPECT_FALSE(store.load_error);
  EXPECT_FALSE(QFileInfo::exists(file()));
}

TEST_F(Sessions, InvalidEntriesAreSkippedAndNamed) {
  write_targets(Json::array({net("a", "10.0.0.1", 5555), net("b", "  ", 5555), net("c", "10.0.0.3", 5555)}));
  // The warning is printed while the store is being built, so capturing has to start before the
  // constructor runs.
  testing::internal::CaptureStderr();
  SessionStore store;
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(store.names(), (QStringList{"a", "c"}));
  ASSERT_TRUE(store.load_error);
  // The number counts from one in the file, skipped entries included, so it points to b. The line
  // on stderr is this text with the path before it and a full stop added.
  EXPECT_EQ(*store.load_error, "entry 2: host is required");
  EXPECT_EQ(err,
            "Velmora ignored invalid saved target(s) in " + file().toStdString() + ": entry 2: host is required.\n");
}

TEST_F(Sessions, DamagedFileIsLeftByteForByte) {
  // The closing brackets are cut off, so the text does not parse and not even the part about a is
  // loaded.
  const QByteArray damaged = "[{\"name\": \"a\", \"type\": \"usb\"";
  write_raw(file(), damaged);
  testing::internal::CaptureStderr();
  SessionStore store;
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(store.sessions.empty());
  ASSERT_TRUE(store.load_error);
  EXPECT_THAT(err, HasSubstr("Velmora could not load saved targets from " + file().toStdString() + ": "));
  EXPECT_THAT(err, HasSubstr(". No targets were loaded."));

  const std::string expected_prefix = file().toStdString() + " could not be read (";
  // save() reads the file again before it writes and stops with the reason when that fails.
  // Writing the empty list plus the new target would destroy what is still in the file.
  const std::string save_error = refusal([&] { store.save(parsed(usb("new", "X1"))); });
  EXPECT_EQ(save_error.rfind(expected_prefix, 0), 0u) << save_error;
  EXPECT_THAT(save_error, testing::EndsWith("); it was left untouched"));
  EXPECT_TRUE(store.sessions.empty()) << "the list is as before the call";
  // remove() throws here instead of returning false: false means the file was read and does not
  // hold the name.
  EXPECT_THAT(refusal([&] { store.remove("a"); }), testing::EndsWith("); it was left untouched"));
  EXPECT_THAT(refusal([&] { store.remember(parsed(usb("dev", "S1"))); }),
              testing::EndsWith("); it was left untouched"));
  EXPECT_EQ(read_raw(file()), damaged);

  // Importing a backup is the way to replace it.
  const QString backup = home() + "/backup.json";
  write_raw(backup, QByteArray::fromStdString(util::json_pretty(Json::array({usb("restored", "S9")}))));
  EXPECT_EQ(store.import_from(backup), 1);
  EXPECT_EQ(names_on_disk(file()), QStringList{"restored"});
}

TEST_F(Sessions, InvalidEntryBlocksOrdinaryWrites) {
  write_targets(Json::array({usb("a", "1"), Json{{"name", "b"}, {"type", "tv"}}}));
  testing::internal::CaptureStderr();
  SessionStore store;
  testing::internal::GetCapturedStderr();
  const QByteArray before = read_raw(file());
  // The list in memory holds a alone. Writing it back with c added would delete entry 2 from the
  // file, which the user may still mend, so one bad entry blocks the write as a damaged file does.
  EXPECT_EQ(refusal([&] { store.save(parsed(usb("c", "3"))); }),
            file().toStdString() +
                " could not be read (entry 2: type must be usb, network, or remote); it was left untouched");
  EXPECT_EQ(store.names(), QStringList{"a"});
  EXPECT_THROW(store.remember(parsed(usb("d", "4"))), std::invalid_argument);
  EXPECT_EQ(read_raw(file()), before);
}

TEST_F(Sessions, SaveWritesTheLayoutAndReplacesByName) {
  SessionStore store;
  store.save(parsed(Json{{"name", "Car"}, {"type", "network"}, {"host", "10.0.0.2"}, {"port", "5556"}}));
  store.save(parsed(usb("Phone", "R58")));
  // The second Car replaces the first where it stands, so Car stays ahead of Phone although it was
  // saved last.
  store.save(parsed(Json{{"name", "Car"}, {"type", "network"}, {"host", "10.0.0.2"}, {"port", 5560}}));
  EXPECT_EQ(read_raw(file()),
            "[\n"
            "  {\n"
            "    \"name\": \"Car\",\n"
            "    \"type\": \"network\",\n"
            "    \"host\": \"10.0.0.2\",\n"
            "    \"port\": 5560\n"
            "  },\n"
            "  {\n"
            "    \"name\": \"Phone\",\n"
            "    \"type\": \"usb\",\n"
            "    \"serial\": \"R58\"\n"
            "  }\n"
            "]");
  EXPECT_EQ(store.get("Car").value().port, 5560);
  EXPECT_EQ(store.get("car"), std::nullopt) << "names compare exactly";
}

TEST_F(Sessions, RenameKeepsPositionAndTheOldNameStaysGone) {
  write_targets(Json::array({usb("A", "1"), usb("B", "2"), usb("C", "3")}));
  SessionStore store;
  // B is renamed to a name that another entry already has. The result is one entry C with the new
  // serial: B goes, and the old C is not kept as a double.
  store.save(parsed(usb("C", "22")), QString("B"));
  EXPECT_EQ(store.names(), (QStringList{"A", "C"}));
  EXPECT_EQ(store.get("C").value().serial, "22");
  EXPECT_EQ(names_on_disk(file()), (QStringList{"A", "C"}));

  // The previous name may come inside the target, as the target dialog sends it.
  SavedTarget edited = parsed(usb("Z", "1"));
  // Z has to take the first place, where A stood; an append would give C, Z.
  edited.previous_name = QStringLiteral("A");
  store.save(edited);
  EXPECT_EQ(store.names(), (QStringList{"Z", "C"}));
  EXPECT_FALSE(read_json(file())[0].contains("previous_name"));
}

TEST_F(Sessions, TargetsAddedByAnotherProcessSurvive) {
  SessionStore mine;
  mine.save(parsed(usb("mine", "1")));
  SessionStore other;
  other.save(parsed(usb("theirs", "2")));
  // mine still has only its own target in memory. Writing that list would lose theirs, so save()
  // has to add to what the file holds now.
  mine.save(parsed(usb("mine-2", "3")));
  // The file's order stays: the new target goes after what is there now.
  EXPECT_EQ(names_on_disk(file()), (QStringList{"mine", "theirs", "mine-2"}));
  EXPECT_EQ(mine.names(), (QStringList{"mine", "theirs", "mine-2"}));
  // A name removed here stays removed even though the other store has it.
  mine.remove("theirs");
  EXPECT_EQ(names_on_disk(file()), (QStringList{"mine", "mine-2"}));
}

TEST_F(Sessions, RemoveAsksTheFileUnderItsLockWhetherTheTargetIsThere) {
  write_targets(Json::array({usb("keep", "K")}));
  // This store read the file before another process saved "late".
  SessionStore mine;
  SessionStore other;
  other.save(parsed(usb("late", "L")));
  // get() answers from the list read at construction, so it does not know late, while remove()
  // looks in the file and finds it.
  EXPECT_FALSE(mine.get("late"));
  EXPECT_TRUE(mine.remove("late"));
  EXPECT_EQ(names_on_disk(file()), (QStringList{"keep"}));
  // A name the file does not hold is said so, and the file is not written
  // again (a write replaces the file: another inode).
  struct stat before {};
  // Both structs start zeroed, so two failed calls would leave equal inode numbers; the asserts
  // keep that from passing as an unwritten file.
  ASSERT_EQ(::stat(file().toLocal8Bit().constData(), &before), 0);
  EXPECT_FALSE(mine.remove("never"));
  // other still lists late in memory, but the file decides. The call writes nothing and yet
  // refreshes the list, as the names at the end show.
  EXPECT_FALSE(other.remove("late"));
  struct stat after {};
  ASSERT_EQ(::stat(file().toLocal8Bit().constData(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(names_on_disk(file()), (QStringList{"keep"}));
  EXPECT_EQ(other.names(), (QStringList{"keep"}));
}

TEST_F(Sessions, RememberKnown) {
  write_targets(Json::array({net("Car", "10.0.0.2", 5555), usb("Phone", "R58")}));
  SessionStore store;
  const auto before = file_id(file());
  // Host and port match Car, so the saved target comes back under its saved name and the new name
  // is ignored.
  auto [outcome, target] = store.remember(parsed(net("Other name", "10.0.0.2", 5555)));
  EXPECT_EQ(outcome, "known");
  EXPECT_EQ(target.name, "Car");
  // The second argument gives further identities of the same device. NEW1 is not saved, but R58
  // belongs to Phone, and the empty optional in the list is passed over. std::tie assigns to the
  // two variables bound above instead of making new ones.
  std::tie(outcome, target) = store.remember(parsed(usb("Tab", "NEW1")), {Identity::usb("R58"), std::nullopt});
  EXPECT_EQ(outcome, "known");
  EXPECT_EQ(target.name, "Phone");
  EXPECT_EQ(file_id(file()), before) << "nothing was written";
  EXPECT_EQ(store.add_if_new(parsed(usb("again", "R58"))), std::nullopt);
}

TEST_F(Sessions, RememberUpdatesTheNumberedTwinsPort) {
  write_targets(Json::array({usb("x", "1"), net("Pixel (2)", "10.0.0.7", 40001)}));
  SessionStore store;
  // The identity differs because the port does, so the match is by name and host: pixel equals
  // Pixel (2) once case and the added number are left out. The saved name stays and 40001 becomes
  // 40555.
  auto [outcome, target] = store.remember(parsed(net("pixel", "10.0.0.7", 40555)));
  EXPECT_EQ(outcome, "updated");
  EXPECT_EQ(target.name, "Pixel (2)");
  EXPECT_EQ(target.port, 40555);
  const Json disk = read_json(file());
  EXPECT_EQ(disk.size(), 2u);
  EXPECT_EQ(disk[1]["port"], 40555);
  EXPECT_EQ(disk[1]["name"], "Pixel (2)");
}

TEST_F(Sessions, RememberAddsUnderAUniqueName) {
  write_targets(Json::array({net("Pixel", "10.0.0.7", 40001), usb("car", "C1")}));
  SessionStore store;
  // Its own number does not match the saved name without it.
  auto [outcome, target] = store.remember(parsed(net("Pixel (3)", "10.0.0.7", 40002)));
  EXPECT_EQ(outcome, "added");
  EXPECT_EQ(target.name, "Pixel (3)");
  // Another device whose name is taken in another case.
  std::tie(outcome, target) = store.remember(parsed(usb("CAR", "C2")));
  EXPECT_EQ(outcome, "added");
  EXPECT_EQ(target.name, "CAR (2)");
  EXPECT_EQ(names_on_disk(file()), (QStringList{"Pixel", "car", "Pixel (3)", "CAR (2)"}));
  EXPECT_EQ(store.unique_name("pixel"), "pixel (2)");
  // The lowest free number is used, and case does not count: car and CAR (2) are taken, which
  // leaves 3, while Pixel (3) does not stop pixel from getting 2.
  EXPECT_EQ(store.unique_name("car"), "car (3)");
  EXPECT_EQ(store.unique_name("free"), "free");
  EXPECT_EQ(store.find_identity(Identity::usb("C2")).value().name, "CAR (2)");
  EXPECT_EQ(store.find_identity(std::nullopt), std::nullopt);
}

// A saved name is outside text: the number added to make it unique never
// fills a place marker of its own.
TEST_F(Sessions, AUniqueNameKeepsPlaceMarkersOfTheNameAsWritten) {
  // With QString::arg() the order of filling matters. Putting "HU %1" into "%1 (%2)" gives "HU %1
  // (%2)", and a second arg(2) would then fill the %1 of the name: "HU 2 (%2)" instead of "HU %1
  // (2)".
  const char* names[] = {"HU %1", "HU %2", "HU %L1", "100%% car", "%1%2", "%3 (%1)"};
  for (const char* name : names) {
    write_targets(Json::array({usb(name, "S1")}));
    SessionStore store;
    const QString taken = QString::fromUtf8(name);
    EXPECT_EQ(store.unique_name(taken), taken + " (2)") << name;
    auto [outcome, target] = store.remember(parsed(usb(name, "S2")));
    EXPECT_EQ(outcome, "added") << name;
    EXPECT_EQ(target.name, taken + " (2)") << name;
    EXPECT_EQ(store.unique_name(taken), taken + " (3)") << name;
    EXPECT_EQ(names_on_disk(file()), (QStringList{taken, taken + " (2)"})) << name;
  }
}

TEST_F(Sessions, ImportAllOrNothing) {
  SessionStore store;
  store.save(parsed(usb("keep", "1")));
  const QByteArray before = read_raw(file());
  const QString bad = home() + "/bad.json";
  // The first two entries are valid usb targets; the third lacks a host. Not even the valid ones
  // may be taken over, neither in memory nor on disk.
  write_raw(bad, R"([{"name": "a"}, {"name": "b"}, {"name": "c", "type": "network"}])");
  EXPECT_EQ(refusal([&] { store.import_from(bad); }), "invalid target at entry 3: host must be text");
  EXPECT_EQ(store.names(), QStringList{"keep"});
  EXPECT_EQ(read_raw(file()), before);

  const QString empty = home() + "/empty.json";
  write_raw(empty, "[]");
  const auto id = file_id(file());
  // An empty list is valid and imports nothing. The file id is compared as well as the bytes,
  // since a rewrite of the same content would leave the bytes equal.
  EXPECT_EQ(store.import_from(empty), 0);
  EXPECT_EQ(file_id(file()), id) << "nothing was written";
  EXPECT_EQ(read_raw(file()), before);

  const QString object = home() + "/object.json";
  write_raw(object, "{}");
  EXPECT_EQ(refusal([&] { store.import_from(object); }), "not a Velmora targets file (expected a JSON list)");
  const QString broken = home() + "/broken.json";
  write_raw(broken, "[");
  EXPECT_THROW(store.import_from(broken), std::exception);

  const QString good = home() + "/good.json";
  write_raw(good, R"([{"name": "keep", "serial": "9"}, {"name": "n"}, {"name": "n", "serial": "late"}])");
  // The count is of entries read, 3, though they make two names. keep changes its serial in place,
  // and of the two entries named n the later one wins.
  EXPECT_EQ(store.import_from(good), 3);
  EXPECT_EQ(store.names(), (QStringList{"keep", "n"}));
  EXPECT_EQ(store.get("keep").value().serial, "9");
  EXPECT_EQ(store.get("n").value().serial, "late");
  EXPECT_EQ(names_on_disk(file()), (QStringList{"keep", "n"}));
}

TEST_F(Sessions, ExportWritesTheList) {
  SessionStore store;
  store.save(parsed(usb("a", "1")));
  store.save(parsed(net("b", "fe80::1", 5555)));
  // The folder out is not made here, so export_to() has to create it.
  const QString out = home() + "/out/targets.json";
  EXPECT_EQ(store.export_to(out), 2);
  EXPECT_EQ(read_raw(out), read_raw(file()));
}

// The order is the adb_path setting, then the adb in the state folder's tools, then nothing. The
// setting is trimmed, and one of blanks counts as unset, so the managed adb is used again.
TEST_F(Sessions, GuiAdbPath) {
  EXPECT_EQ(gui_adb_path(), std::nullopt);
  const QString managed = state_dir() + "/tools/platform-tools/adb";
  write_raw(managed, "#!/bin/sh\n");
  EXPECT_EQ(gui_adb_path(), managed);
  settings::set("adb_path", "  /opt/sdk/adb  ");
  EXPECT_EQ(gui_adb_path(), QString("/opt/sdk/adb"));
  settings::set("adb_path", "   ");
  EXPECT_EQ(gui_adb_path(), managed);
}

// sessions.json shares the settings file's writer: a link is written at its
// target and stays a link.
TEST_F(Sessions, ASymbolicLinkIsWrittenAtItsTarget) {
  QDir().mkpath(state_dir());
  QDir().mkpath(home() + "/synced");
  const QString target = home() + "/synced/targets.json";
  write_raw(target, QByteArray::fromStdString(util::json_pretty(Json::array({usb("phone", "R58")}))));
  ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(file()).constData()), 0);

  SessionStore store;
  store.save(parsed(net("car", "10.0.0.2", 5556)));
  // A write that renames a new file over the path would turn the link into a plain file and leave
  // the target with phone alone.
  EXPECT_TRUE(QFileInfo(file()).isSymLink());
  EXPECT_EQ(names_on_disk(target), (QStringList{"phone", "car"}));
}

// A long-lived store (the desktop application keeps one) changes only what
// it was asked to: the edits and removals other processes made since it read
// the file stay, in the file's order.
TEST_F(Sessions, AStoreAppliesOnlyItsOwnChangesToTheFile) {
  write_targets(Json::array({usb("a", "A"), usb("b", "B"), usb("c", "C")}));
  SessionStore old_store;  // has read a, b, c

  {  // another process: edits b, removes c, adds d
    SessionStore other;
    other.save(parsed(net("b", "10.0.0.9", 7000)));
    other.remove("c");
    other.save(parsed(usb("d", "D")));
  }
  // Memory here says a, b, c. Only e may be applied to the file, which now says a, b, d; writing
  // the whole list would bring back c, drop d and undo the edit of b.
  old_store.save(parsed(usb("e", "E")));
  EXPECT_EQ(names_on_disk(file()), (QStringList{"a", "b", "d", "e"}));
  EXPECT_EQ(read_json(file())[1], net("b", "10.0.0.9", 7000)) << "an edit of another process was reverted";
  EXPECT_EQ(old_store.names(), (QStringList{"a", "b", "d", "e"}));

  old_store.remove("a");
  EXPECT_EQ(names_on_disk(file()), (QStringList{"b", "d", "e"}));

  // A rename replaces the old name where the file has it now.
  old_store.save(parsed(usb("d2", "D")), QStringLiteral("d"));
  EXPECT_EQ(names_on_disk(file()), (QStringList{"b", "d2", "e"}));
}
