// The configuration file (gConfigFile, "vorda.conf" by default): site settings, the sound list,
// and the rooms with the loose props lying in them, in the server's own markup. Read once at
// start-up; rewritten whole after every change of what it holds (an ordinary user's loose-prop
// changes a moment later, together: MaSaveConfigSoon).
//
// What the writer can write back. Values are written as they stand, with no escapes, so:
// - a value written bare (site id and address, the directory server's address, directory
//   paths, room `desc` and `src`, sound `src`) must not hold a blank, ">", "=", a double quote
//   or a line end;
// - the room name is written in double quotes and must not hold a double quote;
// - an element's text (site name, URLs, paths, description, sound name) must not hold "<"
//   followed by "/".
// Values read from the file are taken as they stand. A value a client sends that breaks these
// rules must be refused before it is stored (MaFits* below), so no client can corrupt the file
// or inject elements into it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/check.h"

struct XML_CmndRec;

// Reads the file and applies it. 0 on success (an empty file is a valid configuration); the
// system error number when the file cannot be read (EFBIG past limits::kMaxConfigFile); -1 or
// -108 when parsing stops (whitespace only, text that is not an element, a file cut short or
// holding a zero byte). What was applied before a parse error stays applied.
int MaParseConfig(const char* configFileName);

// How many rooms, elements and attributes the last MaParseConfig could not take in (a room
// that failed to load, an unknown element or attribute, a loose prop where none may lie, text
// outside any element). Each would be gone from the next save, so start-up keeps the original
// file first. A check of the site (gCheckOnly) is told each with its line and column.
int MaConfigSkipped();

// For a check of the site: where the last element of that name stood in the file the last
// MaParseConfig read (the file as a whole when there was none, or outside a check).
MaPlaceRec MaConfigPlace(std::string_view element);

// Applies one parsed element and, when procNext is set, its following siblings. Always 0.
int MaProcessCmnd(const XML_CmndRec* parsed, int procNext);

// Rewrites gConfigFile whole through a temporary file and a rename, with every change that
// waits for a coalesced save. 0, or the system error number when it could not be written
// (logged; the old file then stays as it was, and the changes are tried again
// kMaSaveRetry seconds later and at an orderly end).
int MaSaveConfig();

// Coalesced saves. Loose props are the one part of the file an ordinary user can change, and a
// whole-file save costs the loop far more than the change: saving per change would let one
// user moving props in a loop stall everybody. Such a change is saved kMaSaveDelay seconds
// (as Now() counts them) after the first one, together with every change made meanwhile.
inline constexpr std::int64_t kMaSaveDelay = 2;
// A save that failed (a full disk) is tried again after this, not on every pass.
inline constexpr std::int64_t kMaSaveRetry = 60;
// A change whose save may wait: the file is saved within kMaSaveDelay seconds.
void MaSaveConfigSoon();
// The second at which a waiting save is due, or 0 when nothing waits (the loop waits no
// longer than that; an orderly end saves what waits).
std::int64_t MaConfigSaveDue();
// Saves when a waiting save is due. Every pass of the loop calls it.
void MaConfigIdle();
// Forgets a waiting save (a site reset).
void MaResetConfigSaves();

// The configuration text MaSaveConfig writes.
std::string MaConfigText();

// Appends every room as a `room` element, with its loose props as `prop` children, in list
// order, in the configuration file's form. Always 0.
int RmSaveRooms(std::string& out);

// Prop id words are scrambled in the file: neighbouring bit pairs exchanged, then combined with
// a fixed mask. Unscrambling undoes it.
std::uint32_t MaScrambleID(std::uint32_t plain);
std::uint32_t MaUnscrambleID(std::uint32_t scrambled);

// The writer's rules above, for checking values that come from clients.
bool MaFitsBareValue(std::string_view value);
bool MaFitsQuotedValue(std::string_view value);
bool MaFitsElementText(std::string_view value);
// A text as an element reads it back: the reader skips the white space that opens it, so a
// text taken from a client is stored this way, as it will be after a restart.
std::string_view MaAsElementText(std::string_view value);

// printf into the end of `out`, never cut (for the writers of the file's pieces).
void MaAppendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
