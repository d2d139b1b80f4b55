/*
 * Samples the server from outside and scans its log. VmRSS is read from /proc status, and user
 * plus system clock ticks from /proc stat are turned into seconds. The log scan counts error
 * lines, keeping the first ten whole, and counts send-queue disconnects.
 */
#include "watch.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

SoakSample SoakSampleServer(int pid) {
  SoakSample s;
  if (pid <= 0) return s;
  std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream status(dir + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      status >> s.rssKiB;
      break;
    }
    // Skips the rest of the line so the next read starts at the next key.
    status.ignore(1 << 12, '\n');
  }
  // Fields 14 and 15 of stat, counted after the command's name, which may hold blanks.
  std::ifstream stat(dir + "/stat");
  std::string line;
  std::getline(stat, line);
  std::size_t close = line.rfind(')');
  if (close == std::string::npos) return s;
  // Skipping ") " starts the stream at field 3, so eleven skips leave fields 14 and 15 next.
  std::istringstream rest(line.substr(close + 2));
  std::string skipped;
  for (int field = 3; field < 14; ++field) rest >> skipped;
  unsigned long long user = 0, system = 0;
  if (rest >> user >> system)
    s.cpuSeconds = static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return s;
}

// Lines are "stamp user-column tag message" with the tag right-aligned in 8 columns.
SoakLogScan SoakScanLog(const std::string& path) {
  SoakLogScan scan;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find("    Error ") != std::string::npos ||
        line.find("   errext ") != std::string::npos) {
      // Only the first ten lines are kept, but every error line is counted.
      if (scan.errors.size() < 10) scan.errors.push_back(line);
      ++scan.errorLines;
    } else if (line.find(" Discnct Send queue over ") != std::string::npos) {
      ++scan.queueDrops;
    }
  }
  return scan;
}
