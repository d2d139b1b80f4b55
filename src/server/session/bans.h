// The ban list: kept in the "banlist" file, applied at log-on and edited by console users.
#pragma once

#include <cstdint>
#include <optional>

#include "session/dispatch.h"

// Loads the ban list at start-up. Failures do not stop start-up.
void UsLoadBans();

// The flags of the first ban that matches the user's identity, when one does. The ban list
// arrives with moderation; until then nobody is banned.
std::optional<std::uint32_t> usCheckBans(const USUserRec* user);

int usMsgBanList(USUserRec* user, const UsMessage& msg);      // "BnLs": usProcBanLst
int usMsgSendBanList(USUserRec* user, const UsMessage& msg);  // "REBl": usSendBanLst
