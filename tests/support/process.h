// Runs the server binary as a real process for the tests that only a process shows.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

class ServerProcess {
 public:
  // Starts `binary` with `args` in folder `cwd`; `input` is fed to its standard input, which
  // is then closed. Standard output goes to cwd/stdout.txt.
  ServerProcess(const std::string& binary, const std::vector<std::string>& args,
                const std::string& cwd, const std::string& input = "");
  ~ServerProcess();  // kills the process if it still runs

  pid_t pid() const { return pid_; }
  void signal(int sig) const;
  // Waits for the process to end; returns its exit status, or -1 on a time-out or a signal.
  int wait(std::chrono::milliseconds limit = std::chrono::seconds(20));
  void kill();

 private:
  pid_t pid_ = -1;
};

// Polls `cond` until it holds or the limit passes.
bool WaitFor(const std::function<bool()>& cond,
             std::chrono::milliseconds limit = std::chrono::seconds(20));

// A loopback port that was free a moment ago.
int FreeLoopbackPort();

bool ProcessAlive(pid_t pid);
