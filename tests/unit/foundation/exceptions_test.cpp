/*
 * Checks what callers and logs see of the library's errors: their type names, the one-line text
 * built from them, the message of a failed command, and which catch clauses they reach. The errors
 * are mostly passed as exception_ptr, the form the naming functions take, so unrelated types can
 * share a table. A last test pins the version text and the second name of the handler type.
 */
#include "velmora/exceptions.h"
#include "velmora/velmora.h"

#include <gtest/gtest.h>

#include <system_error>

using namespace velmora;

TEST(ErrorFamily, TypeNamesAndCatchingTheRoot) {
  const std::pair<std::exception_ptr, const char*> cases[] = {
      {std::make_exception_ptr(ADBError("m")), "ADBError"},
      {std::make_exception_ptr(ADBNotFoundError("m")), "ADBNotFoundError"},
      {std::make_exception_ptr(ADBConnectionError("m")), "ADBConnectionError"},
      {std::make_exception_ptr(ADBTimeoutError("m")), "ADBTimeoutError"},
      {std::make_exception_ptr(ADBNotConnectedError("m")), "ADBNotConnectedError"},
      {std::make_exception_ptr(ADBCommandError("c", CommandResult{})), "ADBCommandError"},
      {std::make_exception_ptr(ADBTransferError("m")), "ADBTransferError"},
      {std::make_exception_ptr(ADBInstallError("m")), "ADBInstallError"},
      {std::make_exception_ptr(ScrcpyError("m")), "ScrcpyError"},
  };
  // The name is checked by two routes, from the pointer and from the object caught by its root
  // type. Catching by reference keeps the real type, so type_name() must give the derived name and
  // not "ADBError".
  for (const auto& [error, name] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_type_name(error), name);
    bool caught_as_root = false;
    try {
      std::rethrow_exception(error);
    } catch (const ADBError& e) {
      // Stays false if the error lands in the catch-all, so a type outside the family gives a
      // failed check for its row and the loop goes on.
      caught_as_root = true;
      EXPECT_STREQ(e.type_name(), name);
    } catch (...) {
    }
    EXPECT_TRUE(caught_as_root);
  }
}

TEST(ErrorFamily, NamesOutsideTheFamily) {
  EXPECT_EQ(error_type_name(std::make_exception_ptr(std::invalid_argument("bad"))), "ValueError");
  EXPECT_EQ(error_type_name(std::make_exception_ptr(std::runtime_error("x"))), "RuntimeError");
  // system_error derives from runtime_error, so it has to be recognised first, or it would be
  // named "RuntimeError". A null pointer, further down, gives an empty name.
  EXPECT_EQ(
      error_type_name(std::make_exception_ptr(std::system_error(std::make_error_code(std::errc::permission_denied)))),
      "OSError");
  EXPECT_EQ(error_type_name(std::make_exception_ptr(UserInterrupt())), "UserInterrupt");
  EXPECT_EQ(error_type_name(std::exception_ptr()), "");
  EXPECT_EQ(error_line(std::make_exception_ptr(ADBTimeoutError("adb timed out after 60.0s"))),
            "ADBTimeoutError: adb timed out after 60.0s");
  EXPECT_EQ(error_line(std::make_exception_ptr(std::invalid_argument("host must not be empty"))),
            "ValueError: host must not be empty");
}

TEST(ErrorFamily, UserInterruptPassesGeneralHandlers) {
  bool reached_outer = false;
  try {
    try {
      // This type must not derive from std::exception, or the inner handler would take it and the
      // interrupt would end there.
      throw UserInterrupt();
    } catch (const std::exception&) {
      FAIL() << "a general handler must not swallow Ctrl+C";
    }
  } catch (const UserInterrupt&) {
    reached_outer = true;
  }
  EXPECT_TRUE(reached_outer);
}

TEST(ADBCommandError, MessageAndMembers) {
  // The error text has blanks before and newlines after it; the message shows it trimmed at both
  // ends.
  CommandResult result{.command = "shell rm x", .exit_code = 2, .err = "  rm: x: No such file\n\n"};
  const ADBCommandError e("shell rm x", result);
  EXPECT_STREQ(e.what(), "Command failed (exit=2): 'shell rm x'\nstderr: rm: x: No such file");
  EXPECT_EQ(e.command(), "shell rm x");
  ASSERT_TRUE(e.result());
  EXPECT_EQ(e.result()->exit_code, 2);
  EXPECT_EQ(e.exit_code(), 2);
}

TEST(ADBCommandError, RecordsWithoutExitCodeOrErrorTextAndLongErrors) {
  // A missing exit code prints as "?". Commands are quoted and escaped, so a tab shows as a
  // backslash and a t.
  EXPECT_STREQ(ADBCommandError("it's", std::nullopt, std::nullopt).what(),
               "Command failed (exit=?): \"it's\"\nstderr: ");
  const QString long_err = QString(600, u'e');
  const ADBCommandError e("cmd\tx", 1, long_err);
  // Error text is cut to 500 characters, so the 600 given here lose their last 100. No
  // CommandResult was passed, so result() is empty.
  EXPECT_EQ(e.message(), "Command failed (exit=1): 'cmd\\tx'\nstderr: " + QString(500, u'e'));
  EXPECT_FALSE(e.result());
}

TEST(PackageSurface, VersionAndSecondHandlerName) {
  EXPECT_STREQ(velmora::VERSION, "2.2.2");
  // Checked while compiling: both names must be the very same type, not merely related ones.
  static_assert(std::is_same_v<velmora::ADBDevice, velmora::ADBHandler>);
}
