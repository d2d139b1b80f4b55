// The ban list: kept in the "banlist" file and applied at log-on.
#pragma once

// Loads the ban list at start-up. Failures do not stop start-up.
void UsLoadBans();
