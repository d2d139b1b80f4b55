// What a room holds besides its occupants: loose props (lying at a position, seen by everyone,
// saved with the room), spot states (remembered while the room is occupied) and the room's
// lock with its links to other rooms. Each change is told to the room; a newcomer learns all
// of it on entry.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/room_records.h"
#include "rooms/registry.h"

struct USUserRec;

// Appends a loose prop to the room's list and counts its use in the prop cache. Nothing for
// room 0 or a nolooseprops room; sends nothing.
void RmAddLooseProp(std::uint32_t room, const PrPropID& propID, std::int16_t horz,
                    std::int16_t vert);
// A client dropped a prop: it is added and the whole room hears "LPrp" with the prop's cache
// file name and stamp (an uncached prop has an empty name and stamp 0). Nothing for room 0.
void RmRcvLooseProp(std::uint32_t room, const PrCl_LoosePropRec& prop);
// The propNum-th loose prop, when it has the request's id, moves (or goes), and the room hears
// `request`, the client's record as it came. False, and nothing sent, otherwise.
bool RmMveLooseProp(std::uint32_t room, const PrCl_MvLoosePrpRec& move, std::string_view request);
bool RmDelLooseProp(std::uint32_t room, const PrCl_DlLoosePrpRec& del, std::string_view request);
// Removes every loose prop and tells the room ("LpLs" with none).
void RmClean(std::uint32_t room);
// New data for a prop reset its count: every loose prop of that prop counts again.
void RmUpdtPropUsage(const PrPropID& propID);
// The room's loose props as a newcomer receives them ("LpLs"): the oldest
// limits::kMaxLooseProps of a room an older file filled past that.
PrSv_LsPropLstRec rmLoosePropList(const Rm_RoomRec& r);

// A spot's state: relayed ("SpSt") only when it changes; one record per spot. 0.
int RmSpotStateReq(USUserRec* user, std::uint32_t room, const PrSv_SpotStateRec& req);

// Locks or unlocks the room from a spot: without isMember the user hears "Members only" and
// -1 is returned. Otherwise the room hears the spot's state and "RmLk", the user lists are
// refreshed, a linked room (another room with the id linkRoom) hears "RmLk" too and the two
// rooms are linked both ways once, and the room lists hear the change. 0.
int RmLockRoomReq(USUserRec* user, std::uint32_t room, const PrCl_RmLockRec& req, int isMember);
