/*
 * Builds one room from a cursor over a Palace script's items and adds it to the registry.
 * plProcessRoom gathers the room's fields into a plRoomInfo and hands picture and spot entries to
 * plReadPicture and plReadSpot. The spot reader plProcessSpot passes outlines, picture states and
 * raw script lines to their own readers, and each reader caps what it keeps. Only at ENDROOM does
 * plAddRoom check the id against the PlImportRec shared by one import, write the rm<id>.rmd text
 * made by plRoomDesc, and add the room. The GIFs that plPictRule queued in the room are converted
 * only after that succeeds.
 */
#include "palace/room_import.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "core/file_save.h"
#include "core/limits.h"
#include "core/log.h"
#include "core/settings.h"
#include "palace/pictures.h"
#include "rooms/registry.h"

namespace {

// The room being built.
struct plRoomInfo {
  // An id left at 0, from a room entry with no ID, is refused by plAddRoom.
  int id = 0;
  FixedText<256> name;
  FixedText<256> background;
  std::uint32_t flags = 0;
  // Kept when the entry has no MAXMEMBERS.
  std::int16_t maxOcc = RmDefMaxOcc;
  std::vector<plPictInfo> picts;
  std::vector<plSpotInfo> spots;
  // Converted only once the room is added: a room left out leaves the media folder as it was.
  std::vector<std::string> gifs;
};

void plAppendf(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Formats into a 600-byte buffer and appends at most 599 characters. vsnprintf returns the length
// the whole text would have had, so a result of 700 still appends 599. An encoding error
// (negative) or an empty result appends nothing.
void plAppendf(std::string& out, const char* format, ...) {
  char buf[600];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  // Only bounded fields are formatted, so nothing is cut; a cut piece would still be bounded.
  if (n > 0) out.append(buf, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof buf - 1));
}

void plDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Does nothing unless gDebugFlag is set; the message is cut to 511 characters.
void plDebug(const char* format, ...) {
  if (!gDebugFlag) return;
  char buf[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  LogString(0, "debug", "%s", buf);
}

// An empty string when the keyword has no value on its line, so "NAME" alone gives an empty name.
std::string plValueText(PlCursor& c) {
  const PlItem* v = c.Value();
  return v ? plUnquote(v->text) : std::string();
}

// 0 when the keyword has no value on its line.
int plValueNumber(PlCursor& c) {
  const PlItem* v = c.Value();
  return v ? plNumber(v->text) : 0;
}

// Keywords never qualify, and neither does a signed number: "-5" is not read as a point or a
// picture state.
bool plBeginsWithDigit(const PlItem& item) {
  return item.code == 0 && !item.text.empty() && item.text[0] >= '0' && item.text[0] <= '9';
}

// "id,x,y"; missing numbers are 0.
plPict plPictState(const std::string& text) {
  int v[3] = {0, 0, 0};
  std::size_t at = 0;
  // Reads up to three comma-separated numbers. "12,5" gives {12,5,0}, and "12," gives {12,0,0}
  // because the empty piece after the last comma reads as 0. Pieces past the third are ignored.
  for (int i = 0; i < 3 && at <= text.size(); ++i) {
    std::size_t comma = text.find(',', at);
    v[i] = plNumber(std::string_view(text).substr(at, comma == std::string::npos
                                                          ? std::string::npos : comma - at));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return plPict{v[0], v[1], v[2]};
}

// Takes the keyword's value, then each following item on the same line that begins with a digit,
// so "OUTLINE 10,20 30,40" becomes "10,20:30,40". The first point that would pass the limit, and
// every point after it, is still consumed so it is not read as another item, but it is dropped,
// leaving the outline a prefix of the points.
void plReadOutline(PlCursor& c, plSpotInfo& spot) {
  spot.outline.clear();
  bool cut = false;
  for (const PlItem* p = c.Value(); p;
       p = (c.Peek() && plBeginsWithDigit(*c.Peek())) ? c.Value() : nullptr) {
    std::size_t need = p->text.size() + (spot.outline.empty() ? 0 : 1);
    if (cut || spot.outline.size() + need > limits::kMaxPalaceOutline) {
      cut = true;
      continue;
    }
    if (!spot.outline.empty()) spot.outline += ':';
    spot.outline += p->text;
  }
  if (cut) plDebug("Outline of spot %d cut to %zu characters", spot.ID, spot.outline.size());
}

// Reads across lines until ENDPICTS or the file's end; other keywords, and words not beginning
// with a digit, are logged and skipped.
void plReadPicts(PlCursor& c, plSpotInfo& spot) {
  std::size_t dropped = 0;
  while (const PlItem* t = c.Next()) {
    if (t->code == PlTk_ENDPICTS) break;
    if (!plBeginsWithDigit(*t)) {
      plDebug("Unrecognized pict token");
    } else if (spot.picts.size() < limits::kMaxPalaceSpotStates) {
      spot.picts.push_back(plPictState(t->text));
    } else {
      ++dropped;
    }
  }
  if (dropped) plDebug("Spot %d: %zu picture states past %zu dropped", spot.ID, dropped,
                       limits::kMaxPalaceSpotStates);
}

// The raw lines after the "SCRIPT" line, up to the line whose first word begins with
// "ENDSCRIPT".
void plReadScript(PlCursor& c, plSpotInfo& spot) {
  // Drops the rest of the SCRIPT line's items, so the cursor's next item comes from the line after
  // the ENDSCRIPT line where the raw reads below stop. Anything else on that ENDSCRIPT line is
  // never read as items.
  c.DropLine();
  std::string line;
  std::size_t dropped = 0;
  while (c.file().ReadLine(&line)) {
    std::size_t first = line.find_first_not_of(" \t\r\n");
    // Any first word that begins with ENDSCRIPT ends the script, so "ENDSCRIPTS" does too; the
    // kept lines carry their line ends.
    if (first != std::string::npos && line.compare(first, 9, "ENDSCRIPT") == 0) break;
    std::erase(line, '\0');  // readers of the file take a zero byte for its end
    // A line that does not fit is dropped whole and counted, while a later, shorter line may still
    // fit and be kept.
    if (spot.script.size() + line.size() > limits::kMaxPalaceScript) {
      dropped += line.size();
      continue;
    }
    spot.script += line;
  }
  if (dropped) plDebug("Script of spot %d: %zu bytes past %zu dropped", spot.ID, dropped,
                       limits::kMaxPalaceScript);
}

// Reads one PICTURE entry up to ENDPICTURE; a file that ends first adds nothing, and the
// TRANSCOLOR value is taken and dropped.
void plReadPicture(PlCursor& c, plRoomInfo& room) {
  plPictInfo pict;
  while (const PlItem* t = c.Next()) {
    switch (t->code) {
      case PlTk_ID: pict.ID = plValueNumber(c); break;
      case PlTk_NAME: pict.name = plValueText(c); break;
      case PlTk_TRANSCOLOR: c.Value(); break;
      case PlTk_ENDPICTURE:
        // Checked before plPictRule, so a dropped picture queues no GIF conversion.
        if (room.picts.size() >= limits::kMaxPalacePictures) {
          plDebug("Picture %d of room %d past %zu dropped", pict.ID, room.id,
                  limits::kMaxPalacePictures);
          return;
        }
        // The name goes through plPictRule as pict.name holds it; any GIF it needs is queued in
        // room.gifs and converted only if the room is added.
        pict.name = plPictRule(std::string(pict.name.view()), &room.gifs);
        room.picts.push_back(pict);
        return;
      default: plDebug("Unknown picture token"); break;
    }
  }
}

// Creates the description file and adds the room.
void plAddRoom(const plRoomInfo& room, PlImportRec& import) {
  // Checked before the cast to 16 bits, which would otherwise turn 70000 into 4464.
  if (room.id < 1 || room.id > 32767) {
    LogString(0, "main", "Room \"%s\" has no id from 1 to 32767: not added", room.name.c_str());
    return;
  }
  auto id = static_cast<std::uint16_t>(room.id);
  // A duplicate is refused before its file is written, so the file of the earlier room with this
  // id is kept.
  if (import.ids.count(id)) {
    LogError(0, "Duplicate room ID");
    return;
  }
  char file[32];
  // The longest name is "rm32767.rmd", 11 characters.
  std::snprintf(file, sizeof file, "rm%d.rmd", room.id);
  if (!plMediaFolderUsable()) {
    LogString(0, "main", "No media folder \"%s\" for %s: room %d not added", gBasePath.c_str(),
              file, room.id);
    return;
  }
  std::string text = plRoomDesc(std::string(room.background.view()), room.picts, room.spots);
  // The file is written before the room is added; on a write error the registry is left unchanged.
  if (int err = SaveFileAtomic(std::string(gBasePath.view()) + file, text, 0666)) {
    LogError(err, "creating %s: room %d not added", file, room.id);
    return;
  }
  LogString(0, "main", "Adding room");
  // The configuration file writes the name between double quotes and cannot hold one inside
  // it (an unquoted NAME may have one): it is dropped, as the configuration reader drops it.
  std::string name(room.name.view());
  std::erase(name, '"');
  // Only a room the registry accepts (0) claims its id, counts as added and has its GIFs
  // converted.
  if (RmAddRoom(id, room.flags, room.maxOcc, RmDefWidth, RmDefHeight, name.c_str(), file, file,
                nullptr) == 0) {
    import.ids.insert(id);
    ++import.added;
    plConvertPictures(room.gifs);
  }
}

// The spot entry that starts with `kind`; past the limit it is read and dropped.
void plReadSpot(PlCursor& c, plRoomInfo& room, int kind) {
  plSpotInfo spot;
  // A bolt carries PlSp_Lock, so plRoomDesc writes its destination as " lock trgt=" instead of "
  // pasg=".
  spot.flags = kind == PlTk_BOLT ? PlSp_Lock : 0;
  // The spot is read to its end even when it will be dropped, so its items are not taken as the
  // room's.
  plProcessSpot(c, spot);
  if (room.spots.size() < limits::kMaxPalaceSpots)
    room.spots.push_back(std::move(spot));
  else
    plDebug("Spot %d of room %d past %zu dropped", spot.ID, room.id, limits::kMaxPalaceSpots);
}

}  // namespace

// Keywords not handled here, and any word not taken as a value, are skipped. Any of the four end
// keywords ends any kind of spot, so a DOOR entry closed by ENDSPOT ends there. The file's end
// also returns 0, with the spot as read so far.
int plProcessSpot(PlCursor& palaceFile, plSpotInfo& spotInfo) {
  PlCursor& c = palaceFile;
  while (const PlItem* t = c.Next()) {
    switch (t->code) {
      case PlTk_ID: spotInfo.ID = plValueNumber(c); break;
      case PlTk_NAME: spotInfo.name = plValueText(c); break;
      case PlTk_DEST: spotInfo.dest = plValueNumber(c); break;
      case PlTk_OUTLINE: plReadOutline(c, spotInfo); break;
      case PlTk_LOC: c.Value(); break;
      case PlTk_SHOWNAME: spotInfo.flags |= PlSp_ShowName; break;
      case PlTk_DONTMOVEHERE: spotInfo.flags |= PlSp_NoMove; break;
      case PlTk_LOCKABLE:
      case PlTk_SHUTABLE: spotInfo.flags |= PlSp_Closable; break;
      case PlTk_PICTS: plReadPicts(c, spotInfo); break;
      case PlTk_SCRIPT: plReadScript(c, spotInfo); break;
      case PlTk_ENDNAVAREA:
      case PlTk_ENDDOOR:
      case PlTk_ENDSPOT:
      case PlTk_ENDBOLT: LogString(0, "plccnv", "Processed spot"); return 0;
      default: break;
    }
  }
  return 0;
}

// Reads items into a fresh plRoomInfo until ENDROOM; unhandled keywords and stray words are
// skipped, and the keywords listed with c.Value() have their values taken and dropped. Nothing is
// written or registered before ENDROOM.
int plProcessRoom(PlCursor& palaceFile, PlImportRec& import) {
  LogString(0, "main", "Processing room");
  PlCursor& c = palaceFile;
  plRoomInfo room;
  while (const PlItem* t = c.Next()) {
    switch (t->code) {
      case PlTk_ID: room.id = plValueNumber(c); break;
      case PlTk_NAME: room.name = plValueText(c); break;
      case PlTk_PICT: room.background = plPictRule(plValueText(c), &room.gifs); break;
      case PlTk_MAXMEMBERS:
        // Held to 0 through 32767 before the 16-bit cast: -5 becomes 0 and 40000 becomes 32767.
        room.maxOcc = static_cast<std::int16_t>(std::clamp(plValueNumber(c), 0, 32767));
        break;
      case PlTk_DROPZONE: room.flags |= RmFl_Gate; break;
      case PlTk_PRIVATE: room.flags |= RmFl_Private; break;
      case PlTk_NOGUESTS: room.flags |= RmFl_Members; break;
      case PlTk_NOCYBORGS: room.flags |= RmFl_NoCyborg; break;
      case PlTk_HIDDEN: room.flags |= RmFl_Hidden; break;
      case PlTk_OPERATORSONLY: room.flags |= RmFl_Staff; break;
      case PlTk_ARTIST:
      case PlTk_FORWARD:
      case PlTk_LOCKED:
      case PlTk_PROPID:
      case PlTk_CRC:
      case PlTk_LOC: c.Value(); break;
      case PlTk_PICTURE: plReadPicture(c, room); break;
      case PlTk_NAVAREA:
      case PlTk_DOOR:
      case PlTk_SPOT:
      case PlTk_BOLT: plReadSpot(c, room, t->code); break;
      case PlTk_ENDROOM: plAddRoom(room, import); return 0;
      default: break;
    }
  }
  // Reached when the file ends before ENDROOM; the room is neither written nor added.
  LogString(0, "main", "The file ends inside room %d: not added", room.id);
  return 0;
}

std::string plRoomDesc(const std::string& background, const std::vector<plPictInfo>& picts,
                       const std::vector<plSpotInfo>& spots) {
  std::string out = "<roomdesc background=" + background + ">\r";
  for (const plSpotInfo& s : spots) {
    plAppendf(out, "\t<spot id=%d poly=%s", s.ID, s.outline.c_str());
    // A dest of 0 writes no link.
    if (s.dest != 0) plAppendf(out, (s.flags & PlSp_Lock) ? " lock trgt=%d" : " pasg=%d", s.dest);
    if (s.flags & PlSp_ShowName) out += " title=\"" + std::string(s.name.view()) + "\"";
    if (s.flags & PlSp_NoMove) out += " nomove";
    if (s.flags & PlSp_Closable) out += " closable";
    out += ">";
    for (std::size_t i = 0; i < s.picts.size(); ++i) {
      const plPict& state = s.picts[i];
      plAppendf(out, "\r\t\t<state id=%zu>", i);
      const plPictInfo* pict = nullptr;
      for (const plPictInfo& p : picts)
        if (state.pictID != 0 && p.ID == state.pictID && !pict) pict = &p;
      if (pict) {
        plAppendf(out, "\r\t\t\t<img src=%s desc=%s", pict->name.c_str(), pict->name.c_str());
        if (state.xoffset != 0) plAppendf(out, " xoffst=%d", state.xoffset);
        if (state.yoffset != 0) plAppendf(out, " yoffst=%d", state.yoffset);
        out += "></img>\r\t\t";
      }
      out += "</state>";
    }
    if (!s.picts.empty()) out += "\r\t";
    if (!s.script.empty())
      out += "\r\t\t<script lang=iptscrae>\r" + s.script + "\r\t\t</script>\r\t";
    out += "</spot>\r";
  }
  out += "</roomdesc>\r";
  return out;
}
