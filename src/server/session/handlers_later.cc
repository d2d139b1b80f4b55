/*
 * Holds the dispatch handlers and entry points that the table, chat and rooms already call; each
 * consumes its request and returns 0, so no error reaches the pass. The one working piece,
 * UsIsIgnored, decides from theUser's ignore list and the two users' group ranks.
 */
#include "session/handlers_later.h"

#include <algorithm>

#include "session/groups.h"
#include "session/users.h"

// Each subsystem replaces its handlers here when it arrives; until then the request is consumed.
int usMsgLockRoom(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgSpotState(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgLooseProp(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgMoveLooseProp(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgDelLooseProp(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgPropList(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgPropData(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgBanList(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgSendBanList(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgSoundList(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgDirInfoReq(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgDirInfo(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgPost(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgUpload(USUserRec* user, const UsMessage& msg) { return 0; }
int usMsgSegment(USUserRec* user, const UsMessage& msg) { return 0; }

void usCGIIdle() {}

// Both the command text and the targets go unused, and 0 tells the caller that nothing failed.
int usHandleServerCmnd(USUserRec* theUser, std::string_view command,
                       std::span<const std::uint32_t> targets) {
  return 0;
}

int UsIsIgnored(std::uint32_t theUser, std::uint32_t trgtUser) {
  const USUserRec* the = usIsUser(theUser);
  const USUserRec* trgt = usIsUser(trgtUser);
  // When either reference names no listed user, the result is 0 before any list is read.
  if (!the || !trgt) return 0;
  const auto& mutedBy = the->ignoreList;
  // The list searched is theUser's own ignoreList, looked up for trgtUser's reference.
  if (std::find(mutedBy.begin(), mutedBy.end(), trgtUser) == mutedBy.end()) return 0;
  // A tie in rank counts against theUser: with ranks 2 and 2 the result is 1, with 3 over 2 it is
  // 0.
  return usGroupOf(the).rank > usGroupOf(trgt).rank ? 0 : 1;
}

int UsRmSendPropLst(std::uint32_t userRef) { return 0; }
int UsSendPropLst(std::uint32_t userRef, std::uint32_t targetUser) { return 0; }
