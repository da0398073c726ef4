// The password of deploy-serve: its sources in order and the refusals.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "velmora/cli/password.h"

namespace cli = velmora::cli;

namespace {

// Checks resolve_password with a string stream in place of stdin and an environment variable of
// its own. The argument comes first, then stdin if chosen, then the variable, which is unset
// around each test so that no value carries over.
class PasswordTest : public ::testing::Test {
 protected:
  void SetUp() override { ::unsetenv("VELMORA_TEST_DEPLOY_PW"); }
  void TearDown() override { ::unsetenv("VELMORA_TEST_DEPLOY_PW"); }
  static cli::PasswordOptions opts(std::istream* in, bool from_stdin) {
    cli::PasswordOptions o;
    o.env_var = QStringLiteral("VELMORA_TEST_DEPLOY_PW");
    // With the prompt off, a missing password ends in a refusal instead of a wait at a terminal.
    o.prompt = false;
    o.from_stdin = from_stdin;
    o.input = in;
    return o;
  }
};

TEST_F(PasswordTest, SourcesInOrder) {
  ::setenv("VELMORA_TEST_DEPLOY_PW", "from-env", 1);
  std::istringstream line("from-stdin\r\n");
  EXPECT_EQ(cli::resolve_password(QStringLiteral("from-arg"), opts(&line, true)), QStringLiteral("from-arg"));
  // The null argument counts as not given. The line is still unread, which shows that the call
  // above left the stream alone.
  EXPECT_EQ(cli::resolve_password(QString(), opts(&line, true)), QStringLiteral("from-stdin"));
  std::istringstream unused("x\n");
  EXPECT_EQ(cli::resolve_password(std::nullopt, opts(&unused, false)), QStringLiteral("from-env"));
}

TEST_F(PasswordTest, StdinLineForms) {
  // Only the line end goes, with all carriage returns before it; other blanks belong to the
  // password. A bare line end gives an empty password.
  const struct {
    const char* in;
    const char* out;
  } rows[] = {{"pw with blanks \n", "pw with blanks "},
              {"a\r\r\n", "a"},
              {"\n", ""},
              {"no-newline", "no-newline"},
              {"first\nsecond\n", "first"}};
  for (const auto& r : rows) {
    std::istringstream in(r.in);
    EXPECT_EQ(cli::resolve_password(std::nullopt, opts(&in, true)).toStdString(), r.out) << r.in;
  }
}

TEST_F(PasswordTest, Refusals) {
  // A stream without even a line end is refused, unlike the empty line above.
  std::istringstream empty("");
  try {
    cli::resolve_password(std::nullopt, opts(&empty, true));
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "no password was provided on stdin");
  }
  ::setenv("VELMORA_TEST_DEPLOY_PW", "", 1);  // set but empty counts as unset
  try {
    cli::resolve_password(QString(), opts(nullptr, false));
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()),
              "no password given \u2014 pass it on stdin or set VELMORA_TEST_DEPLOY_PW (a password in argv is "
              "visible to every local user)");
  }
}

}  // namespace
