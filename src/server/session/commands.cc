#include "session/commands.h"

// Will look the command word up, check the user's command mask and run the command's handler.
int usHandleServerCmnd(USUserRec*, std::string_view, std::span<const std::uint32_t>) { return 0; }
