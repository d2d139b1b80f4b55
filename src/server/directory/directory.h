// Directory service client: keeps the site listed with a directory server.
#pragma once

// Starts an announcement when no directory connection is open.
void DrUpdate();
// One turn of the directory client; called by the main loop after NWIdle.
void DrIdle();
// The population changed: bring the next announcement forward to at most `seconds` from now.
void DrAdjustUpdate(int seconds);
// How soon a change of population is announced: a user record was created or removed.
inline constexpr int kDrPopulationUpdate = 180;
