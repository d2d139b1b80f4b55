#include "session/commands.h"

// Will look the command word up in the command table, check the user's command mask and run
// its handler with the rest of the line and the targets.
int usHandleServerCmnd(USUserRec*, std::string_view, std::span<const std::uint32_t>) { return 0; }
