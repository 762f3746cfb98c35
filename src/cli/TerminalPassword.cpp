/*
 * Asks on the controlling terminal rather than standard input, so it works while input and output
 * are redirected, and turns the echo off for one line.
 */
#include "TerminalPassword.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

namespace devlift::cli {

std::optional<std::string> AskPasswordOnTerminal(const std::string& prompt) {
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
  if (tty < 0) return std::nullopt;
  termios saved{};
  const bool hide = ::tcgetattr(tty, &saved) == 0;
  if (hide) {
    // Only the echo goes; the terminal's line editing stays, so backspace still works.
    termios silent = saved;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(tty, TCSAFLUSH, &silent);
  }
  (void)!::write(tty, prompt.data(), prompt.size());
  std::string password;
  char c = 0;
  while (::read(tty, &c, 1) == 1 && c != '\n') password += c;
  if (!password.empty() && password.back() == '\r') password.pop_back();
  // The settings outlive the process, so without this the shell would stay without echo.
  if (hide) ::tcsetattr(tty, TCSAFLUSH, &saved);
  (void)!::write(tty, "\n", 1);
  ::close(tty);
  return password;
}

}  // namespace devlift::cli
