// libFuzzer target for the configuration reader: each input is written to a file in a private
// folder and read with MaParseConfig over default settings (as a start reads it, or as a check
// does), then the settings are written out again, as staff edits do.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/check.h"
#include "core/log.h"
#include "core/settings.h"
#include "site/config.h"
#include "support/temp_dir.h"
#include "wiring.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    static TempDir dir;
    if (::chdir(dir.path().c_str()) != 0) std::abort();
    gLogFileName = "vorda.log";
    OpenLog();
    return true;
  }();
  (void)ready;
  if (::truncate("vorda.log", 0) != 0) {}
  SiteReset();
  // Half the inputs are read as a check does, which names the place of each finding.
  gCheckOnly = size % 2 == 1;
  gConfigFile = "fuzz.conf";
  std::FILE* f = std::fopen("input.conf", "wb");
  if (!f) std::abort();
  std::fwrite(data, 1, size, f);
  std::fclose(f);
  MaParseConfig("input.conf");
  for (const MaFindingRec& finding : MaCheckFindings()) MaFindingLine(finding);
  MaConfigText();
  return 0;
}
