#pragma once
// The password of `deploy-serve`: from the argument, one line of standard
// input, the environment or the hidden prompt, and never printed.
#include <QString>
#include <iosfwd>
#include <optional>

namespace velmora::cli {

inline constexpr const char* PASSWORD_ENV = "VELMORA_DEPLOY_PASSWORD";

struct PasswordOptions {
  bool from_stdin = false;
  QString env_var = QString::fromLatin1(PASSWORD_ENV);
  bool prompt = true;
  QString user;
  // Where --password-stdin reads its one line (standard input when null).
  std::istream* input = nullptr;
};

// The first source that gives a password: a non-empty argument; one line of
// the input (without trailing CR/LF) with from_stdin; the environment
// variable when set and not empty; the hidden prompt "Password for <user>: "
// on the terminal (echo off). std::invalid_argument when none gives one;
// UserInterrupt when Ctrl+C ends the prompt.
QString resolve_password(const std::optional<QString>& password, const PasswordOptions& options = {});

// Reads one line from the controlling terminal with echo switched off,
// after writing the prompt there; nothing at end of input. Without a
// terminal it reads standard input.
std::optional<QString> read_hidden_line(const QString& prompt);

}  // namespace velmora::cli
