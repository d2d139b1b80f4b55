// Start-up sequence and main loop of the server.
#pragma once

// Runs start-up and the main loop; returns only when start-up fails, with the failing
// step's error code.
int MaMain(int argc, char** argv);
