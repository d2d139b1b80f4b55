// The log-on handshake: the "Idn2" identity record checked against the site's cap, bans,
// membership and passwords, then the replies that tell the client who it is.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

struct USUserRec;

// Handles "Idn2" (the dispatcher has already made the user UsSt_Active). A refusal sends
// "Kill" with its reason and marks the user for removal. Always 0.
int usLogOn(USUserRec* user, std::string_view payload);

// The flags of the first ban that matches the user's identity, when one does. The ban list
// arrives with moderation; until then nobody is banned.
std::optional<std::uint32_t> usCheckBans(const USUserRec* user);

// The user's name as log-on and name gags give it: "<group name> <user number>".
void usSetDefaultName(USUserRec* user);
