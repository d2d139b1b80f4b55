/*
 * Keeps every room in a doubly linked list of handle-table references, with RMFirstRoom and
 * gLastRoom as its ends and RMNumRooms as its length. Two id indexes sit beside the list: a count
 * of rooms per id and the room holding an id when it is unique, so duplicate checks and id
 * look-ups need not walk the list. A room is built unlinked by rmCreateRmPtr and then linked by
 * rmLinkAfter; rmUnlink takes it out, and rmFreeRoom also drops other rooms' links to it, releases
 * its loose props and removes it from the table. The mutating calls shown end with rmVerifyRooms.
 */
#include "rooms/registry.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>

#include "core/handle_table.h"
#include "core/log.h"
#include "core/settings.h"
#include "users/users.h"

std::uint32_t RMFirstRoom = 0;
std::int16_t RMNumRooms = 0;

namespace {

// Owns the room records, listed or not; room references are its handles, so a withdrawn room stays
// reachable by reference until rmFreeRoom removes it.
HandleTable<Rm_RoomRec> gRooms;
std::uint32_t gLastRoom = 0;  // the tail, so appending is O(1)
// How many rooms have each id: the duplicate check and id allocation without list walks.
std::vector<std::uint16_t> gIdUse(65536);
// The room with each id when one room has it, so a look-up by id walks nothing.
std::vector<std::uint32_t> gIdRoom(65536);

// RmGetAvailID scans upward from here, so it never hands out an id below 100.
constexpr std::uint16_t kFirstFreeID = 100;

// Null texts become empty, so the text fields can always be assigned and a null search key matches
// only an empty field.
const char* orEmpty(const char* s) { return s ? s : ""; }

// The settings a room is created with and an author may change.
void rmAssign(Rm_RoomRec& r, std::uint16_t id, std::uint32_t flags, std::int16_t maxOcc,
              std::int16_t width, std::int16_t height, const char* name, const char* desc,
              const char* src) {
  r.id = id;
  r.flags = flags;
  r.maxOcc = maxOcc;
  r.width = width;
  r.height = height;
  r.name = orEmpty(name);
  r.desc = orEmpty(desc);
  r.src = orEmpty(src);
}

// Makes an unlinked room; 0 with *err set when it cannot.
std::uint32_t rmCreateRmPtr(std::uint16_t id, std::uint32_t flags, std::int16_t maxOcc,
                            std::int16_t width, std::int16_t height, const char* name,
                            const char* desc, const char* src, int* err) {
  // gIdUse counts a room until rmFreeRoom, so a withdrawn room that is not yet freed still blocks
  // its id.
  if (gIdUse[id] > 0) {
    LogError(0, "Duplicate room ID");
    *err = -1;
    return 0;
  }
  *err = -108;
  // *err already holds -108, so hitting the room-count cap or either allocation failure reports
  // -108; the cap is 32767, the largest value RMNumRooms can hold.
  if (RMNumRooms == std::numeric_limits<std::int16_t>::max()) return 0;
  std::unique_ptr<Rm_RoomRec> rec(new (std::nothrow) Rm_RoomRec);
  if (!rec) return 0;
  rmAssign(*rec, id, flags, maxOcc, width, height, name, desc, src);
  std::uint32_t room = gRooms.Insert(std::move(rec));
  if (!room) return 0;
  // The id is counted only after the table accepted the record, so a failed insert leaves both
  // indexes untouched.
  ++gIdUse[id];
  gIdRoom[id] = room;
  *err = 0;
  return room;
}

// Links a room directly after `after`, or at the head when `after` is 0.
void rmLinkAfter(std::uint32_t room, std::uint32_t after) {
  Rm_RoomRec* r = gRooms.Get(room);
  // Example: list A C, linking B after A: next is C, B gets prev A and next C, A.next becomes B
  // and C.prev becomes B. With after 0 the old head becomes next; with next 0 the room becomes the
  // tail.
  std::uint32_t next = after ? gRooms.Get(after)->nextRoom : RMFirstRoom;
  r->prevRoom = after;
  r->nextRoom = next;
  if (after)
    gRooms.Get(after)->nextRoom = room;
  else
    RMFirstRoom = room;
  if (next)
    gRooms.Get(next)->prevRoom = room;
  else
    gLastRoom = room;
  // listed and RMNumRooms change only here and in rmUnlink, which keeps the count equal to the
  // number of linked rooms.
  r->listed = true;
  ++RMNumRooms;
}

void rmUnlink(std::uint32_t room) {
  // The room must be linked: its neighbours, or the list ends, are joined around it, and its own
  // links are zeroed so a later rmLinkAfter starts clean.
  Rm_RoomRec* r = gRooms.Get(room);
  if (r->prevRoom)
    gRooms.Get(r->prevRoom)->nextRoom = r->nextRoom;
  else
    RMFirstRoom = r->nextRoom;
  if (r->nextRoom)
    gRooms.Get(r->nextRoom)->prevRoom = r->prevRoom;
  else
    gLastRoom = r->prevRoom;
  r->prevRoom = r->nextRoom = 0;
  r->listed = false;
  --RMNumRooms;
}

}  // namespace

// With debug logging on, every change is followed by a walk of the whole list that reports the
// first fault it finds.
void rmVerifyRooms() {
  if (!gDebugFlag) return;
  std::uint32_t prev = 0;
  int count = 0;
  for (std::uint32_t room = RMFirstRoom; room; room = gRooms.Get(room)->nextRoom) {
    const Rm_RoomRec* r = gRooms.Get(room);
    // The walk stops at a link to a reference with no record, a prevRoom that does not name the
    // room just visited, or more rooms than RMNumRooms, which also ends a cycle.
    if (!r || r->prevRoom != prev || ++count > RMNumRooms) {
      LogString(0, "debug", "Room list failed verify");
      return;
    }
    for (std::uint32_t ref : r->user) {
      if (!UsIsUser(ref)) {
        LogString(0, "debug", "Room %d invalid user entry", r->id);
        return;
      }
    }
    if (r->userCount < 0 || r->user.size() != static_cast<std::size_t>(r->userCount)) {
      LogString(0, "debug", "Rood %d numusers exceeds user count", r->id);
      return;
    }
    prev = room;
  }
  // The rooms walked must equal RMNumRooms, and the last one reached must be gLastRoom.
  if (count != RMNumRooms || prev != gLastRoom) LogString(0, "debug", "Room list failed verify");
}

Rm_RoomRec* rmGetRoomPtr(std::uint32_t room) { return gRooms.Get(room); }

void rmReleaseLooseProps(Rm_RoomRec& r) {
  // Each prop's cache use is released before the vector is emptied.
  for (Rm_LsPrpRec& lp : r.looseProps) lp.use.Release(lp.propID);
  r.looseProps.clear();
}

int RmAddRoom(std::uint16_t id, std::uint32_t flags, std::int16_t maxOcc, std::int16_t width,
              std::int16_t height, const char* name, const char* desc, const char* src,
              std::uint32_t* newRoom) {
  int err;
  std::uint32_t room = rmCreateRmPtr(id, flags, maxOcc, width, height, name, desc, src, &err);
  if (!room) return err;
  // Linking after the tail appends in O(1); on an empty list gLastRoom is 0 and the room becomes
  // the head.
  rmLinkAfter(room, gLastRoom);
  if (newRoom) *newRoom = room;
  rmVerifyRooms();
  return 0;
}

int RmInsertRoom(std::uint32_t insertAfter, std::uint16_t id, std::uint32_t flags,
                 std::int16_t maxOcc, std::int16_t width, std::int16_t height, const char* name,
                 const char* desc, const char* src, std::uint32_t* newRoom) {
  // Checked before anything is created, so a bad anchor leaves the registry unchanged.
  if (insertAfter && !gRooms.Get(insertAfter)) return -43;
  int err;
  std::uint32_t room = rmCreateRmPtr(id, flags, maxOcc, width, height, name, desc, src, &err);
  if (!room) return err;
  rmLinkAfter(room, insertAfter);
  if (newRoom) *newRoom = room;
  rmVerifyRooms();
  return 0;
}

std::uint16_t RmGetAvailID() {
  for (std::uint32_t id = kFirstFreeID; id < gIdUse.size(); ++id)
    if (gIdUse[id] == 0) return static_cast<std::uint16_t>(id);
  return 0;
}

void RmWithdraw(std::uint32_t room) {
  Rm_RoomRec* r = gRooms.Get(room);
  // A null or already withdrawn room is a no-op, so a second call does nothing.
  if (!r || !r->listed) return;
  rmUnlink(room);
  rmVerifyRooms();
}

void rmFreeRoom(std::uint32_t room) {
  Rm_RoomRec* r = gRooms.Get(room);
  if (!r) return;
  if (r->listed) rmUnlink(room);
  // Links are made in both directions; no room may keep following this one once it is gone.
  for (std::uint32_t other : r->linkedRooms) {
    if (Rm_RoomRec* o = gRooms.Get(other))
      o->linkedRooms.erase(std::remove(o->linkedRooms.begin(), o->linkedRooms.end(), room),
                           o->linkedRooms.end());
  }
  rmReleaseLooseProps(*r);
  // Only the count drops; gIdRoom may still name this handle, and rmFindRoomByID copes by checking
  // the record it gets back.
  --gIdUse[r->id];
  gRooms.Remove(room);
  rmVerifyRooms();
}

int RmMove(std::uint32_t room, std::int16_t places) {
  Rm_RoomRec* r = gRooms.Get(room);
  // Zero places, an unlisted room, or a room already at the end it is moving toward leave the list
  // unchanged; every path returns 0.
  if (!r || !r->listed || places == 0) return 0;
  if ((places < 0 && !r->prevRoom) || (places > 0 && !r->nextRoom)) return 0;
  int k = places < 0 ? -places : places;
  std::uint32_t target = places < 0 ? r->prevRoom : r->nextRoom;
  // Walks up to |places| rooms and stops at the last one that exists, so an oversized count moves
  // the room to the end. Example: A B C D E, moving B by +2: target goes C, then D.
  for (int step = 1; step < k; ++step) {
    const Rm_RoomRec* t = gRooms.Get(target);
    std::uint32_t further = places < 0 ? t->prevRoom : t->nextRoom;
    if (!further) break;
    target = further;
  }
  rmUnlink(room);
  // Up: directly before the room reached; down: directly after it.
  rmLinkAfter(room, places < 0 ? gRooms.Get(target)->prevRoom : target);
  rmVerifyRooms();
  return 0;
}

int RmNameToID(const char* rmName) {
  std::string_view want = orEmpty(rmName);
  // Walks list order, so withdrawn rooms never match and the first of duplicate names wins.
  for (std::uint32_t room = RMFirstRoom; room; room = gRooms.Get(room)->nextRoom) {
    const Rm_RoomRec* r = gRooms.Get(room);
    if (r->name == want) return r->id;
  }
  return 0;
}

void RmGetName(std::uint32_t room, FixedText<65>* name, int* privateRm, int* locked,
               int* hiddenRm) {
  const Rm_RoomRec* r = gRooms.Get(room);
  if (!r) {
    name->clear();
    *privateRm = *locked = *hiddenRm = 1;
    return;
  }
  *name = r->name.view();
  *privateRm = (r->flags & RmFl_Private) ? 1 : 0;
  *locked = r->locked ? 1 : 0;
  *hiddenRm = (r->flags & RmFl_Hidden) ? 1 : 0;
}

std::uint16_t RmGetID(std::uint32_t room) {
  const Rm_RoomRec* r = gRooms.Get(room);
  return r ? r->id : 0;
}

void RmGetRoomDim(std::uint32_t room, std::int16_t* width, std::int16_t* height) {
  const Rm_RoomRec* r = gRooms.Get(room);
  *width = r ? r->width : RmDefWidth;
  *height = r ? r->height : RmDefHeight;
}

namespace {
int rmLacks(std::uint32_t room, std::uint32_t bit) {
  const Rm_RoomRec* r = gRooms.Get(room);
  // 1 only when the room exists and lacks the bit; a missing room gives 0.
  return (r && !(r->flags & bit)) ? 1 : 0;
}
}  // namespace

int RmMayWhisper(std::uint32_t room) { return rmLacks(room, RmFl_NoWhisper); }
int RmMaySpoof(std::uint32_t room) { return rmLacks(room, RmFl_NoSpoof); }
int RmMayLooseProps(std::uint32_t room) { return rmLacks(room, RmFl_NoLooseProps); }

std::uint32_t RmStartIterator() { return RMFirstRoom; }

std::uint32_t RmNextRoom(std::uint32_t room) {
  const Rm_RoomRec* r = gRooms.Get(room);
  return r ? r->nextRoom : 0;
}

std::uint32_t RmFindFile(const char* fileName) {
  std::string_view want = orEmpty(fileName);
  for (std::uint32_t room = RMFirstRoom; room; room = gRooms.Get(room)->nextRoom)
    if (gRooms.Get(room)->src == want) return room;
  return 0;
}

std::uint32_t rmFindRoomByID(std::uint16_t id) {
  if (gIdUse[id] == 0) return 0;
  // The index is used only when exactly one room has the id and the indexed handle still holds a
  // record with that id; then a withdrawn room gives 0. Any other case walks the list.
  if (const Rm_RoomRec* r = gRooms.Get(gIdRoom[id]); r && r->id == id && gIdUse[id] == 1)
    return r->listed ? gIdRoom[id] : 0;
  // Two rooms with one id (only an author's change makes that): the first in list order.
  for (std::uint32_t room = RMFirstRoom; room; room = gRooms.Get(room)->nextRoom)
    if (gRooms.Get(room)->id == id) return room;
  return 0;
}

void rmSetRoomInfo(std::uint32_t room, std::uint16_t id, std::uint32_t flags,
                   std::int16_t maxOcc, std::int16_t width, std::int16_t height,
                   const char* name, const char* desc, const char* src) {
  Rm_RoomRec* r = gRooms.Get(room);
  if (!r) return;
  // The old id's count drops before the new one rises, so keeping the same id nets zero and
  // refreshes gIdRoom; gIdRoom is set only when this room becomes the sole holder of the id.
  --gIdUse[r->id];
  if (++gIdUse[id] == 1) gIdRoom[id] = room;
  rmAssign(*r, id, flags, maxOcc, width, height, name, desc, src);
  rmVerifyRooms();
}

void RmResetRooms() {
  // Frees rooms by advancing the head, so rooms are freed in list order and the links between them
  // are never repaired.
  while (RMFirstRoom) {
    std::uint32_t room = RMFirstRoom;
    Rm_RoomRec* r = gRooms.Get(room);
    RMFirstRoom = r->nextRoom;
    rmReleaseLooseProps(*r);
    --gIdUse[r->id];
    gRooms.Remove(room);
  }
  gLastRoom = 0;
  RMNumRooms = 0;
}

namespace {
struct KeptRooms {
  HandleTable<Rm_RoomRec> rooms;
  std::uint32_t first = 0, last = 0;
  std::int16_t count = 0;
};
KeptRooms gKeptRooms;
void noHook(const Rm_RoomRec*, Rm_RoomRec*) {}
}  // namespace

void RmKeepRoomsForTest() {
  // The clone keeps the same handles, so the saved list ends and count stay valid for it.
  gKeptRooms = {gRooms.Clone(noHook), RMFirstRoom, gLastRoom, RMNumRooms};
}

void RmPutBackRoomsForTest() {
  // Cloning the kept copy rather than moving it lets the same snapshot be put back more than once.
  gRooms = gKeptRooms.rooms.Clone(noHook);
  RMFirstRoom = gKeptRooms.first;
  gLastRoom = gKeptRooms.last;
  RMNumRooms = gKeptRooms.count;
  // The id indexes count what the list holds, as the reset left them for none.
  for (std::uint32_t room = RMFirstRoom; room;) {
    const Rm_RoomRec& r = *gRooms.Get(room);
    if (++gIdUse[r.id] == 1) gIdRoom[r.id] = room;
    room = r.nextRoom;
  }
}
