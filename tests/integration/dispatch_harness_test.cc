// Runs the message-path fuzzing harness over fixed inputs, so CI (which runs no fuzzer) keeps
// the harness working and the inputs that once broke the server covered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/protocol.h"
#include "common/room_records.h"
#include "core/handle_table.h"
#include "rooms/registry.h"
#include "session/dispatch.h"
#include "support/dispatch_harness.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kAnn = 0, kBob = 1, kCy = 2;  // guest, member, staff
constexpr std::uint8_t kFramed = 0x80;

std::uint8_t codeIndex(std::uint32_t code) {
  std::vector<std::uint32_t> codes = usDispatchCodes();
  auto at = std::find(codes.begin(), codes.end(), code);
  EXPECT_NE(at, codes.end()) << PrCodeText(code);
  return static_cast<std::uint8_t>(at - codes.begin());
}

// One mode-0 record.
void record(Bytes& in, std::uint32_t code, std::uint8_t who, std::string_view payload) {
  in.push_back(codeIndex(code));
  in.push_back(who);
  in.push_back(static_cast<std::uint8_t>(payload.size()));
  in.push_back(static_cast<std::uint8_t>(payload.size() >> 8));
  in.insert(in.end(), payload.begin(), payload.end());
}

std::string cstr(std::string_view s) { return std::string(s) + '\0'; }

bool named(const DhResult& r, std::string_view name) {
  return std::find(r.names.begin(), r.names.end(), name) != r.names.end();
}

// A mode-1 input: one message from `who` (kNewcomer: a connection not identified yet), fed
// in one piece.
constexpr std::uint8_t kNewcomer = 6;
Bytes framedInput(std::uint8_t who, std::uint32_t code, std::string_view payload) {
  std::string m = PrBuildMessage(code, payload, false);
  Bytes in{1, who, 255};
  in.insert(in.end(), m.begin(), m.end());
  return in;
}

DhResult run(const Bytes& in, bool readBack = true) {
  DhResult r = DhRunInput(in.data(), in.size(), {.readBack = readBack});
  EXPECT_TRUE(r.fault == nullptr) << r.fault;
  return r;
}

TEST(DispatchHarness, RecordsReachTheirHandlersPlainAndFramed) {
  Bytes in{0};
  record(in, Msg_Name, kBob, cstr("Zed"));
  record(in, Msg_Talk, kAnn, cstr("hello"));
  DhResult r = run(in);
  EXPECT_EQ(r.dispatched, 2);
  EXPECT_EQ(r.names.size(), 6u);
  EXPECT_TRUE(named(r, "Zed"));
  // Everyone where the site put them: gate, locked room, staff, members, the quiet room.
  EXPECT_EQ(r.rooms, (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 5}));

  Bytes framed{0};
  record(framed, Msg_Name, kBob | kFramed, cstr("Quill"));
  r = run(framed);
  EXPECT_EQ(r.names.size(), 6u);
  EXPECT_TRUE(named(r, "Quill"));
  EXPECT_FALSE(named(r, "Zed")) << "the site is put back as built for each input";
}

TEST(DispatchHarness, RawBytesGoThroughFramingAndBadFramesDropTheSender) {
  std::string frames = PrBuildMessage(Msg_Name, cstr("Raw"), true);
  frames += PrBuildMessage(Msg_Talk, "\x02hi", false);
  Bytes in{1, kBob, 6};  // in pieces of 7 bytes: both messages arrive split
  in.insert(in.end(), frames.begin(), frames.end());
  DhResult r = run(in);
  EXPECT_EQ(r.names.size(), 6u);
  EXPECT_TRUE(named(r, "Raw"));

  Bytes bad{1 | 2, kAnn, 255};  // in debug mode, which traces the framing
  for (int i = 0; i < 20; ++i) bad.push_back(0xEE);  // no marker where a header must start
  r = run(bad);
  EXPECT_EQ(r.names.size(), 5u);

  // A new connection: its identity logs it on, anything else first drops it.
  PrCl_IdentRec id;
  id.UUID[3] = 77;
  id.Nick = "Newt";
  r = run(framedInput(kNewcomer, Msg_Idn2, PrEncode(id)));
  EXPECT_EQ(r.users, 7);

  r = run(framedInput(kNewcomer, Msg_Talk, "\x02hi"));
  EXPECT_EQ(r.users, 6);
}

// An input that creates a room, renames a user and has every site file saved leaves nothing
// for the next: its files are gone, and the next input meets the site as it was built.
TEST(DispatchHarness, NothingAnInputMakesReachesTheNext) {
  Bytes quiet{0};
  record(quiet, Msg_Talk, kAnn, cstr("hello"));
  DhResult alone = run(quiet, false);
  ASSERT_EQ(RMNumRooms, 6);

  PrCl_CreateRmRec attic;
  attic.ID = 150;
  attic.roomName = "Attic";
  attic.fileName = "attic.png";
  Bytes busy{0};
  record(busy, Msg_CrRm, kCy, PrEncode(attic));
  record(busy, Msg_Name, kBob, cstr("Zed"));
  run(busy, false);
  EXPECT_EQ(RMNumRooms, 7) << "the room is made";
  run(busy);  // and the site's files are all saved and read back

  DhResult after = run(quiet, false);
  EXPECT_EQ(RMNumRooms, 6);
  EXPECT_EQ(after.names, alone.names);
  EXPECT_EQ(after.rooms, alone.rooms);
  EXPECT_EQ(after.users, alone.users);
  for (const char* file : {"vorda.conf", "groups", "passwds", "banlist", "readback.conf"})
    EXPECT_FALSE(std::filesystem::exists(file)) << file;
  EXPECT_EQ(std::filesystem::file_size("propcache.idx"), 4u);  // holding no props
}

// The references of the site's users: a reset site hands out the first ones, in log-on order.
std::uint32_t refOf(std::uint8_t who) {
  return (1u << HandleTable<int>::kIndexBits) | (who + 1u);
}

// A site put back after any other input does what a site built for the input does: the same
// log lines, users and configuration, whatever the input before it changed (names, rooms, room
// and user watchers, mutes, bans, loose props, props worn, users come and gone).
TEST(DispatchHarness, APutBackSiteDoesWhatABuiltOneDoes) {
  PrPropID prop;
  prop.bytes[0] = 7;
  PrCl_CreateRmRec attic;
  attic.ID = 150;
  attic.roomName = "Attic";
  auto toBob = [](const char* chat) {
    PrCl_WsprRec w;
    w.numTargets = 1;
    w.users = {refOf(kBob)};
    w.chat = chat;
    return PrEncode(w);
  };
  PrCl_IdentRec newt;
  newt.UUID[3] = 77;
  newt.Nick = "Newt";

  std::vector<Bytes> inputs(8, Bytes{0});
  record(inputs[0], Msg_Name, kBob, cstr("Zed"));
  record(inputs[0], Msg_Talk, kAnn, "\x05hello");
  record(inputs[1], Msg_CrRm, kCy, PrEncode(attic));
  record(inputs[1], Msg_RmRq, kBob, PrEncodeU16(150));
  record(inputs[1], Msg_UsMv, kAnn, PrEncode(PrCl_MoveRec{40, 50}));
  record(inputs[2], Msg_Ulls, kAnn, "");
  record(inputs[2], Msg_Rmls, kBob, "");
  record(inputs[2], Msg_FNum, kBob, PrEncodeU16(3));
  record(inputs[3], Msg_xTlk, kAnn, toBob("`mute"));
  record(inputs[3], Msg_xTlk, kCy, toBob("psst"));
  record(inputs[4], Msg_xTlk, kCy, toBob("`kill"));
  record(inputs[5], Msg_LPrp, kAnn, PrEncode(PrCl_LoosePropRec{prop, 0, 10, 10}));
  record(inputs[5], Msg_Plst, kBob | kFramed, std::string(8, '\0'));
  inputs[6] = framedInput(kNewcomer, Msg_Idn2, PrEncode(newt));
  inputs[7] = Bytes{1 | 2, kAnn, 255};
  inputs[7].resize(23, 0xEE);  // bad framing drops Ann
  // Found by fuzzing: in debug mode the log names an upload's temporary file, whose number
  // went on from the input before.
  inputs.push_back({0x02, 0x0d, 0x01, 0x00, 0x00, 0x2b, 0x02, 0x30, 0x00, 0x61, 0x62, 0x63,
                    0x00, 0x64, 0xff, 0xff, 0x5f, 0x20, 0x10, 0x12, 0x2f, 0xba, 0x65, 0x66,
                    0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x64, 0xff, 0xff,
                    0x5f, 0x20, 0x00, 0x00, 0x00, 0x0d, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf5,
                    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00,
                    0x01, 0x00, 0x00, 0x4b, 0x76, 0x54, 0x78, 0x00, 0x00, 0x00, 0x50, 0x4e});

  for (std::size_t b = 0; b < inputs.size(); ++b)
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      SCOPED_TRACE("input " + std::to_string(i) + " after input " + std::to_string(b));
      run(inputs[b], false);
      DhResult put = DhRunInput(inputs[i].data(), inputs[i].size(), {.trace = true});
      DhResult built =
          DhRunInput(inputs[i].data(), inputs[i].size(), {.afresh = true, .trace = true});
      EXPECT_TRUE(put.fault == nullptr && built.fault == nullptr);
      EXPECT_EQ(put.trace, built.trace);
    }
}

// Every code from a guest, a member and staff, with no payload, a short one and a long one of
// high bytes (counts and lengths read as huge), leaves the site whole.
TEST(DispatchHarness, EveryCodeWithHostilePayloadsLeavesTheSiteWhole) {
  const std::string payloads[] = {"", std::string(3, '\xFF'), std::string(600, '\xFF'),
                                  std::string(64, '\x00')};
  for (std::size_t c = 0; c < usDispatchCodes().size(); ++c)
    for (std::uint8_t who : {kAnn, kBob, kCy})
      for (const std::string& p : payloads) {
        Bytes in{static_cast<std::uint8_t>(c % 2 ? 2 : 0)};  // every other code in debug mode
        record(in, usDispatchCodes()[c], who, p);
        record(in, usDispatchCodes()[c], who | kFramed, p);
        SCOPED_TRACE(PrCodeText(usDispatchCodes()[c]) + " from user " + std::to_string(who));
        run(in);
      }
}

}  // namespace
