// The user column of a log line.
#pragma once

#include <cstdint>
#include <string>

// "- - -" when `user` names no live user.
std::string UsGetUserLogInfo(std::uint32_t user);
