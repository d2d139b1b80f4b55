// Runs the seed corpus of every reader and web fuzzing target (fuzz/seeds, written by
// fuzz/make_seeds.py) through its harness in this build, so CI, which runs no fuzzer, sees a
// reader that breaks an invariant on them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "rooms/registry.h"
#include "support/fuzz_readers.h"
#include "support/fuzz_web.h"

namespace {

using Harness = const char* (*)(const std::uint8_t*, std::size_t);

struct Corpus {
  const char* target;
  Harness run;
};

void PrintTo(const Corpus& c, std::ostream* os) { *os << c.target; }

const char* RunInput(Harness run, const std::string& bytes) {
  return run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

class FuzzSeeds : public testing::TestWithParam<Corpus> {};

TEST_P(FuzzSeeds, EverySeedKeepsTheInvariants) {
  std::vector<std::filesystem::path> files;
  for (const auto& e :
       std::filesystem::directory_iterator(std::filesystem::path(VORDAD_FUZZ_SEEDS) / GetParam().target))
    files.push_back(e.path());
  std::sort(files.begin(), files.end());
  EXPECT_GE(files.size(), 5u);
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    const char* fault = RunInput(GetParam().run, bytes);
    EXPECT_EQ(fault, nullptr) << file.filename() << ": " << fault;
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzSeeds,
                         testing::Values(Corpus{"palace_fuzz", FzPalaceInput},
                                         Corpus{"room_desc_fuzz", FzRoomDescInput},
                                         Corpus{"stored_files_fuzz", FzStoredFileInput},
                                         Corpus{"websocket_fuzz", FzWebSocketInput},
                                         Corpus{"web_paths_fuzz", FzWebPathsInput}),
                         [](const auto& info) { return std::string(info.param.target); });

// The harness is no empty check: the seeds' sites come through the import and the read-back
// with their rooms.
TEST(FuzzSeeds, PalaceSeedsImportTheirRooms) {
  const std::pair<const char*, int> kRooms[] = {
      {"harbour", 4}, {"lighthouse", 2}, {"bolt", 1}, {"chain", 1},
      {"finding_quote_in_name", 1}, {"finding_folder_after_room", 2},
  };
  for (const auto& [seed, rooms] : kRooms) {
    std::ifstream in(std::filesystem::path(VORDAD_FUZZ_SEEDS) / "palace_fuzz" / seed,
                     std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(in), {});
    ASSERT_EQ(RunInput(FzPalaceInput, bytes), nullptr) << seed;
    EXPECT_EQ(RMNumRooms, rooms) << seed;
  }
}

}  // namespace
