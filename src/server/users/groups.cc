/*
 * Keeps the group table gGroups and its file "groups": a little-endian 16-bit count followed by
 * fixed-size group records. Loading decodes the file and normalises it so that group 0 is always
 * the guests' group and every other group ranks at least 1. A damaged file is kept aside and
 * replaced by the defaults, which are then saved. A replaced table is saved at once. Under
 * gCheckOnly, loading also reports as findings what a start would take otherwise than the file
 * says. usGroup resolves a user's group number, falling back to group 0.
 */
#include "users/groups.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/check.h"
#include "core/file_save.h"
#include "core/log.h"

// Each permission bit paired with its label, in a fixed table of kUsNumMaskTitles entries.
const USMskTtlRec gPermMaskTitles[kUsNumMaskTitles] = {
    {UsPm_ChangeName, "Change name"},
    {UsPm_MemberAvatars, "Member avatars"},
    {UsPm_AuthorRooms, "Author rooms"},
    {UsPm_CreateRooms, "Create rooms"},
    {UsPm_ServerConsole, "Server console"},
    {UsPm_WearBadge, "Wear badge"},
    {UsPm_ReceivesPages, "Receives pages"},
    {UsPm_MultipleCnctns, "Multiple cnctns"},
    {UsPm_SendServerMessages, "Send server messages"},
    {UsPm_FullRooms, "Full rooms"},
    {UsPm_MemberRooms, "Member rooms"},
    {UsPm_UserIDs, "User ID's"},
    {UsPm_HiddenRooms, "Hidden rooms"},
    {UsPm_LockedRooms, "Locked rooms"},
};

// Each command bit with its label; one label can name several commands that share a bit.
const USMskTtlRec gCmndMaskTitles[kUsNumMaskTitles] = {
    {UsCm_Name, "name"},
    {UsCm_Page, "page"},
    {UsCm_RePage, "repage"},
    {UsCm_Kill, "kill"},
    {UsCm_Pin, "pin"},
    {UsCm_Gag, "gag/propgag"},
    {UsCm_NameGag, "namegag"},
    {UsCm_GiveProp, "giveprop"},
    {UsCm_Gmsg, "gmsg"},
    {UsCm_AddUser, "adduser/authlist/chnggrp"},
    {UsCm_Timeout, "timeout"},
    {UsCm_PurgeProps, "purgeprops/purgemedia"},
    {UsCm_DelRoom, "delroom/uplist/downlist"},
    {UsCm_ServerStats, "server stats"},
};

// The index is the group number held in a user's 16-bit group field.
std::vector<USGroupRec> gGroups;

namespace {

constexpr const char* kGroupsFile = "groups";
constexpr std::size_t kCountSize = 2;  // the file's 16-bit count before the groups
// Owner and group may read and write; others have no access.
constexpr unsigned kFileMode = 0660;

// The groups file, little-endian: a 16-bit count, then the groups.
struct UsGroupsFileRec {
  std::vector<USGroupRec> groups;
};
// The same field order serves both reading and writing: the count first, then the groups it
// counts.
template <class Io>
void PrFields(Io& io, IoRec<Io, UsGroupsFileRec>& rec) {
  std::uint16_t count = 0;
  io.count(count, rec.groups);
  io.list(count, rec.groups);
}

// Name, rank 0, permission mask 0x00000001, command mask 0x00000007.
USGroupRec guestGroup() { return {CStr32(kUsGuestGroupName), 0, 0x00000001, 0x00000007}; }

// Group 0 is always the guests' group; every other group ranks at least 1. The file's count
// and the users' group field are 16 bits, so the table stops there.
void normalise(std::vector<USGroupRec>& groups) {
  // An empty table still gets an entry 0, so index 0 is valid for every lookup.
  if (groups.empty()) groups.resize(1);
  // Keeps at most 65535 groups, for example 70000 decoded groups lose their last 4465.
  if (groups.size() > 0xFFFF) groups.resize(0xFFFF);
  // Entry 0 is overwritten whatever it held, so no file can give the guests more than this.
  groups[0] = guestGroup();
  for (std::size_t i = 1; i < groups.size(); ++i)
    if (groups[i].rank == 0) groups[i].rank = 1;
}

// For a check: where a damaged groups file is damaged first, and how.
void reportGroupsDamage(std::string_view bytes) {
  const char* outcome = "a start keeps the file as groups.bad and saves the default groups";
  // Fewer than the 2 bytes of the count.
  if (bytes.size() < kCountSize) {
    MaCheckProblem(kGroupsFile, MaAtOffset(0), "cut short before its count: %s", outcome);
    return;
  }
  FileReader r(bytes);
  std::size_t count = r.u16();
  // Whole records after the count only; for example 2 bytes plus two and a half records gives 2.
  std::size_t present = (bytes.size() - kCountSize) / USGroupRec::kSize;
  // The first whole record whose name is not printable is reported at its name field.
  for (std::size_t i = 0; i < std::min(count, present); ++i) {
    std::size_t at = kCountSize + i * USGroupRec::kSize;
    FileReader g(bytes.substr(at, USGroupRec::kSize));
    USGroupRec group;
    PrGet(g, group);
    if (!group.name.printable()) {
      MaCheckProblem(kGroupsFile, MaAtOffset(at + USGroupRec::kName),
                     "group %zu's name is not text: %s", i, outcome);
      return;
    }
  }
  // Otherwise the damage is a count that disagrees with the records present, reported just past
  // the last whole record.
  MaCheckProblem(kGroupsFile, MaAtOffset(kCountSize + present * USGroupRec::kSize),
                 "the count says %zu groups, the file holds %zu: %s", count, present, outcome);
}

// For a check: what a start takes otherwise than a sound groups file says (normalise).
void reportGroupsTaken(std::string_view bytes) {
  FileReader r(bytes);
  UsGroupsFileRec file;
  PrGet(r, file);
  // normalise would add the guests' group to an empty table.
  if (file.groups.empty()) {
    MaCheckProblem(kGroupsFile, MaAtOffset(0), "holds no groups: a start adds the guests' group");
    return;
  }
  const USGroupRec guest = guestGroup();
  const USGroupRec& first = file.groups[0];
  // Any field of group 0 that differs from the guests' group is reported, since normalise replaces
  // it.
  if (!(first.name == guest.name) || first.rank != guest.rank ||
      first.permissions != guest.permissions || first.cmnds != guest.cmnds)
    MaCheckProblem(kGroupsFile, MaAtOffset(kCountSize), "group 0 (\"%s\", rank %u, permissions "
                   "%08X, commands %08X) is taken as the guests' group (\"%s\", rank 0, "
                   "permissions %08X, commands %08X)", first.name.c_str(), first.rank,
                   first.permissions, first.cmnds, guest.name.c_str(), guest.permissions,
                   guest.cmnds);
  // These ranks are raised to 1 by normalise.
  for (std::size_t i = 1; i < file.groups.size(); ++i)
    if (file.groups[i].rank == 0)
      MaCheckProblem(kGroupsFile,
                     MaAtOffset(kCountSize + i * USGroupRec::kSize + USGroupRec::kRank),
                     "group %zu (\"%s\") of rank 0 is taken as rank 1, above the guests", i,
                     file.groups[i].name.c_str());
}

}  // namespace

int UsSetupDefaultGroups() {
  // The guests' group plus three others, of ranks 1, 100 and 99; Knight's masks are Freeman's with
  // further bits set.
  gGroups = {
      guestGroup(),
      {CStr32("Freeman"), 1, 0x00000103, 0x00000007},
      {CStr32("Lord"), 100, 0xFFFFFFFF, 0xFFFFFFFF},
      {CStr32("Knight"), 99, 0x00000103 | 0x500000B4, 0x00000007 | 0xEC200000},
  };
  return 0;
}

std::string usEncodeGroupsFile() {
  FileWriter w;
  PrPut(w, UsGroupsFileRec{gGroups});
  return w.take();
}

std::vector<USGroupRec> usDecodeGroupsFile(std::string_view bytes, bool* sound) {
  FileReader r(bytes);
  UsGroupsFileRec file;
  bool whole = PrGet(r, file);  // a count past the bytes gives the whole groups present
  // Sound only when the whole file was read and every name is printable.
  if (sound) {
    *sound = whole && std::all_of(file.groups.begin(), file.groups.end(),
                                  [](const USGroupRec& g) { return g.name.printable(); });
  }
  // Normalised even when unsound; the loader then discards this table for the defaults.
  normalise(file.groups);
  return file.groups;
}

int usSaveGroups() { return SaveFileAtomic(kGroupsFile, usEncodeGroupsFile(), kFileMode); }

int usLoadGroupsFile() {
  RemoveUnfinishedSaves(kGroupsFile);
  std::string bytes;
  bool sound = false;
  // A file that exists but cannot be read: the defaults serve in memory, and the file is not
  // rewritten.
  if (int err = ReadWholeFile(kGroupsFile, bytes); err != 0 && err != ENOENT) {
    // There is a file that cannot be read now: it stays as it is for the operator.
    LogError(err, "reading groups file %s", kGroupsFile);
    MaCheckProblem(kGroupsFile, {}, "cannot be read (%s): the default groups serve",
                   std::strerror(err));
    UsSetupDefaultGroups();
    return 0;
  } else if (err == 0) {
    gGroups = usDecodeGroupsFile(bytes, &sound);
    // A sound file is taken as decoded and normalised, and nothing is saved.
    if (sound) {
      if (gCheckOnly) reportGroupsTaken(bytes);
      return 0;
    }
    // A damaged file falls through to the defaults and their save below.
    if (gCheckOnly) reportGroupsDamage(bytes);
    // Nobody may gain a permission from damage: the defaults stand in for the whole file.
    std::string kept;
    if (int err = KeepAside(kGroupsFile, &kept))
      LogError(err, "keeping damaged groups file %s", kGroupsFile);
    else
      LogString(0, "main", "Damaged groups file kept as %s; default groups in use", kept.c_str());
  } else {
    // No file at all: the defaults are set up and saved below.
    MaCheckNote(kGroupsFile, {}, "no such file: a start saves the default groups");
  }
  UsSetupDefaultGroups();
  usSaveGroups();
  return 0;
}

const USGroupRec& usGroup(std::uint16_t index) {
  // Ensures gGroups[0] exists; an index past the end resolves to the guests' group.
  if (gGroups.empty()) normalise(gGroups);
  return index < gGroups.size() ? gGroups[index] : gGroups[0];
}

// First group whose name matches, by linear search; -1 when none does.
int usFindGroup(std::string_view name) {
  for (std::size_t i = 0; i < gGroups.size(); ++i)
    if (gGroups[i].name == name) return static_cast<int>(i);
  return -1;
}

void usReplaceGroups(const std::vector<USGroupRec>& replacement) {
  // The replacement starts at index 1: its first group becomes group 1, so three given groups make
  // a table of four, with group 0 the guests'.
  std::vector<USGroupRec> groups(1);
  groups.insert(groups.end(), replacement.begin(), replacement.end());
  normalise(groups);
  gGroups = std::move(groups);
  // Saved on every replacement; the save's result is not returned.
  usSaveGroups();
}
