// Hostile rows about relays: what one user's message makes the server send to others. However
// it is sent, it may never overflow a reading recipient's queue and get that recipient dropped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/prop_records.h"
#include "common/protocol.h"
#include "core/limits.h"
#include "support/hostile_site.h"

namespace {

// The attacker of the row being run, for the row's own check.
VordaClient* gAttacker = nullptr;

VordaClient& attacker(HostileSite& site, std::uint16_t room = HostileSite::kGate) {
  gAttacker = &site.LogOn("Attacker", room);
  return *gAttacker;
}

// Rows that send many small requests are about the bytes they relay: the rate of their kind
// is lifted, so the relay budget is what holds them back.
const std::string kTalkUnlimited = "<flood talk=1000000/1></flood>\n";
const std::string kMovesUnlimited = "<flood move=1000000/1 face=1000000/1></flood>\n";

// What a sender over its relay budget sees: its requests refused and a notice, while it stays
// connected as long as it does not keep on.
void toldTooFast(HostileSite&) {
  EXPECT_TRUE(HostileSite::Told(*gAttacker, "You are sending too fast"));
  EXPECT_FALSE(gAttacker->closed());
}

// A worn list past the cap: its sender is dropped as for bad data, and that is logged.
void droppedAsBadData(HostileSite& site) {
  EXPECT_TRUE(site.WaitForClose(*gAttacker));
  EXPECT_TRUE(site.LogHas("bad data")) << site.Log();
}

std::vector<std::uint32_t> everyBystander(const HostileSite& site) {
  std::vector<std::uint32_t> refs;
  for (const VordaClient* b : site.bystanders()) refs.push_back(b->self());
  return refs;
}

// A worn list of `count` entries, every one the same member prop; 10900 is the most a message
// can carry.
PrPropLstRec wornList(std::size_t count = 10900) {
  PrPropLstRec list;
  PrPropDescRec d;
  for (int w = 0; w < 5; ++w) d.propID.setWord(w, 0x0BAD0000u + w);
  list.props.assign(count, d);
  return list;
}

// Three users of other rooms, named again and again.
std::vector<std::uint32_t> eightTargets(const HostileSite& site) {
  const auto& b = site.bystanders();
  std::vector<std::uint32_t> targets;
  for (std::size_t i = 0; targets.size() < 8; ++i) targets.push_back(b[3 + i % 3]->self());
  return targets;
}

// Data messages that compress to a few hundred bytes and inflate to the largest payload, to
// users in three rooms.
void compressedData(HostileSite& site) {
  VordaClient& a = attacker(site);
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
  VordaClient& a = attacker(site);
  a.SendRecord(Msg_Plst, wornList());
  for (int i = 0; i < 3; ++i) a.Whisper(eightTargets(site), "'giveprop");
  site.PumpFor(500);
}

// The longest worn list allowed, handed to the same eight targets two thousand times.
void givePropAgainAndAgain(HostileSite& site) {
  VordaClient& a = attacker(site);
  a.SendRecord(Msg_Plst, wornList(limits::kMaxWornProps));
  for (int i = 0; i < 2000; ++i) a.Whisper(eightTargets(site), "'giveprop");
  site.PumpFor(500);
}

// Moves and face changes, each told to everyone in a room of thirty readers and two
// bystanders: small copies, but many of them.
void movesInACrowdedRoom(HostileSite& site) {
  for (int i = 0; i < 30; ++i) site.LogOn("Reader" + std::to_string(i), HostileSite::kLounge);
  VordaClient& a = attacker(site, HostileSite::kLounge);
  for (std::int16_t i = 0; i < 10000; ++i) {
    a.SendRecord(Msg_UsMv, PrCl_MoveRec{static_cast<std::int16_t>(10 + i % 400), 50});
    a.Send(Msg_FNum, PrEncodeU16(static_cast<std::uint16_t>(i % 13)));
  }
  site.PumpFor(500);
}

// Six users acting together, each within its own budget, all sending Data at one user who
// takes no compression: together they could overflow that user's queue in one pass.
void severalSendersAtOne(HostileSite& site) {
  std::vector<VordaClient*> crowd;
  for (int i = 0; i < 6; ++i) crowd.push_back(&site.LogOn("Attacker" + std::to_string(i)));
  gAttacker = crowd.back();
  PrCl_DataRec data;
  data.users = {site.bystanders()[1]->self()};
  data.numTargets = 1;
  data.data.assign(250000, 'z');
  for (VordaClient* a : crowd)
    for (int i = 0; i < 6; ++i) a->SendRecord(Msg_Data, data, true);
  for (VordaClient* a : crowd) a->transport().Poll();  // all of it on the wire at once
  site.PumpFor(500);
}

// Eight compressed worn lists of ten thousand props: each a few hundred bytes on the wire, each
// told to the whole room.
void compressedWornLists(HostileSite& site) {
  VordaClient& a = attacker(site);
  for (int i = 0; i < 8; ++i) a.SendRecord(Msg_Plst, wornList(), true);
  site.PumpFor(500);
}

}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Relay, Hostile,
    ::testing::Values(
        HostileCase{"CompressedDataToThreeRooms", "", compressedData, toldTooFast},
        HostileCase{"WornListThenGiveProp", "", wornListThenGiveProp, droppedAsBadData},
        HostileCase{"CompressedWornLists", "", compressedWornLists, droppedAsBadData},
        HostileCase{"GivePropAgainAndAgain", kTalkUnlimited, givePropAgainAndAgain,
                    toldTooFast},
        HostileCase{"MovesInACrowdedRoom", kMovesUnlimited, movesInACrowdedRoom, toldTooFast},
        HostileCase{"SeveralSendersAtOne", "", severalSendersAtOne, nullptr}),
    HostileCaseName);
