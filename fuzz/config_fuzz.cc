// libFuzzer target for the configuration reader: each input is written to a file in a private
// folder and read with MaParseConfig over a reset site (its folders and URLs as the reader
// leaves them); the configuration the site would then save must read back as the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/settings.h"
#include "site/config.h"
#include "support/fuzz_site.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FzEnterWorkFolder({"vorda.log"});
  FzStartLog();
  FzResetSite();
  gConfigFile = "fuzz.conf";
  FzWriteFile("input.conf", std::string_view(reinterpret_cast<const char*>(data), size));
  MaParseConfig("input.conf");
  // An absent folder element leaves its folder empty, which the reader takes as "/" once it
  // was written: the read-back is compared from there.
  for (auto* folder : {&gCGIPath, &gBaseURL, &gBasePath, &gAvatarURL, &gAvatarPath})
    if (folder->empty()) *folder = "/";
  if (const char* fault = FzConfigFault()) {
    std::fprintf(stderr, "invariant broken: %s\n", fault);
    std::abort();
  }
  return 0;
}
