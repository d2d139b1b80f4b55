// The Palace import: the tokenizer and its line ends, the settings and rooms of real-looking
// server files, the description files written byte for byte, the picture rule, the limits of
// the records, and files that must not be trusted.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/limits.h"
#include "core/settings.h"
#include "palace/import.h"
#include "palace/pictures.h"
#include "palace/room_import.h"
#include "palace/tokens.h"
#include "rooms/registry.h"
#include "support/temp_dir.h"
#include "wiring.h"

namespace {

using Strings = std::vector<std::string>;

// Reads the whole fixture in binary mode so its CR and CRLF line ends reach the importer
// unchanged.
std::string Fixture(const std::string& name) {
  std::ifstream in(std::string(VORDAD_FIXTURES) + "/palace/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// PlSetConverter installs RecordConverter, which appends each GIF path the import hands to the
// converter, in call order.
std::vector<std::string> gConverted;  // what the converter was started for
void RecordConverter(const std::string& gifPath) { gConverted.push_back(gifPath); }

// Each test runs inside a fresh temporary folder made the working directory, with site settings
// reset before and after, and the recording converter installed for the test's duration.
class Palace : public ::testing::Test {
 protected:
  // The importer reads its files from psdata/, so that folder exists before any test writes into
  // it.
  void SetUp() override {
    SiteReset();
    gConverted.clear();
    PlSetConverter(RecordConverter);
    std::filesystem::create_directories(dir.file("psdata"));
  }
  // Clearing the converter means no later test calls into this fixture's recorder.
  void TearDown() override {
    PlSetConverter(nullptr);
    SiteReset();
  }

  // The media folder is created even for an empty list, because the import refuses rooms whose
  // picture folder is missing.
  void Media(const Strings& files) {
    std::filesystem::create_directories(dir.file("media"));
    for (const std::string& f : files) dir.write("media/" + f, "picture");
  }

  // Each line read: keywords as "<NAME>", other items as they stand, joined by blanks.
  Strings Lines(const std::string& text) {
    // The text goes through a real PlFile opened by a relative path, which works because the
    // fixture has changed into dir. plReadTokenized returns 0 once no line is left.
    dir.write("psdata/lines", text);
    PlFile f;
    EXPECT_EQ(f.Open("psdata/lines"), 0);
    Strings out;
    PlTokenLine items;
    while (plReadTokenized(f, items) != 0) {
      std::string line;
      for (const PlItem& i : items) {
        if (!line.empty()) line += ' ';
        // A nonzero code is a keyword whose name sits at index code - 1 in PlCommandTokens; code 0
        // is a plain item carried as text.
        line += i.code ? "<" + std::string(PlCommandTokens[i.code - 1]) + ">" : i.text;
      }
      out.push_back(line);
    }
    return out;
  }

  // id, name, flags, most users, desc and src of every room in list order.
  Strings Rooms() {
    Strings out;
    // Walks the room list from RmStartIterator until RmNextRoom returns 0. Flags are printed in
    // hex so they can be read against the flag values noted in the test.
    for (std::uint32_t r = RmStartIterator(); r; r = RmNextRoom(r)) {
      const Rm_RoomRec* rec = rmGetRoomPtr(r);
      std::ostringstream s;
      s << rec->id << " " << rec->name.c_str() << " " << std::hex << rec->flags << std::dec
        << " " << rec->maxOcc << " " << rec->desc.c_str() << " " << rec->src.c_str();
      out.push_back(s.str());
    }
    return out;
  }

  // dir is declared before cwd, so the folder exists when the chdir happens. Members are destroyed
  // in reverse order, so the old working directory is restored before the folder is removed.
  TempDir dir;
  ScopedChdir cwd{dir.path()};
};

}  // namespace

// Keywords match by longest prefix with no word boundary, so "NAMEPLATE" splits into NAME and
// PLATE. A line counts with its line end: "A\n" is 2 characters and skipped, while "AB\n" and
// "A\r\n" are 3 and kept.
TEST_F(Palace, TokenizerTakesTheLongestKeywordQuotesAndWords) {
  struct Case {
    const char* text;
    Strings lines;
  } cases[] = {
      {"ID 10\n", {"<ID> 10"}},
      {"\tLOCKABLE\n\tLOC 72 ,210\n", {"<LOCKABLE>", "<LOC> 72 ,210"}},
      {"ROOMSFILE \"psdata/x.pat\"\n", {"<ROOMSFILE> \"psdata/x.pat\""}},
      {"ENDPICTS ENDPICTURE ENDROOM END\n", {"<ENDPICTS> <ENDPICTURE> <ENDROOM> <END>"}},
      // No word boundary is needed, and case counts.
      {"NAMEPLATE name\n", {"<NAME> PLATE name"}},
      {"NAME \"Back Room\" NAME \"open\n", {"<NAME> \"Back Room\" <NAME> \"open"}},
      {"OUTLINE 13,120  91,125\n", {"<OUTLINE> 13,120 91,125"}},
      // Comments and lines shorter than 3 characters with their line end are skipped.
      {";ID 5\nA\nAB\nA\r\n", {"AB", "A"}},
      {"   \n\t\t\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Lines(c.text), c.lines) << c.text;
}

// Each text starts with a ";" comment line. The same four lines must come out whether lines end in
// LF, CRLF or CR alone.
TEST_F(Palace, LineFeedsCarriageReturnsAndBothAreLineEnds) {
  const Strings want = {"<ROOM>", "<ID> 20", "<NAME> \"Lighthouse\"", "<ENDROOM>"};
  for (const char* end : {"\n", "\r\n", "\r"}) {
    std::string text = ";\n";
    for (const char* l : {"ROOM", "\tID 20", "\tNAME \"Lighthouse\"", "\tENDROOM"})
      text += std::string(l) + end;
    // The line end is printed as its byte value, because CR and LF would not show in a failure
    // message.
    EXPECT_EQ(Lines(text), want) << "line end " << static_cast<int>(end[0]);
  }
}

TEST_F(Palace, ALineLongerThanTheReadersLimitIsCut) {
  // The 600-character line comes back as one line of kMaxPalaceLine characters, and the rest of it
  // does not become a line of its own: the next line read is "ID 5".
  Strings lines = Lines(std::string(600, 'x') + "\nID 5\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(limits::kMaxPalaceLine, 'x'));
  EXPECT_EQ(lines[1], "<ID> 5");
}

TEST_F(Palace, PictureRule) {
  struct Case {
    const char* name;
    Strings present;
    const char* stored;
    Strings converted;
  } cases[] = {
      {"lobby.GIF", {"lobby.jpg", "lobby.GIF"}, "lobby.jpg", {}},
      {"lobby.GIF", {"lobby.GIF"}, "lobby.png", {"media/lobby.GIF"}},
      {"lobby.gif", {"lobby.gif", "lobby.png"}, "lobby.png", {}},
      {"lobby.gif", {}, "lobby.png", {}},  // no GIF to convert
      {"hall.png", {"hall.png"}, "hall.jpg", {}},
      {"hall.jpg", {}, "hall.jpg", {}},
      {"hall", {}, "hall", {}},
      {"sub/x.gif", {}, "sub/x.png", {}},
      {".x.gif", {".x.gif"}, ".x.png", {}},  // only plain names are converted
  };
  // Each case starts from a media folder holding only its listed files, with the base path the
  // rule looks in.
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir.file("media"));
    Media(c.present);
    gBasePath = "media/";
    gConverted.clear();
    // Per the rows, an existing .jpg beats the GIF, and an existing .png is used unconverted. A
    // GIF alone is converted and named .png, while names with a folder part or a leading dot get
    // the new name without conversion.
    EXPECT_EQ(plPictRule(c.name), c.stored) << c.name;
    EXPECT_EQ(gConverted, c.converted) << c.name;
  }
  // A GIF outside the media folder is never converted: the PNG would land beside it.
  dir.write("up.gif", "picture");
  gConverted.clear();
  // The GIF exists here, yet it sits outside the base path, so only the name changes.
  EXPECT_EQ(plPictRule("../up.gif"), "../up.png");
  EXPECT_EQ(gConverted, Strings{});
}

TEST_F(Palace, HarbourSettingsFromTwoFilesAndFourRooms) {
  dir.write("psdata/pserver.prefs", Fixture("harbour.prefs"));
  dir.write("psdata/harbour.pat", Fixture("harbour.pat"));
  Media({"quay.gif", "lamp-off.GIF", "lamp-on.gif", "lamp-on.png", "backroom.gif",
         "backroom.jpg"});
  // PlConvert reads psdata/pserver.prefs, which leads to the harbour.pat rooms file.
  ASSERT_EQ(PlConvert(), 0);

  EXPECT_EQ(gSiteName, "Harbour Town");
  EXPECT_EQ(gBasePath, "media/");
  EXPECT_EQ(gAvatarPath, "media/props/");
  EXPECT_EQ(gBaseURL, "http://harbour.example/palace/media/");
  EXPECT_EQ(gAvatarURL, "http://harbour.example/palace/media/props/");
  EXPECT_EQ(gDescription, "A quiet harbour town with a lighthouse, a market and a tavern.");

  // gate 1, members 2, private 8, hidden 10, staff 20, nocyborg 200
  EXPECT_EQ(Rooms(), (Strings{"10 Quay 1 30 rm10.rmd rm10.rmd", "11 Tavern 0 16 rm11.rmd rm11.rmd",
                              "12 Back Room 20a 16 rm12.rmd rm12.rmd",
                              "13 Harbourmaster 30 16 rm13.rmd rm13.rmd"}));
  // Only quay.gif and lamp-off.GIF are converted. lamp-on.gif already has lamp-on.png beside it,
  // and backroom.gif has backroom.jpg, which the rule prefers.
  EXPECT_EQ(gConverted, (Strings{"media/quay.gif", "media/lamp-off.GIF"}));

  // Description files end lines with CR and nest with tabs, while the script body keeps its own LF
  // line ends.
  EXPECT_EQ(dir.read("media/rm10.rmd"),
            "<roomdesc background=quay.png>\r"
            "\t<spot id=1 poly=13,120:91,125:102,208:27,230 pasg=11></spot>\r"
            "\t<spot id=2 poly=300,40:340,40:340,120:300,120 title=\"Lamp\" nomove>"
            "\r\t\t<state id=0>\r\t\t\t<img src=lamp-off.png desc=lamp-off.png></img>\r\t\t"
            "</state>"
            "\r\t\t<state id=1>\r\t\t\t<img src=lamp-on.png desc=lamp-on.png xoffst=-4 "
            "yoffst=12></img>\r\t\t</state>\r\t"
            "\r\t\t<script lang=iptscrae>\r"
            "ON SELECT {\n\"The lamp flickers; it's late.\" LOCALMSG\n}\n"
            "\r\t\t</script>\r\t</spot>\r"
            "</roomdesc>\r");
  EXPECT_EQ(dir.read("media/rm11.rmd"),
            "<roomdesc background=tavern.jpg>\r"
            "\t<spot id=1 poly=383,366:492,365:499,385:381,384 pasg=10></spot>\r"
            "\t<spot id=2 poly=10,10:40,10:40,40:10,40 lock trgt=1></spot>\r"
            "\t<spot id=3 poly=200,100:260,100:260,200:200,200 pasg=12 closable></spot>\r"
            "</roomdesc>\r");
  EXPECT_EQ(dir.read("media/rm12.rmd"),
            "<roomdesc background=backroom.jpg>\r"
            "\t<spot id=1 poly=0,300:512,300:512,384:0,384></spot>\r"
            "\t<spot id=2 poly=1,1:5,5:1,5 closable></spot>\r"
            "</roomdesc>\r");
  // A room with no spots still gets a description file, holding just the background.
  EXPECT_EQ(dir.read("media/rm13.rmd"), "<roomdesc background=office.jpg>\r</roomdesc>\r");
}

// Prefs with CRLF line ends and a rooms file with CR-only line ends must import the same as LF
// files would.
TEST_F(Palace, LighthouseCrLfPrefsAndACarriageReturnOnlyRoomsFile) {
  dir.write("psdata/pserver.prefs", Fixture("lighthouse-crlf.prefs"));
  dir.write("psdata/lighthouse-cr.pat", Fixture("lighthouse-cr.pat"));
  Media({});
  ASSERT_EQ(PlConvert(), 0);
  EXPECT_EQ(gSiteName, "Lighthouse");
  EXPECT_EQ(gBaseURL, "http://light.example/media/");
  EXPECT_EQ(Rooms(), (Strings{"20 Lighthouse 1 16 rm20.rmd rm20.rmd",
                              "21 Lantern Room 0 16 rm21.rmd rm21.rmd"}));
  EXPECT_EQ(dir.read("media/rm20.rmd"),
            "<roomdesc background=light.png>\r"
            "\t<spot id=1 poly=1,1:9,1:9,9 pasg=21></spot>\r"
            "</roomdesc>\r");
  EXPECT_EQ(dir.read("media/rm21.rmd"), "<roomdesc background=lantern.png>\r</roomdesc>\r");
}

TEST_F(Palace, PrefsFilesAreTriedInOrder) {
  Media({});
  // With no prefs file at all, PlConvert reports ENOENT.
  EXPECT_EQ(PlConvert(), ENOENT);
  dir.write("pscript", "SERVERNAME \"script\"\n");
  // The later names take precedence when several exist: psdata/PServer.prefs over
  // psdata/pserver.prefs over pscript.
  EXPECT_EQ(PlConvert(), 0);
  EXPECT_EQ(gSiteName, "script");
  dir.write("psdata/pserver.prefs", "SERVERNAME \"lower\"\n");
  EXPECT_EQ(PlConvert(), 0);
  EXPECT_EQ(gSiteName, "lower");
  dir.write("psdata/PServer.prefs", "SERVERNAME \"upper\"\n");
  EXPECT_EQ(PlConvert(), 0);
  EXPECT_EQ(gSiteName, "upper");
  // What is not a regular file is passed over; a missing rooms file ends the import quietly.
  std::filesystem::remove(dir.file("psdata/PServer.prefs"));
  // A folder under the preferred name is skipped in favour of the next file.
  std::filesystem::create_directory(dir.file("psdata/PServer.prefs"));
  dir.write("psdata/pserver.prefs", "SERVERNAME \"after\"\nROOMSFILE \"psdata/none\"\n");
  // The rooms file named there is missing, yet the import still returns 0 and keeps the settings
  // already read.
  EXPECT_EQ(PlConvert(), 0);
  EXPECT_EQ(gSiteName, "after");
}

// More pictures, states, spots, script and outline than the records hold: the excess is
// dropped and nothing else changes.
TEST_F(Palace, RecordLimitsDropTheExcess) {
  // An empty media folder means no picture is converted.
  Media({});
  std::string pat = "PICFOLDER \"media/\"\nROOM\nID 1\nPICT \"bg.jpg\"\n";
  for (int p = 1; p <= 85; ++p)
    pat += "PICTURE ID " + std::to_string(p) + " NAME \"p" + std::to_string(p) +
           ".jpg\" ENDPICTURE\n";
  pat += "SPOT ID 1 OUTLINE";
  // Each point is a leading blank plus 9 characters. Kept with ':' separators, 25 points take 25 *
  // 10 - 1 = 249 characters, and a 26th would make 259, past 255.
  for (int i = 0; i < 40; ++i) pat += " 1000,100" + std::to_string(i % 10);  // 9 characters
  pat += "\nPICTS";
  // States 66 to 90 make 25 states, more than the limit.
  for (int s = 66; s <= 90; ++s) pat += " " + std::to_string(s) + ",0,0";
  pat += " ENDPICTS\nSCRIPT\n";
  std::string line = std::string(99, 'x') + "\n";
  // 400 script lines of 100 bytes each, so any cut falls on a whole line.
  for (int i = 0; i < 400; ++i) pat += line;
  pat += "ENDSCRIPT\nENDSPOT\n";
  // Doors 2 to 75 add 74 spots to spot 1. With the kept ids ending at 70, spot 1 plus doors 2 to
  // 70 make the kept spots.
  for (int s = 2; s <= 75; ++s) pat += "DOOR ID " + std::to_string(s) + " DEST 2 ENDDOOR\n";
  pat += "ENDROOM\n";
  dir.write("pscript", pat);
  ASSERT_EQ(PlConvert(), 0);

  std::string desc = dir.read("media/rm1.rmd");
  // The search restarts one byte past each hit, so every occurrence is counted.
  auto count = [&](const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = desc.find(part); at != std::string::npos; at = desc.find(part, at + 1))
      ++n;
    return n;
  };
  EXPECT_EQ(count("<spot "), limits::kMaxPalaceSpots);
  EXPECT_EQ(count("<state "), limits::kMaxPalaceSpotStates);
  // The states kept name pictures 66 to 85, of which 81 to 85 were not kept.
  EXPECT_EQ(count("<img "), 15u);
  EXPECT_NE(desc.find("<img src=p80.jpg"), std::string::npos);
  std::size_t poly = desc.find("poly=") + 5;
  std::string outline = desc.substr(poly, desc.find('>', poly) - poly);
  EXPECT_EQ(outline.size(), 25 * 10 - 1u);  // whole points only, within 255 characters
  // Adding 10 skips "iptscrae>\r" to reach the first byte of the script body.
  std::size_t script = desc.find("iptscrae>\r") + 10;
  std::string body = desc.substr(script, desc.find("\r\t\t</script>") - script);
  // The body keeps as many whole 100-byte lines as fit in kMaxPalaceScript.
  EXPECT_EQ(body.size(), (limits::kMaxPalaceScript / line.size()) * line.size());
  EXPECT_NE(desc.find("<spot id=70 "), std::string::npos);
  EXPECT_EQ(desc.find("<spot id=71 "), std::string::npos);
}

// Hostile or broken files: rooms that cannot be kept are not added, no description file lands
// outside the media folder or over another room's, and a rooms file that names itself stops.
TEST_F(Palace, RoomsThatCannotBeKeptAreNotAdded) {
  struct Case {
    const char* name;
    std::string script;
    Strings rooms;
    // Every row expects at most one file, so the listing order of the folder does not matter.
    Strings files;  // description files that must exist, with their background
  } cases[] = {
      {"duplicate id",
       "PICFOLDER \"media/\"\nROOM\nID 5\nPICT \"one.jpg\"\nENDROOM\nROOM\nID 5\nPICT "
       "\"two.jpg\"\nENDROOM\n",
       {"5 one"}, {"rm5.rmd one.jpg"}},
      {"ids out of range",
       "PICFOLDER \"media/\"\nROOM\nID 0\nENDROOM\nROOM\nID 40000\nENDROOM\nROOM\nENDROOM\n",
       {}, {}},
      {"file ends inside a room", "PICFOLDER \"media/\"\nROOM\nID 6\nSPOT ID 1\n", {}, {}},
      {"no media folder", "PICFOLDER \"missing/\"\nROOM\nID 7\nENDROOM\n", {}, {}},
      {"media folder is the root", "PICFOLDER \"/\"\nROOM\nID 7\nENDROOM\n", {}, {}},
      {"no PICFOLDER", "ROOM\nID 7\nENDROOM\n", {}, {}},
      {"rooms file names itself",
       "PICFOLDER \"media/\"\nROOMSFILE \"pscript\"\nROOM\nID 8\nPICT \"loop.jpg\"\nENDROOM\n",
       {"8 loop"}, {"rm8.rmd loop.jpg"}},
  };
  // Each case starts from reset settings and an empty media folder, so only the description files
  // the import writes can appear there.
  for (const Case& c : cases) {
    SiteReset();
    std::filesystem::remove_all(dir.file("media"));
    Media({});
    dir.write("pscript", c.script);
    EXPECT_EQ(PlConvert(), 0) << c.name;
    Strings rooms;
    for (std::uint32_t r = RmStartIterator(); r; r = RmNextRoom(r)) {
      const Rm_RoomRec* rec = rmGetRoomPtr(r);
      std::string desc = dir.read("media/" + std::string(rec->src.view()));
      std::size_t bg = desc.find("background=") + 11;
      // The background is read up to its first '.', which gives the picture's stem: "one" for
      // one.jpg.
      rooms.push_back(std::to_string(rec->id) + " " + desc.substr(bg, desc.find('.', bg) - bg));
    }
    EXPECT_EQ(rooms, c.rooms) << c.name;
    Strings files;
    for (const auto& e : std::filesystem::directory_iterator(dir.file("media"))) {
      std::string desc = dir.read("media/" + e.path().filename().string());
      std::size_t bg = desc.find("background=") + 11;
      files.push_back(e.path().filename().string() + " " + desc.substr(bg, desc.find('>') - bg));
    }
    EXPECT_EQ(files, c.files) << c.name;
    // With PICFOLDER "/", no description file may be written at the filesystem root.
    EXPECT_FALSE(std::filesystem::exists("/rm7.rmd")) << c.name;
  }
}

// A room left out converts none of its pictures, so the media folder may still move after it
// and no converted picture is left behind in the folder it leaves.
TEST_F(Palace, OnlyTheRoomsAddedHaveTheirPicturesConverted) {
  // Only a, b and c sit in media; d.gif sits in a second folder the script switches to.
  Media({"a.gif", "b.gif", "c.gif"});
  std::filesystem::create_directories(dir.file("elsewhere"));
  dir.write("elsewhere/d.gif", "picture");
  dir.write("pscript",
            "PICFOLDER \"media/\"\nROOM\nID 9\nPICT \"a.gif\"\nPICTURE ID 1 NAME \"b.gif\" "
            "ENDPICTURE\nPICTURE ID 2 NAME \"b.gif\" ENDPICTURE\nENDROOM\n"
            "ROOM\nPICT \"c.gif\"\nENDROOM\nPICFOLDER \"elsewhere/\"\n");
  ASSERT_EQ(PlConvert(), 0);
  // b.gif is named twice yet converted once. The second room has no ID, so it is left out and
  // c.gif is never converted.
  EXPECT_EQ(gConverted, (Strings{"media/a.gif", "media/b.gif"}));
  // The later PICFOLDER "elsewhere/" is not taken, because a room was already added under media.
  EXPECT_EQ(gBasePath, "media/");  // a room was added there

  SiteReset();
  gConverted.clear();
  // Here the room under media is left out, so the folder may still move to elsewhere, and only
  // d.gif is converted.
  dir.write("pscript", "PICFOLDER \"media/\"\nROOM\nPICT \"c.gif\"\nENDROOM\n"
                       "PICFOLDER \"elsewhere/\"\nROOM\nID 3\nPICT \"d.gif\"\nENDROOM\n");
  ASSERT_EQ(PlConvert(), 0);
  EXPECT_EQ(gConverted, (Strings{"elsewhere/d.gif"}));
  EXPECT_EQ(gBasePath, "elsewhere/");
}

// So is a picture folder that is the working folder or holds it.
TEST_F(Palace, SettingsTheConfigurationCouldNotHoldAreRefused) {
  dir.write("pscript",
            "SERVERNAME \"Good\"\nPICFOLDER \"media/\"\nHTTP_URL \"http://x.example/m\"\n"
            "SERVERNAME \"Bad</sitename><room id=1>\"\nPICFOLDER \"my media/\"\n"
            "BLURB \"</description>\"\nPICFOLDER \".\"\nPICFOLDER \"..\"\n");
  // Each refused line leaves the earlier value standing. The name and blurb hold markup, one
  // folder holds a blank, and "." and ".." are the working folder or hold it.
  ASSERT_EQ(PlConvert(), 0);
  EXPECT_EQ(gSiteName, "Good");
  EXPECT_EQ(gBasePath, "media/");
  EXPECT_EQ(gBaseURL, "http://x.example/m/");  // a "/" added, as the configuration reads it
  EXPECT_EQ(gAvatarURL, "http://x.example/m/props/");
  // The only BLURB was refused, so the description stays empty.
  EXPECT_EQ(gDescription, "");
}
