/*
 * Runs a real server for the hostile-client table and drives every client connected to it. The
 * constructor lays out a site folder whose configuration names two distinct free loopback ports.
 * Start launches the server, choosing new ports if either is taken, then logs on the bystanders.
 * The other methods poll each client in turn so bytes keep moving while a test waits. clients_
 * owns every client, and bystanders_ holds pointers into it, so references returned by LogOn stay
 * valid until the site is destroyed. Pump discards what bystanders received, so waits that must
 * see a bystander's message check its inbox between polls.
 */
#include "support/hostile_site.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Truncated to whole milliseconds; every wait limit below is measured with it.
long msSince(Clock::time_point start) {
  return static_cast<long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

// Both ports are written into the text, so Start must write the file again whenever it picks new
// ones; `extra` goes last, after the default elements.
std::string siteConfig(int port, int webPort, const std::string& extra) {
  std::string p = std::to_string(port);
  return "<sitename address=127.0.0.1 port=" + p + " hidden>Hostile</sitename>\n"
         "<web port=" + std::to_string(webPort) + " src=www/></web>\n"
         "<propurl src=media/props/>http://127.0.0.1/props/</propurl>\n"
         "<baseurl src=media/>http://127.0.0.1/media/</baseurl>\n"
         "<profileurl src=media/index.html>http://127.0.0.1/media/index.html</profileurl>\n"
         "<cgipath>cgi-bin/</cgipath>\n"
         // The attacker comes from loopback like everyone here, and is held to every cap and
         // rate as one from elsewhere would be.
         "<caps loopback></caps>\n"
         "<flood loopback></flood>\n"
         "<room id=100 name=\"Gate\" gate maxocc=100 desc=gate.rmd src=gate.rmd></room>\n"
         "<room id=101 name=\"Timeout\" timeout hidden staff desc= src=></room>\n"
         "<room id=102 name=\"Lounge\" maxocc=100 desc= src=></room>\n"
         "<room id=103 name=\"Attic\" maxocc=100 desc= src=></room>\n" +
         extra;
}

}  // namespace

HostileSite::HostileSite(const std::string& extraConfig) {
  port_ = FreeLoopbackPort();
  // FreeLoopbackPort only checks that a port binds at the moment of the call, so it can return the
  // main port again; the loop draws until the two differ.
  do webPort_ = FreeLoopbackPort();
  while (webPort_ == port_);
  fs::create_directories(dir_.file("media/props"));
  fs::create_directories(dir_.file("cgi-bin"));
  fs::create_directories(dir_.file("www"));
  dir_.write("media/gate.rmd", "<roomdesc background=plain.jpg>\r</roomddesc>\r");
  dir_.write("www/index.html", "<html></html>");
  dir_.write("vorda.conf", siteConfig(port_, webPort_, extraConfig));
  // Start needs it to write the configuration again on other ports after a clash.
  extraConfig_ = extraConfig;
}

HostileSite::~HostileSite() {
  clients_.clear();
  if (server_) server_->kill();
}

void HostileSite::Start() {
  // A free port found here may be taken by a test running beside this one before the server
  // binds it; such a start fails at once, and is tried again on other ports.
  for (int attempt = 0;; ++attempt) {
    server_ = std::make_unique<ServerProcess>(
        VORDAD_SERVER_BIN, std::vector<std::string>{"-f", "-b", "127.0.0.1", "-p",
                                                    std::to_string(port_)},
        dir_.path());
    bool taken = false;
    // Counts as taken only when the process is gone and the log names the clash. A server that
    // dies for any other reason never satisfies the condition, so `ended` stays false and the
    // assertion below reports the log and stderr.
    bool ended = ::WaitFor([&] {
      taken = !ProcessAlive(server_->pid()) && LogHas("Address already in use");
      return taken || LogHas("Listening socket established");
    });
    // Attempts 0, 1 and 2 may move to new ports, so there are at most four starts; a clash on the
    // fourth fails the assertion. Assigning server_ again destroys the dead process's object.
    if (taken && attempt < 3) {
      port_ = FreeLoopbackPort();
      do webPort_ = FreeLoopbackPort();
      while (webPort_ == port_);
      // Emptying the log keeps the previous attempt's "Address already in use" from being read as
      // a clash of the next start.
      dir_.write("vorda.log", "");
      dir_.write("vorda.conf", siteConfig(port_, webPort_, extraConfig_));
      continue;
    }
    // Being ASSERT_TRUE, a failure returns from Start, and no bystander is logged on.
    ASSERT_TRUE(ended && !taken) << Log() << dir_.read("stderr.txt");
    break;
  }
  // Taken after the server is listening, so files it created while starting count as site files
  // that ExpectFilesInPlace requires later.
  for (const auto& e : fs::recursive_directory_iterator(dir_.path()))
    if (e.is_regular_file()) siteFiles_.push_back(fs::relative(e.path(), dir_.path()));
  // Three rooms with two each give Bystander0 to Bystander5, named from the vector's size before
  // each push; even i (0, 2, 4) take compression. WebBystander is the seventh.
  for (std::uint16_t room : {kGate, kLounge, kAttic})
    for (int i = 0; i < kBystandersPerRoom; ++i)
      bystanders_.push_back(
          &LogOn("Bystander" + std::to_string(bystanders_.size()), room, i % 2 == 0));
  bystanders_.push_back(&LogOnWeb("WebBystander", kLounge));
}

VordaClient& HostileSite::LogOn(const std::string& name, std::uint16_t room, bool compress) {
  return logOn(name, room, compress, false);
}

VordaClient& HostileSite::LogOnWeb(const std::string& name, std::uint16_t room, bool compress) {
  return logOn(name, room, compress, true);
}

VordaClient& HostileSite::logOn(const std::string& name, std::uint16_t room, bool compress,
                                bool web) {
  // The client is owned by clients_ before it connects, so even one whose connect fails is polled
  // and freed with the others.
  auto c = std::make_unique<VordaClient>();
  VordaClient& client = *c;
  clients_.push_back(std::move(c));
  // Pings are answered on every poll, so users that a test ignores for a while are not dropped for
  // silence.
  client.SetAutoPong(true);
  auto to = static_cast<std::uint16_t>(web ? webPort_ : port_);
  EXPECT_EQ(web ? client.ConnectWebSocket("127.0.0.1", to) : client.Connect("127.0.0.1", to), 0);
  // nextIdentity_ starts at 1 and is post-incremented, so the first identities are 0x1001, 0x1002,
  // and so on; each log-on gets its own.
  PrCl_IdentRec id = VordaClient::Identity(name, 0x1000 + nextIdentity_++);
  id.RoomNum = static_cast<std::int16_t>(room);
  // Capabilities of 0 declines compressed messages.
  if (!compress) id.Capabilities = 0;
  client.LogOn(id);
  // One unidentified connection per address at a time: wait for this one's welcome.
  EXPECT_TRUE(WaitForMessage(client, Msg_UAre, 20000)) << name << " was not welcomed";
  while (client.HasMessage()) client.Pop();
  // The inbox is emptied after the welcome, so later checks see only what arrived after log-on.
  return client;
}

// Only the first open client waits up to waitMs; the rest poll without waiting, so one round costs
// about waitMs. Bystanders are emptied after every client was polled.
void HostileSite::Pump(int waitMs) {
  bool waited = false;
  for (auto& c : clients_) {
    if (c->closed()) continue;
    if (!waited && waitMs > 0) {
      c->PollWait(waitMs);
      waited = true;
    } else {
      c->Poll();
    }
  }
  for (VordaClient* b : bystanders_)
    while (b->HasMessage()) b->Pop();
}

void HostileSite::PumpFor(int ms) {
  auto start = Clock::now();
  while (msSince(start) < ms) Pump(5);
}

// Other clients are polled each pass without waiting, so the server's traffic to them keeps moving
// while `c` waits for its answer.
long HostileSite::RoundTrip(VordaClient& c, int limitMs) {
  auto start = Clock::now();
  // Bystanders' inboxes are emptied by Pump: look for the answer as it arrives.
  c.Send(Msg_ARmI);
  for (;;) {
    for (auto& other : clients_)
      if (other.get() != &c && !other->closed()) other->Poll();
    if (c.closed()) return -1;
    c.PollWait(5);
    // The inbox is searched before anything is popped. A bystander's other messages are dropped
    // each pass, whereas a non-bystander keeps them until the answer comes and then loses them
    // all.
    for (const ClMessage& m : c.inbox())
      if (m.code == Msg_ARmI) {
        while (c.HasMessage()) c.Pop();
        return msSince(start);
      }
    while (c.HasMessage() &&
           std::find(bystanders_.begin(), bystanders_.end(), &c) != bystanders_.end())
      c.Pop();
    // Checked after a poll, so even a limit of 0 gets one pass.
    if (msSince(start) > limitMs) return -1;
  }
}

// The inbox is checked before the first poll, so a message already there returns at once. Unlike
// Pump, this leaves bystanders' inboxes as they are.
bool HostileSite::WaitForMessage(VordaClient& c, std::uint32_t code, int limitMs) {
  auto start = Clock::now();
  for (;;) {
    for (const ClMessage& m : c.inbox())
      if (m.code == code) return true;
    if (c.closed() || msSince(start) > limitMs) return false;
    c.PollWait(5);
    for (auto& other : clients_)
      if (other.get() != &c && !other->closed()) other->Poll();
  }
}

// Each pass polls the peer, tries to parse what has come (told whether the peer closed), then
// pumps the site. On time-out, or a close without a parseable reply, a default HttpReply is
// returned.
HttpReply HostileSite::Fetch(const std::string& request, const std::string& from, int limitMs) {
  WebPeer peer;
  EXPECT_EQ(peer.Connect(static_cast<std::uint16_t>(webPort_), from), 0);
  peer.Send(request);
  auto start = Clock::now();
  while (msSince(start) <= limitMs) {
    peer.PollWait(5);
    if (auto r = ParseHttpReply(peer.received(), false, peer.closed())) return *r;
    if (peer.closed()) break;
    Pump();
  }
  return {};
}

bool HostileSite::WaitForClose(VordaClient& c, int limitMs) {
  auto start = Clock::now();
  while (!c.closed() && msSince(start) <= limitMs) Pump(5);
  return c.closed();
}

// A Talk whose `who` is 0 is taken as one from the server rather than from a user.
bool HostileSite::Told(const VordaClient& c, const std::string& text) {
  return std::any_of(c.inbox().begin(), c.inbox().end(), [&](const ClMessage& m) {
    return m.code == Msg_Talk && m.news.who == 0 && m.news.text.find(text) != std::string::npos;
  });
}

// RoundTrip gets at least 30000 ms (2000 gives 30000, 5000 gives 50000), so a late answer is
// measured and reported by EXPECT_LE instead of becoming -1. A -1 fails EXPECT_GE only, since -1
// passes EXPECT_LE.
void HostileSite::ExpectOthersServed(int limitMs) {
  for (std::size_t i = 0; i < bystanders_.size(); ++i) {
    VordaClient& b = *bystanders_[i];
    EXPECT_FALSE(b.closed()) << "bystander " << i << " was dropped\n" << Log();
    long ms = RoundTrip(b, std::max(limitMs * 10, 30000));
    EXPECT_GE(ms, 0) << "bystander " << i << " got no answer";
    EXPECT_LE(ms, limitMs) << "bystander " << i << " waited";
  }
  EXPECT_TRUE(ProcessAlive(server_->pid()));
}

void HostileSite::ExpectFilesInPlace() const {
  for (const std::string& f : siteFiles_) EXPECT_TRUE(dir_.exists(f)) << f << " is gone";
}

bool HostileSite::LogHas(const std::string& part) const {
  return Log().find(part) != std::string::npos;
}

// With the error_code overload, a missing folder gives 0 instead of throwing.
std::uint64_t HostileSite::FolderBytes(const std::string& folder) const {
  std::uint64_t total = 0;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(dir_.file(folder), ec))
    if (e.is_regular_file()) total += e.file_size();
  return total;
}

// Used as the test's name suffix, which is why case names are held to letters, digits and
// underscores.
std::string HostileCaseName(const ::testing::TestParamInfo<HostileCase>& info) {
  return info.param.name;
}
