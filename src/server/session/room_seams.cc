#include "session/room_seams.h"

// Rooms arrive with their own work; until then nobody enters one and there is nobody to tell.
int UsSetRoom(USUserRec* user, std::int16_t roomID) { return 0; }
int usRoomLeave(std::uint32_t room, USUserRec* user) { return 0; }
int usRoomSendList(USUserRec* user, bool hidden) { return 0; }
int usRoomSendName(USUserRec* user, std::uint16_t roomID) { return 0; }
int usSetUserPos(USUserRec* user, std::int16_t horz, std::int16_t vert, int sendMsg) {
  return 0;
}
int usRoomSend(std::uint32_t room, std::uint32_t message, std::string_view payload) { return 0; }
