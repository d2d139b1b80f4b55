/*
 * Drives each idle pass of the session layer. Each pass removes users taken as killed, sends the
 * user count when it has changed, and for every user to serve reads waiting bytes, enforces the
 * keep-alive deadline and handles each complete framed message in the receive buffer. A message is
 * checked for its marker, the identification rule and length caps, filtered by relay budget and
 * flood rate, and inflated when compressed. It is then routed through a table pairing a message
 * code with a permission check, a handler and optional console log text. Per user the order is
 * receive, then handleMessages, then compact. The count broadcast's last value and next time are
 * file state that the test hooks keep and put back, and that UsResetSession clears.
 */
#include "session/dispatch.h"

#include <string>

#include "common/protocol.h"
#include "core/clock.h"
#include "core/limits.h"
#include "core/log.h"
#include "core/metrics.h"
#include "core/settings.h"
#include "net/net.h"
#include "rooms/broadcast.h"
#include "rooms/occupancy.h"
#include "rooms/registry.h"
#include "session/auth.h"
#include "session/auth_guard.h"
#include "session/bans.h"
#include "session/cgi.h"
#include "session/chat.h"
#include "session/group_requests.h"
#include "session/logon.h"
#include "session/media.h"
#include "session/moderation.h"
#include "session/props.h"
#include "session/room_requests.h"
#include "session/site_requests.h"
#include "users/flood.h"
#include "users/groups.h"
#include "users/relay_budget.h"
#include "users/send.h"
#include "users/user_list.h"
#include "users/users.h"

namespace {

// The gap between user-count checks, in the units Now returns.
constexpr std::int64_t kUserCountInterval = 5;

// The count last sent with UsCt; a broadcast goes out only when gNumUsers differs from it.
int gLastNumUsers = 0;
// The earliest time for the next check. At 0, the first pass checks at once.
std::int64_t gUserCntUpdateTm = 0;

// ---- Requests answered here ----------------------------------------------------------------

int usMsgLogOn(USUserRec* user, const UsMessage& msg) { return usLogOn(user, msg.payload); }

// Announces to the room as the server, the sender included.
// A gag silences every way a user has of speaking to the room, this one included.
int usMsgRoomMessage(USUserRec* user, const UsMessage& msg) {
  // This message's table row checks only that the user is in a room, so the gag is tested here.
  if (user->flags & UsFl_Gagged) return 0;
  WireReader r(msg.payload);
  PrSv_TalkRec talk{0, r.pstring()};
  // A payload too short for its string is dropped without an answer.
  if (!r.ok()) return 0;
  return RmSend(0, user->currRoom, Msg_Talk, PrEncode(talk), 0);
}

int usMsgMove(USUserRec* user, const UsMessage& msg) {
  PrCl_MoveRec move;
  // A payload that does not decode is ignored. A decoded move is passed with sendMsg set, so the
  // room hears of it.
  if (!PrDecode(msg.payload, move)) return 0;
  return usSetUserPos(user, move.horz, move.vert, 1);
}

int usMsgGotoRoom(USUserRec* user, const UsMessage& msg) {
  WireReader r(msg.payload);
  // The id is read as signed, so 0 and -1 keep the landing and timeout meanings UsSetRoom gives
  // them.
  std::int16_t id = r.s16();
  return r.ok() ? UsSetRoom(user, id) : 0;
}

// The room list first, so the client can name the rooms of the users that follow.
int usMsgUserList(USUserRec* user, const UsMessage&) {
  RmSendRoomList(user, (usPermissions(user) & UsPm_HiddenRooms) != 0);
  return usStartUserList(user);
}

int usMsgStopUserList(USUserRec* user, const UsMessage&) {
  usStopUserList(user);
  return 0;
}

int usMsgRoomList(USUserRec* user, const UsMessage&) {
  int err = RmSendRoomList(user, (usPermissions(user) & UsPm_HiddenRooms) != 0);
  // Updates are switched on after the full list is sent, even when that send returned an error.
  usSetRoomListUpdates(user, 1);
  return err;
}

int usMsgStopRoomList(USUserRec* user, const UsMessage&) {
  usSetRoomListUpdates(user, 0);
  return 0;
}

int usMsgRoomName(USUserRec* user, const UsMessage& msg) {
  WireReader r(msg.payload);
  // Read as unsigned here, unlike the signed id of a room request.
  std::uint16_t id = r.u16();
  return r.ok() ? RmSendRoomName(user, id) : 0;
}

int usMsgAvailRoomID(USUserRec* user, const UsMessage&) {
  // Answers with the same message code, carrying the free id as 16 bits.
  return UsSend(user, Msg_ARmI, PrEncodeU16(RmGetAvailID()));
}

int usMsgAuth(USUserRec* user, const UsMessage& msg) {
  WireReader r(msg.payload);
  // Name, then password, each read as a zero-terminated string.
  std::string name = r.cstring();
  std::string password = r.cstring();
  return usAuthenticate(user, name, password);
}

int usMsgAuthList(USUserRec* user, const UsMessage& msg) {
  return usProcAuthLst(user, msg.payload);
}
int usMsgGroupList(USUserRec* user, const UsMessage& msg) {
  return usProcGrpLst(user, msg.payload);
}
int usMsgSendAuthList(USUserRec* user, const UsMessage&) { return usSendAuthList(user); }
int usMsgSendGroupList(USUserRec* user, const UsMessage&) { return usSendGrpList(user); }
int usMsgSendCmndList(USUserRec* user, const UsMessage&) { return usSendCmndList(user); }
int usMsgSendPermList(USUserRec* user, const UsMessage&) { return usSendPrmList(user); }

// ---- The table ----------------------------------------------------------------------------

using C = UsCheck;
// Rows are found by a linear scan, with the first match used. The check column runs before the
// handler. A row with log text writes a console log line only when its handler returns 0.
const UsDispatchRow kDispatchTable[] = {
    {Msg_Idn2, C::None, usMsgLogOn, nullptr},  // first message only: see the message loop
    {Msg_Talk, C::NotGagged, usMsgTalk, nullptr},
    {Msg_xTlk, C::NotGagged, usMsgWhisper, nullptr},
    {Msg_RmMs, C::InRoom, usMsgRoomMessage, nullptr},
    {Msg_UsMv, C::None, usMsgMove, nullptr},
    {Msg_RmRq, C::None, usMsgGotoRoom, nullptr},
    {Msg_FNum, C::None, usMsgFaceNumber, nullptr},
    {Msg_FRGB, C::None, usMsgFaceColor, nullptr},
    {Msg_FImg, C::None, usMsgFaceImage, nullptr},
    {Msg_Voic, C::None, usMsgVoice, nullptr},
    {Msg_Name, C::None, usMsgName, nullptr},
    {Msg_Data, C::None, usMsgData, nullptr},
    {Msg_Badg, C::WearBadge, usMsgBadge, nullptr},
    {Msg_Ulls, C::None, usMsgUserList, nullptr},
    {Msg_UlSt, C::None, usMsgStopUserList, nullptr},
    {Msg_Rmls, C::None, usMsgRoomList, nullptr},
    {Msg_RlSt, C::None, usMsgStopRoomList, nullptr},
    {Msg_RmNm, C::None, usMsgRoomName, nullptr},
    {Msg_ARmI, C::None, usMsgAvailRoomID, nullptr},
    {Msg_CrRm, C::CreateRooms, usMsgCreateRoom, nullptr},
    {Msg_UpRm, C::AuthorRooms, usMsgUpdateRoom, nullptr},
    {Msg_REIn, C::None, usMsgEditInfo, nullptr},
    {Msg_RmLk, C::None, usMsgLockRoom, nullptr},
    {Msg_SpSt, C::None, usMsgSpotState, nullptr},
    {Msg_LPrp, C::LooseProps, usMsgLooseProp, nullptr},
    {Msg_MLPr, C::None, usMsgMoveLooseProp, nullptr},
    {Msg_DlPr, C::None, usMsgDelLooseProp, nullptr},
    {Msg_Plst, C::NotPropGagged, usMsgPropList, nullptr},
    {Msg_PDta, C::None, usMsgPropData, nullptr},
    {Msg_auth, C::None, usMsgAuth, nullptr},
    {Msg_AuLs, C::Console, usMsgAuthList, "auth list"},
    {Msg_GrLs, C::Console, usMsgGroupList, "group list"},
    {Msg_BnLs, C::Console, usMsgBanList, "ban list"},
    {Msg_SdLs, C::Console, usMsgSoundList, "sounds"},
    {Msg_REAu, C::Console, usMsgSendAuthList, nullptr},
    {Msg_REGl, C::Console, usMsgSendGroupList, nullptr},
    {Msg_RECm, C::Console, usMsgSendCmndList, nullptr},
    {Msg_REPm, C::Console, usMsgSendPermList, nullptr},
    {Msg_REBl, C::Console, usMsgSendBanList, nullptr},
    {Msg_REDI, C::Console, usMsgDirInfoReq, nullptr},
    {Msg_DrIn, C::Console, usMsgDirInfo, "directory info"},
    {Msg_Rtng, C::Console, usMsgRating, nullptr},
    {Msg_Post, C::None, usMsgPost, nullptr},
    {Msg_sUpl, C::AuthorRooms, usMsgUpload, nullptr},
    {Msg_fSeg, C::None, usMsgSegment, nullptr},
};

// Whether the row's handler may run; a refusal is answered here.
bool passes(USUserRec* user, UsCheck check) {
  // Permissions are read once and serve every bit check below.
  std::uint32_t perms = usPermissions(user);
  auto refuse = [&](const char* text) {
    UsSendMsg(0, user, text);
    return false;
  };
  // Gag, prop-gag, room and badge checks refuse silently. Creation, authoring, console and
  // loose-prop checks answer with a server message; since refuse returns false, each || still
  // yields false after sending.
  switch (check) {
    case C::None: return true;
    case C::NotGagged: return !(user->flags & UsFl_Gagged);
    case C::NotPropGagged: return !(user->flags & UsFl_PropGagged);
    case C::InRoom: return user->currRoom != 0;
    case C::WearBadge: return (perms & UsPm_WearBadge) != 0;
    case C::CreateRooms:
      return (perms & UsPm_CreateRooms) || refuse("You do not have room creation permission");
    case C::AuthorRooms:
      return (perms & UsPm_AuthorRooms) || refuse("You do not have authoring permission");
    case C::Console:
      return (perms & UsPm_ServerConsole) || refuse("You do not have console permission");
    case C::LooseProps:
      return RmMayLooseProps(user->currRoom) ||
             refuse("Loose props are not permitted in this room");
  }
  // Any check value not handled above is refused.
  return false;
}

// ---- The pass -----------------------------------------------------------------------------

void failedIdent(USUserRec* user) {
  usMarkKill(user);
  LogString(user->ref, "Discnct", "#%d %s failed ident", user->ID,
            NwShownAddress(user->address.view()).c_str());
}

// Pulls the waiting bytes into the user's buffer, or applies the keep-alive rule.
void receive(USUserRec* user, std::int64_t now) {
  // With no data, nothing happens before the deadline. Past it, a user that never identified or
  // one already pinged is killed as timed out, and anyone else gets one Ping and a fresh deadline.
  std::uint32_t waiting = NwCheckDataWaiting(user->connection);
  if (waiting == 0) {
    if (user->inactiveTime >= now) return;
    if (user->state == UsSt_NewUser || user->pingSent) {
      usMarkKill(user, true);
      LogString(user->ref, "Discnct", "timeout");
    } else {
      UsSend(user, Msg_Ping, {});
      usSetDeadline(user, now + kUsPingTime);
      user->pingSent = 1;
    }
    return;
  }
  // Any arriving data pushes the deadline back and clears an outstanding ping.
  usSetDeadline(user, now + kUsPingTime);
  user->pingSent = 0;
  std::string& buf = user->recvBuffer;
  // The cap is tested before reading. A sender whose bytes would push the buffer past
  // kMaxUserRecvBuffer is dropped as bad data, and nothing is read.
  if (buf.size() + waiting > limits::kMaxUserRecvBuffer) {
    usBadData(user);
    return;
  }
  std::size_t held = buf.size();
  // The buffer grows by the waiting count, then is set to the count NwGetReceivedData leaves in
  // got.
  buf.resize(held + waiting);
  std::uint32_t got = waiting;
  NwGetReceivedData(user->connection, buf.data() + held, &got);
  buf.resize(held + got);
}

// Handles every complete message in the buffer; returns the bytes consumed.
std::size_t handleMessages(USUserRec* user, int& lastErr) {
  const std::string& buf = user->recvBuffer;
  std::size_t cursor = 0;
  std::string inflated;
  // The loop runs only while more than a header's bytes remain past the cursor. Each pass reads
  // one header and either consumes the whole message or stops.
  while (buf.size() - cursor > PrHeaderRec::kSize) {
    PrHeaderRec h;
    WireReader hr(buf.data() + cursor, PrHeaderRec::kSize);
    PrGet(hr, h);
    // A wrong marker means the stream has lost its framing, so the sender is dropped as bad data.
    if (h.Ident != kPrMarker) {
      if (gDebugFlag) LogString(user->ref, "debug", "Message que out of sync");
      usBadData(user);
      break;
    }
    // An unidentified connection is judged by its header, before the rest of it arrives.
    bool unidentified = user->state == UsSt_NewUser;
    // The compressed bit is cleared first, so a compressed Idn2 is still accepted as the opening
    // message.
    if (unidentified && (h.Msg & ~kPrCompressedBit) != Msg_Idn2) {
      failedIdent(user);
      break;
    }
    std::uint32_t cap = unidentified ? limits::kMaxUnidentifiedLength : limits::kMaxMessageLength;
    // Length counts the header too, so any value below the header size is malformed. Unidentified
    // connections get the smaller cap.
    if (h.Length < PrHeaderRec::kSize || h.Length > cap) {
      usBadData(user);
      break;
    }
    // A partial message stops the loop, and compact keeps its bytes at the front of the buffer for
    // the next pass.
    if (buf.size() - cursor < h.Length) {
      if (gDebugFlag)
        LogString(user->ref, "debug", "Not all data in buffer. Have %d of %d bytes",
                  static_cast<int>(buf.size()), static_cast<int>(h.Length));
      break;
    }
    UsMessage msg;
    msg.code = h.Msg & ~kPrCompressedBit;
    msg.wasCompressed = (h.Msg & kPrCompressedBit) != 0;
    ++gMtCounters.received[MtKindSlot(msg.code)];
    if (gDebugFlag)
      LogString(user->ref, "debug", "Message = %.4s Length = %ld",
                PrCodeText(msg.code).c_str(), static_cast<long>(h.Length));

    // Because the state becomes Active before dispatch, every later message in this buffer is
    // judged by the general cap and code rules.
    if (unidentified) usSetState(user, UsSt_Active);  // its first message is "Idn2"
    // A handler for an earlier message may have killed the user. Returning the whole size consumes
    // the rest unhandled, and compact then empties the buffer.
    if (user->state == UsSt_Kill) return buf.size();
    // A sender whose relay budget is spent, or past the rate of the message's kind, has its
    // message consumed, not even inflated.
    if (!usRelayAllowed(user) || !usFloodAllowed(user, msg.code)) {
      cursor += h.Length;
      continue;
    }

    std::string_view body(buf.data() + cursor + PrHeaderRec::kSize, h.Length - PrHeaderRec::kSize);
    if (msg.wasCompressed) {
      // A stream that cannot be inflated would block the user's stream for good.
      if (!PrInflate(body, limits::kMaxInflatedLength, inflated)) {
        usBadData(user);
        break;
      }
      body = inflated;
    }
    msg.payload = body;
    int err = usDispatch(user, msg);
    // Errors do not stop the loop; lastErr keeps the last nonzero one.
    if (err != 0) {
      LogString(user->ref, "Error", "%d processing user message", err);
      lastErr = err;
    }
    cursor += h.Length;
    if (gDebugFlag && buf.size() - cursor > PrHeaderRec::kSize)
      LogString(user->ref, "debug", "Processing multiple messages");
  }
  return cursor;
}

void compact(USUserRec* user, std::size_t consumed) {
  // Example: a 150-byte buffer whose first 120 bytes were consumed keeps its last 30 at the front.
  // Consuming all 150 swaps in an empty string, which releases its storage.
  std::string& buf = user->recvBuffer;
  if (consumed >= buf.size())
    std::string().swap(buf);  // an idle user holds no buffer
  else if (consumed > 0)
    buf.erase(0, consumed);
}

void broadcastUserCount(std::int64_t now) {
  // There is at most one check per interval, and the next time moves on whether or not a count was
  // sent. Example: with the next time at 10, a pass at 12 sends the count if it changed and sets
  // the next check to 17.
  if (now < gUserCntUpdateTm) return;
  if (gNumUsers != gLastNumUsers) {
    usSendToAll(Msg_UsCt, PrEncodeU16(static_cast<std::uint16_t>(gNumUsers)));
    gLastNumUsers = gNumUsers;
  }
  gUserCntUpdateTm = now + kUserCountInterval;
}

}  // namespace

// Same marking as failedIdent, logged as bad data. Here it handles the framing, size and inflate
// failures.
void usBadData(USUserRec* user) {
  usMarkKill(user);
  LogString(user->ref, "Discnct", "#%d %s bad data", user->ID,
            NwShownAddress(user->address.view()).c_str());
}

const UsDispatchRow* usFindDispatchRow(std::uint32_t code) {
  for (const UsDispatchRow& row : kDispatchTable)
    if (row.code == code) return &row;
  return nullptr;
}

std::vector<std::uint32_t> usDispatchCodes() {
  std::vector<std::uint32_t> codes;
  // Codes come in table order, one per row.
  for (const UsDispatchRow& row : kDispatchTable) codes.push_back(row.code);
  return codes;
}

int usDispatch(USUserRec* user, const UsMessage& msg) {
  const UsDispatchRow* row = usFindDispatchRow(msg.code);
  // Unknown codes and failed checks return 0, so they are never logged as processing errors. Any
  // answer to a refusal has already been sent by passes.
  if (!row || !passes(user, row->check)) return 0;
  UsRelayScope relay(user);  // what it makes the server send to others is charged to it
  int err = row->handler(user, msg);
  if (err == 0 && row->logText) LogString(user->ref, "Cnsle", "%s", row->logText);
  return err;
}

int usHandleReceived(USUserRec* user) {
  int lastErr = 0;
  // handleMessages returns the count of bytes to drop and compact drops them, so a partial message
  // survives to the next call.
  compact(user, handleMessages(user, lastErr));
  return lastErr;
}

void usRmveUser(USUserRec* user) {
  if (!usUnlistUser(user)) return;
  // The user stops receiving lists and is removed from the others' lists before it leaves its room
  // and its uploads are closed. usFreeUser is the final step.
  usStopUserList(user);
  UsUpdateUserLists(user, 1);
  usSetRoomListUpdates(user, 0);
  if (user->currRoom) RmLeave(user->currRoom, user);
  usCloseUploads(user);
  usFreeUser(user);
}

int UsIdle() {
  usCGIIdle();
  // Users killed in an earlier pass are logged and removed before the count broadcast and any
  // reading.
  for (USUserRec* u : usTakeKilled()) {
    LogString(u->ref, "Discnct", "#%d %s", u->ID, NwShownAddress(u->address.view()).c_str());
    usRmveUser(u);
  }
  std::int64_t now = Now();
  broadcastUserCount(now);
  int lastErr = 0;
  for (USUserRec* u : usUsersToServe(now)) {
    receive(u, now);
    // The result is the last nonzero error from any user in this pass.
    if (int err = usHandleReceived(u)) lastErr = err;
  }
  return lastErr;
}

namespace {
// Copies of the two count globals, held between the test hooks.
int gKeptNumUsers = 0;
std::int64_t gKeptCountTime = 0;
}  // namespace

void UsKeepSessionForTest() {
  // Only the count broadcast state is kept; the auth, ban and other session state that
  // UsResetSession clears is not.
  gKeptNumUsers = gLastNumUsers;
  gKeptCountTime = gUserCntUpdateTm;
}

void UsPutBackSessionForTest() {
  gLastNumUsers = gKeptNumUsers;
  gUserCntUpdateTm = gKeptCountTime;
}

void UsResetSession() {
  // With both at zero, the next pass checks at once and sends the count if any users are counted.
  gLastNumUsers = 0;
  gUserCntUpdateTm = 0;
  // Beyond the counts, clears the authenticated users and the auth-guard, ban, moderation, upload
  // and CGI state.
  gAuthUsers.clear();
  usResetAuthGuard();
  usResetBans();
  usResetModeration();
  usResetUploads();
  usResetCGI();
}
