// The rooms of a Palace script: each room entry becomes a room of the registry and a room
// description file "rm<id>.rmd" in the media folder with its background, spots, spot pictures
// and spot scripts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/fixed_text.h"
#include "palace/tokens.h"

// One picture of a room, named by its id in the spots' picture states.
struct plPictInfo {
  int ID = 0;
  FixedText<33> name;  // as the picture rule stored it
};

// One picture state of a spot.
struct plPict {
  int pictID = 0;
  int xoffset = 0;
  int yoffset = 0;
};

// Spot flags.
inline constexpr int PlSp_ShowName = 1;
inline constexpr int PlSp_NoMove = 2;
inline constexpr int PlSp_Lock = 4;  // a bolt: its destination is the door it locks
inline constexpr int PlSp_Closable = 8;

struct plSpotInfo {
  int ID = 0;
  int dest = 0;
  int flags = 0;
  FixedText<256> name;
  std::string script;   // raw lines with their line ends, at most limits::kMaxPalaceScript bytes
  std::string outline;  // points joined with ":", at most limits::kMaxPalaceOutline characters
  std::vector<plPict> picts;  // at most limits::kMaxPalaceSpotStates
};

// What one import carries from room to room: the room ids in use, so a room whose id is
// taken is refused before its description file could replace another room's, and how many
// rooms it added (their files are in the media folder of that time).
struct PlImportRec {
  std::unordered_set<std::uint16_t> ids;
  std::size_t added = 0;
};

// Reads one room entry from the line after "ROOM" through "ENDROOM", writes its description
// file and adds the room. A room without an id from 1 to 32767, whose id is taken, whose file
// cannot be written (no usable media folder) or whose entry the file ends inside is not
// added. Returns 0.
int plProcessRoom(PlCursor& palaceFile, PlImportRec& import);

// Reads one spot entry up to its "ENDNAVAREA", "ENDDOOR", "ENDSPOT" or "ENDBOLT" into spotInfo,
// continuing on further lines; what exceeds the record's limits is dropped. Returns 0.
int plProcessSpot(PlCursor& palaceFile, plSpotInfo& spotInfo);

// The description file's text, every line ending in a carriage return.
std::string plRoomDesc(const std::string& background, const std::vector<plPictInfo>& picts,
                       const std::vector<plSpotInfo>& spots);
