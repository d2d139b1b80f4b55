// The room registry: every room of the site in one ordered list. The list order is observable
// (room lists, the configuration file, the choice of a landing room) and is kept exactly.
// Rooms are named outside the registry by 32-bit room references (handles); 0 is no room, and
// a reference stays valid until RmDelete frees its room. All of it runs on the main thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <forward_list>
#include <list>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "common/protocol.h"
#include "props/prop_cache.h"

// Room flag bits. The names are the keywords of the configuration file.
inline constexpr std::uint32_t RmFl_Gate = 0x001;          // landing room
inline constexpr std::uint32_t RmFl_Members = 0x002;       // members only
inline constexpr std::uint32_t RmFl_Timeout = 0x004;       // the timeout room
inline constexpr std::uint32_t RmFl_Private = 0x008;       // listed as locked
inline constexpr std::uint32_t RmFl_Hidden = 0x010;        // left out of room lists
inline constexpr std::uint32_t RmFl_Staff = 0x020;         // staff only
inline constexpr std::uint32_t RmFl_NoLooseProps = 0x040;  // no dropping props
inline constexpr std::uint32_t RmFl_NoPaint = 0x080;       // stored and saved only
inline constexpr std::uint32_t RmFl_NoWhisper = 0x100;     // whispers refused except for staff
inline constexpr std::uint32_t RmFl_NoCyborg = 0x200;      // reported to clients
inline constexpr std::uint32_t RmFl_NoSpoof = 0x400;       // "@" talk refused

inline constexpr std::int16_t RmDefMaxOcc = 16;
inline constexpr std::int16_t RmDefWidth = 512;
inline constexpr std::int16_t RmDefHeight = 384;
inline constexpr std::int16_t RmDefEnterPos = 44;

// One loose prop lying in a room, and its use in the prop cache.
struct Rm_LsPrpRec {
  PrPropID propID;
  std::int16_t horz = 0;
  std::int16_t vert = 0;
  PmUse use;
};

// One spot's state, remembered while the room is occupied.
struct Rm_StateRec {
  std::uint8_t toggle = 0;
  std::uint16_t state = 0;
  std::uint16_t spotID = 0;
};

struct Rm_RoomRec {
  std::uint32_t nextRoom = 0;  // list links, as room references
  std::uint32_t prevRoom = 0;
  bool listed = false;         // in the list; a room being deleted is taken out first
  std::uint16_t id = 0;  // change only through rmSetRoomInfo, which keeps the id index
  std::uint32_t flags = 0;
  int locked = 0;
  std::int16_t maxOcc = RmDefMaxOcc;
  std::int16_t width = RmDefWidth;
  std::int16_t height = RmDefHeight;
  std::int16_t hEnter = RmDefEnterPos;  // where the next user who enters is placed
  std::int16_t vEnter = RmDefEnterPos;
  FixedText<65> name;
  FixedText<512> desc;  // description reference sent to entering clients
  FixedText<512> src;   // room description file, relative to the media directory
  std::int16_t userCount = 0;
  std::vector<Rm_LsPrpRec> looseProps;      // drop order, oldest first; clients name them by index
  std::forward_list<Rm_StateRec> spotStates;  // newest first, one per spot
  std::vector<std::uint32_t> linkedRooms;   // rooms whose lock this room announces
  std::list<std::uint32_t> user;            // occupants (user references), newest first
};

extern std::uint32_t RMFirstRoom;  // first room of the list, 0 when the site has none
extern std::int16_t RMNumRooms;    // rooms in the list

// Creates a room at the end of the list; stores its reference in *newRoom when given.
// Returns 0; -1 when another room has the id ("Duplicate room ID" is logged); -108 when memory
// or the room count runs out. Texts are cut to their fields (64 and 511 characters).
int RmAddRoom(std::uint16_t id, std::uint32_t flags, std::int16_t maxOcc, std::int16_t width,
              std::int16_t height, const char* name, const char* desc, const char* src,
              std::uint32_t* newRoom);

// As RmAddRoom, but links the room directly after `insertAfter`, or at the head when it is 0.
// -43 when `insertAfter` is not a room.
int RmInsertRoom(std::uint32_t insertAfter, std::uint16_t id, std::uint32_t flags,
                 std::int16_t maxOcc, std::int16_t width, std::int16_t height, const char* name,
                 const char* desc, const char* src, std::uint32_t* newRoom = nullptr);

// The smallest id of 100 or above that no room has (0 only if every such id is taken).
std::uint16_t RmGetAvailID();

// Takes the room out of the list, so no request can find, choose or list it any more; its
// occupants stay until RmDelete. Nothing for a room already out of the list.
void RmWithdraw(std::uint32_t room);

// Moves a room up (negative) or down (positive) in the list, stopping at either end.
int RmMove(std::uint32_t room, std::int16_t places);

// Id of the first room, in list order, whose name equals rmName exactly; 0 when none.
int RmNameToID(const char* rmName);

// The room's name and its private bit, locked field and hidden bit (each 0 or 1). For room 0
// (or a reference that names no room): an empty name and all three set to 1.
void RmGetName(std::uint32_t room, FixedText<65>* name, int* privateRm, int* locked,
               int* hiddenRm);

std::uint16_t RmGetID(std::uint32_t room);  // 0 for room 0
// The room's picture size; the default 512 by 384 for room 0.
void RmGetRoomDim(std::uint32_t room, std::int16_t* width, std::int16_t* height);

// 1 when the room lacks nowhisper / nospoof / nolooseprops; 0 for room 0.
int RmMayWhisper(std::uint32_t room);
int RmMaySpoof(std::uint32_t room);
int RmMayLooseProps(std::uint32_t room);

// Walks the rooms in list order: the first room, then each next one; 0 at the end.
std::uint32_t RmStartIterator();
std::uint32_t RmNextRoom(std::uint32_t room);

// The first room whose description file `src` equals fileName exactly; 0 when none.
std::uint32_t RmFindFile(const char* fileName);

// Frees every room (tests, and a site replaced whole).
void RmResetRooms();
// Test seam (see UsKeepUsersForTest): keeps a copy of every room, and puts it back, with the
// same references, into the registry as RmResetRooms leaves it. The loose props' counted uses
// come back as they were kept, with the prop cache that counts them.
void RmKeepRoomsForTest();
void RmPutBackRoomsForTest();

// For the rooms module only.
Rm_RoomRec* rmGetRoomPtr(std::uint32_t room);  // null when the reference names no room
// With debug logging on: walks every room and logs the first broken link, bad occupant
// entry or wrong head count it finds. Called after every change of rooms or occupants.
void rmVerifyRooms();
std::uint32_t rmFindRoomByID(std::uint16_t id);  // first room in list order with the id
// Takes back the prop cache uses of the room's loose props and empties the list.
void rmReleaseLooseProps(Rm_RoomRec& r);
// Frees a room that no one is in: withdraws it when still listed, drops other rooms' links to
// it and frees it (the second half of RmDelete).
void rmFreeRoom(std::uint32_t room);
// Overwrites a room's settings in place (no duplicate-id check, list position kept): the data
// half of a room-info change.
void rmSetRoomInfo(std::uint32_t room, std::uint16_t id, std::uint32_t flags,
                   std::int16_t maxOcc, std::int16_t width, std::int16_t height,
                   const char* name, const char* desc, const char* src);
