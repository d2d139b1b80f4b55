// How the layers are put together, for start-up and for tests: the callbacks through which a
// lower layer reaches a higher one, and the reset of a whole site.
#pragma once

// Sets the callbacks through which a lower layer reaches a higher one: the log's user column,
// the network layer's user callbacks, the user lists' view of rooms, the population hook of
// the directory client and what the metrics page reads of users, rooms and bans.
void MaConnectLayers();

// Puts every layer back as at start: no users, rooms, sounds or authenticated users, the
// default groups and settings, no connection open, no directory announcement scheduled, the
// metrics counters at zero, and the layers connected. Every test
// fixture and the fuzzing harness start each case from it.
void SiteReset();
