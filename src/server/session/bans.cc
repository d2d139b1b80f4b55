#include "session/bans.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/record_io.h"
#include "core/check.h"
#include "core/file_save.h"
#include "core/log.h"
#include "core/settings.h"
#include "net/net.h"
#include "users/send.h"
#include "users/users.h"

std::list<USBanRec> gBanList;

namespace {

constexpr const char* kBanFile = "banlist";
constexpr unsigned kFileMode = 0660;

bool bansAddress(const USBanRec& b) { return b.timeout == UsBan_IPv6Address; }

// The record a user or a "BnLs" entry names: by key when there is one, else by identity. An
// address's record is no client's.
USBanRec* findBan(const std::uint32_t uuid[4], const std::uint32_t regHash[4]) {
  for (USBanRec& b : gBanList) {
    if (bansAddress(b)) continue;
    if (regHash[0] != 0 ? b.regHash[0] == regHash[0]
                        : (b.UUID[3] == uuid[3] && (b.UUID[2] & 0xFFFF) == (uuid[2] & 0xFFFF)))
      return &b;
  }
  return nullptr;
}

// An IPv6 address as a record's UUID words: four bytes to a word, read big-endian, so the ID
// a list shows for the record is the address's last 48 bits.
std::array<std::uint32_t, 4> addressWords(const in6_addr& a) {
  std::array<std::uint32_t, 4> words{};
  for (int i = 0; i < 16; ++i) words[i / 4] = words[i / 4] << 8 | a.s6_addr[i];
  return words;
}

// The record of the whole address held in `words`.
USBanRec* findAddressBan(const std::uint32_t words[4]) {
  for (USBanRec& b : gBanList)
    if (bansAddress(b) && std::equal(words, words + 4, b.UUID)) return &b;
  return nullptr;
}

// Bans an IPv6 peer's address, making its record first; nothing for an IPv4 peer.
void banAddress(const USUserRec* user) {
  std::optional<in6_addr> address = NwIPv6Of(user->address.view());
  if (!address) return;
  std::array<std::uint32_t, 4> words = addressWords(*address);
  USBanRec* b = findAddressBan(words.data());
  if (!b) {
    USBanRec rec;
    rec.name = NwShownAddress(user->address.view());
    std::copy(words.begin(), words.end(), rec.UUID);
    rec.timeout = UsBan_IPv6Address;
    gBanList.push_front(rec);
    b = &gBanList.front();
  }
  b->flags |= UsBan_Banned;
  LogString(user->ref, "ban", "address %s", NwShownAddress(user->address.view()).c_str());
}

// A name fit for the file: its reader takes a control character for damage.
CStr32 recordName(const CStr32& name) {
  std::string s(name.view());
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return CStr32(s);
}

}  // namespace

template <class Io>
void PrFields(Io& io, IoRec<Io, USBanRec>& rec) {
  io.at(USBanRec::kName);
  io.text(rec.name);
  io.at(USBanRec::kUUID);
  for (auto& w : rec.UUID) io.u32(w);
  for (auto& w : rec.regHash) io.u32(w);
  io.u32(rec.timeout);
  io.u32(rec.flags);
  io.ends(USBanRec::kSize);
}

namespace {

// For a check: where a damaged ban list is damaged first, and how.
void reportBansDamage(std::string_view bytes) {
  std::size_t whole = bytes.size() / USBanRec::kSize;
  for (std::size_t i = 0; i < whole; ++i) {
    FileReader r(bytes.substr(i * USBanRec::kSize, USBanRec::kSize));
    USBanRec rec;
    PrGet(r, rec);
    if (!rec.name.printable()) {
      MaCheckProblem(kBanFile, MaAtOffset(i * USBanRec::kSize + USBanRec::kName),
                     "ban %zu's name is not text: a start keeps the file as %s.bad and no bans "
                     "are in force", i + 1, kBanFile);
      return;
    }
  }
  MaCheckProblem(kBanFile, MaAtOffset(whole * USBanRec::kSize),
                 "a record cut short (%zu of %zu bytes): a start keeps the file as %s.bad and "
                 "no bans are in force", bytes.size() % USBanRec::kSize, USBanRec::kSize,
                 kBanFile);
}

}  // namespace

void UsLoadBans() {
  RemoveUnfinishedSaves(kBanFile);
  gBanList.clear();
  std::string bytes;
  if (int err = ReadWholeFile(kBanFile, bytes)) {
    if (err != ENOENT) {
      LogError(err, "reading ban list %s", kBanFile);
      MaCheckProblem(kBanFile, {}, "cannot be read (%s): no bans are in force",
                     std::strerror(err));
    }
    return;
  }
  FileReader r(bytes);
  bool sound = bytes.size() % USBanRec::kSize == 0;
  while (sound && r.remaining() >= USBanRec::kSize) {
    USBanRec rec;
    PrGet(r, rec);
    sound = rec.name.printable();
    gBanList.push_front(rec);
    LogString(0, "BanLst", "%s", rec.name.c_str());
  }
  if (sound) return;
  if (gCheckOnly) reportBansDamage(bytes);
  // A ban never grows from damage, and a damaged file is no record of who was banned: the
  // list starts empty, and the file is kept for the operator.
  gBanList.clear();
  std::string kept;
  if (int err = KeepAside(kBanFile, &kept)) {
    LogError(err, "keeping damaged ban list %s", kBanFile);
    return;
  }
  LogString(0, "main", "Damaged ban list kept as %s; no bans in force", kept.c_str());
  usSaveBans();
}

int usSaveBans() {
  FileWriter w;
  for (const USBanRec& b : gBanList) PrPut(w, b);
  int err = SaveFileAtomic(kBanFile, w.str(), kFileMode);
  if (err != 0) LogError(err, "writing ban list %s", kBanFile);
  return err;
}

std::optional<std::uint32_t> usCheckBans(const USUserRec* user) {
  std::optional<std::uint32_t> flags;
  if (const USBanRec* b = findBan(user->UUID, user->regHash)) flags = b->flags;
  // Of an address's record only the ban counts: the other sanctions follow a client.
  if (std::optional<in6_addr> address = NwIPv6Of(user->address.view())) {
    const USBanRec* b = findAddressBan(addressWords(*address).data());
    if (b && (b->flags & UsBan_Banned)) flags = flags.value_or(0) | UsBan_Banned;
  }
  return flags;
}

int usSetBanRecord(const USUserRec* theUser, std::uint32_t flag, int setit) {
  USBanRec* b = findBan(theUser->UUID, theUser->regHash);
  if (!b) {
    if (gDebugFlag) LogString(theUser->ref, "debug", "Creating ban record");
    USBanRec rec;
    rec.name = recordName(theUser->name);
    std::copy(theUser->UUID, theUser->UUID + 4, rec.UUID);
    std::copy(theUser->regHash, theUser->regHash + 4, rec.regHash);
    gBanList.push_front(rec);
    b = &gBanList.front();
  }
  if (setit)
    b->flags |= flag;
  else
    b->flags &= ~flag;
  if (setit && (flag & UsBan_Banned)) banAddress(theUser);
  usSaveBans();
  return 0;
}

std::string usBanIdentity(const USUserRec* user) {
  char text[32];
  std::snprintf(text, sizeof text, "%04X%08lX", user->UUID[2] & 0xFFFFu,
                static_cast<unsigned long>(user->UUID[3]));
  return text;
}

// Only the flags of records already there change; the change takes effect at each client's
// next log-on.
int usMsgBanList(USUserRec*, const UsMessage& msg) {
  PrCl_BanLstRec list;
  PrDecode(msg.payload, list);  // the whole entries present
  // A client's record first: a client that took an address's words for its identity cannot
  // have its own sanctions' lifting lift the address's ban.
  for (const PrCl_BanRec& e : list.bans) {
    USBanRec* b = findBan(e.UUID, e.regHash);
    if (!b && e.regHash[0] == 0) b = findAddressBan(e.UUID);
    if (b) b->flags = e.flags;
  }
  usSaveBans();
  return 0;
}

int usMsgSendBanList(USUserRec* user, const UsMessage&) {
  PrSv_BanLstRec list;
  for (const USBanRec& b : gBanList) {
    PrSv_BanRec e;
    e.name = b.name;
    std::copy(b.UUID, b.UUID + 4, e.UUID);
    std::copy(b.regHash, b.regHash + 4, e.regHash);
    e.flags = b.flags;
    list.bans.push_back(e);
  }
  return UsSend(user, Msg_BnLs, PrEncode(list), true);
}

void usResetBans() { gBanList.clear(); }
