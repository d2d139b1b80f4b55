// libFuzzer target for the server's handling of client messages: every input runs against a
// small site, built once and put back as it was for each input (see
// tests/support/dispatch_harness.h for the input's layout). A sanitizer report, a crash, a
// broken site invariant or a put-back site that behaves unlike a built one stops the run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/dispatch_harness.h"

namespace {

// The samples are the input's own choice (a hash of its bytes), so an input that broke a
// sampled check breaks it again when replayed.
std::uint32_t hashOf(const std::uint8_t* data, std::size_t size) {
  std::uint32_t h = 2166136261u;
  for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 16777619u;
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint32_t h = hashOf(data, size);
  // One input in 64 has the site's saved files read back; one in 256 runs again on a site
  // built for it, and must do the same as on the put-back one (a state the put-back misses
  // would show here first).
  bool compare = (h >> 8 & 255) == 0;
  DhResult r = DhRunInput(data, size, {.readBack = (h & 63) == 0, .trace = compare});
  if (r.fault) {
    std::fprintf(stderr, "site invariant broken: %s\n", r.fault);
    std::abort();
  }
  if (compare) {
    DhResult built = DhRunInput(data, size, {.readBack = false, .afresh = true, .trace = true});
    if (built.trace != r.trace) {
      std::fprintf(stderr, "the put-back site did otherwise than a built one:\n%s\n--- built:\n%s",
                   r.trace.c_str(), built.trace.c_str());
      std::abort();
    }
  }
  return 0;
}
