// The in-process server with rooms, for the room and chat tests: rooms are added before the
// clients log on, clients log on into a chosen room, and a few helpers read what arrived.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "rooms/broadcast.h"
#include "rooms/occupancy.h"
#include "rooms/registry.h"
#include "rooms/room_state.h"
#include "common/room_records.h"
#include "session/chat.h"
#include "session/room_requests.h"
#include "support/server_fixture.h"

using Strings = std::vector<std::string>;

class RoomsFixture : public ServerFixture {
 protected:
  // Adds a room at the end of the list; its reference.
  std::uint32_t AddRoom(std::uint16_t id, const char* name, std::uint32_t flags = 0,
                        std::int16_t maxOcc = 16, std::int16_t width = 512,
                        std::int16_t height = 384) {
    std::uint32_t room = 0;
    EXPECT_EQ(RmAddRoom(id, flags, maxOcc, width, height, name, "pic.png", "pic.png", &room), 0);
    return room;
  }

  // A client logged on into the room with that id (0: a landing room), its inbox emptied.
  VordaClient& Enter(const std::string& nick, std::uint32_t uuid, std::int16_t roomNum) {
    PrCl_IdentRec id = VordaClient::Identity(nick, uuid);
    id.RoomNum = roomNum;
    VordaClient& c = LogOn(id);
    Settle(3);
    Take(c);
    return c;
  }

  // Everything the clients receive within a few passes, for one client.
  std::vector<ClMessage> After(VordaClient& c) {
    Settle(10);
    return Take(c);
  }

  // Sends a request and returns what the sender then receives.
  std::vector<ClMessage> Ask(VordaClient& c, std::uint32_t code, std::string_view payload = {}) {
    Take(c);
    c.Send(code, payload);
    return After(c);
  }

  static std::vector<ClMessage> Only(const std::vector<ClMessage>& msgs, std::uint32_t code) {
    std::vector<ClMessage> out;
    for (const ClMessage& m : msgs)
      if (m.code == code) out.push_back(m);
    return out;
  }

  template <typename Rec>
  static Rec Decode(const ClMessage& m) {
    Rec rec;
    EXPECT_TRUE(PrDecode(m.payload, rec)) << PrCodeText(m.code);
    return rec;
  }

  // The references of the occupants of a room, newest first.
  static std::vector<std::uint32_t> Occupants(std::uint32_t room) {
    const Rm_RoomRec* r = rmGetRoomPtr(room);
    return r ? std::vector<std::uint32_t>(r->user.begin(), r->user.end())
             : std::vector<std::uint32_t>{};
  }

  static void MakeStaff(const VordaClient& c) { UserOf(c)->group = 2; }  // "Lord", rank 100
};
