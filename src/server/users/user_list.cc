/*
 * Keeps the doubly linked gUserupdtList of user-list watchers and sends them the list and its
 * changes. Each room is filtered by the watcher's permissions through a room view that the rooms
 * layer installs. usStartUserList sends the snapshot and links the watcher in, UsUpdateUserLists
 * then fans out one entry per change, and usStopUserList unlinks the watcher.
 */
#include "users/user_list.h"

#include "common/protocol.h"
#include "core/settings.h"
#include "users/groups.h"
#include "users/send.h"
#include "users/users.h"

namespace {

UsRoomViewFn gRoomView = nullptr;

UsRoomView viewOf(std::uint32_t room) {
  return (room && gRoomView) ? gRoomView(room) : UsRoomView{};
}

// A user is on the list if it has a predecessor or is the head. usStopUserList nulls both links,
// so this turns false again.
bool onUpdateList(const USUserRec* u) { return u->prevUsrupdt || gUserupdtList == u; }

PrSv_UserLstInfoRec entryFor(const USUserRec* u, std::uint16_t roomNum) {
  PrSv_UserLstInfoRec e;
  e.ID = u->ref;
  e.name = u->name;
  e.roomNum = roomNum;
  return e;
}

}  // namespace

void UsSetRoomView(UsRoomViewFn view) { gRoomView = view; }

bool usRoomVisible(std::uint32_t room, std::uint32_t perms) {
  UsRoomView v = viewOf(room);
  // The hidden test comes first, so a room that is both hidden and locked needs only
  // UsPm_HiddenRooms. With no view installed, every room reads as hidden.
  if (v.hidden) return (perms & UsPm_HiddenRooms) != 0;
  if (!v.locked) return true;
  return (perms & UsPm_LockedRooms) != 0;
}

int usStartUserList(USUserRec* user) {
  std::uint32_t perms = usPermissions(user);
  PrSv_UserListRec list;
  for (const USUserRec* u = gUserList; u; u = u->nextUser)
    if (u->currRoom && usRoomVisible(u->currRoom, perms))
      list.users.push_back(entryFor(u, viewOf(u->currRoom).id));
  int err = UsSend(user, Msg_Ulls, PrEncode(list), true);

  // A repeated "Ulls" resends the list but does not link the user a second time.
  if (!onUpdateList(user)) {
    user->prevUsrupdt = nullptr;
    user->nextUsrupdt = gUserupdtList;
    if (gUserupdtList) gUserupdtList->prevUsrupdt = user;
    gUserupdtList = user;
    if (gDebugFlag) usVerify();
  }
  return err;
}

void usStopUserList(USUserRec* user) {
  if (!onUpdateList(user)) return;
  if (user->prevUsrupdt)
    user->prevUsrupdt->nextUsrupdt = user->nextUsrupdt;
  else
    gUserupdtList = user->nextUsrupdt;
  if (user->nextUsrupdt) user->nextUsrupdt->prevUsrupdt = user->prevUsrupdt;
  user->prevUsrupdt = user->nextUsrupdt = nullptr;
  if (gDebugFlag) usVerify();
}

void UsUpdateUserLists(USUserRec* target, int deleteUser) {
  // deleteUser makes the room 0, so visible is false for every watcher and each of them gets the
  // room-0 form.
  std::uint32_t room = deleteUser ? 0 : target->currRoom;
  // Two forms of the entry, each built once: with the room, for watchers who may see it, and
  // with room 0 for the others.
  std::string withRoom = PrEncode(entryFor(target, viewOf(room).id));
  std::string without = PrEncode(entryFor(target, 0));
  UsFanOut shown{Msg_UlUd, withRoom, false}, hidden{Msg_UlUd, without, false};
  for (USUserRec* w = gUserupdtList; w; w = w->nextUsrupdt) {
    bool visible = room != 0 && usRoomVisible(room, usPermissions(w));
    usSendFanOut(w, visible ? shown : hidden);
  }
}

int UsSendRmUpdate(std::string_view messageData) {
  int err = 0;
  UsFanOut out{Msg_RlUd, messageData, false};
  // err keeps only the result of the last watcher's send.
  for (USUserRec* u : usRoomListWatchers()) err = usSendFanOut(u, out);
  return err;
}
