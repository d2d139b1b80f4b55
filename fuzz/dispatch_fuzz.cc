// libFuzzer target for the server's handling of client messages: every input runs against a
// fresh small site (see tests/support/dispatch_harness.h for the input's layout). A sanitizer
// report, a crash or a broken site invariant stops the run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/dispatch_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DhResult r = DhRunInput(data, size);
  if (r.fault) {
    std::fprintf(stderr, "site invariant broken: %s\n", r.fault);
    std::abort();
  }
  return 0;
}
