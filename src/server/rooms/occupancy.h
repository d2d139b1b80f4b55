// Entering and leaving rooms, where users stand in them, room broadcasts, room lists and room
// information, and deleting a room with whoever is left in it. A room keeps its occupants'
// user references newest first; a user's currRoom and the occupant lists agree after every
// completed UsSetRoom, which drives RmAddUser for the new room and RmLeave for the old one.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/room_records.h"
#include "rooms/registry.h"
#include "users/user_list.h"

struct USUserRec;

// Admits the user to the room with that id (0: the first gate room that is not full, else the
// first gate room, else the first room; -1: the first timeout room), sends the newcomer the
// room and the room the newcomer, and stores the room's reference in *room.
// 0 when admitted; -1 when refused (the user was told why) or already there; -43 when no room
// matches. The user's currRoom is left for the caller to set. oldProto changes nothing.
int RmAddUser(USUserRec* user, std::int16_t roomId, std::uint32_t* room, int ignoreMaxOcc,
              int isMember, int isStaff, int ignoreLocks, int oldProto);

// Takes the user out of the room's occupant list and tells the room ("RmLv"); the last one out
// unlocks the room and clears its spot states. The result of the last send; 0 when the user
// was not there.
int RmLeave(std::uint32_t room, USUserRec* user);

// Sends one message to every occupant except `exclude` (0: no one), newest first. For "Talk",
// occupants who muted sendingUser are skipped (none when sendingUser is 0). The result of the
// last send; 0 for an empty room or room 0.
int RmSend(std::uint32_t sendingUser, std::uint32_t room, std::uint32_t message,
           std::string_view data, std::uint32_t exclude, bool mayCompress = true);

// "Rmls": every room in list order, hidden ones only with hiddenRooms.
int RmSendRoomList(USUserRec* user, bool hiddenRooms);
// "RmNm" for the room with that id; nothing when no room has it.
int RmSendRoomName(USUserRec* user, std::uint16_t roomID);
// The console room list, one "LMsg" per room that is not hidden. Always 0.
int RmSendLogRoomList(USUserRec* user);

// A room's information record ("RmIn"); flags is 1 for a nocyborg room.
PrSv_RmInfoRec rmRoomInfo(const Rm_RoomRec& r);
// A room's list entry (locked is 1 when the room is locked or private).
PrSv_RmLstInfoRec rmListInfo(const Rm_RoomRec& r);
// Tells every user who asked for room-list updates about the room ("RlUd").
int rmSendListUpdate(std::uint32_t room);

// Deletes a room: withdraws it when still listed, drops anyone still inside (RmDropOccupant),
// drops other rooms' links to it and frees it. Moving the occupants to other rooms first is
// the caller's part: only the session layer can move users (usDeleteRoom).
void RmDelete(std::uint32_t room);
// Takes a user out of a room being deleted when no other room admits it: it leaves, is told
// "This room was deleted and no other room will take you" and is dropped.
void RmDropOccupant(std::uint32_t room, USUserRec* user);

// Puts the user at (horz, vert) limited to `room`'s picture (a pinned user to its corner);
// true when the position was corrected. A user placed in room 0 takes the position as asked.
bool RmPlaceUser(USUserRec* user, std::uint32_t room, std::int16_t horz, std::int16_t vert);

// Overwrites the room's settings in place and tells everyone in it ("RmIn").
void RmChangeRoomInfo(std::uint32_t room, std::uint16_t id, std::uint32_t flags,
                      std::int16_t maxOcc, std::int16_t width, std::int16_t height,
                      const char* name, const char* desc, const char* src);
// "REIn": the room's editable information to the user; nothing for room 0.
int RmEditInfoReq(USUserRec* theUser, std::uint32_t room);

// What the user lists need of a room: its id and whether it is hidden or locked.
UsRoomView RmUserListView(std::uint32_t room);
