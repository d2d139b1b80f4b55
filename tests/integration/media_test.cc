// Uploads into the media folder and the sound list through real clients: files appear only
// when complete and never outside the media folder, and the sound list replaced from the
// console reaches everyone and the configuration file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "common/media_records.h"
#include "core/log.h"
#include "rooms_fixture.h"
#include "session/media.h"
#include "site/sounds.h"

namespace {

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string Segment(const std::string& name, const std::string& data, bool last,
                    std::uint32_t seq = 0) {
  PrCl_FileSegmentRec seg;
  seg.fileName = name;
  seg.sequenceNum = seq;
  seg.lastSeg = last ? 1 : 0;
  seg.data = data;
  return PrEncode(seg);
}

class MediaTest : public RoomsFixture {
 protected:
  void SetUp() override {
    RoomsFixture::SetUp();
    std::filesystem::create_directory(dir.file("media"));
    gBasePath = "media/";
    AddRoom(100, "Lobby", RmFl_Gate);
    Start();
  }
  // The names of the files in a folder of the working folder, sorted.
  Strings Files(const std::string& folder = "media") const {
    Strings out;
    for (const auto& e : std::filesystem::directory_iterator(dir.file(folder)))
      out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The temporary files of uploads in progress (their names start with ".").
  Strings Temporaries() const {
    Strings out;
    for (const std::string& f : Files())
      if (f.starts_with(".upload.")) out.push_back(f);
    return out;
  }
  // Starts an upload of `name` with its first segment.
  void Begin(VordaClient& author, const std::string& name, const std::string& data) {
    author.Send(Msg_sUpl, PrEncodeCString(name));
    author.Send(Msg_fSeg, Segment(name, data, false));
  }
  // The names carried by the messages with this code.
  static Strings Named(const std::vector<ClMessage>& msgs, std::uint32_t code) {
    Strings out;
    for (const ClMessage& m : Only(msgs, code)) out.push_back(std::string(m.payload.c_str()));
    return out;
  }
};

}  // namespace

TEST_F(MediaTest, AnUploadAppearsWhenItsLastSegmentArrives) {
  VordaClient& author = Enter("author", 1, 100);
  VordaClient& other = Enter("other", 2, 100);
  UserOf(author)->group = 2;
  author.Send(Msg_sUpl, PrEncodeCString("pic.png"));
  EXPECT_EQ(Named(After(author), Msg_FAck), (Strings{"pic.png"}));
  author.Send(Msg_fSeg, Segment("pic.png", "one,", false, 7));
  author.Send(Msg_fSeg, Segment("pic.png", "two", false, 3));  // written as it arrives
  Settle();
  EXPECT_FALSE(dir.exists("media/pic.png"));  // not before the last segment
  author.Send(Msg_fSeg, Segment("pic.png", "!", true, 9));
  auto heard = After(author);
  EXPECT_EQ(Named(heard, Msg_FAck), (Strings{"pic.png", "pic.png", "pic.png"}));
  EXPECT_EQ(Named(heard, Msg_FChn), (Strings{"pic.png"}));
  EXPECT_EQ(Named(After(other), Msg_FChn), (Strings{"pic.png"}));
  EXPECT_EQ(dir.read("media/pic.png"), "one,two!");
  EXPECT_TRUE(Temporaries().empty());

  // Finished by its first segment, and two uploads interleaved.
  author.Send(Msg_sUpl, PrEncodeCString("a.rmd"));
  author.Send(Msg_sUpl, PrEncodeCString("b.rmd"));
  author.Send(Msg_fSeg, Segment("b.rmd", "b1", false));
  author.Send(Msg_fSeg, Segment("a.rmd", "a-all", true));
  author.Send(Msg_fSeg, Segment("b.rmd", "b2", true));
  author.Send(Msg_fSeg, Segment("c.rmd", "never started", true));  // dropped
  heard = After(author);
  EXPECT_EQ(Named(heard, Msg_FChn), (Strings{"a.rmd", "b.rmd"}));
  EXPECT_EQ(dir.read("media/a.rmd"), "a-all");
  EXPECT_EQ(dir.read("media/b.rmd"), "b1b2");
  EXPECT_FALSE(dir.exists("media/c.rmd"));
}

// No name and no media folder can make an upload write outside the media folder.
TEST_F(MediaTest, NamesThatCouldLeaveTheMediaFolderStartNothing) {
  VordaClient& author = Enter("author", 1, 100);
  UserOf(author)->group = 2;
  for (const char* name : {"../outside.png", "sub/pic.png", ".hidden", "", "bell\a.wav"}) {
    author.Send(Msg_sUpl, PrEncodeCString(name));
    author.Send(Msg_fSeg, Segment(name, "x", true));
    EXPECT_TRUE(After(author).empty()) << name;
  }
  EXPECT_FALSE(dir.exists("outside.png"));
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("media")));
  EXPECT_TRUE(Contains(Log(), "refused the file name \"../outside.png\""));

  for (const char* folder : {"/", "missing/"}) {
    gBasePath = folder;
    author.Send(Msg_sUpl, PrEncodeCString("pic.png"));
    EXPECT_TRUE(After(author).empty()) << folder;
  }
  EXPECT_FALSE(std::filesystem::exists("/pic.png.tmp"));

  VordaClient& guest = Enter("guest", 2, 100);
  UserOf(guest)->group = 0;
  guest.Send(Msg_sUpl, PrEncodeCString("pic.png"));
  EXPECT_EQ(ServerTexts(After(guest)), (Strings{"You do not have authoring permission"}));
}

TEST_F(MediaTest, UploadsLeftOpenByALeavingUserAreRemoved) {
  VordaClient& author = Enter("author", 1, 100);
  UserOf(author)->group = 2;
  Begin(author, "half.png", "half");
  Settle();
  ASSERT_EQ(Temporaries().size(), 1u);
  author.Close();
  ASSERT_TRUE(PumpUntil([&] { return gNumUsers == 0; }));
  EXPECT_TRUE(Files().empty());
}

// Each upload has a temporary file of its own: one given up never takes another's with it, and
// of two that finish the last one's file stands.
TEST_F(MediaTest, UploadsOfOneNameNeverShareATemporaryFile) {
  VordaClient& a = Enter("a", 1, 100);
  VordaClient& b = Enter("b", 2, 100);
  VordaClient& c = Enter("c", 3, 100);
  for (VordaClient* v : {&a, &b, &c}) UserOf(*v)->group = 2;

  Begin(a, "pic.png", "from a");
  Begin(b, "pic.png", "from b,");
  Settle();
  EXPECT_EQ(Temporaries().size(), 2u);
  a.Close();  // gives its upload up
  ASSERT_TRUE(PumpUntil([&] { return gNumUsers == 2; }));
  b.Send(Msg_fSeg, Segment("pic.png", " whole", true));
  Settle();
  EXPECT_EQ(dir.read("media/pic.png"), "from b, whole");

  Begin(b, "two.png", "b");
  Begin(c, "two.png", "c");
  b.Send(Msg_fSeg, Segment("two.png", "!", true));
  Settle();
  c.Send(Msg_fSeg, Segment("two.png", "!", true));
  Settle();
  EXPECT_EQ(dir.read("media/two.png"), "c!");

  // A user starting a name it is still sending starts that file again.
  Begin(c, "again.png", "old");
  Begin(c, "again.png", "new");
  c.Send(Msg_fSeg, Segment("again.png", "", true));
  Settle();
  EXPECT_EQ(dir.read("media/again.png"), "new");
  EXPECT_EQ(Files(), (Strings{"again.png", "pic.png", "two.png"}));
}

// The site's own files, wherever they are and however their paths are spelled, are neither
// purged nor replaced by an upload; nor are the operator's hidden files or an upload's
// temporary file.
TEST_F(MediaTest, TheSitesOwnFilesAreNeitherPurgedNorReplaced) {
  gConfigFile = "media/./site.conf";
  gPidPath = "./media/vordad.pid";
  gDirInfoPath = "media//live.txt";
  gProfilePath = "media/../media/profile.html";
  gLogFileName = dir.file("media/vorda.log");  // the open log stays where it is
  const Strings kept = {".htaccess", "live.txt",    "pic.png",     "profile.html",
                        "site.conf", "vorda.log",   "vorda.log.1", "vorda.log.12",
                        "vordad.pid"};
  for (const std::string& f : kept) dir.write("media/" + f, "site");
  dir.write("media/stray.jpg", "x");
  dir.write("media/vorda.log.old", "x");
  VordaClient& lord = Enter("lord", 1, 100);
  UserOf(lord)->group = 2;

  for (const char* name : {"site.conf", "vordad.pid", "live.txt", "profile.html", "vorda.log",
                           "vorda.log.1", "vorda.log.7"}) {
    lord.Send(Msg_sUpl, PrEncodeCString(name));
    lord.Send(Msg_fSeg, Segment(name, "replaced", true));
    EXPECT_TRUE(After(lord).empty()) << name;
  }
  EXPECT_TRUE(Contains(Log(), "refused the file name \"site.conf\": a file of the site's own"));

  Begin(lord, "big.png", "half");
  lord.Talk("'purgemedia");
  EXPECT_EQ(ServerTexts(After(lord)), (Strings{"2 files purged"}));
  ASSERT_EQ(Temporaries().size(), 1u);
  lord.Send(Msg_fSeg, Segment("big.png", ",all", true));
  Settle();
  Strings want = kept;
  want.insert(want.begin() + 1, "big.png");
  EXPECT_EQ(Files(), want);
  for (const std::string& f : kept) EXPECT_NE(dir.read("media/" + f), "replaced") << f;
  EXPECT_EQ(dir.read("media/big.png"), "half,all");
}

// A media folder that is the working folder or holds it takes no upload and loses nothing to
// a purge, however it is spelled: the site's configuration and passwords are there. The site
// works in a folder of the test's own, so even a faulty purge of "../" stays inside it.
TEST_F(MediaTest, AFolderHoldingTheWorkingFolderIsNeverUsed) {
  VordaClient& lord = Enter("lord", 1, 100);
  UserOf(lord)->group = 2;
  std::filesystem::create_directory(dir.file("site"));
  dir.write("site/passwds", "keep");
  dir.write("site/vorda.conf", "keep");
  dir.write("kept", "keep");
  ScopedChdir site(dir.file("site"));
  for (const std::string& folder : Strings{"./", "../", "../site/", dir.file("site/.")}) {
    gBasePath = folder;
    lord.Send(Msg_sUpl, PrEncodeCString("passwds"));
    lord.Send(Msg_fSeg, Segment("passwds", "Lord", true));
    EXPECT_TRUE(After(lord).empty()) << folder;
    lord.Talk("'purgemedia");
    EXPECT_EQ(ServerTexts(After(lord)), (Strings{"0 files purged"})) << folder;
  }
  EXPECT_EQ(dir.read("site/passwds"), "keep");
  EXPECT_EQ(dir.read("site/vorda.conf"), "keep");
  EXPECT_EQ(dir.read("kept"), "keep");
}

// Start-up removes what uploads of a killed server left; a running server's are its own.
TEST_F(MediaTest, TemporaryFilesOfAKilledServerAreRemovedAtStart) {
  std::string mine = ".upload." + std::to_string(::getpid()) + ".3";
  for (const std::string& f : {std::string(".upload.999999999.1"), mine,
                               std::string(".upload.1.2"), std::string(".upload.x.1")})
    dir.write("media/" + f, "x");
  usRemoveUnfinishedUploads();
  Strings left = {mine, ".upload.1.2", ".upload.x.1"};  // pid 1 runs; the last is no upload's
  std::sort(left.begin(), left.end());
  EXPECT_EQ(Files(), left);
  EXPECT_TRUE(Contains(Log(), "Removed unfinished upload media/.upload.999999999.1"));
}

TEST_F(MediaTest, TheConsoleReplacesTheSoundListForEveryoneAndTheFile) {
  UsAddSound("Bell", "bell.wav");
  VordaClient& lord = Enter("lord", 1, 100);
  VordaClient& other = Enter("other", 2, 100);
  UserOf(lord)->group = 2;
  Take(other);
  // Entries are taken 66 bytes apart whatever the element size says.
  // A name is kept as the file reads it back: without the blanks that open it.
  std::string list = PrEncode(PrSndLstRec{{{CStr32("Horn"), CStr32("horn.wav")},
                                           {CStr32(" Gong"), CStr32("gong.wav")}}});
  list[7] = 99;
  lord.Send(Msg_SdLs, list);
  auto sent = Only(After(other), Msg_SdLs);
  ASSERT_EQ(sent.size(), 1u);
  PrSndLstRec got = Decode<PrSndLstRec>(sent[0]);
  ASSERT_EQ(got.snds.size(), 2u);
  EXPECT_EQ(got.snds[1].file, "gong.wav");
  EXPECT_EQ(got.snds[1].name, "Gong");
  EXPECT_TRUE(Contains(dir.read("vorda.conf"),
                       "<sound src=horn.wav>Horn</sound>\n<sound src=gong.wav>Gong</sound>\n"));

  // A sound the file could not hold refuses the whole list.
  lord.Send(Msg_SdLs, PrEncode(PrSndLstRec{{{CStr32("Bad</sound>"), CStr32("x.wav")}}}));
  EXPECT_EQ(ServerTexts(After(lord)),
            (Strings{"A sound cannot be saved as it is named; nothing changed"}));
  EXPECT_EQ(gSndList.size(), 2u);

  // An empty list empties it: newcomers then get no sound list at all.
  lord.Send(Msg_SdLs, PrEncodeU32(0) + PrEncodeU32(66));
  Settle();
  EXPECT_TRUE(gSndList.empty());
  VordaClient& late = LogOn("late", 3);
  EXPECT_TRUE(Only(Take(late), Msg_SdLs).empty());
}
