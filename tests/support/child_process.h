// A client program run as a child of a test: its standard input is a socket the test writes
// to and then shuts, its standard output and error come back through another, read without
// blocking. Neither is a terminal, so vordachat runs in line mode.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

class ChildProcess {
 public:
  ChildProcess(const std::string& binary, const std::vector<std::string>& args);
  ~ChildProcess();  // kills the child if it still runs
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  void Write(std::string_view bytes);
  // The end of its input.
  void CloseInput();
  // Everything it has printed so far, standard output and error in the order they came.
  const std::string& Output();
  bool Printed(std::string_view part) { return Output().find(part) != std::string::npos; }
  // Its exit status once it has ended; nothing while it runs, -1 when a signal ended it.
  std::optional<int> Exited();

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  std::string output_;
  std::optional<int> status_;
};
