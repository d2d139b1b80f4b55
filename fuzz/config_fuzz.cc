// libFuzzer target for the configuration reader: each input is written to a file in a private
// folder and read with MaParseConfig over a reset site (its folders and URLs as the reader
// leaves them), half the inputs as a check reads them, which names the place of each finding;
// the configuration the site would then save must read back as the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/check.h"
#include "core/settings.h"
#include "site/config.h"
#include "support/fuzz_site.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FzEnterWorkFolder({"vorda.log"});
  FzStartLog();
  FzResetSite();
  // Half the inputs are read as a check does, which names the place of each finding.
  MaResetCheck();
  gCheckOnly = size % 2 == 1;
  gConfigFile = "fuzz.conf";
  FzWriteFile("input.conf", std::string_view(reinterpret_cast<const char*>(data), size));
  MaParseConfig("input.conf");
  for (const MaFindingRec& finding : MaCheckFindings()) MaFindingLine(finding);
  gCheckOnly = false;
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
