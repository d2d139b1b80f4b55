// libFuzzer target for the server's handling of client messages: every input runs against a
// fresh small site (see tests/support/dispatch_harness.h for the input's layout). A sanitizer
// report, a crash or a broken site invariant stops the run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/dispatch_harness.h"

namespace {

// One input in 64 has the site's saved files read back. The choice is the input's own (a hash
// of its bytes), so an input that broke the read-back breaks it again when replayed.
bool readsBack(const std::uint8_t* data, std::size_t size) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return (h & 63) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DhResult r = DhRunInput(data, size, readsBack(data, size));
  if (r.fault) {
    std::fprintf(stderr, "site invariant broken: %s\n", r.fault);
    std::abort();
  }
  return 0;
}
