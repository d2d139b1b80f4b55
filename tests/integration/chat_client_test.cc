// The terminal client's side of chat against the in-process server: readable lines for what
// happens in rooms, and typed lines turned into whispers by name, room changes by name or id,
// name changes and server commands passed through.
#include <gtest/gtest.h>

#include "client/chat_lines.h"
#include "rooms_fixture.h"

namespace {

class ChatClientTest : public RoomsFixture {
 protected:
  void SetUp() override {
    RoomsFixture::SetUp();
    lobby = AddRoom(100, "Lobby", RmFl_Gate);
    garden = AddRoom(101, "Rose Garden");
    Start();
  }

  // A client that has logged on and asked for the names and rooms, as vordachat does.
  VordaClient& Chatter(const std::string& nick, std::uint32_t uuid, std::int16_t room) {
    VordaClient& c = Enter(nick, uuid, room);
    c.Send(Msg_Ulls);
    c.Send(Msg_Rmls);
    Settle();
    Take(c);
    return c;
  }

  // The readable lines of everything the client received in a few passes.
  Strings Lines(VordaClient& c) {
    Strings out;
    for (const ClMessage& m : After(c))
      if (!m.line.empty()) out.push_back(m.line);
    return out;
  }

  std::uint32_t lobby = 0, garden = 0;
};

}  // namespace

TEST_F(ChatClientTest, RoomEventsReadAsLinesWithNames) {
  VordaClient& ann = Chatter("Ann", 1, 100);
  VordaClient& bob = LogOn(VordaClient::Identity("Bob Smith", 2));
  Strings bobs;
  for (const ClMessage& m : Take(bob))
    if (m.code == Msg_RmIn || m.code == Msg_RmOc || m.code == Msg_RmEn) bobs.push_back(m.line);
  EXPECT_EQ(bobs, (Strings{"--- you are in Lobby", "--- here: Ann", ""}));  // not its own entry
  EXPECT_EQ(Lines(ann), (Strings{"--- Bob Smith entered"}));

  bob.Send(Msg_UsMv, PrEncode(PrCl_MoveRec{100, 120}));
  bob.Talk("hi all");
  bob.ChangeName("Robert");
  EXPECT_EQ(Lines(ann), (Strings{"--- Bob Smith moved to 100,120", "<Bob Smith> hi all",
                                 "--- Bob Smith is now Robert"}));
  Take(bob);
  bob.GoToRoom(101);
  EXPECT_EQ(Lines(ann), (Strings{"--- Robert left"}));
  ann.Whisper({bob.self()}, "where are you?");
  EXPECT_EQ(Lines(ann), (Strings{"[you whisper] where are you?"}));
  EXPECT_EQ(Lines(bob), (Strings{"--- you are in Rose Garden",
                                 "[Ann whispers from another room] where are you?"}));
}

TEST_F(ChatClientTest, TypedLinesWhisperByNameMoveByNameOrIdAndPassCommandsThrough) {
  VordaClient& ann = Chatter("Ann", 1, 100);
  VordaClient& bob = Chatter("Bob Smith", 2, 100);
  VordaClient& bo = Chatter("Bob", 3, 100);
  Take(ann);
  ann.Send(Msg_Ulls);  // learn the names of those who came later
  Settle();
  Take(ann);
  Take(bob);
  Take(bo);

  EXPECT_EQ(ClTypeLine(ann, "/w Bob Smith pst, over here").reply, "");
  EXPECT_EQ(Lines(bob), (Strings{"[Ann whispers] pst, over here"}));
  EXPECT_TRUE(Lines(bo).empty());  // the longest name that fits wins
  ClTypeLine(ann, "/w Bob hello");
  EXPECT_EQ(Lines(bo), (Strings{"[Ann whispers] hello"}));
  EXPECT_EQ(ClTypeLine(ann, "/w Nobody hello").reply, "--- nobody known by that name");

  ClTypeLine(ann, "/go rose garden");
  Settle();
  EXPECT_EQ(UserOf(ann)->currRoom, garden);
  ClTypeLine(ann, "/go 100");
  Settle();
  EXPECT_EQ(UserOf(ann)->currRoom, lobby);
  EXPECT_EQ(ClTypeLine(ann, "/go Cellar").reply, "--- no room Cellar");

  ClTypeLine(ann, "/name Annie");
  ClTypeLine(ann, "'help");
  ClTypeLine(ann, "//slash");
  EXPECT_EQ(Lines(bob), (Strings{"--- Ann left", "--- Ann entered", "--- Ann is now Annie",
                                 "<Annie> /slash"}));
  EXPECT_EQ(ClTypeLine(ann, "/rooms").asked, ClAsked::Rooms);
  ClMessage list = *WaitFor(ann, Msg_Rmls);
  EXPECT_EQ(list.line,
            "--- rooms:\n  Lobby (100): 3 here\n  Rose Garden (101): 0 here");
  EXPECT_EQ(ClTypeLine(ann, "/help").reply, kClChatSyntax);
  EXPECT_EQ(ClTypeLine(ann, "/quit").asked, ClAsked::Quit);
}
