// Moderation: the sanctions staff whisper to users (ban, pin, gag, prop gag, name gag,
// timeout, and the reversals of all but the ban), each written into the ban list so it is
// restored at the next log-on; muting; and pages between users and staff. The handlers take
// the command's arguments and the whisper's targets, as every command handler does.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

struct USUserRec;

using UsTargets = std::span<const std::uint32_t>;

int usKillUser(USUserRec* theUser, std::string_view args, UsTargets targets);
int usPinUser(USUserRec* theUser, std::string_view args, UsTargets targets);
int usUnPinUser(USUserRec* theUser, std::string_view args, UsTargets targets);
int usGagUser(USUserRec* theUser, std::string_view args, UsTargets targets);
int usUnGagUser(USUserRec* theUser, std::string_view args, UsTargets targets);
int usPropGagUser(USUserRec* theUser, std::string_view args, UsTargets targets);
int usUnPropGagUser(USUserRec* theUser, std::string_view args, UsTargets targets);
int usNameGagUser(USUserRec* theUser, std::string_view args, UsTargets targets);
int usUnNameGagUser(USUserRec* theUser, std::string_view args, UsTargets targets);
int usTimeoutUser(USUserRec* theUser, std::string_view args, UsTargets targets);
int usReleaseUser(USUserRec* theUser, std::string_view args, UsTargets targets);
int usMuteUser(USUserRec* theUser, std::string_view args, UsTargets targets);
int usUnMuteUser(USUserRec* theUser, std::string_view args, UsTargets targets);

// "page": staff hear the message; a non-staff pager is remembered for "repage" and told "The
// staff has been paged" unless the message begins with ";".
int usPageCmnd(USUserRec* theUser, std::string_view message);
// "repage": the message to the last non-staff pager still logged on, and the staff hear it.
int usRePageCmnd(USUserRec* theUser, std::string_view message);
// "gmsg": the message to every logged-on user.
int usGlobalMessage(USUserRec* theUser, std::string_view message);

// Forgets the last pager (a site reset).
void usResetModeration();
