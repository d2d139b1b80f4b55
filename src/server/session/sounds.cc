/*
 * Keeps the site's sounds in one list: UsAddSound appends a name and file, UsSaveSounds writes
 * each as a sound element in the order added, and UsClearSounds empties it.
 */
#include "session/sounds.h"

#include <new>

#include "core/config.h"
#include "core/log.h"
#include "core/settings.h"

std::vector<USSoundRec> gSndList;

int UsAddSound(const char* soundName, const char* soundFile) {
  USSoundRec snd;
  snd.name = soundName ? soundName : "";
  snd.file = soundFile ? soundFile : "";
  try {
    gSndList.push_back(snd);
  } catch (const std::bad_alloc&) {
    // An allocation failure leaves the list unchanged and skips the debug log.
    return -108;
  }
  if (gDebugFlag) LogString(0, "debug", "Adding sound %s", snd.file.c_str());
  return 0;
}

int UsSaveSounds(std::string& out) {
  for (const USSoundRec& snd : gSndList)
    MaAppendf(out, "<sound src=%s>%s</sound>\n", snd.file.c_str(), snd.name.c_str());
  return 0;
}

void UsClearSounds() { gSndList.clear(); }
