// The props a user wears: the list each user record keeps, as other users learn of it, and its
// uses in the prop cache.
#pragma once

#include <cstdint>

#include "common/prop_records.h"

struct USUserRec;

// The user's worn list as clients receive it ("Plst", "GPrp"): each prop with its file name in
// the prop cache, empty for one the cache does not hold.
PrSv_PropLstRec usPropListOf(const USUserRec* user);

// Sends the user's worn list ("Plst") to one user: a newcomer to a room learns what each
// occupant wears. Nothing when the user has no list yet. 0 or the send's error.
int UsSendPropLst(std::uint32_t userRef, std::uint32_t targetUser);

// New data for a prop reset its count: every worn list naming the prop counts it again, once,
// on its first entry of the prop (the one usChangeProp counts).
void usRecountWornProp(const PrPropID& propID);

// Asks the user's client for a prop's data ("RPrp") and remembers that it was asked, so its
// answer is taken; asks nothing once the prop cache is full or the user's address has stored
// its hour's prop data (the prop then shows without its picture). 0 or the send's error.
int usRequestProp(USUserRec* user, const PrPropID& propID);
// Whether the prop was asked of the user and not answered yet; forgets it when `take`.
bool usPropWasRequested(USUserRec* user, const PrPropID& propID, bool take);
