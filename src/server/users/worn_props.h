// The props a user wears, as other users learn of them.
#pragma once

#include <cstdint>

// Sends the user's worn list ("Plst") to one user: a newcomer to a room learns what each
// occupant wears. Nothing is worn until worn props land, so it sends nothing and returns 0.
int UsSendPropLst(std::uint32_t userRef, std::uint32_t targetUser);
