/*
 * Sends a user the room list and each user in a room it may see, then links it into the doubly
 * linked update list headed by gUserupdtList so UsUpdateUserLists sends it each later change,
 * until usStopUserList unlinks it. Room visibility is checked against each watcher's own
 * permissions.
 */
#include "session/user_list.h"

#include "core/settings.h"
#include "rooms/occupancy.h"
#include "rooms/registry.h"
#include "session/groups.h"
#include "session/send.h"
#include "session/users.h"

namespace {

// A lone member has no predecessor, so the head check is what finds it.
bool onUpdateList(const USUserRec* u) { return u->prevUsrupdt || gUserupdtList == u; }

PrSv_UserLstInfoRec entryFor(const USUserRec* u, std::uint16_t roomNum) {
  PrSv_UserLstInfoRec e;
  e.ID = u->ref;
  e.name = u->name;
  e.roomNum = roomNum;
  return e;
}

}  // namespace

bool usRoomVisible(std::uint32_t room, std::uint32_t perms) {
  FixedText<65> name;
  int privateRm = 0, locked = 0, hidden = 0;
  RmGetName(room, &name, &privateRm, &locked, &hidden);
  // Hidden wins over locked: a room both hidden and locked shows with UsPm_HiddenRooms alone.
  if (hidden) return (perms & UsPm_HiddenRooms) != 0;
  if (!locked) return true;
  return (perms & UsPm_LockedRooms) != 0;
}

int usStartUserList(USUserRec* user) {
  std::uint32_t perms = usPermissions(user);
  RmSendRoomList(user, (perms & UsPm_HiddenRooms) != 0);

  PrSv_UserListRec list;
  for (const USUserRec* u = gUserList; u; u = u->nextUser)
    if (u->currRoom && usRoomVisible(u->currRoom, perms))
      list.users.push_back(entryFor(u, RmGetID(u->currRoom)));
  int err = UsSend(user, Msg_Ulls, PrEncode(list), true);

  // Linking only when absent keeps a repeated request from inserting the user twice.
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
  // Clearing both links makes onUpdateList false again, so a second stop does nothing.
  user->prevUsrupdt = user->nextUsrupdt = nullptr;
  if (gDebugFlag) usVerify();
}

void UsUpdateUserLists(USUserRec* target, int deleteUser) {
  std::uint32_t room = deleteUser ? 0 : target->currRoom;
  std::uint16_t roomNum = RmGetID(room);
  for (USUserRec* w = gUserupdtList; w; w = w->nextUsrupdt) {
    // Room 0 (a deleted user) or a room this watcher may not see is sent as room number 0.
    bool shown = room != 0 && usRoomVisible(room, usPermissions(w));
    UsSend(w, Msg_UlUd, PrEncode(entryFor(target, shown ? roomNum : 0)));
  }
}

int UsSendRmUpdate(std::string_view messageData) {
  int err = 0;
  for (USUserRec* u : usRoomListWatchers()) err = UsSend(u, Msg_RlUd, messageData);
  return err;
}
