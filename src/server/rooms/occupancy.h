// Entering and leaving rooms, where users stand in them, and deleting a room with whoever is
// left in it. A room keeps its occupants' user references newest first; a user's currRoom and
// the occupant lists agree after every completed UsSetRoom, which drives RmAddUser for the new
// room and RmLeave for the old one.
#pragma once

#include <cstdint>

#include "rooms/registry.h"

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
