// The libFuzzer entry of the reader and web targets: each is this file built with FZ_INPUT
// naming its harness (see fuzz/CMakeLists.txt; the harnesses, their inputs and invariants are
// in tests/support/fuzz_readers.h and fuzz_web.h). A broken invariant stops the run as a
// crash does, so libFuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "support/fuzz_readers.h"
#include "support/fuzz_web.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const char* fault = FZ_INPUT(data, size)) {
    std::fprintf(stderr, "invariant broken: %s\n", fault);
    std::abort();
  }
  return 0;
}
