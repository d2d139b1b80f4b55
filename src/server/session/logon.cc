/*
 * Runs the log-on of a new connection. Refusals that need no identity come first: a blocked
 * address, too many log-ons, then the site cap. The identity record is then read and checked
 * against the ban list, membership and passwords. Only after that are the duplicate connection,
 * the name and the face settled and the welcome replies sent. Every refusal but the missing
 * identity goes through refuse, which counts it by reason, sends "Kill" and marks the user.
 */
#include "session/logon.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "common/protocol.h"
#include "core/log.h"
#include "core/metrics.h"
#include "core/settings.h"
#include "session/auth.h"
#include "session/auth_guard.h"
#include "session/bans.h"
#include "session/chat.h"
#include "site/sounds.h"
#include "users/flood.h"
#include "users/groups.h"
#include "users/send.h"
#include "users/user_list.h"
#include "users/users.h"

namespace {

// Every user is put in this group before the membership check, so a members-only site refuses
// whenever this group's rank is 0.
constexpr std::uint16_t kLogOnGroup = 1;
constexpr const char* kNameCharacters =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

// Kill reasons outside this switch are counted under MtRf_Other.
MtRefusal countedAs(std::uint16_t why) {
  switch (why) {
    case UsKill_Banned: return MtRf_Banned;
    case UsKill_SiteFull: return MtRf_SiteFull;
    case UsKill_MembersOnly: return MtRf_MembersOnly;
    case UsKill_NoPassword: return MtRf_NoPassword;
    case UsKill_BadPassword: return MtRf_BadPassword;
    case UsKill_AddressBlocked: return MtRf_AddressBlocked;
    default: return MtRf_Other;
  }
}

// The counter and the mark apply even when the send fails; only the send's error is returned.
int refuse(USUserRec* user, std::uint16_t why) {
  ++gMtCounters.logOnsRefused[countedAs(why)];
  int err = UsSend(user, Msg_Kill, PrEncode(PrSv_KillMsgRec{why}));
  usMarkKill(user);
  return err;
}

// The key hash and the flag byte of the client key become the user's regHash words.
void takeIdentity(USUserRec* user, const PrCl_IdentRec& id) {
  PrClientKeyRec key = PrClientKey(id);
  usSetIdentity(user, id.UUID, key.keyHash, key.flagWord());
  if (id.Capabilities & kPrCapCompress) user->flags |= UsFl_Compress;
  if (id.Capabilities & kPrCapWebClient) user->flags |= UsFl_WebClient;
}

// A duplicate holding multiple-connection permission keeps its connection and lends its group to
// the new one. Without it, the older connection is marked for removal.
void takeDuplicate(USUserRec* user) {
  USUserRec* other = usFindDuplicate(user);
  if (!other) return;
  if (gDebugFlag) LogString(user->ref, "debug", "Found duplicate connection");
  if (usPermissions(other) & UsPm_MultipleCnctns)
    user->group = other->group;
  else
    usMarkKill(other);
}

void takeName(USUserRec* user, const CStr32& nick) {
  // A nick is usable when it holds at least one ASCII letter or digit: "--a--" passes, "***" gets
  // the default name. A name-gagged user always gets the default.
  bool usable = std::strpbrk(nick.c_str(), kNameCharacters) != nullptr;
  if (!usable || (user->flags & UsFl_NameGagged))
    usSetDefaultName(user);
  else
    usSetName(user, nick.view());
}

void sendWelcome(USUserRec* user, std::int16_t roomNum) {
  if (gRating.rated)
    UsSend(user, Msg_Rtng,
           PrEncode(PrSv_RatingRec{gRating.nudity, gRating.sex, gRating.language,
                                   gRating.violence}));
  UsSend(user, Msg_PUrl, PrEncodeCString(gAvatarURL.view()));
  UsSend(user, Msg_BUrl, PrEncodeCString(gBaseURL.view()));
  // A user in timeout is placed in room -1 instead of the room it asked for.
  UsSetRoom(user, (user->flags & UsFl_TimeOut) ? -1 : roomNum);
  UsSend(user, Msg_UAre, PrEncodeU32(user->ref));
  usSendPerm(user, usPermissions(user));
  usSendSndLst(user);
  UsSend(user, Msg_SNme, PrEncodeCString(gSiteName.view()));
  UsSend(user, Msg_UsCt, PrEncodeU16(static_cast<std::uint16_t>(gNumUsers)));
  UsSend(user, Msg_SvCp, PrEncodeU16(1));
}

// Staff hear when a sanctioned user signs on.
void pageSanctions(USUserRec* user) {
  static const struct {
    std::uint32_t flag;
    const char* format;
  } kSanctions[] = {{UsFl_Pinned, "%s pinned"},
                    {UsFl_Gagged, "%s gagged"},
                    {UsFl_PropGagged, "%s prop-gagged"},
                    {UsFl_NameGagged, "%s name-gagged"},
                    {UsFl_TimeOut, "%s in timeout room"}};
  // Only a user carrying some moderation flag produces a page.
  if (!(user->flags & UsFl_Moderation)) return;
  char text[512];
  std::snprintf(text, sizeof text, "%s signed on, is", user->name.c_str());
  for (const auto& s : kSanctions) {
    if (!(user->flags & s.flag)) continue;
    // The copy is needed because snprintf may not read from the buffer it writes. For pinned and
    // gagged, "Bob signed on, is" becomes "Bob signed on, is pinned gagged".
    std::string sofar = text;
    std::snprintf(text, sizeof text, s.format, sofar.c_str());
  }
  UsSendPage(user->ref, "%s", text);
}

}  // namespace

int usLogOn(USUserRec* user, std::string_view payload) {
  if (usAddressBlocked(user)) {
    refuse(user, UsKill_AddressBlocked);
    LogString(user->ref, "Discnct", "#%d %s address blocked", user->ID,
              NwShownAddress(user->address.view()).c_str());
    // Returns 0 rather than refuse's send error, as the other logged refusals do.
    return 0;
  }
  // The reason of a blocked address fits: too many log-ons from there, come back later.
  if (!usLogOnAllowed(user)) {
    refuse(user, UsKill_AddressBlocked);
    LogString(user->ref, "Discnct", "#%d %s too many log-ons", user->ID,
              NwShownAddress(user->address.view()).c_str());
    return 0;
  }
  // gNumUsers already counts this connection: a cap of N admits N users.
  if (gMaxCnctOveride != 0 && gNumUsers > gMaxCnctOveride) return refuse(user, UsKill_SiteFull);

  PrCl_IdentRec id;
  PrDecode(payload.substr(0, PrCl_IdentRec::kSize), id);  // a short record reads zero-filled
  takeIdentity(user, id);
  // An identity whose fourth UUID word is 0 is counted and marked, but no "Kill" is sent.
  if (user->UUID[3] == 0) {
    ++gMtCounters.logOnsRefused[MtRf_NoIdentity];
    usMarkKill(user);
    return 0;
  }

  if (std::optional<std::uint32_t> ban = usCheckBans(user)) {
    if (*ban & UsBan_Banned) {
      refuse(user, UsKill_Banned);
      LogString(user->ref, "Discnct", "#%d %s is banned", user->ID,
                NwShownAddress(user->address.view()).c_str());
      return 0;
    }
    // A ban word without UsBan_Banned still passes its moderation bits on as the user's sanction
    // flags.
    user->flags |= *ban & UsFl_Moderation;
  }

  user->group = kLogOnGroup;
  if (gMembersOnly && usGroupOf(user).rank == 0) return refuse(user, UsKill_MembersOnly);

  std::int16_t authGroup = 0;
  if (gPassworded) {
    if (id.AuthName.empty()) return refuse(user, UsKill_NoPassword);
    std::optional<std::int16_t> granted = usCheckAuth(id.AuthName.view(), id.AuthPass.view());
    if (!granted) {
      int err = refuse(user, UsKill_BadPassword);
      // The failed password reaches the guard only after "Kill" went out.
      usGuardFailed(user, id.AuthName.view());
      return err;
    }
    authGroup = *granted;
  }

  takeDuplicate(user);
  takeName(user, id.Nick);
  user->voice = id.Voice;
  user->faceNumber = static_cast<std::int16_t>(id.FaceNum);
  user->faceColor = id.FaceColor ? id.FaceColor : kUsDefaultFaceColor;

  sendWelcome(user, id.RoomNum);
  LogString(user->ref, "SignOn", "%d \"%s\"", user->ID, user->name.c_str());
  if (user->flags & UsFl_Pinned) usSetUserPos(user, 0, 0, 1);
  pageSanctions(user);
  UsUpdateUserLists(user, 0);

  // Authenticates only when a name was given, the group is nonzero and it differs from the granted
  // one. On a site without passwords authGroup stays 0, so any nonzero group with a name triggers
  // it.
  if (!id.AuthName.empty() && user->group != 0 &&
      user->group != static_cast<std::uint16_t>(authGroup))
    usAuthenticate(user, id.AuthName.view(), id.AuthPass.view());
  return 0;
}
