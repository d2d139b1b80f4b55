// Server commands through real clients: the interpreter's refusals, help per group, the user
// and room lists, moving, deleting and cleaning rooms, purges, and whisper settings.
#include <gtest/gtest.h>

#include <filesystem>

#include "props/prop_cache.h"
#include "rooms_fixture.h"
#include "session/commands.h"
#include "site/sounds.h"
#include "users/groups.h"
#include "users/user_log_info.h"

namespace {

// Returns true when part occurs anywhere in text; std::string::find also reports an empty part as
// found.
bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Each test adds its own rooms and calls Start() itself, so the room layout differs from test to
// test.
class CommandsTest : public RoomsFixture {
 protected:
  // The console lines ("LMsg") and server messages a command typed in talk brings back.
  Strings Console(VordaClient& c, const std::string& line) {
    // Take(c) first clears what c has already received, so only the replies to this line are
    // collected.
    Take(c);
    c.Talk(line);
    Strings out;
    for (const ClMessage& m : After(c))
      if (m.code == Msg_LMsg) out.push_back(std::string(m.payload.c_str()));
    return out;
  }
  // Same as Console, but keeps only the server's text messages from the replies.
  Strings Said(VordaClient& c, const std::string& line) {
    Take(c);
    c.Talk(line);
    return ServerTexts(After(c));
  }
};

}  // namespace

TEST_F(CommandsTest, UnknownWordsAndMissingPermissionsAreAnswered) {
  AddRoom(100, "Lobby", RmFl_Gate);
  Start();
  VordaClient& c = Enter("c", 1, 100);
  // All of these get the unknown-command reply: a command word in capitals, a bare quote, a blank
  // after the backtick, and an unknown word.
  for (const char* line : {"'HELP", "'Help", "'", "` list", "'nosuch thing"})
    EXPECT_EQ(Said(c, line), (Strings{"Unknown command. Use 'help for a list of commands."}))
        << line;
  EXPECT_EQ(Said(c, "'delroom"), (Strings{"You do not have permission to use that command"}));
  // The refusals after this line show that c is in group 1; with that group's command mask
  // cleared, even 'help and 'rev are refused, and moving c to group 2 lets 'rev answer.
  gGroups[1].cmnds = 0;  // a group without commands may not even ask for help
  EXPECT_EQ(Said(c, "'help"), (Strings{"You do not have permission to use that command"}));
  EXPECT_EQ(Said(c, "'rev"), (Strings{"You do not have permission to use that command"}));
  UserOf(c)->group = 2;
  EXPECT_EQ(Said(c, "'rev"), (Strings{"Vorda Server for Linux 1.1 build 179"}));
}

TEST_F(CommandsTest, HelpListsExactlyWhatTheGroupMayUseInTableOrder) {
  AddRoom(100, "Lobby", RmFl_Gate);
  Start();
  VordaClient& c = Enter("c", 1, 100);
  // The expected help for each group is built from the command table. It has one line per command
  // whose mask shares a bit with the group's mask, in table order, adding the syntax only when it
  // is non-empty, between the header and one blank line.
  for (std::uint16_t group : {0, 1, 2, 3}) {
    UserOf(c)->group = group;
    Strings want = {"** Vorda commands"};
    for (const USCmndRec& cmd : gCmndTkns) {
      if (!(cmd.mask & gGroups[group].cmnds)) continue;
      want.push_back(std::string(cmd.cmnd) + (*cmd.syntax ? std::string(" ") + cmd.syntax : "") +
                     " - " + cmd.desc);
    }
    want.push_back(" ");
    EXPECT_EQ(Console(c, "'help"), want) << group;
  }
  // The size of 2 + 12 counts the header and the closing blank line around twelve command lines.
  UserOf(c)->group = 1;  // Freeman: the eight open commands, name, page, giveprop and clean
  Strings got = Console(c, "'help");
  ASSERT_EQ(got.size(), 2u + 12);
  EXPECT_EQ(got[4], "gotoroom <room name> - Goto to another room");
  EXPECT_EQ(got[9], "name <desired name> - Change your name");
}

TEST_F(CommandsTest, UserListShowsRoomsAsTheIssuerMaySeeThem) {
  AddRoom(100, "Lobby", RmFl_Gate);
  std::uint32_t vault = AddRoom(101, "Vault");
  AddRoom(102, "Hideout", RmFl_Hidden);
  Start();
  VordaClient& a = Enter("ann", 1, 100);
  VordaClient& b = Enter("bob", 2, 101);
  VordaClient& c = Enter("cid", 3, 102);
  rmGetRoomPtr(vault)->locked = 1;
  // For an ordinary group, a locked room shows as "(private)" and a user in a hidden room is left
  // out; the list runs from the latest entrant back to the first.
  EXPECT_EQ(Console(a, "'list"), (Strings{" ", "bob - (private)", "ann - Lobby"}));
  UserOf(a)->group = 2;  // "User ID's" and "Hidden rooms"
  auto id = [&](const VordaClient& v) { return UsGetUserLogInfo(v.self()) + " "; };
  EXPECT_EQ(Console(a, "'list"), (Strings{" ", id(c) + "cid - Hideout", id(b) + "bob - (private)",
                                          id(a) + "ann - Lobby"}));
}

TEST_F(CommandsTest, RoomCommandsMoveDeleteAndCleanAndSaveTheSite) {
  AddRoom(100, "Lobby", RmFl_Gate);
  AddRoom(101, "Second");
  std::uint32_t third = AddRoom(102, "Third");
  Start();
  VordaClient& c = Enter("c", 1, 102);
  UserOf(c)->group = 2;
  EXPECT_EQ(Said(c, "'gotoroom Nowhere"), (Strings{"Room not found"}));
  // A missing argument, a non-numeric one, and one above 16 bits all leave the room order as it
  // was, so no configuration file is written.
  for (const char* line : {"'uplist", "'uplist x", "'uplist 65536"}) {
    Said(c, line);
    EXPECT_EQ(RMFirstRoom, rmFindRoomByID(100)) << line;
  }
  EXPECT_FALSE(dir.exists("vorda.conf"));  // nothing changed, nothing saved
  // Third, the last of three rooms, moves up two places to the head, and the site is saved;
  // 'downlist 1 then puts it second.
  Said(c, "'uplist 2");
  EXPECT_EQ(RMFirstRoom, third);
  EXPECT_TRUE(dir.exists("vorda.conf"));
  Said(c, "'downlist 1");
  EXPECT_EQ(rmGetRoomPtr(RMFirstRoom)->nextRoom, third);

  RmAddLooseProp(third, PrPropID{}, 1, 1);
  Said(c, "'clean");
  EXPECT_TRUE(rmGetRoomPtr(third)->looseProps.empty());
  Said(c, "'gotoroom Second");
  EXPECT_EQ(RmGetID(UserOf(c)->currRoom), 101);
  // Deleting the room c stands in moves c to room 100, leaves two rooms, and rewrites vorda.conf
  // without the deleted room's name.
  Said(c, "'delroom");
  EXPECT_EQ(RmGetID(UserOf(c)->currRoom), 100);  // moved to a landing room
  EXPECT_EQ(RMNumRooms, 2);
  EXPECT_EQ(dir.read("vorda.conf").find("Second"), std::string::npos);
}

TEST_F(CommandsTest, WhisperRefusalAndNames) {
  AddRoom(100, "Lobby", RmFl_Gate);
  Start();
  VordaClient& a = Enter("a", 1, 100);
  VordaClient& b = Enter("b", 2, 100);
  EXPECT_EQ(Said(a, "'nowhispers"), (Strings{"You are rejecting whispers"}));
  b.Whisper({a.self()}, "psst");
  EXPECT_EQ(ServerTexts(After(b)), (Strings{"a is not accepting whispers"}));
  EXPECT_EQ(Said(a, "'maywhisper"), (Strings{"You are accepting whispers"}));
  // Two blanks follow the command word, and the name keeps everything after the first of them.
  Said(a, "'name  Two Blanks");  // the whole argument text, its leading blank included
  EXPECT_EQ(UserOf(a)->name, " Two Blanks");
}

TEST_F(CommandsTest, PurgesKeepWhatIsUsed) {
  AddRoom(100, "Lobby", RmFl_Gate);
  std::filesystem::create_directories(dir.file("media/props"));
  gBasePath = "media/";
  gAvatarPath = "media/props/";
  gImgURL = "http://example.com/icon.png";
  gProfilePath = "media/index.html";
  UsAddSound("Bell", "bell.wav");
  ASSERT_EQ(PmLoadCache(), 0);
  PmCheckPropFolder();
  Start();
  for (const char* f : {"icon.png", "index.html", "bell.wav", "pic.png", "hall.jpg", "stray.jpg",
                        "old.wav"})
    dir.write(std::string("media/") + f, "x");
  // pic.png names hall.jpg as its background, so both are kept. Of the seven files written, only
  // stray.jpg and old.wav are counted as unused, which gives "2 files purged", and the props
  // folder itself stays.
  dir.write("media/pic.png", "<roomdesc background=hall.jpg></roomdesc>");  // the room's file
  VordaClient& c = Enter("c", 1, 100);
  UserOf(c)->group = 2;
  EXPECT_EQ(Said(c, "'purgemedia"), (Strings{"2 files purged"}));
  for (const char* f : {"icon.png", "index.html", "bell.wav", "pic.png", "hall.jpg"})
    EXPECT_TRUE(dir.exists(std::string("media/") + f)) << f;
  EXPECT_FALSE(dir.exists("media/stray.jpg"));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("media/props")));
  EXPECT_TRUE(Contains(Log(), "purge media 2"));
  EXPECT_EQ(Said(c, "'purgeprops"), (Strings{"0 props purged"}));
}
