// Worn props: the list each user wears, changed by "Plst", and prop data uploaded by "PDta".
#pragma once

#include <cstdint>

#include "session/dispatch.h"

int usMsgPropList(USUserRec* user, const UsMessage& msg);  // "Plst"
int usMsgPropData(USUserRec* user, const UsMessage& msg);  // "PDta"

// Sends the user's worn list ("Plst") to everyone in its room, the user included. Nothing is
// worn until worn props land, so it sends nothing and returns 0.
int UsRmSendPropLst(std::uint32_t userRef);
