// Worn props: the list each user wears, changed by "Plst", the prop data clients upload when
// asked ("PDta"), and "giveprop", which shows another user what one wears.
#pragma once

#include <cstdint>
#include <span>

#include "common/prop_records.h"
#include "session/dispatch.h"

// "Plst"; a list longer than limits::kMaxWornProps drops its sender as for bad data.
int usMsgPropList(USUserRec* user, const UsMessage& msg);
int usMsgPropData(USUserRec* user, const UsMessage& msg);  // "PDta"

// Replaces the user's worn list: the old list's uses are released, each member prop of the new
// one is counted (once, however often the list names it) when the cache holds it at least as
// new as the client's, and asked for ("RPrp") otherwise; then the room hears the list. The
// result of telling the room.
int usChangeProp(USUserRec* theUser, const PrPropLstRec& propList);

// Sends the user's worn list ("Plst") to everyone in its room, the user included. 0 when the
// user has no list yet.
int UsRmSendPropLst(std::uint32_t userRef);

// Tells every occupant of the first 20 rooms where the prop is worn (in user-list order) that
// its data is there ("PAvl"). The last send's result; 0 when it is worn nowhere.
int usSendPropAvail(const PrPropID& propID, std::string_view fileName);

// "giveprop": the issuer's worn list ("GPrp") to every target that is logged on, once however
// often the list names it. Nothing without targets or a list. The last send's result.
int usGiveProp(USUserRec* theUser, std::span<const std::uint32_t> targets);
