/*
 * Runs the server binary as a child process whose stdin comes from a pipe or a pseudo-terminal,
 * and whose stdout and stderr go to files in its working folder. The file also holds helpers tests
 * use around it: a polling wait, free loopback ports, an IPv6 loopback probe and a liveness check.
 * The constructor forks and execs the binary. kill and wait reap the child and set pid_ to -1,
 * after which signal, wait and kill do nothing.
 */
#include "support/process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <stdexcept>
#include <thread>

ServerProcess::ServerProcess(const std::string& binary, const std::vector<std::string>& args,
                             const std::string& cwd, const std::string& input, Input how) {
  int in[2] = {-1, -1};
  std::string terminalName;
  if (how == Input::Terminal) {
    // O_NOCTTY keeps the test process from taking the terminal as its controlling terminal.
    terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal_ < 0 || ::grantpt(terminal_) != 0 || ::unlockpt(terminal_) != 0)
      throw std::runtime_error("no pseudo-terminal");
    terminalName = ::ptsname(terminal_);
  } else if (::pipe(in) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // In the child, failures end with _exit(127) so the parent's exit handlers and buffered output
    // are not run a second time.
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    if (how == Input::Terminal) {
      ::setsid();  // so the terminal becomes the process's own
      int tty = ::open(terminalName.c_str(), O_RDWR);
      if (tty < 0) ::_exit(127);
      ::dup2(tty, 0);
      ::close(tty);
      ::close(terminal_);
    } else {
      ::dup2(in[0], 0);
      ::close(in[0]);
      ::close(in[1]);
    }
    // Opened after chdir, so the files land in the server's working folder; if an open fails, the
    // inherited stream stays.
    int out = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) ::dup2(out, 1);
    int err = ::open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err >= 0) ::dup2(err, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(binary.c_str(), argv.data());
    ::_exit(127);
  }
  // The input is written in one call; input larger than the pipe's capacity blocks here until the
  // child reads.
  int to = how == Input::Terminal ? terminal_ : in[1];
  if (how == Input::Pipe) ::close(in[0]);
  if (!input.empty() && ::write(to, input.data(), input.size()) < 0) { /* reader gone */ }
  // Closing the write end gives the child end-of-file on stdin after the input. The terminal
  // instead stays open in terminal_ until the destructor.
  if (how == Input::Pipe) ::close(in[1]);
}

ServerProcess::~ServerProcess() {
  kill();
  if (terminal_ >= 0) ::close(terminal_);
}

void ServerProcess::signal(int sig) const {
  if (pid_ > 0) ::kill(pid_, sig);
}

// Polls every 10 ms without blocking. It returns the exit code, or -1 on a signal death, on
// time-out, or when there is no child.
int ServerProcess::wait(std::chrono::milliseconds limit) {
  if (pid_ <= 0) return -1;
  auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// SIGKILL cannot be caught, so the blocking waitpid that follows returns promptly and reaps the
// child.
void ServerProcess::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

// The condition is tested before the deadline each pass, so a condition that becomes true just
// before the limit still returns true.
bool WaitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

namespace {

// The socket is closed at once, so the result only says the port was free at that moment.
bool bindsOnLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// The first port the kernel hands to outgoing connections.
int firstEphemeralPort() {
  // These defaults apply when the file is missing or unreadable.
  int low = 32768, high = 60999;
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%d %d", &low, &high) != 2) low = 32768;
    std::fclose(f);
  }
  return low;
}

}  // namespace

// Chosen at random below the ephemeral range: a port the kernel picked there could be handed to
// a client socket of a test running beside this one before the server binds it.
int FreeLoopbackPort() {
  // Ports are drawn from [10000, first ephemeral), e.g. 22768 ports when that is 32768. When the
  // range holds fewer than 1000 ports, or 200 draws fail, binding to port 0 lets the kernel
  // choose.
  constexpr int kLow = 10000;
  static std::minstd_rand pick(static_cast<unsigned>(::getpid()) ^
                               static_cast<unsigned>(std::random_device{}()));
  int high = firstEphemeralPort();
  for (int tries = 0; high - kLow >= 1000 && tries < 200; ++tries) {
    int port = kLow + static_cast<int>(pick() % static_cast<unsigned>(high - kLow));
    if (bindsOnLoopback(port)) return port;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    throw std::runtime_error("no free port");
  ::close(fd);
  return ntohs(a.sin_port);
}

bool HaveIPv6Loopback() {
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

// EPERM means the process exists but cannot be signalled. A child that exited but was not reaped
// still counts as alive.
bool ProcessAlive(pid_t pid) { return pid > 0 && (::kill(pid, 0) == 0 || errno == EPERM); }
