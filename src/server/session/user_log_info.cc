#include "session/user_log_info.h"

// Users arrive with the sessions layer; until then no reference names a live user.
std::string UsGetUserLogInfo(std::uint32_t user) { return "- - -"; }
