// Hostile rows about relays: what one user's message makes the server send to others. However
// it is sent, it may never overflow a reading recipient's queue and get that recipient dropped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/prop_records.h"
#include "common/protocol.h"
#include "support/hostile_site.h"

namespace {

std::vector<std::uint32_t> everyBystander(const HostileSite& site) {
  std::vector<std::uint32_t> refs;
  for (const VordaClient* b : site.bystanders()) refs.push_back(b->self());
  return refs;
}

// The largest worn list a message can carry, every entry the same member prop.
PrPropLstRec hugeWornList() {
  PrPropLstRec list;
  PrPropDescRec d;
  for (int w = 0; w < 5; ++w) d.propID.setWord(w, 0x0BAD0000u + w);
  list.props.assign(10900, d);
  return list;
}

// Data messages that compress to a few hundred bytes and inflate to the largest payload, to
// users in three rooms.
void compressedData(HostileSite& site) {
  VordaClient& a = site.LogOn("Attacker");
  PrCl_DataRec data;
  data.users = everyBystander(site);
  data.numTargets = static_cast<std::int16_t>(data.users.size());
  data.data.assign(250000, 'z');
  for (int i = 0; i < 17; ++i) a.SendRecord(Msg_Data, data, true);
  site.PumpFor(500);
}

// One worn list of ten thousand props, then "giveprop" whispered three times to eight targets:
// three users of other rooms, named again and again.
void wornListThenGiveProp(HostileSite& site) {
  VordaClient& a = site.LogOn("Attacker");
  a.SendRecord(Msg_Plst, hugeWornList());
  const auto& b = site.bystanders();
  std::vector<std::uint32_t> targets;
  for (std::size_t i = 0; targets.size() < 8; ++i) targets.push_back(b[3 + i % 3]->self());
  for (int i = 0; i < 3; ++i) a.Whisper(targets, "'giveprop");
  site.PumpFor(500);
}

// Eight compressed worn lists of ten thousand props: each a few hundred bytes on the wire, each
// told to the whole room.
void compressedWornLists(HostileSite& site) {
  VordaClient& a = site.LogOn("Attacker");
  for (int i = 0; i < 8; ++i) a.SendRecord(Msg_Plst, hugeWornList(), true);
  site.PumpFor(500);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Relay, Hostile,
    ::testing::Values(HostileCase{"CompressedDataToThreeRooms", "", compressedData, nullptr},
                      HostileCase{"WornListThenGiveProp", "", wornListThenGiveProp, nullptr},
                      HostileCase{"CompressedWornLists", "", compressedWornLists, nullptr}),
    HostileCaseName);
