/*
 * Holds the site's sound list in gSndList: UsAddSound appends entries as the configuration is
 * read, UsSaveSounds writes them back in the same order, and usSendSndLst sends the whole list to
 * one user as "SdLs".
 */
#include "site/sounds.h"

#include <new>

#include "common/protocol.h"
#include "core/log.h"
#include "core/settings.h"
#include "users/send.h"

std::vector<USSoundRec> gSndList;

int UsAddSound(const char* soundName, const char* soundFile) {
  USSoundRec snd;
  snd.name = soundName ? soundName : "";
  snd.file = soundFile ? soundFile : "";
  try {
    gSndList.push_back(snd);
  } catch (const std::bad_alloc&) {
    return -108;
  }
  if (gDebugFlag) LogString(0, "debug", "Adding sound %s", snd.file.c_str());
  return 0;
}

int UsSaveSounds(std::string& out) {
  for (const USSoundRec& snd : gSndList) {
    // File and name are written with no escapes, so both must already meet the configuration
    // writer's rules.
    out += "<sound src=";
    out += snd.file.view();
    out += ">";
    out += snd.name.view();
    out += "</sound>\n";
  }
  return 0;
}

void UsClearSounds() { gSndList.clear(); }

int usSendSndLst(USUserRec* theUser) {
  if (gSndList.empty()) return 0;
  if (gDebugFlag) LogString(0, "debug", "Sending sound list");
  return UsSend(theUser, Msg_SdLs, PrEncode(PrSndLstRec{gSndList}), true);
}
