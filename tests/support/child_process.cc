/*
 * Forks and execs a client binary with standard input on one Unix socket pair and standard output
 * and error both on another, keeping only the parent's ends. Write pushes bytes in, and CloseInput
 * ends the input. Output drains the non-blocking output socket into a string that grows across
 * calls. Exited reaps the child at most once and caches the status. The destructor kills and reaps
 * a child still running, then closes both sockets; CloseInput tolerates the second call because it
 * resets in_ to -1.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

ChildProcess::ChildProcess(const std::string& binary, const std::vector<std::string>& args) {
  int in[2], out[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0 ||
      ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out) != 0)
    throw std::runtime_error("socketpair failed");
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::dup2(in[1], 0);  // dup2 leaves close-on-exec off
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close_range(3, ~0u, 0);  // the test's own sockets stay the test's
    // argv[0] is the binary path itself, and the list ends in the null entry that execv requires.
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(in[1]);
  ::close(out[1]);
  // The parent keeps the [0] ends, and the child keeps the [1] ends.
  in_ = in[0];
  out_ = out[0];
  ::fcntl(out_, F_SETFL, O_NONBLOCK);
}

ChildProcess::~ChildProcess() {
  if (!Exited()) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  CloseInput();
  ::close(out_);
}

void ChildProcess::Write(std::string_view bytes) {
  // MSG_NOSIGNAL: a child that has gone must fail the test, not kill it.
  while (!bytes.empty()) {
    ssize_t n = ::send(in_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    // A failed or zero-byte send ends the write, and the unsent rest is dropped without any
    // report.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ChildProcess::CloseInput() {
  if (in_ < 0) return;
  ::close(in_);
  in_ = -1;
}

// Reading stops at 0 (the child closed its end) or at -1 (nothing waiting on the non-blocking
// socket), so the call returns at once with what has arrived.
const std::string& ChildProcess::Output() {
  char buf[4096];
  ssize_t n;
  while ((n = ::read(out_, buf, sizeof buf)) > 0) output_.append(buf, static_cast<std::size_t>(n));
  return output_;
}

std::optional<int> ChildProcess::Exited() {
  // A cached status, or a child that was never started, answers without calling waitpid.
  if (status_ || pid_ < 0) return status_;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child still runs.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return status_;
}
