#include "session/bans.h"

// Moderation arrives with its own work; until then there is no ban list to load.
void UsLoadBans() {}
