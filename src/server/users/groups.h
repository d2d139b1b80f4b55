// Groups: every user belongs to one. A group has a name, a rank (higher outranks; above 1 is
// staff; 0 is a guest), a permission mask and a command mask. The table lives in the "groups"
// file; group 0 is always the fixed guests' group.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "common/protocol.h"

// A group as the table holds it: the same fields and layout as the "GrLs" record, which the
// groups file also uses (little-endian there).
using USGroupRec = PrGrpRec;

struct USMskTtlRec {
  std::uint32_t mask;
  const char* title;
};

// Permission bits.
inline constexpr std::uint32_t UsPm_ChangeName = 0x00000001;
inline constexpr std::uint32_t UsPm_MemberAvatars = 0x00000002;
inline constexpr std::uint32_t UsPm_AuthorRooms = 0x00000004;
inline constexpr std::uint32_t UsPm_ServerConsole = 0x00000008;
inline constexpr std::uint32_t UsPm_WearBadge = 0x00000010;
inline constexpr std::uint32_t UsPm_ReceivesPages = 0x00000020;
inline constexpr std::uint32_t UsPm_SendServerMessages = 0x00000040;
inline constexpr std::uint32_t UsPm_MultipleCnctns = 0x00000080;
inline constexpr std::uint32_t UsPm_MemberRooms = 0x00000100;
inline constexpr std::uint32_t UsPm_CreateRooms = 0x00000200;
inline constexpr std::uint32_t UsPm_LockedRooms = 0x01000000;
inline constexpr std::uint32_t UsPm_HiddenRooms = 0x10000000;
inline constexpr std::uint32_t UsPm_UserIDs = 0x20000000;
inline constexpr std::uint32_t UsPm_FullRooms = 0x40000000;

// Command-mask bits (the server commands they allow).
inline constexpr std::uint32_t UsCm_Name = 0x00000001;
inline constexpr std::uint32_t UsCm_Page = 0x00000002;
inline constexpr std::uint32_t UsCm_GiveProp = 0x00000004;
inline constexpr std::uint32_t UsCm_PurgeProps = 0x00100000;
inline constexpr std::uint32_t UsCm_DelRoom = 0x00200000;
inline constexpr std::uint32_t UsCm_ServerStats = 0x00400000;
inline constexpr std::uint32_t UsCm_Gmsg = 0x01000000;
inline constexpr std::uint32_t UsCm_AddUser = 0x02000000;
inline constexpr std::uint32_t UsCm_RePage = 0x04000000;
inline constexpr std::uint32_t UsCm_Timeout = 0x08000000;
inline constexpr std::uint32_t UsCm_Kill = 0x10000000;
inline constexpr std::uint32_t UsCm_Pin = 0x20000000;
inline constexpr std::uint32_t UsCm_Gag = 0x40000000;
inline constexpr std::uint32_t UsCm_NameGag = 0x80000000;

inline constexpr std::size_t kUsNumMaskTitles = 14;
extern const USMskTtlRec gPermMaskTitles[kUsNumMaskTitles];
extern const USMskTtlRec gCmndMaskTitles[kUsNumMaskTitles];

// The guests' group name, shown to guests and used in their default names.
inline constexpr const char* kUsGuestGroupName = "Guest";

// The group table; gGroups.size() is the number of groups, never below 1.
extern std::vector<USGroupRec> gGroups;

// Reads "groups", or makes the default groups and saves them when there is no such file. A
// damaged file (groups missing from its count, a name that is not text) is kept as
// "groups.bad" and replaced by the defaults; one that cannot be read is left alone while the
// defaults serve. 0.
int usLoadGroupsFile();
// Builds the four default groups. 0.
int UsSetupDefaultGroups();
// Writes the groups file; 0 or the error (the table stands either way).
int usSaveGroups();

// The group with that index; group 0 for an index the table no longer has (a console edit
// may shorten the table under logged-on users).
const USGroupRec& usGroup(std::uint16_t index);
// Index of the first group with exactly this name, or -1.
int usFindGroup(std::string_view name);

// Replaces groups 1..n (group 0 stays the guests'), keeping the table's rules, and saves it.
void usReplaceGroups(const std::vector<USGroupRec>& groups);

// The groups file's bytes for the current table, and the table those bytes give (group 0
// fixed, ranks of 0 raised to 1, the count never trusted beyond the bytes).
std::string usEncodeGroupsFile();
// *sound (when given) tells whether the bytes are whole: every counted group present, every
// name text.
std::vector<USGroupRec> usDecodeGroupsFile(std::string_view bytes, bool* sound = nullptr);
