#include "session/bans.h"

// Will read "banlist" into the list, newest record first.
void UsLoadBans() {}

// Will find the record of the user's key, or of its client identity when it has no key.
std::optional<std::uint32_t> usCheckBans(const USUserRec*) { return std::nullopt; }

// Will replace the flags of the listed records and save the ban list.
int usMsgBanList(USUserRec*, const UsMessage&) { return 0; }

// Will send every ban record as "BnLs".
int usMsgSendBanList(USUserRec*, const UsMessage&) { return 0; }
