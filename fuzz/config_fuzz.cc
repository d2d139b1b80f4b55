// libFuzzer target for the configuration reader: each input is written to a file in a private
// folder and read with MaParseConfig over default settings, then the settings are written out
// again, as staff edits do.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/settings.h"
#include "site/config.h"
#include "support/fuzz_site.h"
#include "wiring.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FzEnterWorkFolder({"vorda.log"});
  FzStartLog();
  SiteReset();
  gConfigFile = "fuzz.conf";
  FzWriteFile("input.conf", std::string_view(reinterpret_cast<const char*>(data), size));
  MaParseConfig("input.conf");
  MaConfigText();
  return 0;
}
