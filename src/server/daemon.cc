#include "daemon.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/log.h"
#include "core/settings.h"

namespace {

// The write end of the pipe the waiting original process reads; -1 in the foreground. Its
// first byte is the exit status, the rest the message.
int gReadyFd = -1;

void writeAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void report(int status, const std::string& message) {
  if (gReadyFd < 0) {
    if (!message.empty()) std::fprintf(stderr, "vordad: %s\n", message.c_str());
    return;
  }
  writeAll(gReadyFd, std::string(1, static_cast<char>(status)) + message);
  ::close(gReadyFd);
  gReadyFd = -1;
}

// The original process: its status is the one the detached process reports.
[[noreturn]] void awaitReport(int fd) {
  std::string got;
  char buf[512];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  if (got.empty()) {
    std::fputs("vordad: the server stopped during start-up; see the log\n", stderr);
    ::_exit(1);
  }
  int status = static_cast<unsigned char>(got[0]);
  if (got.size() > 1) std::fprintf(stderr, "vordad: %s\n", got.c_str() + 1);
  ::_exit(status);
}

void writePidFile() {
  if (gPidPath.empty()) return;
  int fd = ::open(gPidPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  writeAll(fd, std::to_string(::getpid()) + "\n");
  ::close(fd);
}

}  // namespace

void MaDaemonize() {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) ready[0] = ready[1] = -1;
  std::fflush(nullptr);  // so no line is written twice
  pid_t pid = ::fork();
  if (pid < 0) {  // cannot detach: keep serving in the foreground
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  if (pid > 0) {
    ::close(ready[1]);
    if (ready[0] < 0) ::_exit(0);
    awaitReport(ready[0]);
  }
  ::close(ready[0]);
  gReadyFd = ready[1];
  // A second fork, so the process that serves is no session leader and can never regain a
  // controlling terminal.
  ::setsid();
  std::signal(SIGHUP, SIG_IGN);
  pid = ::fork();
  if (pid > 0) ::_exit(0);
}

void MaStartReady() {
  if (gNoFork) return;
  writePidFile();
  report(0, "");
}

void MaStartFailed(int status, const char* format, ...) {
  char message[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  if (status < 1 || status > 255) status = 1;
  LogString(0, "main", "Start-up failed: %s", message);
  report(status, message);
  std::exit(status);
}
