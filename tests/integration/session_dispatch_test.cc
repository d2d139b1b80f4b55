// The pass and the message loop through real clients: keep-alive with a moved clock, the
// user-count broadcast, framing across reads, compression both ways, and hostile frames that
// must drop only their sender.
#include <gtest/gtest.h>

#include "core/limits.h"
#include "session/auth.h"
#include "users/send.h"
#include "support/server_fixture.h"

namespace {

using Strings = std::vector<std::string>;

// A frame with any header values, padded to a multiple of 16 like every client message.
std::string frame(std::uint32_t marker, std::uint32_t length, std::uint32_t code,
                  std::string_view payload = {}) {
  WireWriter w;
  w.u32(marker);
  w.u32(length);
  w.u32(code);
  w.bytes(payload.data(), payload.size());
  // The outer modulo keeps an already aligned size from gaining 16 more bytes: 12 header bytes get
  // 4 zeros, and 16 get none. The length field is written as given and is never checked against
  // the bytes that follow, so a frame can lie about its size.
  w.zeros((16 - w.size() % 16) % 16);
  return w.take();
}

class DispatchTest : public ServerFixture {
 protected:
  // Asks for a free room id; the reply proves the user is served.
  bool Answers(VordaClient& c) {
    // Clears whatever the client already holds, so the ARmI that WaitFor finds next can only be
    // the answer to this request.
    Take(c);
    c.Send(Msg_ARmI);
    return WaitFor(c, Msg_ARmI).has_value();
  }
};

}  // namespace

TEST_F(DispatchTest, UnidentifiedConnectionIsDroppedAfter120SecondsWithoutPing) {
  Start();
  VordaClient& c = Connect();
  // The limit is strict: at exactly 120 seconds the connection is still open, and one more second
  // closes it.
  Advance(120);
  Settle(5);
  EXPECT_FALSE(c.closed());
  Advance(1);
  ASSERT_TRUE(WaitClosed(c));
  // A connection that never identified is dropped without first being probed with a ping.
  EXPECT_FALSE(Has(c, Msg_Ping));
  EXPECT_NE(Log().find("Discnct timeout"), std::string::npos);
}

TEST_F(DispatchTest, SilentUserIsPingedAfter240AndDroppedAfter480) {
  Start();
  VordaClient& c = LogOn("quiet", 1);
  Take(c);
  Advance(240);
  Settle(5);
  EXPECT_FALSE(Has(c, Msg_Ping));
  Advance(1);
  ASSERT_TRUE(WaitFor(c, Msg_Ping).has_value());
  // The second span is counted from the ping: at 481 seconds in total the user is still on, and at
  // 482 it is gone.
  Advance(240);
  Settle(5);
  EXPECT_FALSE(c.closed());
  Advance(1);
  EXPECT_TRUE(WaitClosed(c));
}

TEST_F(DispatchTest, AnyMessageAfterAPingKeepsTheUserOn) {
  Start();
  VordaClient& c = LogOn("chatty", 1);
  // The client answers each ping by itself, and that answer is the message that moves the
  // deadline.
  c.SetAutoPong(true);
  Advance(241);
  ASSERT_TRUE(WaitFor(c, Msg_Ping).has_value());
  Settle(5);  // the answer arrives and moves the deadline
  // Counted from the answer, 241 more seconds bring a new ping rather than a drop.
  Advance(241);
  ASSERT_TRUE(WaitFor(c, Msg_Ping).has_value());  // probed again, not dropped
  EXPECT_FALSE(c.closed());
}

TEST_F(DispatchTest, UserCountGoesOutAtMostEveryFiveSecondsAndOnlyWhenChanged) {
  Start();
  VordaClient& a = LogOn("a", 1);
  Take(a);
  // The second log-on changes the count, but the broadcast waits for the clock to move, so Settle
  // alone delivers nothing.
  LogOn("b", 2);
  Settle(5);
  EXPECT_FALSE(Has(a, Msg_UsCt));
  Advance(5);
  std::optional<ClMessage> count = WaitFor(a, Msg_UsCt);
  ASSERT_TRUE(count.has_value());
  EXPECT_EQ(count->payload.substr(0, 2), PrEncodeU16(2));
  // The count is unchanged since the last broadcast, so the next five-second step sends nothing.
  Advance(5);
  Settle(5);
  EXPECT_FALSE(Has(a, Msg_UsCt));
}

TEST_F(DispatchTest, CompleteMessagesAreHandledAndAPartialOneWaits) {
  Start();
  VordaClient& c = LogOn("framer", 1);
  Take(c);
  // A 12-byte header plus 40 bytes is 52, padded to 64. Sending two 16-byte messages and the first
  // 32 bytes of this one leaves exactly 32 bytes waiting.
  std::string third = PrBuildMessage(Msg_ARmI, std::string(40, 'x'), false);  // 64 bytes
  c.SendBytes(PrBuildMessage(Msg_ARmI, {}, false) + PrBuildMessage(Msg_ARmI, {}, false) +
              third.substr(0, 32));
  ASSERT_TRUE(PumpUntil([&] { return c.inbox().size() == 2; }));
  Settle(5);
  EXPECT_EQ(Codes(Take(c)), (Strings{"ARmI", "ARmI"}));
  // The partial message stays in the user's receive buffer until the rest arrives.
  EXPECT_EQ(UserOf(c)->recvBuffer.size(), 32u);
  c.SendBytes(third.substr(32));
  ASSERT_TRUE(WaitFor(c, Msg_ARmI).has_value());
  // Once the buffer is emptied, its storage is released, not just cleared.
  EXPECT_EQ(UserOf(c)->recvBuffer.capacity(), std::string().capacity());  // given back
}

TEST_F(DispatchTest, UnknownCodeIsConsumedWithoutReply) {
  Start();
  VordaClient& c = LogOn("curious", 1);
  Take(c);
  // The unknown code gets no reply; the ARmI sent after it shows that its bytes were consumed and
  // framing stayed aligned.
  c.Send(PrCode("Zzzz"), "whatever");
  c.Send(Msg_ARmI);
  ASSERT_TRUE(PumpUntil([&] { return Has(c, Msg_ARmI); }));
  Settle(5);
  std::vector<ClMessage> got = Take(c);
  EXPECT_EQ(Codes(got), (Strings{"ARmI"}));
  EXPECT_EQ(got[0].payload.substr(0, 2), PrEncodeU16(100));
}

TEST_F(DispatchTest, CompressedMessagesAreInflatedAndDispatched) {
  Start();
  VordaClient& c = LogOn("packer", 1);
  Take(c);
  // The last argument sends the auth request compressed; an accepted Lord login is seen as the
  // Grup reply and group 2.
  c.Send(Msg_auth, PrEncodeCString("Lord") + PrEncodeCString("Keep*Tower"), true);
  ASSERT_TRUE(WaitFor(c, Msg_Grup).has_value());
  EXPECT_EQ(UserOf(c)->group, 2);
  EXPECT_EQ(UserOf(c)->authName, "Lord");
}

TEST_F(DispatchTest, LargeRepliesAreCompressedOnlyForClientsThatAcceptIt) {
  Start();
  for (int i = 0; i < 30; ++i) usNewAuth("member" + std::to_string(i), "pw", 1);
  PrCl_IdentRec plain = VordaClient::Identity("plain", 2);
  // Capabilities of 0 tell the server this client does not accept compressed messages.
  plain.Capabilities = 0;
  struct Case {
    VordaClient* client;
    bool compressed;
  } cases[] = {{&LogOn("packer", 1), true}, {&LogOn(plain), false}};
  for (const Case& c : cases) {
    c.client->Send(Msg_auth, PrEncodeCString("Lord") + PrEncodeCString("Keep*Tower"));
    c.client->Send(Msg_REAu);
    std::optional<ClMessage> list = WaitFor(*c.client, Msg_AuLs);
    ASSERT_TRUE(list.has_value());
    EXPECT_EQ(list->compressed, c.compressed);
    PrSv_AuthLstRec auths;
    ASSERT_TRUE(PrDecode(list->payload, auths));
    // The 30 members plus Lord make 31 entries.
    EXPECT_EQ(auths.auths.size(), 31u);  // above 1500 bytes: 2 + 31 x 70
    // The entry added last comes first in the list.
    EXPECT_EQ(auths.auths[0].name, "member29");
  }
}

TEST_F(DispatchTest, HostileFramesDropOnlyTheirSender) {
  Start();
  VordaClient& bystander = LogOn("bystander", 1);
  // Drops the 12-byte header and the 4-byte uncompressed size, leaving only the deflated body so
  // the cases below can pair it with a false size.
  std::string deflated = PrBuildMessage(Msg_Talk, std::string(100, 'a'), true).substr(16);
  struct Case {
    const char* what;
    std::string bytes;
    const char* logged;
  } cases[] = {
      {"wrong marker", frame(PrCode("KvTX"), 16, Msg_ARmI), "bad data"},
      {"length 0", frame(kPrMarker, 0, Msg_ARmI), "bad data"},
      {"length 11", frame(kPrMarker, 11, Msg_ARmI), "bad data"},
      {"length 2^32-1", frame(kPrMarker, 0xFFFFFFFF, Msg_ARmI), "bad data"},
      {"length past the cap", frame(kPrMarker, limits::kMaxMessageLength + 16, Msg_ARmI),
       "bad data"},
      {"compressed, claims 4 GiB",
       frame(kPrMarker, 32, Msg_Talk | kPrCompressedBit, PrEncodeU32(0xFFFFFFFF) + deflated),
       "bad data"},
      {"compressed garbage",
       frame(kPrMarker, 32, Msg_Talk | kPrCompressedBit, PrEncodeU32(64) + "not zlib"),
       "bad data"},
      {"compressed without a size", frame(kPrMarker, 14, Msg_Talk | kPrCompressedBit, "ab"),
       "bad data"},
  };
  // Each victim gets a new identity word, because a repeated identity would drop the earlier
  // connection as a duplicate rather than for its bad frame. Length 11 is shorter than the 12-byte
  // header, and length 14 leaves 2 payload bytes where a 4-byte size is needed.
  std::uint32_t uuid = 10;
  for (const Case& c : cases) {
    VordaClient& victim = LogOn("victim", ++uuid);
    ASSERT_TRUE(Has(victim, Msg_UAre)) << c.what;
    int id = UserOf(victim)->ID;
    victim.SendBytes(c.bytes);
    ASSERT_TRUE(WaitClosed(victim)) << c.what;
    // Each refusal is logged as "#<user id> <address> <reason>".
    std::string line = "#" + std::to_string(id) + " 127.0.0.1 " + c.logged;
    EXPECT_NE(Log().find(line), std::string::npos) << c.what;
    // After each dropped victim, the bystander is still served.
    EXPECT_TRUE(Answers(bystander)) << c.what;
  }
  // Every victim is gone and only the bystander is counted.
  EXPECT_EQ(gNumUsers, 1);
}

TEST_F(DispatchTest, FirstMessageMustBeASmallIdentity) {
  Start();
  struct Case {
    std::string bytes;
    const char* logged;
  } cases[] = {
      {PrBuildMessage(Msg_ARmI, {}, false), "failed ident"},
      // Judged by the header alone: the server does not wait for the other 99984 bytes.
      {frame(kPrMarker, 100000, Msg_ARmI), "failed ident"},
      {frame(kPrMarker, 5000, Msg_Idn2), "bad data"},
  };
  for (const Case& k : cases) {
    VordaClient& c = Connect();
    // The id the server gave the connection just made, used to find its log line.
    int id = gLastUserID;
    c.SendBytes(k.bytes);
    ASSERT_TRUE(WaitClosed(c)) << k.logged;
    EXPECT_FALSE(Has(c, Msg_ARmI));
    // A non-identity first message fails as "failed ident", even when its header claims 100000
    // bytes; an Idn2 that claims 5000 bytes is refused as "bad data".
    EXPECT_NE(Log().find("#" + std::to_string(id) + " 127.0.0.1 " + k.logged), std::string::npos);
  }
}

TEST_F(DispatchTest, MessagesAfterARefusedLogOnAreDiscarded) {
  // The identity below carries no password, so the site refuses it.
  gPassworded = 1;  // no password given: refused
  Start();
  VordaClient& c = Connect();
  // Both messages go out in one write, so the ARmI may arrive in the same read as the refused
  // identity; it must still be dropped unanswered.
  c.SendBytes(PrBuildMessage(Msg_Idn2, PrEncode(VordaClient::Identity("x", 1)), false) +
              PrBuildMessage(Msg_ARmI, {}, false));
  ASSERT_TRUE(WaitClosed(c));
  ASSERT_TRUE(Has(c, Msg_Kill));
  // The first pass after the connect may broadcast the user count before the refusal.
  for (const ClMessage& m : c.inbox()) EXPECT_NE(m.code, Msg_ARmI);
}

TEST_F(DispatchTest, FloodOfTinyMessagesIsConsumedWithBoundedMemory) {
  Start();
  VordaClient& bystander = LogOn("bystander", 1);
  VordaClient& flooder = LogOn("flooder", 2);
  std::string tiny = PrBuildMessage(PrCode("Zzzz"), {}, false);
  std::string burst;
  // 4000 messages of 16 bytes each make 64000 bytes in one burst.
  for (int i = 0; i < 4000; ++i) burst += tiny;
  flooder.SendBytes(burst);
  for (int round = 0; round < 5; ++round) {
    EXPECT_TRUE(Answers(bystander));
    // However fast the burst arrives, the flooder's buffer never grows past the per-connection
    // limit.
    EXPECT_LE(UserOf(flooder)->recvBuffer.size(), limits::kConnRecvBuffer);
  }
  EXPECT_TRUE(Answers(flooder));  // tiny messages are not an offence; all were consumed
  EXPECT_EQ(UserOf(flooder)->recvBuffer.capacity(), std::string().capacity());
}

TEST_F(DispatchTest, SendCompressesAbove1500BytesOnlyWhenAllowedAndAccepted) {
  Start();
  PrCl_IdentRec plainId = VordaClient::Identity("plain", 2);
  plainId.Capabilities = 0;
  VordaClient& packer = LogOn("packer", 1);
  VordaClient& plain = LogOn(plainId);
  Take(packer);
  Take(plain);
  struct Case {
    VordaClient* to;
    std::size_t size;
    bool mayCompress, compressed;
  } cases[] = {
      {&packer, 1500, true, false},
      {&packer, 1501, true, true},
      {&packer, 1501, false, false},
      {&plain, 4000, true, false},
  };
  for (const Case& c : cases) {
    std::string payload(c.size, 'p');
    // UsSend returns 0 when the message was queued.
    ASSERT_EQ(UsSend(UserOf(*c.to), Msg_Data, payload, c.mayCompress), 0);
    std::optional<ClMessage> got = WaitFor(*c.to, Msg_Data);
    ASSERT_TRUE(got.has_value()) << c.size;
    EXPECT_EQ(got->compressed, c.compressed) << c.size << " " << c.mayCompress;
    // Compares only the sent size, because the received payload also carries the frame's zero
    // padding.
    EXPECT_EQ(got->payload.substr(0, c.size), payload);
  }
}
