// What the soak reads about the server process from outside: its resident memory and the CPU
// time it has used (/proc), and the error lines of its log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One look at the server: resident KiB and CPU seconds (user and system), -1 when unreadable.
struct SoakSample {
  long rssKiB = -1;
  double cpuSeconds = -1;
};

SoakSample SoakSampleServer(int pid);

// The log's lines of the kinds the soak counts.
struct SoakLogScan {
  std::vector<std::string> errors;  // "Error" and "errext" lines (the first few kept whole)
  long errorLines = 0;
  long queueDrops = 0;  // readers dropped at the send queue's cap
};

SoakLogScan SoakScanLog(const std::string& path);
