// What one server message says, read once: whom it is about, its texts, the people and rooms
// it lists. This is the one place the client reads the texts a server sends, and every one of
// them leaves it in its visible form (visible_text.h): names, talk, whispers, server and
// console lines, room and site names. Whatever a client shows or matches against comes from
// here, so nothing a server sends reaches a screen raw.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One room as room lists name it ("Rmls", "RlUd", "RmNm") or as "RmIn" describes it.
struct ClRoom {
  std::uint16_t id = 0;
  std::int16_t occupants = 0;
  bool locked = false;  // locked or private
  std::string name;
};

// One user as an entry, a rename, an occupant list or a user list names it.
struct ClPerson {
  std::uint32_t ref = 0;
  std::string name;
  std::uint16_t room = 0;   // user lists: the room's id, 0 when not shown
  std::uint32_t color = 0;  // occupants: the face colour, 0xRRGGBB
  std::int16_t horz = 0, vert = 0;
};

struct ClNews {
  std::uint32_t who = 0;     // the speaker, the mover, the leaver, the user whose face changed
  std::string text;          // talk, whisper, server or console line, site name
  std::string name;          // a whisperer's name from another room
  std::uint32_t number = 0;  // own reference, users on the site, a refusal's reason, a colour
  std::int16_t horz = 0, vert = 0;
  std::vector<ClPerson> people;
  std::vector<ClRoom> rooms;
};

// The news of one message (code without the compression bit, payload inflated); empty for
// messages that say nothing a terminal shows or keeps. Short records read as zero-filled.
ClNews ClReadNews(std::uint32_t code, std::string_view payload);
