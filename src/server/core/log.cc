/*
 * Writes the server's log: each call formats its message into a 512-byte buffer, and writeLine
 * stamps it with local time, a user column and an action tag cut or padded to 8 columns, then
 * sends it to the log file, or to standard error while none is open, and to standard output too
 * when gNoFork is set. Rotation is split so a signal handler only sets a flag: LogRequestRotation
 * records it, and LogRotateIfRequested, which writeLine calls before each line, closes, renames
 * and reopens. OpenLog must run before lines reach the file.
 */
#include "core/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "core/check.h"
#include "core/clock.h"
#include "core/settings.h"

// The default name, relative to the working directory; rotation builds "<name>.N" from whatever it
// holds at that moment.
FixedText<512> gLogFileName{"vorda.log"};

namespace {

FILE* gLogFile = nullptr;
LogUserColumn gUserColumn = nullptr;
// A volatile sig_atomic_t, so a signal handler may set it; only the normal flow of the program
// reads and clears it.
volatile std::sig_atomic_t gRotateRequested = 0;

// 511 bytes plus the terminating NUL gives 512-byte buffers; vsnprintf and snprintf cut longer
// text rather than overrun.
constexpr std::size_t kMaxMessage = 511;
constexpr std::size_t kMaxLine = 511;

void writeLine(std::uint32_t user, const char* action, const char* message) {
  // Rotating before the line is built puts this line in the fresh file, not the one being renamed
  // away.
  LogRotateIfRequested();
  char stamp[32];
  std::time_t now = static_cast<std::time_t>(Now());
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(stamp, sizeof stamp, "%m/%d/%Y %H:%M:%S", &local);

  // A user column appears only when the user is nonzero and start-up has supplied the function;
  // otherwise the column is "- - -".
  std::string who = (user && gUserColumn) ? gUserColumn(user) : std::string("- - -");
  // Names and texts from clients end up in messages: a line end or an escape in one must not
  // forge a line or reach the operator's terminal. Only a final line end stays.
  std::string text(message);
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // Each control byte and DEL becomes '?', except a line feed that is the last byte: "a\nb"
    // becomes "a?b", while "ab\n" keeps its line feed.
    if ((c < 0x20 || c == 0x7F) && !(c == '\n' && i + 1 == text.size())) text[i] = '?';
  }
  char line[kMaxLine + 1];
  // "%8.8s" right-pads to 8 and cuts at 8, so "Error" prints as "   Error" and a 10-letter tag
  // loses its last 2. A line past 511 bytes is cut, losing its final line feed.
  std::snprintf(line, sizeof line, "%s %s %8.8s %s\n", stamp, who.c_str(), action, text.c_str());

  // A check of the site writes no log: its report is on standard output, and what a start
  // would log goes to standard error only with debug logging, or when it ends the process.
  if (gCheckOnly) {
    if (gDebugFlag || std::strcmp(action, "errext") == 0) std::fputs(line, stderr);
    return;
  }
  if (gLogFile) {
    std::fputs(line, gLogFile);
    // Flushed per line, so every line is on disk before an exit or crash.
    std::fflush(gLogFile);
  } else {
    std::fputs(line, stderr);
  }
  if (gNoFork) {
    std::fputs(line, stdout);
    std::fflush(stdout);
  }
}

// Taking the array by reference keeps its size, so sizeof out is 512 and not the size of a
// pointer.
void formatMessage(char (&out)[kMaxMessage + 1], const char* format, va_list ap) {
  std::vsnprintf(out, sizeof out, format, ap);
}

}  // namespace

void LogSetUserColumn(LogUserColumn column) { gUserColumn = column; }

void OpenLog() {
  if (gCheckOnly) return;  // a check creates and appends to nothing
  // O_APPEND puts every write at the end of the file; the 0660 mode is further masked by the
  // umask.
  int fd = ::open(gLogFileName.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0660);
  if (fd < 0) ErrorExit("Error opening log file %s %d", gLogFileName.c_str(), errno);
  int flags = ::fcntl(fd, F_GETFD);
  if (flags < 0) ErrorExit("Error getting flags for log file");
  // Close-on-exec keeps the log's descriptor out of programs the server execs.
  if (::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0) ErrorExit("Error setting flags for log file");
  FILE* f = ::fdopen(fd, "a");
  if (!f) {
    // errno is saved first because close may overwrite it.
    int err = errno;
    ::close(fd);
    ErrorExit("Error opening log file %s %d", gLogFileName.c_str(), err);
  }
  gLogFile = f;
}

// Safe to call when nothing is open; the pointer is reset, so lines go to standard error until the
// next OpenLog.
void CloseLog() {
  if (gLogFile) std::fclose(gLogFile);
  gLogFile = nullptr;
}

bool LogIsOpen() { return gLogFile != nullptr; }

void LogString(std::uint32_t user, const char* action, const char* format, ...) {
  char message[kMaxMessage + 1];
  va_list ap;
  va_start(ap, format);
  formatMessage(message, format, ap);
  va_end(ap);
  writeLine(user, action, message);
}

void LogError(int error, const char* format, ...) {
  char message[kMaxMessage + 1];
  va_list ap;
  va_start(ap, format);
  formatMessage(message, format, ap);
  va_end(ap);
  std::size_t len = std::strlen(message);
  // A trailing carriage return becomes a line feed, so writeLine keeps it as the final line end
  // instead of turning it into '?'.
  if (len > 0 && message[len - 1] == '\r') message[len - 1] = '\n';
  // With an error number the line reads like "13 (Permission denied) message". The text is
  // formatted a second time through LogString, so it can be cut again at 511 bytes.
  if (error != 0)
    LogString(0, "Error", "%d (%s) %s", error, std::strerror(error), message);
  else
    writeLine(0, "Error", message);
}

void ErrorExit(const char* format, ...) {
  char message[kMaxMessage + 1];
  va_list ap;
  va_start(ap, format);
  formatMessage(message, format, ap);
  va_end(ap);
  // The "errext" tag is what writeLine lets through to standard error during a check of the site.
  writeLine(0, "errext", message);
  std::exit(1);
}

// Only stores to a sig_atomic_t, so a signal handler may call it.
void LogRequestRotation() { gRotateRequested = 1; }

void LogRotateIfRequested() {
  if (!gRotateRequested) return;
  // The flag is cleared before rotating, so a request that arrives during the rotation is carried
  // out at the next line.
  gRotateRequested = 0;
  LogRotate();
}

void LogRotate() {
  // The stream is closed before the rename, and lines written in between go to standard error.
  CloseLog();
  std::string rotated;
  struct stat st;
  // Stops at the first N whose name stat cannot find: if "vorda.log.1" and "vorda.log.2" exist,
  // the log becomes "vorda.log.3".
  for (int n = 1;; ++n) {
    rotated = std::string(gLogFileName.view()) + "." + std::to_string(n);
    if (::stat(rotated.c_str(), &st) != 0) break;
  }
  ::rename(gLogFileName.c_str(), rotated.c_str());
  // Creates a fresh file under the base name; a failure here ends the process through ErrorExit.
  OpenLog();
}
