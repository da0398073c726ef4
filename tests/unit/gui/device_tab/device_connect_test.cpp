// The device tab's connect-time workers without a device: the probe's
// script and parsing, the probe run over a stand-in adb, the reconnect
// waiter and the handler configuration of a target.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "fakeadbserver/fake_adb_server.h"
#include "support/gui/event_wait.h"
#include "support/reconnect_run.h"
#include "velmora/core/handler.h"
#include "velmora/gui/device_tab/device_connect.h"
#include "velmora/platform/system.h"
#include "velmora/util/json.h"
#include "velmora/util/log.h"

namespace velmora::gui {
using velmora::test::FakeAdbServer;

namespace {

using test::wait_until;
using namespace std::chrono_literals;

// A stand-in adb: a shell script that records its arguments (one call a
// line) and answers by the body given for the adb subcommand in "$cmd".
class StandInAdb {
 public:
  // Writes the script that plays adb. It first appends its arguments to the "calls" file, then
  // drops the leading global options: -P, -H, -s and -L go with their value, other options alone.
  // For "-s ABC123 shell echo 1" the body thus sees "shell" in $cmd and "echo" in $1. The body is
  // joined on after arg() has run, so a percent sign in it is left as it is.
  explicit StandInAdb(const QString& body) {
    path_ = dir_.filePath(QStringLiteral("adb"));
    calls_ = dir_.filePath(QStringLiteral("calls"));
    QFile f(path_);
    f.open(QIODevice::WriteOnly);
    f.write(QStringLiteral("#!/bin/sh\n"
                           "printf '%s\\n' \"$*\" >> '%1'\n"
                           "while [ $# -gt 0 ]; do\n"
                           "  case \"$1\" in -P|-H|-s|-L) shift 2 ;; -*) shift ;; *) break ;; esac\n"
                           "done\n"
                           "cmd=\"$1\"; shift\n")
                .arg(calls_)
                .toUtf8() +
            body.toUtf8() + "\n");
    // Closed before the first run: the text may still sit in the buffer, and Linux can refuse to
    // execute a file that is open for writing.
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }
  const QString& path() const { return path_; }
  QString file(const QString& name) const { return dir_.filePath(name); }
  // One entry per recorded line. Before the first adb call there is no file, which gives an empty
  // list, so tests can use that to show that nothing was started.
  QStringList calls() const {
    QFile f(calls_);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
  }
  // Puts a file beside the script, where a body finds it through $(dirname "$0"). Empty data still
  // creates the file, which is how the tests raise flags such as "back" and "connect-go".
  void write(const QString& name, const QByteArray& data) const {
    QFile f(file(name));
    f.open(QIODevice::WriteOnly);
    f.write(data);
  }
  // The handler holds just the path of the script, so this object has to outlive whatever the
  // handler may still start.
  std::shared_ptr<ADBHandler> handler(const QString& serial = QStringLiteral("ABC123")) const {
    ADBConfig::Fields f;
    f.adb_path = path_;
    f.serial = serial;
    return std::make_shared<ADBHandler>(ADBConfig::make_shared(f), HandlerOptions{.safe = true});
  }

 private:
  // Deletes the script, the call record and the flag files together when the object goes.
  QTemporaryDir dir_;
  QString path_, calls_;
};

// The head unit's answer to the probe, as adb delivers it: CR LF line ends,
// a line of noise before the first marker, blanks around one marker and no
// newline after the last.
QByteArray headunit_answer() {
  QByteArray s;
  const auto line = [&s](const char* text) { s += QByteArray(text) + "\r\n"; };
  line("WARNING: linker: something odd");
  line("__velmora_probe_prompt__");
  line("0|root|nl_ivi3");
  line("  __velmora_probe_props__  ");
  line("[ro.product.manufacturer]: [Nordlicht]");
  line("[ro.product.model]: [NL-IVI-3]");
  line("[ro.build.version.release]: [13]");
  line("[ro.build.version.sdk]: [33]");
  line("[ro.product.device]: [nl_ivi3]");
  line("[ro.product.cpu.abi]: [arm64-v8a]");
  line("[ro.product.brand]: [nordlicht]");
  line("[ro.product.name]: [nl_ivi3_car]");
  // The value has brackets of its own: a parser that stopped at the first ']' would cut it to
  // "TQ3A [beta".
  line("[ro.build.display.id]: [TQ3A [beta] build]");
  // Differs from the ABC123 of StandInAdb's handler, so a test can tell which of the two serials
  // ended up in the details.
  line("[ro.serialno]: [NL0001]");
  line("[ro.build.characteristics]: [automotive,nosdcard]");
  line("__velmora_probe_kind__");
  line("feature:android.hardware.type.automotive");
  line("__velmora_ch__");
  line("automotive,nosdcard");
  line("__velmora_wm__");
  line("Physical size: 1920x720");
  line("__velmora_probe_displays__");
  line("Display id 0: DisplayInfo{\"Built-in Screen\", displayId 0, real 1920 x 720, uniqueId \"local:1\"}");
  line("Display id 2: DisplayInfo{\"Instrument Cluster\", displayId 2, real 1280 x 480, uniqueId \"local:2\"}");
  s += "__velmora_probe_end__";
  return s;
}

// Compares the whole text, so a changed marker, order or blank shows here. The script has to stay
// free of line breaks too: StandInAdb records a call by its lines, and the run test expects
// exactly one.
TEST(DeviceProbeScript, OneShellLineInItsExactForm) {
  const QString expected = QStringLiteral(
      "echo __velmora_probe_prompt__; "
      "echo \"$(id -u)|$(id -un 2>/dev/null)|${HOSTNAME:-$(getprop ro.product.device)}\"; "
      "echo __velmora_probe_props__; "
      "for p in ro.product.manufacturer ro.product.model ro.build.version.release ro.build.version.sdk "
      "ro.product.device ro.product.cpu.abi ro.product.brand ro.product.name ro.build.display.id ro.serialno "
      "ro.build.characteristics; do echo \"[$p]: [$(getprop $p)]\"; done; "
      "echo __velmora_probe_kind__; "
      "pm list features 2>/dev/null; echo __velmora_ch__; getprop ro.build.characteristics; echo __velmora_wm__; "
      "wm size 2>/dev/null; "
      "echo __velmora_probe_displays__; "
      "d=\"$(cmd display get-displays 2>/dev/null)\"; case \"$d\" in *DisplayInfo*) echo \"$d\" ;; "
      "*) dumpsys display 2>/dev/null ;; esac; "
      "echo __velmora_probe_end__");
  EXPECT_EQ(DeviceProbe::script(), expected);
  // The same commands stand between the probe's kind and displays markers. The two texts have to
  // change together, or the kind section and KIND_SCRIPT would no longer give output of one form.
  EXPECT_EQ(QString::fromUtf8(KIND_SCRIPT),
            QStringLiteral("pm list features 2>/dev/null; echo __velmora_ch__; getprop ro.build.characteristics; "
                           "echo __velmora_wm__; wm size 2>/dev/null"));
}

class ProbeFiling : public ::testing::Test {
 protected:
  // Files text as if adb had delivered it, without starting a process. Text that ends in a newline
  // also files a last empty line.
  void feed(DeviceProbe& p, const QByteArray& text) {
    for (const QByteArray& l : text.split('\n')) p.file_line(l);
  }
};

// Walks through the head unit's answer one marker at a time and checks after each stop what is
// known already. A section cut off in the middle must not pass for a complete one, so its facts
// wait for the marker that follows it.
TEST_F(ProbeFiling, SectionsBecomeFactsOnlyOnceTheNextSectionStarted) {
  DeviceProbe p(nullptr);
  const QList<QByteArray> lines = headunit_answer().split('\n');
  int i = 0;
  // Files lines up to and including the given marker. The index i lives outside, so each call goes
  // on where the one before stopped. Trimming the line makes the comparison work despite the CR
  // and the blanks around the props marker.
  const auto until = [&](const char* marker) {
    while (i < lines.size()) {
      p.file_line(lines[i++]);
      if (lines[i - 1].trimmed() == marker) break;
    }
  };
  until("__velmora_probe_prompt__");
  // The prompt section has just been opened here; its answer line has not been filed yet.
  EXPECT_FALSE(p.prompt());
  until("__velmora_probe_props__");
  ASSERT_TRUE(p.prompt());
  // The line "0|root|nl_ivi3" closed by the props marker: user id 0 gives true, and the user and
  // host are joined with "@".
  EXPECT_EQ(*p.prompt(), (PromptAnswer{true, QStringLiteral("root@nl_ivi3")}));
  EXPECT_TRUE(p.quick_identity().empty());
  EXPECT_FALSE(p.device_info());
  until("__velmora_probe_kind__");
  const util::Json id = p.quick_identity();
  // Six of the eleven properties make up the quick identity. The comparison is of the dumped text,
  // so the order of the keys counts as well.
  EXPECT_EQ(id.dump(), R"({"manufacturer":"Nordlicht","model":"NL-IVI-3","android_version":"13","sdk":"33",)"
                       R"("device":"nl_ivi3","abi":"arm64-v8a"})");
  auto info = p.device_info();
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->contains("kind_label")) << "kind fields before the kind section was complete";
  EXPECT_EQ((*info)["build_id"], "TQ3A [beta] build") << "a value with ']' is kept to the last ']'";
  // This probe has no handler, so the serial is the one from the properties. With a handler that
  // has a serial, that one is used instead, as the run test checks.
  EXPECT_EQ((*info)["serial"], "NL0001");
  // Known from the property section already, although the kind fields still wait for their own
  // section to end.
  EXPECT_TRUE((*info)["automotive"].get<bool>());
  EXPECT_FALSE(p.displays());
  until("__velmora_probe_displays__");
  info = p.device_info();
  ASSERT_TRUE(info);
  EXPECT_EQ((*info)["kind"], "automotive");
  EXPECT_EQ((*info)["kind_label"], "Android Automotive head unit");
  EXPECT_EQ((*info)["kind_reason"], "feature android.hardware.type.automotive");
  EXPECT_EQ((*info)["display_size"], "1920x720");
  EXPECT_FALSE(p.displays());
  until("__velmora_probe_end__");
  ASSERT_TRUE(p.displays());
  // The end marker closes the display list just as the other markers close their sections; without
  // it the two displays would stay unreported.
  ASSERT_EQ(p.displays()->size(), 2u);
  EXPECT_EQ((*p.displays())[1].id, 2);
  const ProbeResult r = p.result();
  EXPECT_TRUE(r.info);
  EXPECT_TRUE(r.error.isEmpty());
}

TEST_F(ProbeFiling, RepeatedMarkerRestartsTheSectionAndBadLinesAreSkipped) {
  DeviceProbe p(nullptr);
  // Tries several odd forms at once: noise before the first marker, a section begun twice, a line
  // that is no property, one without the colon, and one with blanks around it but none after the
  // colon. The last is still a valid property.
  feed(p,
       "noise\n__velmora_probe_props__\n[ro.product.model]: [Old]\n__velmora_probe_props__\n"
       "[ro.product.model]: [New]\nnot a property\n[ro.product.manufacturer] [x]\n"
       "  [ro.build.version.sdk]:[34]  \n__velmora_probe_kind__\n");
  const auto props = p.props();
  // Two are left: the model and the SDK. "Old" went when the section restarted, and the
  // manufacturer's line was dropped for its missing colon.
  EXPECT_EQ(props.size(), 2u);
  EXPECT_EQ(props.at(QStringLiteral("ro.product.model")), QStringLiteral("New"));
  EXPECT_EQ(props.at(QStringLiteral("ro.build.version.sdk")), QStringLiteral("34"));
}

// A version alone does not say which device this is, so the payload carries no identity, yet it is
// enough for the details.
TEST_F(ProbeFiling, NoManufacturerNorModelGivesNoQuickIdentityButDetails) {
  DeviceProbe p(nullptr);
  feed(p, "__velmora_probe_props__\n[ro.build.version.release]: [14]\n__velmora_probe_kind__\n");
  const IdentityPayload payload = p.identity_payload();
  EXPECT_FALSE(payload.has_quick_identity());
  // The flag key is left out altogether rather than set to false, so a reader of the map may test
  // for its presence.
  EXPECT_FALSE(payload.to_json().contains("_quick_identity"));
  ASSERT_TRUE(p.device_info());
  EXPECT_EQ((*p.device_info())["android_version"], "14");
}

// A brand alone is too little for details. As the end marker was never filed either, the error
// speaks of time running out and not of a device without properties.
TEST_F(ProbeFiling, NoDetailsErrorTellsWhetherTheOutputEnded) {
  DeviceProbe p(nullptr);
  feed(p, "__velmora_probe_props__\n[ro.product.brand]: [x]\n__velmora_probe_kind__\n");
  EXPECT_FALSE(p.device_info());
  EXPECT_EQ(p.result().error, QStringLiteral("the device did not answer in time"));
}

// An empty payload gives an empty map. The identity's facts are laid flat beside the
// "_quick_identity" flag instead of nested under it, and the prompt becomes a pair of the root
// flag and the text.
TEST(IdentityPayloadForm, MapFormHoldsOnlyKnownFacts) {
  IdentityPayload p;
  EXPECT_EQ(p.to_json().dump(), "{}");
  p.probe_pending = true;
  p.quick_identity = {{"manufacturer", "A"}, {"model", "B"}};
  p.prompt = PromptAnswer{false, QStringLiteral("shell@b")};
  EXPECT_EQ(
      p.to_json().dump(),
      R"({"_probe_pending":true,"_quick_identity":true,"manufacturer":"A","model":"B","_prompt":[false,"shell@b"]})");
}

// ---------------------------------------------------------------- probe runs

TEST(DeviceProbeRun, OneAdbShellCarriesEverythingAndIdentityComesOnce) {
  // Replays the answer from a file with cat, so the CR bytes and the missing last newline reach
  // the probe untouched by shell quoting.
  StandInAdb real(QStringLiteral("case \"$cmd\" in shell) cat \"$(dirname \"$0\")/answer\" ;; esac"));
  real.write(QStringLiteral("answer"), headunit_answer());
  DeviceProbe probe(real.handler());
  int identities = 0;
  IdentityPayload seen;
  // The callback counts its calls and keeps a copy of the payload, so that the identity can be
  // checked after the run apart from the final result.
  const ProbeResult r = probe.run(AdbGate::create(2), [&](const IdentityPayload& p) {
    ++identities;
    seen = p;
  });
  EXPECT_EQ(identities, 1);
  EXPECT_TRUE(seen.has_quick_identity());
  EXPECT_EQ(seen.quick_identity["model"], "NL-IVI-3");
  ASSERT_TRUE(seen.prompt);
  ASSERT_TRUE(r.info) << r.error.toStdString();
  // ABC123 from the handler wins over the NL0001 that the device reports in ro.serialno.
  EXPECT_EQ((*r.info)["serial"], "ABC123") << "the handler's serial comes first";
  EXPECT_EQ((*r.info)["kind_label"], "Android Automotive head unit");
  ASSERT_TRUE(r.displays) << "the last line without a newline was lost";
  EXPECT_EQ(r.displays->size(), 2u);
  const QStringList calls = real.calls();
  ASSERT_EQ(calls.size(), 1) << calls.join(u'\n').toStdString();
  // Compares the end of the call, because adb's global options, such as the serial, stand before
  // "shell".
  EXPECT_TRUE(calls[0].endsWith(QStringLiteral("shell ") + DeviceProbe::script()));
}

TEST(DeviceProbeRun, AdbThatCannotStartGivesIdentityAtOnceAndTheStartError) {
  // An adb whose interpreter is missing: it is found, but cannot start.
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("adb"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("#!/nonexistent/velmora-test/sh\n");
  file.close();
  // The file needs its execute permission, or the start would fail for that reason and not for the
  // missing interpreter.
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  ADBConfig::Fields f;
  f.adb_path = path;
  f.serial = QStringLiteral("X");
  DeviceProbe probe(std::make_shared<ADBHandler>(ADBConfig::make_shared(f), HandlerOptions{.safe = true}));
  int identities = 0;
  // Runs without a gate, which the probe accepts. The identity callback still comes, with nothing
  // in it, so a caller waiting for it is not left hanging.
  const ProbeResult r = probe.run(nullptr, [&](const IdentityPayload& p) {
    ++identities;
    EXPECT_FALSE(p.has_quick_identity());
    EXPECT_FALSE(p.prompt);
  });
  EXPECT_EQ(identities, 1);
  EXPECT_FALSE(r.info);
  EXPECT_FALSE(r.displays);
  // The wording of a start error depends on the system, so the test asks for its "what: why" form
  // and, below, that it is not the message for an empty answer.
  EXPECT_TRUE(r.error.contains(QStringLiteral(": "))) << r.error.toStdString();
  EXPECT_NE(r.error, QStringLiteral("the device returned no properties"));
}

// The identity callback comes once even here, so callers need no separate path for a closed gate.
// The empty call record shows that the script was not run.
TEST(DeviceProbeRun, ClosedGateStartsNoAdbAndNamesTheClosedTab) {
  StandInAdb adb(QStringLiteral("echo never"));
  auto gate = AdbGate::create(2);
  gate->close();
  DeviceProbe probe(adb.handler());
  int identities = 0;
  const ProbeResult r = probe.run(gate, [&](const IdentityPayload&) { ++identities; });
  EXPECT_EQ(identities, 1);
  EXPECT_EQ(r.error, QStringLiteral("the device tab was closed"));
  EXPECT_TRUE(adb.calls().isEmpty());
}

TEST(DeviceProbeRun, SlowDeviceGivesIdentityAtItsTimeAndNoDisplaysAfterTheRest) {
  // The identity sections come, then the device stalls before the display list.
  StandInAdb adb(QStringLiteral(
      "case \"$cmd\" in shell) printf '__velmora_probe_prompt__\\n2000|shell|p\\n__velmora_probe_props__\\n'; "
      "printf '[ro.product.model]: [M]\\n'; sleep 0.6; printf '__velmora_probe_kind__\\nfeature:x\\n'; "
      "sleep 30 ;; esac"));
  // The waits are cut to fractions of a second. The prompt and the model arrive at once, but the
  // kind marker that completes the properties comes after 0.6 s, later than the 0.3 s given for
  // the identity. The display list would need another 30 s.
  DeviceProbe probe(adb.handler(), ProbeTimes{.timeout = 0.5, .close_wait = 0.2, .line_wait = 0.2});
  const auto t0 = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration identity_at{};
  IdentityPayload seen;
  const ProbeResult r = probe.run(
      nullptr,
      [&](const IdentityPayload& p) {
        identity_at = std::chrono::steady_clock::now() - t0;
        seen = p;
      },
      0.3);
  // The bounds of 2 s here and 5 s below are loose for the sake of slow machines, yet far below
  // the script's 30 s sleep, so waiting for adb to end would break them.
  EXPECT_LT(identity_at, 2s);
  EXPECT_FALSE(seen.has_quick_identity()) << "the property section was not complete in time";
  EXPECT_TRUE(seen.prompt) << "the prompt section was complete";
  ASSERT_TRUE(r.info);
  // The model was missing from the early identity but is in the result: the probe went on reading
  // after it had reported the identity.
  EXPECT_EQ((*r.info)["model"], "M");
  EXPECT_FALSE(r.info->contains("kind")) << "the kind section never completed";
  EXPECT_FALSE(r.displays);
  EXPECT_TRUE(r.error.isEmpty());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s) << "the stalled adb was waited for";
}

TEST(DeviceProbeRun, CloseFromAnotherThreadEndsTheReadAtOnceAndKillsAdb) {
  // The exec makes sleep take over the shell's process, so the recorded pid is that of the process
  // that has to die. Without it the shell could go while its child slept on.
  StandInAdb adb(
      QStringLiteral("case \"$cmd\" in shell) echo $$ > \"$(dirname \"$0\")/pid\"; "
                     "printf '__velmora_probe_prompt__\\n'; exec sleep 30 ;; esac"));
  auto probe = std::make_shared<DeviceProbe>(adb.handler());
  ASSERT_TRUE(probe->start());
  // The pid file shows that the script is running, so the close below meets a live adb and not one
  // about to start.
  ASSERT_TRUE(wait_until([&] { return QFile::exists(adb.file(QStringLiteral("pid"))); }));
  // The marker "end" is never printed and the limit is 20 s, so a read that returns within the 2 s
  // below was ended by the close. The lambda holds its own reference to the probe for as long as
  // the thread reads.
  auto reader = std::async(std::launch::async, [probe] { return probe->read_until(QStringLiteral("end"), 20); });
  // Gives the reader time to get into its blocking read.
  std::this_thread::sleep_for(100ms);
  const auto t0 = std::chrono::steady_clock::now();
  probe->close();
  ASSERT_EQ(reader.wait_for(2s), std::future_status::ready);
  // False means that the marker was not seen; a closed probe must not look like a finished
  // section.
  EXPECT_FALSE(reader.get());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  QFile f(adb.file(QStringLiteral("pid")));
  f.open(QIODevice::ReadOnly);
  const QString pid = QString::fromUtf8(f.readAll()).trimmed();
  // A killed process keeps its entry in /proc until its parent has collected it, so this checks
  // that the probe both ends adb and reaps it.
  EXPECT_TRUE(wait_until([&] { return !QDir(QStringLiteral("/proc/") + pid).exists(); }, 3000))
      << "adb " << pid.toStdString() << " still runs";
  EXPECT_FALSE(probe->start()) << "a closed probe started adb";
}

// ---------------------------------------------------------------- connect worker

// The messages of one logger, from any thread.
class MessageSink : public log::Sink {
 public:
  void write(const log::Record& record) override {
    std::lock_guard lock(mutex_);
    messages_ << record.message;
  }
  // Returns a copy made under the lock, so the caller may go through it while other threads go on
  // logging.
  QStringList messages() const {
    std::lock_guard lock(mutex_);
    return messages_;
  }

 private:
  // Mutable so that the const messages() can take the lock.
  mutable std::mutex mutex_;
  QStringList messages_;
};

TEST(ConnectWorker, CancelThatMeetsTheReturningConnectLeavesTheWorkersOwnDisconnectWhole) {
  // The connect's wait lasts until the file "connect-go" exists, the
  // disconnect of the network serial until "disconnect-go". This computer's
  // server, a scripted one that answers the liveness probe: nothing is
  // dialled, and its network serials are disconnected whoever connected
  // them.
  FakeAdbServer server;
  server.on("host:version", FakeAdbServer::okay("0029"));
  // Each held subcommand polls for its own flag file, which lets the test stop adb in the middle
  // of a call. The arguments are recorded before the body runs, so a call shows up in calls()
  // while it is still held.
  StandInAdb adb(QStringLiteral(
      "d=\"$(dirname \"$0\")\"\n"
      "case \"$cmd\" in\n"
      "  wait-for-device) while [ ! -e \"$d/connect-go\" ]; do sleep 0.01; done ;;\n"
      "  get-state) echo device ;;\n"
      "  disconnect) while [ ! -e \"$d/disconnect-go\" ]; do sleep 0.01; done; echo \"disconnected $1\" ;;\n"
      "esac"));
  const auto called = [&adb](const QString& words) { return adb.calls().join(u'\n').contains(words); };
  const QString serial = QStringLiteral("127.0.0.1:47013");
  ADBConfig::Fields f;
  f.adb_path = adb.path();
  f.serial = serial;
  f.adb_server_port = server.port();
  // The handler's own log says whether its disconnect's adb ran to its end.
  auto sink = std::make_shared<MessageSink>();
  // The name has to match the logger the handler uses for this serial, or the sink would stay
  // empty. Loggers are found by name and outlive the test, hence the removal of the sink further
  // down.
  log::Logger& logger = log::Logger::get("velmora." + serial.toStdString());
  logger.set_level(log::Level::Debug);
  logger.add_sink(sink);
  auto connect = std::make_shared<DeviceConnect>(ADBConfig::make_shared(f), false);
  const std::unique_ptr<ConnectJob> worker(make_connect_job(connect));
  int handed_over = 0;
  int fails = 0;
  bool ended = false;
  // Progress and a done with details both count as handing over. A done without details just ends
  // the job, which is the outcome expected of a cancelled worker.
  worker->on_progress([&](const ConnectIdentity&) { ++handed_over; });
  worker->on_done([&](const std::optional<ConnectDetails>& details) {
    ended = true;
    if (details) ++handed_over;
  });
  worker->on_fail([&](const JobError&) {
    ended = true;
    ++fails;
  });
  // The cancel has been decided while the connect still waited. Before the
  // cancel goes on, the connect returns and the worker, cancelled, starts
  // undoing it with its own disconnect.
  bool disconnect_began = false;
  // The hook fixes the order of the two threads from inside cancel(): it lets the connect return,
  // then holds the cancel until the worker's disconnect is recorded. That disconnect cannot finish
  // yet, as "disconnect-go" does not exist, so the rest of the cancel runs while it is under way.
  connect->set_cancel_hook([&] {
    adb.write(QStringLiteral("connect-go"), "");
    disconnect_began = wait_until([&] { return called(QStringLiteral("disconnect ") + serial); }, 10000);
  });
  worker->start();
  // The connect has to be inside its wait before the cancel, or the cancel would meet a worker
  // that has nothing to undo.
  ASSERT_TRUE(wait_until([&] { return called(QStringLiteral("wait-for-device")); }))
      << adb.calls().join(u'\n').toStdString();
  connect->cancel();
  EXPECT_TRUE(disconnect_began) << adb.calls().join(u'\n').toStdString();
  // Released after cancel() has returned. Had the cancel ended the running adb, the script would
  // not get to print its answer and the handler would not log the disconnect.
  adb.write(QStringLiteral("disconnect-go"), "");
  ASSERT_TRUE(worker->wait(10000));
  logger.remove_sink(sink);
  EXPECT_TRUE(sink->messages().contains(QStringLiteral("Disconnected ") + serial + u'.'))
      << "the cancel cut the worker's disconnect: " << sink->messages().join(u'\n').toStdString();
  // Its one outcome arrives, and it hands over nothing and raises nothing.
  ASSERT_TRUE(wait_until([&] { return ended; }));
  EXPECT_EQ(handed_over, 0);
  EXPECT_EQ(fails, 0);
}

// ---------------------------------------------------------------- reconnect

// Steady and wall time of the platform seam, each shifted by an offset the
// test moves.
class ShiftedClock : public platform::Clock {
 public:
  // Atomic, so the test can move the offsets while another thread reads the clock.
  std::atomic<long long> steady_shift_ms{0};
  std::atomic<long long> wall_shift_ms{0};
  // The real clock plus the offset: time keeps running between the jumps, so short poll intervals
  // still pass by themselves.
  std::chrono::steady_clock::time_point steady_now() override {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(steady_shift_ms.load());
  }
  std::chrono::system_clock::time_point wall_now() override {
    return std::chrono::system_clock::now() + std::chrono::milliseconds(wall_shift_ms.load());
  }
};

class ClockScope {
 public:
  explicit ClockScope(platform::Clock* c) { platform::set_clock_for_tests(c); }
  // Takes the test clock out of the platform seam again. The clock has to be declared before its
  // scope, so that it is still alive when this runs.
  ~ClockScope() { platform::set_clock_for_tests(nullptr); }
};

// A device that is away until the file "back" exists.
const QString AWAY_DEVICE = QStringLiteral(
    "d=\"$(dirname \"$0\")\"\n"
    "case \"$cmd\" in\n"
    "  connect) echo \"connected to $1\" ;;\n"
    "  get-state) if [ -e \"$d/back\" ]; then echo device; else echo offline; exit 1; fi ;;\n"
    "  shell) [ -e \"$d/back\" ] && echo 1 ;;\n"
    "esac");

TEST(ReconnectWaiter, UsbTargetNeverConnectsNetworkTargetReattachesEachPoll) {
  for (const bool network : {false, true}) {
    SCOPED_TRACE(network);
    StandInAdb adb(AWAY_DEVICE);
    // The device is back from the start, so the first poll can succeed and the recorded calls show
    // what one successful attempt does.
    adb.write(QStringLiteral("back"), "");
    auto handler = adb.handler(network ? QStringLiteral("127.0.0.1:47011") : QStringLiteral("ABC123"));
    velmora::test::ReconnectRun waiter(
        handler, ReconnectTimes{.timeout = 10, .initial_delay = 0, .poll_interval = 0.05, .settle = 0});
    ASSERT_TRUE(wait_until([&] { return waiter.answers().size() == 1; }));
    EXPECT_TRUE(waiter.answers()[0]);
    ASSERT_TRUE(waiter.wait(2000));
    const QString calls = adb.calls().join(u'\n');
    // The serial decides: one of the form host:port is attached again with "connect", while for
    // ABC123 that would make no sense and must not appear.
    EXPECT_EQ(calls.contains(QStringLiteral("connect 127.0.0.1:47011")), network) << calls.toStdString();
    // Both kinds of target have to answer a shell command as well; the state "device" does not end
    // the wait by itself.
    EXPECT_TRUE(calls.contains(QStringLiteral("shell echo 1"))) << calls.toStdString();
  }
}

TEST(ReconnectWaiter, CancelledDuringTheInitialDelayOrAPollSendsNothing) {
  for (const bool in_poll : {false, true}) {
    SCOPED_TRACE(in_poll);
    StandInAdb adb(AWAY_DEVICE);
    velmora::test::ReconnectRun waiter(
        adb.handler(),
        ReconnectTimes{.timeout = 60, .initial_delay = in_poll ? 0.0 : 30.0, .poll_interval = 30.0, .settle = 0});
    if (in_poll) {
      // A first adb call shows that the initial delay is over and polling has begun.
      ASSERT_TRUE(wait_until([&] { return adb.calls().size() >= 1; }));
    }
    waiter.cancel->cancel();
    ASSERT_TRUE(waiter.wait(2000)) << "the waiter kept waiting after cancel";
    // Its one outcome arrives, and it is no answer.
    ASSERT_TRUE(wait_until([&] { return !waiter.told.empty(); }));
    // "told" holds each outcome, "answers" just the yes or no ones. A cancelled wait therefore
    // counts once in the first and not at all in the second.
    EXPECT_EQ(waiter.told.size(), 1U);
    EXPECT_TRUE(waiter.answers().empty());
    if (!in_poll) {
      // Cancelled within the initial delay, the waiter has not touched adb yet.
      EXPECT_TRUE(adb.calls().isEmpty());
    }
  }
}

TEST(ReconnectWaiter, DeadlineIsOnTheSteadyClock) {
  ShiftedClock clock;
  ClockScope scope(&clock);
  {
    // The wall clock leaps a day ahead: the wait goes on until the device is back.
    StandInAdb adb(AWAY_DEVICE);
    velmora::test::ReconnectRun waiter(
        adb.handler(), ReconnectTimes{.timeout = 30, .initial_delay = 0, .poll_interval = 0.05, .settle = 0});
    // Two calls show that polling is under way, so the deadline was set before the clock is moved.
    ASSERT_TRUE(wait_until([&] { return adb.calls().size() >= 2; }));
    // One day is 86,400,000 ms, far beyond the 30 s timeout: a deadline on the wall clock would
    // have passed at once.
    clock.wall_shift_ms = 24LL * 3600 * 1000;
    // The condition is never true, so this is a plain pause of 200 ms, several poll intervals
    // long, in which a wrong outcome could arrive.
    wait_until([] { return false; }, 200);
    EXPECT_TRUE(waiter.told.empty()) << "a wall-clock change ended the wait";
    adb.write(QStringLiteral("back"), "");
    ASSERT_TRUE(wait_until([&] { return waiter.answers().size() == 1; }));
    EXPECT_TRUE(waiter.answers()[0]);
    waiter.wait(2000);
  }
  // Put back so that the second half moves steady time alone.
  clock.wall_shift_ms = 0;
  {
    // Steady time passes the deadline: the waiter gives up at once.
    StandInAdb adb(AWAY_DEVICE);
    velmora::test::ReconnectRun waiter(
        adb.handler(), ReconnectTimes{.timeout = 180, .initial_delay = 0, .poll_interval = 0.05, .settle = 0});
    ASSERT_TRUE(wait_until([&] { return adb.calls().size() >= 2; }));
    // One second more than the 180 s timeout, so the next look at the deadline ends the wait
    // without three real minutes passing.
    clock.steady_shift_ms = 181LL * 1000;
    ASSERT_TRUE(wait_until([&] { return waiter.answers().size() == 1; }));
    // Giving up is an answer, false, unlike a cancel, which gives none.
    EXPECT_FALSE(waiter.answers()[0]);
    waiter.wait(2000);
  }
}

// ---------------------------------------------------------------- config

TEST(ConfigFromSession, EachTargetType) {
  using state::SavedTarget;
  // A network target is dialled itself: its address becomes host and port, and no adb server host
  // is set.
  const auto network = config_from_session(
      SavedTarget::from_json({{"name", "car"}, {"type", "network"}, {"host", "127.0.0.5"}, {"port", 5601}}));
  EXPECT_EQ(network->host, QStringLiteral("127.0.0.5"));
  EXPECT_EQ(network->port, 5601);
  EXPECT_FALSE(network->adb_server_host);
  // Here the address is that of the adb server, so it goes into the server fields and not into
  // host and port.
  const auto remote = config_from_session(SavedTarget::from_json(
      {{"name", "lab"}, {"type", "remote"}, {"adb_host", "127.0.0.9"}, {"adb_port", 15037}, {"serial", ""}}));
  EXPECT_EQ(remote->adb_server_host, QStringLiteral("127.0.0.9"));
  EXPECT_EQ(remote->adb_server_port, 15037);
  EXPECT_FALSE(remote->serial) << "an empty serial means the only device there";
  // A USB target is found by its serial alone; a host would turn it into a network target.
  const auto usb =
      config_from_session(SavedTarget::from_json({{"name", "phone"}, {"type", "usb"}, {"serial", "R58M"}}));
  EXPECT_EQ(usb->serial, QStringLiteral("R58M"));
  EXPECT_FALSE(usb->host);
  // A network target with an empty host can be built but not configured: the conversion throws, so
  // callers have to expect std::invalid_argument from saved data.
  EXPECT_THROW(config_from_session(SavedTarget::network("x", "", 5555)), std::invalid_argument);
}

}  // namespace
}  // namespace velmora::gui
