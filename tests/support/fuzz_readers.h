// The file readers' fuzzing harnesses, shared by the libFuzzer targets (fuzz/*_fuzz.cc) and the
// test that runs their seed corpora in CI (tests/integration/fuzz_seeds_test.cc). Each runs
// one input against the server's reader in the working folder (support/fuzz_site.h), from a
// reset site, and returns null when the reader kept its invariants, else the one it broke.
#pragma once

#include <cstddef>
#include <cstdint>

// A Palace server's files, imported as on a first start. The input is split at each line
// "#=" (the bytes "\n#=\n"): the first piece is "psdata/pserver.prefs", each further one a file
// in "psdata/" named by its first line (letters, digits, ".", "-" and "_"), which a ROOMSFILE
// can name. The media folder holds one GIF, "a.gif". Inputs that name a PICFOLDER or ROOMSFILE
// outside the working folder (an absolute path or a ".." part) are skipped, as the import would
// write or read there.
// Invariants: every item the tokenizer gives is what its rules allow; every room added has
// its description file in the media folder, whole; nothing else is written; every picture
// handed to the converter is a plain name in the media folder; and the configuration the
// import leaves reads back as the same configuration.
const char* FzPalaceInput(const std::uint8_t* data, std::size_t size);

// A room description file, read for a room as the media purge does. First byte: bit 0 names
// the file ".rmz" (else ".rmd"); bit 1 makes the rest the text of a well-formed ".rmz" file
// (bits 2-3 then state its length exactly, one more, one less or far more) instead of the
// file's bytes. Invariants: the text holds no zero byte and stays within its cap; a plain file
// and a ".rmz" file that is not a good one give their bytes up to the first zero; a
// well-formed one gives its text back.
const char* FzRoomDescInput(const std::uint8_t* data, std::size_t size);

// One of the stored files read at start-up: the first byte picks "groups", "passwds",
// "banlist" or "propcache.idx" (its value mod 4; bit 7 turns debug logging on), the rest is
// the file. Invariants: a damaged file is kept aside whole as "<name>.bad" and replaced by
// what grants nothing (the default groups, no authenticated users, no bans); a sound one is
// taken as it is and left alone; the prop index names only files this cache gives and is never
// shortened; and what was read, saved and read again, gives the same table.
const char* FzStoredFileInput(const std::uint8_t* data, std::size_t size);
