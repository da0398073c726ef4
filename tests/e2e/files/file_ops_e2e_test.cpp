// The handler's device file operations against the simulated device's own
// toybox and mksh: checks made before anything changes, moves and copies
// that never lose or nest data by surprise.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/sim_handler.h"
#include "support/velmora_run.h"
#include "velmora/core/handler.h"
#include "velmora/exceptions.h"

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::test;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// Runs the handler's delete, move, copy, stat, touch, folder and listing calls on a simulated
// phone and checks what they did to its storage. SetUp starts the device and plants the same small
// tree for each test: files a and b, a folder d holding sub/f.txt, and to_d, a link to d. Tests
// hand the handler device paths built by p() and inspect the same entries on the host through
// root, so both must keep naming one folder. Refusals are compared as text through error_of.
class FileOps : public SimDeviceTest {
 protected:
  SimDevice* dev = nullptr;
  std::unique_ptr<ADBHandler> h;
  fs::path root;  // /data/local/tmp/w on the device

  void SetUp() override {
    SimDeviceTest::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check the lines
    // below would still run and start a device.
    if (IsSkipped()) return;
    dev = &sim().start_device("phone");
    h = test::sim_handler(sim(), *dev);
    root = fs::path(dev->sandbox()) / "data/local/tmp/w";
    fs::create_directories(root / "d/sub");
    write_bytes(root / "d/sub/f.txt", "in sub");
    write_bytes(root / "a", "A");
    write_bytes(root / "b", "B");
    // The target is relative, so the link resolves to the d beside it whichever root the path is
    // seen from.
    fs::create_directory_symlink("d", root / "to_d");
  }

  static QString p(const std::string& rel) { return QString::fromStdString("/data/local/tmp/w/" + rel); }

  // A call that goes through yields "(no error)", so a missing refusal fails the comparison with
  // readable text instead of passing unnoticed.
  std::string error_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "(no error)";
  }
};

TEST_F(FileOps, RemoveChecksEveryPathBeforeDeletingAny) {
  // In each of these three lists the good path a comes first and the bad one second, so a delete
  // that worked as it went would already have removed a before it failed.
  EXPECT_EQ(error_of([&] { h->remove(QStringList{p("a"), QStringLiteral("/")}); }), "refusing to delete /");
  EXPECT_EQ(error_of([&] {
              h->remove(QStringList{p("a"), p("d")});
            }),
            "/data/local/tmp/w/d is a folder \u2014 pass recursive=True (CLI: rm -r)");
  EXPECT_EQ(error_of([&] {
              h->remove(QStringList{p("a"), p("nope")});
            }),
            "/data/local/tmp/w/nope: no such file or folder");
  EXPECT_TRUE(fs::exists(root / "a"));
  // The same path written twice goes once; a link to a folder goes as a link.
  EXPECT_EQ(h->remove(QStringList{p("a"), QStringLiteral("data/local//tmp/w/./a/"), p("to_d")}).unwrap(),
            (QStringList{p("a"), p("to_d")}));
  EXPECT_FALSE(fs::exists(root / "a"));
  EXPECT_FALSE(fs::is_symlink(root / "to_d"));
  // Following to_d while deleting it would have taken this file away, since it lies in the folder
  // the link points to.
  EXPECT_TRUE(fs::exists(root / "d/sub/f.txt"));
  EXPECT_EQ(h->remove(p("d"), true).unwrap(), QStringList{p("d")});
  EXPECT_FALSE(fs::exists(root / "d"));
}

TEST_F(FileOps, MoveNeverReplacesUnlessToldAndMovesIntoFolders) {
  const auto before = dev->shell_commands().size();
  EXPECT_EQ(h->move(p("a"), QStringLiteral("/data/local/tmp/w//a")).unwrap(), p("a"));
  // Only the probe ran.
  EXPECT_EQ(dev->shell_commands().size(), before + 1);

  EXPECT_THAT(error_of([&] { h->move(p("a"), p("b")); }), HasSubstr("mv: not renamed: the new name already exists"));
  EXPECT_EQ(read_bytes(root / "b"), "B");
  EXPECT_EQ(h->move(p("a"), p("b"), true).unwrap(), p("b"));
  EXPECT_EQ(read_bytes(root / "b"), "A");
  // The destination is a link to a folder, so the file goes inside it. The answer keeps the
  // spelling that was asked for, to_d/b, while the host finds the file as d/b.
  EXPECT_EQ(h->move(p("b"), p("to_d")).unwrap(), p("to_d/b"));
  EXPECT_EQ(read_bytes(root / "d/b"), "A");
  // The move above took b away, so a new one is needed. The clash is then with d/b, the final name
  // inside the folder, and not with d itself.
  write_bytes(root / "b", "second");
  EXPECT_THAT(error_of([&] { h->move(p("b"), p("d")); }), HasSubstr("mv: not renamed: the new name already exists"));
  EXPECT_EQ(read_bytes(root / "d/b"), "A");
  EXPECT_EQ(error_of([&] { h->move(p("gone"), p("x")); }), "/data/local/tmp/w/gone: no such file or folder");
}

TEST_F(FileOps, CopyRefusesToCopyAFolderIntoItselfAndMergesIntoAnExistingOne) {
  EXPECT_EQ(error_of([&] { h->copy(p("d"), p("d/sub")); }), "can't copy the folder /data/local/tmp/w/d into itself");
  // The text of this path does not start with d, but to_d resolves to d, so it means d/sub/deeper.
  // The last part does not exist yet, so the check can't depend on the destination being there.
  EXPECT_EQ(error_of([&] { h->copy(p("d"), p("to_d/sub/deeper")); }),
            "can't copy the folder /data/local/tmp/w/d into itself");
  EXPECT_EQ(error_of([&] { h->copy(p("a"), p("a")); }), "/data/local/tmp/w/a: the source and destination are the same");

  // target already holds a d with a file of its own, so the copy must end with both sub/f.txt and
  // old in target/d.
  fs::create_directories(root / "target/d");
  write_bytes(root / "target/d/old", "old");
  EXPECT_EQ(h->copy(p("d"), p("target")).unwrap(), p("target/d"));
  EXPECT_EQ(read_bytes(root / "target/d/sub/f.txt"), "in sub");
  EXPECT_EQ(read_bytes(root / "target/d/old"), "old");
  EXPECT_FALSE(fs::exists(root / "target/d/d"));  // merged, not nested

  EXPECT_EQ(h->copy(p("a"), p("copy of a")).unwrap(), p("copy of a"));
  EXPECT_EQ(read_bytes(root / "copy of a"), "A");
}

TEST_F(FileOps, StatListAndTouchReadTheDevice) {
  // The stat looks through the link: path stays as asked, while real_path and type are those of
  // the folder d.
  const StatRecord st = h->stat_path(p("to_d")).unwrap();
  EXPECT_EQ(st.path, p("to_d"));
  EXPECT_EQ(st.real_path, p("d"));
  EXPECT_EQ(st.type, QStringLiteral("directory"));
  // rfind with position 0 returns 0 only if the text begins with this prefix; the reason after the
  // colon is left open.
  EXPECT_EQ(error_of([&] { h->stat_path(p("nope")); }).rfind("/data/local/tmp/w/nope: ", 0), 0u);

  EXPECT_EQ(h->touch(p("a")).unwrap(), p("a"));
  EXPECT_EQ(read_bytes(root / "a"), "A");  // not truncated
  EXPECT_EQ(h->make_dir(p("n1/n2")).unwrap(), p("n1/n2"));
  EXPECT_TRUE(fs::is_directory(root / "n1/n2"));

  const auto entries = h->list_dir(p("")).unwrap();
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.name.toStdString() + (e.is_dir ? "/" : ""));
  // Folders come first, by name, then files. to_d counts as a folder although it is a link, and n1
  // is there because make_dir ran above.
  EXPECT_THAT(names, ElementsAre("d/", "n1/", "to_d/", "a", "b"));
  EXPECT_THAT(error_of([&] { h->list_dir(p("nope")); }), HasSubstr("could not list /data/local/tmp/w/nope: "));
}

}  // namespace
