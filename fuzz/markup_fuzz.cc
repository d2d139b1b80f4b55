// libFuzzer target for the tag parser: drives it over arbitrary text the way the configuration
// reader does. Built with the other targets when VORDAD_FUZZ is on (see fuzz/README.md).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/markup.h"

namespace {

const XML_CmndTokens kCmnds[] = {{"sitename", 0}, {"room", 1}, {"prop", 0}, {"sound", 0},
                                 {"rating", 0}};
const char* const kParms[] = {"id", "gate", "desc", "src", "name", "horz", "vert"};

void ignore(const char*, const char*, ...) {}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size, zero-terminated copy: any read past the end is caught.
  std::unique_ptr<char[]> text(new char[size + 1]);
  std::copy(data, data + size, text.get());
  text[size] = 0;
  const char* end = text.get() + size;
  const char* p = text.get();
  while (*p) {
    const char* before = p;
    std::unique_ptr<XML_CmndRec> cmd;
    int err = XML_ParseCommand(&p, &cmd, 5, kCmnds, 7, kParms, ignore);
    if (p < before || p > end) __builtin_trap();  // the cursor never goes back or past the end
    if (err != 0) break;
    if (p == before) __builtin_trap();  // a successful call always consumes something
    while (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t') ++p;
  }
  return 0;
}
