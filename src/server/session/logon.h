// The log-on handshake: the "Idn2" identity record checked against the site's cap, bans,
// membership and passwords, then the replies that tell the client who it is.
#pragma once

#include <cstdint>
#include <string_view>

struct USUserRec;

// Handles "Idn2" (the dispatcher has already made the user UsSt_Active). A refusal sends
// "Kill" with its reason and marks the user for removal. Always 0.
int usLogOn(USUserRec* user, std::string_view payload);
