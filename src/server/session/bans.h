// The ban list: standing sanctions keyed by a client's identity, kept in the "banlist" file,
// restored at log-on and edited by console users ("REBl", "BnLs").
#pragma once

#include <cstdint>
#include <list>
#include <optional>

#include "common/protocol.h"
#include "session/dispatch.h"

// A ban record's bit that refuses the user at log-on; the others are UsFl_Moderation's.
inline constexpr std::uint32_t UsBan_Banned = 0x80000000u;

// The `timeout` word of a record that bans an IPv6 address rather than a client: its UUID
// words hold the address, four bytes to a word read big-endian, its name the address in
// brackets (cut to the field). Any other record's word is 0, as in every older file.
inline constexpr std::uint32_t UsBan_IPv6Address = 6;

// One record, as the file holds it (80 bytes, little-endian; the first word is ignored).
struct USBanRec {
  static constexpr std::size_t kNextBan = 0, kName = 4, kUUID = 40, kRegHash = 56,
                               kTimeout = 72, kFlags = 76, kSize = 80;
  CStr32 name;  // the user's name when the record was made
  std::uint32_t UUID[4] = {};
  std::uint32_t regHash[4] = {};
  std::uint32_t timeout = 0;  // 0, or UsBan_IPv6Address
  std::uint32_t flags = 0;    // sanction bits
};

extern std::list<USBanRec> gBanList;  // newest first; records are never removed

// Loads "banlist" at start-up (each record at the head, so a load reverses the file). A file
// that cannot be read means an empty list; a damaged one (a record cut short, a name that is
// not text) is kept as "banlist.bad" and replaced by an empty list.
void UsLoadBans();
// Writes the list in order to "banlist"; 0 or the error (logged; the list stands either way).
int usSaveBans();

// The flags of the record that matches the user's identity, when one does: by key (regHash
// word 0) when the user has one, else by client identity (UUID word 3 and the low 16 bits of
// word 2). An IPv6 peer whose whole address is banned is banned whatever its identity.
std::optional<std::uint32_t> usCheckBans(const USUserRec* user);

// Sets (setit) or clears `flag` in the user's record, making one first when there is none,
// and saves the list. Setting the ban also bans an IPv6 peer's address (its own record);
// an IPv4 address is shared by too many behind one router to be banned. 0.
int usSetBanRecord(const USUserRec* theUser, std::uint32_t flag, int setit);

// The moderation log lines' identity of a user: "%04X%08lX" of the low 16 bits of UUID word 2
// and UUID word 3.
std::string usBanIdentity(const USUserRec* user);

int usMsgBanList(USUserRec* user, const UsMessage& msg);      // "BnLs": usProcBanLst
int usMsgSendBanList(USUserRec* user, const UsMessage& msg);  // "REBl": usSendBanLst

// Forgets every record (a site reset); the file is left alone.
void usResetBans();
