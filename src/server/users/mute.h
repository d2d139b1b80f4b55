// Mute lists: a user who mutes another no longer hears its room talk or its whispers, unless
// the other outranks it. Each user record keeps both sides: ignoreList (who muted this user)
// and ignoringList (whom this user muted).
#pragma once

#include <cstdint>

// 1 when trgtUser has muted theUser and theUser does not outrank trgtUser; 0 otherwise, and 0
// when either names no user.
int UsIsIgnored(std::uint32_t theUser, std::uint32_t trgtUser);
