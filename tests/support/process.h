// Runs the server binary as a real process for the tests that only a process shows.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class ServerProcess {
 public:
  // How the process's standard input comes: a pipe closed after `input`, or a terminal (a
  // pseudo-terminal that stays open while the process runs) that `input` is typed on.
  enum class Input { Pipe, Terminal };

  // Starts `binary` with `args` in folder `cwd` and feeds it `input`. Standard output goes to
  // cwd/stdout.txt, standard error to cwd/stderr.txt.
  ServerProcess(const std::string& binary, const std::vector<std::string>& args,
                const std::string& cwd, const std::string& input = "",
                Input how = Input::Pipe);
  ~ServerProcess();  // kills the process if it still runs

  pid_t pid() const { return pid_; }
  void signal(int sig) const;
  // Waits for the process to end; returns its exit status, or -1 on a time-out or a signal.
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
  void kill();

 private:
  pid_t pid_ = -1;
  int terminal_ = -1;  // the pseudo-terminal's controlling side
};

// Polls `cond` until it holds or the limit passes.
bool WaitFor(const std::function<bool()>& cond,
             std::chrono::milliseconds limit = std::chrono::seconds(20));

// A loopback port that was free a moment ago.
int FreeLoopbackPort();

// Whether this machine has an IPv6 loopback address (::1) to test over.
bool HaveIPv6Loopback();

bool ProcessAlive(pid_t pid);
