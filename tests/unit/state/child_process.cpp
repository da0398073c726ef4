#include "child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QString>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "velmora/state/settings.h"
#include "velmora/util/json.h"

extern char** environ;

namespace state_test {

pid_t spawn_child(const std::string& mode, const std::string& home, const std::vector<std::string>& args) {
  return spawn_child_via({}, mode, home, args);
}

pid_t spawn_child_via(const std::vector<std::string>& wrapper, const std::string& mode, const std::string& home,
                      const std::vector<std::string>& args) {
  std::string joined;
  for (const auto& a : args) joined += (joined.empty() ? "" : "\n") + a;
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("VELMORA_STATE_", 0) == 0) continue;
    env.push_back(entry);
  }
  env.push_back("VELMORA_STATE_CHILD=" + mode);
  env.push_back("VELMORA_STATE_HOME=" + home);
  env.push_back("VELMORA_STATE_ARG=" + joined);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  char self[4096];
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return -1;
  self[len] = 0;
  std::vector<std::string> words = wrapper;
  for (const char* w : {static_cast<const char*>(self), "--gtest_filter=StateChild.DISABLED_Run",
                        "--gtest_also_run_disabled_tests", "--gtest_brief=1"})
    words.emplace_back(w);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int wait_child(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void kill_child(pid_t pid) {
  ::kill(pid, SIGKILL);
  wait_child(pid);
}

}  // namespace state_test

namespace {

std::vector<std::string> child_args() {
  std::vector<std::string> out;
  const char* raw = std::getenv("VELMORA_STATE_ARG");
  std::string s = raw ? raw : "";
  size_t start = 0;
  while (!s.empty()) {
    const auto nl = s.find('\n', start);
    out.push_back(s.substr(start, nl == std::string::npos ? std::string::npos : nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return out;
}

}  // namespace

// The child side. Disabled so that it only runs when a test starts it.
TEST(StateChild, DISABLED_Run) {
  const char* mode_env = std::getenv("VELMORA_STATE_CHILD");
  ASSERT_NE(mode_env, nullptr);
  setenv("HOME", std::getenv("VELMORA_STATE_HOME"), 1);
  const std::string mode = mode_env;
  const auto args = child_args();
  using velmora::settings::Json;

  if (mode == "writer") {
    // Sets 50 keys of its own, one locked read-merge-write each.
    const QString id = QString::fromStdString(args.at(0));
    for (int i = 0; i < 50; ++i) velmora::settings::set(QStringLiteral("p%1_k%2").arg(id).arg(i), i);
  } else if (mode == "hog") {
    // Writes a large settings file again and again until killed.
    for (long long n = 0;; ++n) {
      Json big = Json::array();
      for (int i = 0; i < 2000; ++i) big.push_back("entry-" + std::to_string(n));
      velmora::settings::set(QStringLiteral("big"), big);
    }
  } else if (mode == "later_then_exit") {
    // A debounced change still pending when the process ends normally.
    velmora::settings::set_later(QStringLiteral("theme"), "light", 30.0);
    std::exit(0);
  } else if (mode == "keyring_roundtrip") {
    // Runs inside a private D-Bus session with a Secret Service.
    velmora::settings::set_deploy_password(QStringLiteral("Round-Trip-Deploy-91"));
    velmora::settings::set_webcam_remote_password(QStringLiteral("Round-Trip-Webcam-92"));
    EXPECT_EQ(velmora::settings::deploy_password(), QStringLiteral("Round-Trip-Deploy-91"));
    EXPECT_EQ(velmora::settings::webcam_remote_password(), QStringLiteral("Round-Trip-Webcam-92"));
    velmora::settings::set_deploy_password(QString());
    EXPECT_EQ(velmora::settings::deploy_password(), QString());
    EXPECT_EQ(velmora::settings::webcam_remote_password(), QStringLiteral("Round-Trip-Webcam-92"));
    velmora::settings::set(QStringLiteral("deploy_user"), "admin");
  } else if (mode == "lock_burst") {
    // Takes the settings lock again the moment it lets it go, as a burst of
    // writes does, holding it 0.2 s each time, until killed; says through
    // the file args[0] that it holds it.
    for (bool first = true;; first = false) {
      velmora::settings::FileLock lock(velmora::settings::settings_file());
      if (first) QFile(QString::fromStdString(args.at(0))).open(QIODevice::WriteOnly);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  } else if (mode == "hold_and_rewrite") {
    // Holds the settings lock for about 3 s while it writes the file thirty
    // times, a write every 0.1 s (as a queue of writers finishing in turn
    // looks to the last of them: the pace is what the waiter sees, far
    // shorter than its limit even on a loaded machine); says through the
    // file args[0] that it holds it.
    velmora::settings::FileLock lock(velmora::settings::settings_file());
    QFile(QString::fromStdString(args.at(0))).open(QIODevice::WriteOnly);
    for (int i = 0; i < 30; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      velmora::settings::set(QStringLiteral("relay"), i);
    }
  } else if (mode == "hold_lock") {
    // Holds the lock file of args[0] and says so through the file args[1].
    const int fd = ::open(args.at(0).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    QFile marker(QString::fromStdString(args.at(1)));
    ASSERT_TRUE(marker.open(QIODevice::WriteOnly));
    marker.close();
    std::this_thread::sleep_for(std::chrono::seconds(60));
  } else {
    FAIL() << "unknown child mode " << mode;
  }
}
