// Talk, whispers, announcements and data relay through real clients: who hears what, the
// spoofing, whisper and mute rules, and hostile counts that must not read past the payload.
#include <gtest/gtest.h>

#include <cstring>

#include "rooms_fixture.h"

namespace {

class ChatTalkTest : public RoomsFixture {
 protected:
  void SetUp() override {
    RoomsFixture::SetUp();
    lobby = AddRoom(100, "Lobby", RmFl_Gate);
    garden = AddRoom(101, "Garden");
    quiet = AddRoom(102, "Quiet", RmFl_NoWhisper | RmFl_NoSpoof);
    Start();
  }

  static std::string Whisper(std::vector<std::uint32_t> targets, const std::string& text) {
    PrCl_WsprRec w;
    w.users = std::move(targets);
    w.chat = text;
    return PrEncode(w);
  }

  static std::string Data(std::int16_t numTargets, std::vector<std::uint32_t> targets,
                          const std::string& bytes, bool global = false) {
    PrCl_DataRec d;
    std::memcpy(d.ID, "game\0junk-after0", sizeof d.ID);
    d.global = global ? 1 : 0;
    d.numTargets = numTargets;
    d.users = std::move(targets);
    d.data = bytes;
    return PrEncode(d);
  }

  // The talk records among msgs with this code, as "speaker:text" (speaker 0 for the server).
  static Strings Lines(const std::vector<ClMessage>& msgs, std::uint32_t code) {
    Strings out;
    for (const ClMessage& m : Only(msgs, code)) {
      PrSv_TalkRec t = Decode<PrSv_TalkRec>(m);
      out.push_back(std::to_string(t.ID) + ":" + t.chat);
    }
    return out;
  }
  static std::string Line(const VordaClient& c, const std::string& text) {
    return std::to_string(c.self()) + ":" + text;
  }

  // Settles and takes every client's inbox, in the order given.
  std::vector<std::vector<ClMessage>> Heard(std::initializer_list<VordaClient*> cs) {
    Settle();
    std::vector<std::vector<ClMessage>> out;
    for (VordaClient* c : cs) out.push_back(Take(*c));
    return out;
  }

  std::uint32_t lobby = 0, garden = 0, quiet = 0;
};

}  // namespace

TEST_F(ChatTalkTest, TalkReachesTheWholeRoomButNotMutersOrOtherRooms) {
  VordaClient& a = Enter("a", 1, 100);
  VordaClient& b = Enter("b", 2, 100);
  VordaClient& muter = Enter("muter", 3, 100);
  VordaClient& away = Enter("away", 4, 101);
  UserOf(a)->ignoreList.push_back(muter.self());  // muter muted a
  UserOf(muter)->ignoringList.push_back(a.self());
  a.Talk("hello");
  auto heard = Heard({&a, &b, &muter, &away});
  EXPECT_EQ(Lines(heard[0], Msg_Talk), (Strings{Line(a, "hello")}));  // the speaker too
  EXPECT_EQ(Lines(heard[1], Msg_Talk), (Strings{Line(a, "hello")}));
  EXPECT_TRUE(heard[2].empty());
  EXPECT_TRUE(heard[3].empty());

  // Announcements come from the server and skip nobody.
  a.Send(Msg_RmMs, PrEncodePString("the bell rings"));
  heard = Heard({&a, &muter, &away});
  EXPECT_EQ(Lines(heard[0], Msg_Talk), (Strings{"0:the bell rings"}));
  EXPECT_EQ(Lines(heard[1], Msg_Talk), (Strings{"0:the bell rings"}));
  EXPECT_TRUE(heard[2].empty());

  // A speaker who outranks the muter is heard all the same.
  MakeStaff(a);
  a.Talk("listen");
  EXPECT_EQ(Lines(Heard({&muter})[0], Msg_Talk), (Strings{Line(a, "listen")}));
}

TEST_F(ChatTalkTest, SpoofingCommandsAndGagsKeepTalkFromTheRoom) {
  VordaClient& a = Enter("a", 1, 102);
  VordaClient& b = Enter("b", 2, 102);
  Take(a);
  a.Talk("@10,10 boo");
  a.Talk("'help");
  a.Talk("`rlist");
  auto heard = Heard({&a, &b});
  EXPECT_EQ(ServerTexts(heard[0]), (Strings{"No spoofing"}));
  // The commands answer their issuer with console lines; the room hears none of it.
  auto console = Only(heard[0], Msg_LMsg);
  ASSERT_FALSE(console.empty());
  EXPECT_EQ(console[0].payload.substr(0, 18), std::string("** Vorda commands", 18));
  EXPECT_TRUE(heard[1].empty());

  UserOf(a)->flags |= UsFl_Gagged;
  a.Talk("mmph");
  a.Send(Msg_xTlk, Whisper({b.self()}, "mmph"));
  a.Send(Msg_RmMs, PrEncodePString("mmph"));  // no announcing around a gag either
  heard = Heard({&a, &b});
  EXPECT_TRUE(heard[0].empty());
  EXPECT_TRUE(heard[1].empty());

  // Where spoofing is allowed, "@" talk is ordinary talk.
  VordaClient& c = Enter("c", 3, 100);
  c.Talk("@10,10 boo");
  EXPECT_EQ(Lines(Heard({&c})[0], Msg_Talk), (Strings{Line(c, "@10,10 boo")}));
}

TEST_F(ChatTalkTest, WhisperReachesKnownTargetsWithOneEchoAndCrossesRooms) {
  VordaClient& a = Enter("a", 1, 100);
  VordaClient& b = Enter("b", 2, 100);
  VordaClient& c = Enter("c", 3, 101);
  VordaClient& bystander = Enter("bystander", 4, 100);
  UserOf(a)->faceColor = 0x123456;
  Take(a);
  Take(b);
  a.Send(Msg_xTlk, Whisper({b.self(), 0xDEAD0001, c.self(), b.self()}, "psst"));
  auto heard = Heard({&a, &b, &c, &bystander});
  EXPECT_EQ(Codes(heard[0]), (Strings{"xTlk"}));
  EXPECT_EQ(Lines(heard[0], Msg_xTlk), (Strings{Line(a, "psst")}));
  EXPECT_EQ(Lines(heard[1], Msg_xTlk), (Strings{Line(a, "psst")}));  // listed twice, told once
  ASSERT_EQ(Codes(heard[2]), (Strings{"CrTk"}));
  PrSv_CrsRmTlkRec cross = Decode<PrSv_CrsRmTlkRec>(heard[2][0]);
  EXPECT_EQ(cross.ID, a.self());
  EXPECT_EQ(cross.color, 0x123456u);
  EXPECT_EQ(cross.name, "a");
  EXPECT_EQ(cross.chat, "psst");
  EXPECT_TRUE(heard[3].empty());
}

TEST_F(ChatTalkTest, WhisperRulesOfRoomsTargetsAndRanks) {
  VordaClient& a = Enter("a", 1, 102);
  VordaClient& b = Enter("b", 2, 102);
  VordaClient& shy = Enter("shy", 3, 100);
  VordaClient& muter = Enter("muter", 4, 100);
  UserOf(shy)->flags |= UsFl_NoWhispers;
  UserOf(a)->ignoreList.push_back(muter.self());  // muter muted a
  UserOf(muter)->ignoringList.push_back(a.self());
  Take(a);
  a.Send(Msg_xTlk, Whisper({b.self()}, "hush"));
  auto heard = Heard({&a, &b});
  EXPECT_EQ(ServerTexts(heard[0]), (Strings{"Whispers are not permitted in this room"}));
  EXPECT_TRUE(heard[1].empty());

  a.Send(Msg_RmRq, PrEncodeU16(100));
  Heard({&a, &shy, &muter});
  a.Send(Msg_xTlk, Whisper({shy.self(), muter.self()}, "hi"));
  heard = Heard({&a, &shy, &muter});
  EXPECT_EQ(Lines(heard[0], Msg_xTlk), (Strings{Line(a, "hi")}));
  EXPECT_EQ(ServerTexts(heard[0]),
            (Strings{"shy is not accepting whispers", "muter is not accepting whispers"}));
  EXPECT_TRUE(heard[1].empty());
  EXPECT_TRUE(heard[2].empty());

  // Staff whisper where others may not, and to those who refuse lower ranks.
  MakeStaff(a);
  a.Send(Msg_xTlk, Whisper({shy.self(), muter.self()}, "orders"));
  heard = Heard({&a, &shy, &muter});
  EXPECT_TRUE(ServerTexts(heard[0]).empty());
  EXPECT_EQ(Lines(heard[1], Msg_xTlk), (Strings{Line(a, "orders")}));
  EXPECT_EQ(Lines(heard[2], Msg_xTlk), (Strings{Line(a, "orders")}));
  a.Send(Msg_RmRq, PrEncodeU16(102));
  Settle();
  Take(a);
  a.Send(Msg_xTlk, Whisper({b.self()}, "quietly"));
  EXPECT_EQ(Lines(Heard({&b})[0], Msg_xTlk), (Strings{Line(a, "quietly")}));
}

TEST_F(ChatTalkTest, MalformedWhispersAndTalkAreIgnored) {
  VordaClient& a = Enter("a", 1, 100);
  VordaClient& b = Enter("b", 2, 100);
  Take(a);
  auto raw = [](std::int16_t count, std::string rest) {
    WireWriter w;
    w.s16(count);
    w.zeros(2);
    return w.take() + rest;
  };
  std::string ref = PrEncodeU32(b.self());
  // Clients pad their messages with zeros, so each count here passes the padding too.
  for (const std::string& payload : {
           raw(100, ref + PrEncodePString("x")),  // more targets than bytes
           raw(-1, ref + PrEncodePString("x")),   // a negative count
           raw(1, ref + "\xFF" + "short"),        // text longer than the payload
       }) {
    a.Send(Msg_xTlk, payload);
  }
  a.Send(Msg_Talk, "\x40" "cut");  // a counted string of 64 characters in 3 bytes
  a.Send(Msg_RmMs, "\x40" "cut");
  auto heard = Heard({&a, &b});
  EXPECT_TRUE(heard[0].empty());
  EXPECT_TRUE(heard[1].empty());
}

TEST_F(ChatTalkTest, DataGoesToTheRoomTheListedUsersOrEveryoneWhenGlobal) {
  VordaClient& a = Enter("a", 1, 100);
  VordaClient& b = Enter("b", 2, 100);
  VordaClient& c = Enter("c", 3, 101);
  Take(a);
  Take(b);
  auto received = [](const std::vector<ClMessage>& msgs) {
    Strings out;
    for (const ClMessage& m : Only(msgs, Msg_Data)) {
      PrSv_DataRec d = Decode<PrSv_DataRec>(m);
      out.push_back(std::string(reinterpret_cast<const char*>(d.ID), 16) + "|" + d.data);
    }
    return out;
  };
  std::string tag("game", 4);
  std::string expect = tag + std::string(12, '\0') + "|move";

  a.Send(Msg_Data, Data(0, {}, "move"));
  auto heard = Heard({&a, &b, &c});
  EXPECT_TRUE(heard[0].empty());
  EXPECT_EQ(received(heard[1]), (Strings{expect}));
  EXPECT_EQ(Decode<PrSv_DataRec>(heard[1][0]).user, a.self());
  EXPECT_TRUE(heard[2].empty());

  a.Send(Msg_Data, Data(-2, {}, "move"));  // a negative count reaches nobody
  a.Send(Msg_Data, Data(3, {a.self(), c.self(), c.self()}, "move"));
  heard = Heard({&a, &b, &c});
  EXPECT_EQ(received(heard[0]), (Strings{expect}));
  EXPECT_TRUE(heard[1].empty());
  EXPECT_EQ(received(heard[2]), (Strings{expect}));

  a.Send(Msg_Data, Data(0, {}, "move", true));
  heard = Heard({&a, &b, &c});
  EXPECT_EQ(ServerTexts(heard[0]),
            (Strings{"You do not have permission to send global data messages"}));
  EXPECT_TRUE(heard[1].empty());
  MakeStaff(a);
  a.Send(Msg_Data, Data(0, {}, "move", true));
  heard = Heard({&a, &b, &c});
  EXPECT_TRUE(heard[0].empty());
  EXPECT_EQ(received(heard[1]), (Strings{expect}));
  EXPECT_EQ(received(heard[2]), (Strings{expect}));

  // Counts the bytes cannot hold are ignored whole (the padding cannot make up for them).
  auto raw = [](std::int16_t count, std::uint32_t dataLen, std::string rest) {
    WireWriter w;
    w.zeros(18);
    w.s16(count);
    w.u32(dataLen);
    return w.take() + rest;
  };
  a.Send(Msg_Data, raw(100, 4, PrEncodeU32(b.self()) + "data"));
  a.Send(Msg_Data, raw(1, 1000, PrEncodeU32(b.self()) + "data"));
  a.Send(Msg_Data, raw(0, 0xFFFFFFFF, "data"));
  heard = Heard({&a, &b});
  EXPECT_TRUE(heard[0].empty());
  EXPECT_TRUE(heard[1].empty());
}
