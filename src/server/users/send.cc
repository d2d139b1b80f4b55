/*
 * Frames messages and queues them on users' connections. usSendFanOut is the one path to the
 * network: UsSend, UsSendMsg, pages and broadcasts each build a UsFanOut and pass every recipient
 * through it. A frame is therefore built at most once per form, and each copy is first cleared
 * with usChargeRelay against whatever UsRelayScope is in force. A UsFanOut adds its count of
 * queued copies to the metrics only when it is destroyed, so it must outlive the sends it covers.
 */
#include "users/send.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/protocol.h"
#include "core/log.h"
#include "core/metrics.h"
#include "core/settings.h"
#include "net/net.h"
#include "users/groups.h"
#include "users/relay_budget.h"
#include "users/users.h"

int usSendFanOut(USUserRec* user, UsFanOut& out) {
  // A null user gets -50, the same code the header gives for a user that does not exist.
  if (!user) return -50;
  bool compress =
      out.mayCompress && (user->flags & UsFl_Compress) && out.data.size() > kPrCompressAbove;
  // The form is chosen per recipient, so one fan-out may build both plain and packed, each only
  // once; an empty string means that form is not built yet.
  std::string& msg = compress ? out.packed : out.plain;
  if (msg.empty()) msg = PrBuildMessage(out.message, out.data, compress);
  // A copy costs its sender at least its plain size: bytes that compress well must not buy
  // more relays, as building and compressing them costs the plain size all the same.
  if (!usChargeRelay(user, std::max(msg.size(), out.data.size() + PrHeaderRec::kSize))) return 0;
  if (gDebugFlag) LogString(0, "debug", "Queing %d bytes for send", static_cast<int>(msg.size()));
  int err = NwQueData(user->connection, msg.data(), static_cast<std::uint32_t>(msg.size()),
                      Pri_Normal);
  // Only copies the network accepted are counted. A copy refused by usChargeRelay also returns 0
  // but is never counted.
  if (err == 0) ++out.queued;
  return err;
}

UsFanOut::~UsFanOut() {
  // Counts are added once per fan-out rather than once per copy.
  if (queued) gMtCounters.sent[MtKindSlot(message)] += queued;
}

int UsSend(USUserRec* user, std::uint32_t message, std::string_view data, bool mayCompress) {
  // This is a fan-out with a single recipient, so its destructor records at most one copy when
  // UsSend returns.
  UsFanOut out{message, data, mayCompress};
  return usSendFanOut(user, out);
}

int UsSend(std::uint32_t userRef, std::uint32_t message, std::string_view data,
           bool mayCompress) {
  return UsSend(usIsUser(userRef), message, data, mayCompress);
}

int UsSendMsg(std::uint32_t fromUser, USUserRec* theUser, std::string_view chatText) {
  if (!theUser) return 0;
  PrSv_TalkRec talk;
  talk.ID = fromUser;
  // The cut is in bytes: a 300-byte text keeps its first 255.
  talk.chat = chatText.substr(0, 255);
  return UsSend(theUser, Msg_Talk, PrEncode(talk));
}

int UsSendMsg(std::uint32_t fromUser, std::uint32_t theUser, std::string_view chatText) {
  return UsSendMsg(fromUser, usIsUser(theUser), chatText);
}

int usSendPerm(USUserRec* theUser, std::uint32_t permissions) {
  // The result of the "Perm" send is dropped; callers see only the "Grup" result.
  UsSend(theUser, Msg_Perm, PrEncodeU32(permissions));
  const USGroupRec& g = usGroupOf(theUser);
  return UsSend(theUser, Msg_Grup, PrEncode(PrSv_UsrGrpRec{g.rank, g.name}));
}

int UsSendLogMsg(USUserRec* theUser, std::string_view logText) {
  return UsSend(theUser, Msg_LMsg, PrEncodeCString(logText));
}

void UsSendPage(std::uint32_t user, const char* format, ...) {
  char text[512];
  va_list ap;
  va_start(ap, format);
  // vsnprintf truncates to 511 characters plus the terminator, so len is at most 511.
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  std::size_t len = std::strlen(text);
  if (len > 0 && text[len - 1] == '\r') text[len - 1] = '\n';
  if (len > 255) text[255] = 0;
  std::string talk = PrEncode(PrSv_TalkRec{0, text});
  // Paging never compresses, so only the plain frame is built, once for all recipients.
  UsFanOut out{Msg_Talk, talk, false};
  for (USUserRec* u = gUserList; u; u = u->nextUser)
    if (u->state == UsSt_Active && (usPermissions(u) & UsPm_ReceivesPages)) usSendFanOut(u, out);
  LogString(user, "page", "%s", text);
}

void usSendToAll(std::uint32_t message, std::string_view data, bool loggedOnOnly,
                 bool mayCompress) {
  UsFanOut out{message, data, mayCompress};
  for (USUserRec* u = gUserList; u; u = u->nextUser)
    if (!loggedOnOnly || u->state == UsSt_Active) usSendFanOut(u, out);
}
