// What vordactl reads before it connects: the arguments of its subcommands and the text files
// `groups load` and `sounds load` take. A file has the form the matching list prints, so a
// printed list can be edited and loaded again: one entry a line, the header line, blank lines
// and lines starting with "#" skipped. The last fields of a line are the numbers (groups:
// rank, permissions, commands, each decimal or 0x hex) or the file name (sounds); the name is
// everything before them, so it may hold blanks (not at its ends).
//
// Each parser returns kCtlOk, or kCtlUsage with the reason in the call's error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client/table.h"
#include "client/vordactl_commands.h"
#include "common/directory_records.h"

inline constexpr const char* kCtlGroupHeader[] = {"NAME", "RANK", "PERMISSIONS", "COMMANDS"};
inline constexpr const char* kCtlSoundHeader[] = {"NAME", "FILE"};

// Longest file `groups load` or `sounds load` reads: far more than the largest list the server
// takes in one message.
inline constexpr std::size_t kCtlMaxFile = 4 * 1024 * 1024;

// A whole number of at most `max`, decimal or 0x hex, and nothing else in the word.
bool CtlNumber(const std::string& word, unsigned long max, long& out);

// The names of the sanction bits set in a ban record's flags; bits without a name in hex.
std::vector<std::string> CtlSanctionNames(std::uint32_t flags);

int CtlParseGroups(CtlCall& call);    // groups load FILE
int CtlParseSounds(CtlCall& call);    // sounds load FILE
int CtlParseSound(CtlCall& call);     // sounds add NAME FILE
int CtlParseAuthName(CtlCall& call);  // passwd ... NAME [GROUP]
int CtlParseLift(CtlCall& call);      // bans lift ID [SANCTION...]
int CtlParseSettings(CtlCall& call);  // dirinfo set KEY=VALUE...
int CtlParseSay(CtlCall& call);       // say TEXT...

// The directory information as a record (keys as dirinfo set takes them), and one setting
// that CtlParseSettings has checked put into it.
ClTable CtlDirInfoTable(const PrSv_DirInfoRec& info);
void CtlSetDirInfo(PrSv_DirInfoRec& info, const std::string& key, const std::string& value);

// A password or name as a record holds it: 1 to 32 bytes, no control character.
bool CtlStorable(const std::string& text);
