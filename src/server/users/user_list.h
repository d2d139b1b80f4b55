// The user-list service: clients that sent "Ulls" get the list of users in the rooms they
// may see, then one "UlUd" per change until they send "UlSt". Also the room-list updates
// ("RlUd") for clients that asked for the room list.
#pragma once

#include <cstdint>
#include <string_view>

struct USUserRec;

// What the user lists need to know of a room. Rooms sit above users, so the rooms layer
// supplies it through UsSetRoomView (start-up sets it). Until then, and for room 0 or a
// reference that names no room, a room reads as id 0, hidden and locked.
struct UsRoomView {
  std::uint16_t id = 0;
  bool hidden = true;
  bool locked = true;
};
using UsRoomViewFn = UsRoomView (*)(std::uint32_t room);
void UsSetRoomView(UsRoomViewFn view);

// Sends "Ulls" and puts the user on gUserupdtList (once). The room list goes first; that is
// the caller's part, since rooms sit above users.
int usStartUserList(USUserRec* user);
// Takes the user off gUserupdtList if it is there.
void usStopUserList(USUserRec* user);
// Sends "UlUd" for `target` to every watcher; with deleteUser the entry says room 0.
void UsUpdateUserLists(USUserRec* target, int deleteUser);
// Sends "RlUd" with one room-list entry to every user that asked for room-list updates.
int UsSendRmUpdate(std::string_view messageData);

// Whether a watcher with these permissions may see the room (and the users in it).
bool usRoomVisible(std::uint32_t room, std::uint32_t watcherPermissions);
