// Groups and passwords as the site loads them and as console users read and replace them.
#pragma once

#include <string_view>

struct USUserRec;

// Loads "groups" (or makes and saves the default groups) and "passwds" (or the default
// authenticated user). Called by start-up before the configuration file is read. 0.
int UsLoadGroups();

// Console requests (the dispatcher has checked "Server console").
int usSendGrpList(USUserRec* user);                       // "REGl" -> "GrLs"
int usProcGrpLst(USUserRec* user, std::string_view data);  // "GrLs": replace groups 1..n
int usSendCmndList(USUserRec* user);                      // "RECm" -> "CmLs"
int usSendPrmList(USUserRec* user);                       // "REPm" -> "PrLs"
