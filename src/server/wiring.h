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

// Test seam for harnesses that run many inputs against one site built once, without building
// it again for each: SiteKeepForTest keeps a copy of the users, rooms, prop cache, pass state
// and metrics counters; SitePutBackForTest resets the site and puts that copy back, with the
// same user and room references. What it does not keep comes back as SiteReset leaves it (the
// settings, groups, passwords, bans, sounds, connections), so a site kept must differ from a
// reset one only in what is kept. The files of the site are the caller's to put back.
void SiteKeepForTest();
void SitePutBackForTest();
