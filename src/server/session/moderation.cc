#include "session/moderation.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/limits.h"
#include "core/log.h"
#include "rooms/registry.h"
#include "session/bans.h"
#include "session/chat.h"
#include "session/props.h"
#include "users/send.h"
#include "users/users.h"

namespace {

constexpr std::size_t kMaxNames = 254;

std::uint32_t gLastPage = 0;  // the last non-staff pager

USUserRec* loggedOn(std::uint32_t ref) {
  USUserRec* u = usIsUser(ref);
  return (u && u->state == UsSt_Active) ? u : nullptr;
}

int rankOf(const USUserRec* u) { return usGroupOf(u).rank; }

// Runs `act` for every target that is logged on. With `ranked` (a sanction, not a reversal) a
// target who outranks the issuer is left alone and the issuer told so.
void forTargets(USUserRec* theUser, UsTargets targets, bool ranked,
                const std::function<void(USUserRec*)>& act) {
  for (std::uint32_t ref : targets) {
    USUserRec* t = loggedOn(ref);
    if (!t) continue;
    if (ranked && rankOf(t) > rankOf(theUser)) {
      char text[128];
      std::snprintf(text, sizeof text, "%s outranks you", t->name.c_str());
      UsSendMsg(0, theUser, text);
      continue;
    }
    act(t);
  }
}

// "set %04X%08lX %s" or "clr ..." with the target's identity and name.
void logSanction(const USUserRec* theUser, const char* kind, const char* how,
                 const USUserRec* target) {
  LogString(theUser->ref, kind, "%s %s %s", how, usBanIdentity(target).c_str(),
            target->name.c_str());
}

// A staff notice naming the target, then the issuer.
void notice(const USUserRec* theUser, const char* format, const USUserRec* target) {
  char text[512];
  std::snprintf(text, sizeof text, format, target->name.c_str(), theUser->name.c_str());
  UsSendPage(theUser->ref, "%s", text);
}

// The sanctions that only set a bit (the others do more between the steps).
void impose(USUserRec* theUser, UsTargets targets, std::uint32_t flag, const char* kind,
            const char* format, const std::function<void(USUserRec*)>& also = {}) {
  forTargets(theUser, targets, true, [&](USUserRec* t) {
    t->flags |= flag;
    if (also) also(t);
    logSanction(theUser, kind, "set", t);
    notice(theUser, format, t);
    usSetBanRecord(t, flag, 1);
  });
}

// A reversal makes no rank check and leaves position, props and name as they are.
void lift(USUserRec* theUser, UsTargets targets, std::uint32_t flag, const char* kind,
          const char* format, const std::function<void(USUserRec*)>& also = {}) {
  forTargets(theUser, targets, false, [&](USUserRec* t) {
    t->flags &= ~flag;
    logSanction(theUser, kind, "clr", t);
    if (also) also(t);
    notice(theUser, format, t);
    usSetBanRecord(t, flag, 0);
  });
}

// "a", "a, b", ... kept to 254 characters.
void addName(std::string& names, const USUserRec* u) {
  if (!names.empty()) names += ", ";
  names += u->name.view();
  if (names.size() > kMaxNames) names.resize(kMaxNames);
}

}  // namespace

int usKillUser(USUserRec* theUser, std::string_view, UsTargets targets) {
  int err = 0;
  forTargets(theUser, targets, true, [&](USUserRec* t) {
    err = UsSend(t, Msg_Kill, PrEncode(PrSv_KillMsgRec{UsKill_Removed}));
    if (err == 0) usMarkKill(t);
    LogString(theUser->ref, "ban", "%s %s", usBanIdentity(t).c_str(), t->name.c_str());
    notice(theUser, "%s banned by %s", t);
    usSetBanRecord(t, UsBan_Banned, 1);
  });
  return err;
}

int usPinUser(USUserRec* theUser, std::string_view, UsTargets targets) {
  int err = 0;
  impose(theUser, targets, UsFl_Pinned, "pin", "%s pinned by %s", [&](USUserRec* t) {
    std::int16_t width, height;
    RmGetRoomDim(t->currRoom, &width, &height);
    err = usSetUserPos(t, static_cast<std::int16_t>(width - 22),
                       static_cast<std::int16_t>(height - 16), 1);
  });
  return err;
}

int usGagUser(USUserRec* theUser, std::string_view, UsTargets targets) {
  impose(theUser, targets, UsFl_Gagged, "gag", "%s gagged by %s");
  return 0;
}

// The target's props leave the room, and their uses the prop cache.
int usPropGagUser(USUserRec* theUser, std::string_view, UsTargets targets) {
  impose(theUser, targets, UsFl_PropGagged, "prpgag", "%s prop gagged by %s", [](USUserRec* t) {
    if (!t->propList) return;
    usReleaseProps(t);
    t->propList->clear();
    UsRmSendPropLst(t->ref);
  });
  return 0;
}

// The staff hear the old name; the target gets its default name, then the gag.
int usNameGagUser(USUserRec* theUser, std::string_view, UsTargets targets) {
  forTargets(theUser, targets, true, [&](USUserRec* t) {
    notice(theUser, "%s name gagged by %s", t);
    char name[64];
    std::snprintf(name, sizeof name, "%s %d", usGroupOf(t).name.c_str(), t->ID);
    usChangeUserName(t, name);
    t->flags |= UsFl_NameGagged;
    logSanction(theUser, "nmegag", "set", t);
    usSetBanRecord(t, UsFl_NameGagged, 1);
  });
  return 0;
}

int usTimeoutUser(USUserRec* theUser, std::string_view, UsTargets targets) {
  forTargets(theUser, targets, true, [&](USUserRec* t) {
    t->flags |= UsFl_TimeOut;
    logSanction(theUser, "timeout", "set", t);
    UsSetRoom(t, -1);
    notice(theUser, "%s sent to the timeout room by %s", t);
    usSetBanRecord(t, UsFl_TimeOut, 1);
  });
  return 0;
}

int usUnPinUser(USUserRec* theUser, std::string_view, UsTargets targets) {
  lift(theUser, targets, UsFl_Pinned, "pin", "%s un-pinned by %s");
  return 0;
}

int usUnGagUser(USUserRec* theUser, std::string_view, UsTargets targets) {
  lift(theUser, targets, UsFl_Gagged, "gag", "%s un-gagged by %s");
  return 0;
}

int usUnPropGagUser(USUserRec* theUser, std::string_view, UsTargets targets) {
  lift(theUser, targets, UsFl_PropGagged, "prpgag", "%s un-prop gagged by %s");
  return 0;
}

int usUnNameGagUser(USUserRec* theUser, std::string_view, UsTargets targets) {
  lift(theUser, targets, UsFl_NameGagged, "nmegag", "%s un-name gagged by %s");
  return 0;
}

// A released user goes to a landing room, unless it is pinned in a room.
int usReleaseUser(USUserRec* theUser, std::string_view, UsTargets targets) {
  lift(theUser, targets, UsFl_TimeOut, "timeout", "%s released from the timeout room by %s",
       [](USUserRec* t) { UsSetRoom(t, 0); });
  return 0;
}

// Mutes are a set: muting a user already muted changes nothing, so both lists hold each user
// once. Only the issuer's own list is capped; the target's list of muters mirrors the muters'
// own lists, one entry each, so nobody can fill it and make a user unmutable. Muting oneself
// and a full list are refused with a word to the issuer.
int usMuteUser(USUserRec* theUser, std::string_view, UsTargets targets) {
  if (targets.empty()) return 0;
  std::string names;
  bool self = false, full = false;
  for (std::uint32_t ref : targets) {
    USUserRec* t = loggedOn(ref);
    if (!t) continue;
    if (t == theUser) {
      self = true;
      continue;
    }
    auto& mine = theUser->ignoringList;
    if (std::find(mine.begin(), mine.end(), t->ref) == mine.end()) {
      if (mine.size() >= limits::kMaxMuteEntries) {
        full = true;
        break;
      }
      mine.push_back(t->ref);
      t->ignoreList.push_back(theUser->ref);
    }
    addName(names, t);
  }
  int err = 0;
  if (!names.empty() || !(self || full)) err = UsSendMsg(0, theUser, "You have muted " + names);
  if (self) err = UsSendMsg(0, theUser, "You cannot mute yourself");
  if (full) {
    char text[96];
    std::snprintf(text, sizeof text, "Your mute list is full (%zu users); unmute someone first",
                  limits::kMaxMuteEntries);
    err = UsSendMsg(0, theUser, text);
  }
  return err;
}

int usUnMuteUser(USUserRec* theUser, std::string_view, UsTargets targets) {
  if (targets.empty()) return 0;
  std::string names;
  for (std::uint32_t ref : targets) {
    USUserRec* t = loggedOn(ref);
    if (!t) continue;
    addName(names, t);
    std::erase(t->ignoreList, theUser->ref);
    std::erase(theUser->ignoringList, t->ref);
  }
  return UsSendMsg(0, theUser, "You have unmuted " + names);
}

int usPageCmnd(USUserRec* theUser, std::string_view message) {
  std::string text(message);
  if (usPermissions(theUser) & UsPm_ReceivesPages) {
    UsSendPage(theUser->ref, "Page from %s: %s", theUser->name.c_str(), text.c_str());
    return 0;
  }
  gLastPage = theUser->ref;
  FixedText<65> room;
  int privateRm = 0, locked = 0, hidden = 0;
  RmGetName(theUser->currRoom, &room, &privateRm, &locked, &hidden);
  UsSendPage(theUser->ref, "Page from %s in %s: %s", theUser->name.c_str(), room.c_str(),
             text.c_str());
  if (message.empty() || message[0] != ';') UsSendMsg(0, theUser, "The staff has been paged");
  return 0;
}

int usRePageCmnd(USUserRec* theUser, std::string_view message) {
  USUserRec* pager = loggedOn(gLastPage);
  if (!pager) return 0;
  UsSendMsg(0, pager, message.substr(0, 255));
  UsSendPage(theUser->ref, "Re-page from %s: %s", theUser->name.c_str(),
             std::string(message).c_str());
  return 0;
}

int usGlobalMessage(USUserRec*, std::string_view message) {
  usSendToAll(Msg_Talk, PrEncode(PrSv_TalkRec{0, std::string(message.substr(0, 255))}), true);
  return 0;
}

void usResetModeration() { gLastPage = 0; }
