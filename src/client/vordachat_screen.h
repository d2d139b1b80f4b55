// vordachat's full screen, on ncurses: the lines with their times above, a status line, the
// input line at the bottom, and on request the list of the people in the room at the right.
// It only draws and maps keys; what a line does and what a message reads as is ClChat's.
#pragma once

#include <string>

#include "client/chat_session.h"

// Runs the screen until the user leaves; the program's exit status (1 when the connection
// was lost before).
int ClRunScreen(ClChat& chat);
