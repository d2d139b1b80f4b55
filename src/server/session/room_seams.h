// The points where the sessions layer hands users to the room code. Entering and leaving
// rooms, room lists and room broadcasts arrive with the rooms work; until then these do
// nothing, so a user is never in a room and log-on sends no room messages.
#pragma once

#include <cstdint>
#include <string_view>

struct USUserRec;

// Moves the user into the room with that id (0: a landing room, -1: the timeout room). 0.
int UsSetRoom(USUserRec* user, std::int16_t roomID);
// Takes the user out of its room's occupant list.
int usRoomLeave(std::uint32_t room, USUserRec* user);
// Sends the room list ("Rmls"), with hidden rooms when `hidden`.
int usRoomSendList(USUserRec* user, bool hidden);
// Sends one room's list entry ("RmNm").
int usRoomSendName(USUserRec* user, std::uint16_t roomID);
// Places the user in its room, limited to the room's size (a pinned user to its corner),
// and with sendMsg tells the room.
int usSetUserPos(USUserRec* user, std::int16_t horz, std::int16_t vert, int sendMsg);
// Sends one message to every occupant of the room.
int usRoomSend(std::uint32_t room, std::uint32_t message, std::string_view payload);
