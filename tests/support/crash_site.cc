/*
 * Runs the server binary in a temporary folder on one loopback port across repeated starts and
 * kills. Start launches it, remembers the log's current size so Log shows only the new run, and
 * waits until the log reports a listening socket or the process is gone. KillAfter arms a thread
 * that sends SIGKILL to the current pid after a delay and records when it did; Reap joins that
 * thread and collects the server. LogOn and Ask drive clients, which Start discards.
 */
#include "support/crash_site.h"

#include <signal.h>

#include <filesystem>

namespace {

using Clock = CrashSite::Clock;

std::string siteConfig(int port) {
  return "<sitename address=127.0.0.1 port=" + std::to_string(port) + ">Crash</sitename>\n"
         "<propurl src=media/props/>http://127.0.0.1/props/</propurl>\n"
         "<baseurl src=media/>http://127.0.0.1/media/</baseurl>\n"
         "<profileurl src=media/index.html>http://127.0.0.1/media/index.html</profileurl>\n"
         "<liveinfofile>media/live.txt</liveinfofile>\n"
         // Props are stored as fast as the server takes them: an hour's default in seconds.
         "<caps propdata=4194304></caps>\n"
         "<room id=100 name=\"Gate\" gate maxocc=100 desc= src=></room>\n"
         "<room id=101 name=\"Timeout\" timeout hidden staff desc= src=></room>\n"
         "<room id=102 name=\"Lounge\" maxocc=100 desc= src=></room>\n"
         "<room id=103 name=\"Attic\" maxocc=100 desc= src=></room>\n";
}

constexpr int kAnswerMs = 20000;

}  // namespace

CrashSite::CrashSite() {
  // The port is chosen once, so every restart listens where the test expects.
  port_ = FreeLoopbackPort();
  std::filesystem::create_directories(dir_.file("media/props"));
  dir_.write("vorda.conf", siteConfig(port_));
}

CrashSite::~CrashSite() {
  // The killer thread captures this and writes killedAt_, so it is joined before anything else
  // goes.
  if (killer_.joinable()) killer_.join();
  clients_.clear();
  if (server_) server_->kill();
}

bool CrashSite::Start() {
  clients_.clear();
  std::error_code ec;
  auto size = std::filesystem::file_size(dir_.file("vorda.log"), ec);
  // A missing log, as before the first start, gives an error code and so offset 0.
  logFrom_ = ec ? 0 : static_cast<std::size_t>(size);
  server_ = std::make_unique<ServerProcess>(
      VORDAD_SERVER_BIN, std::vector<std::string>{"-f", "-p", std::to_string(port_)},
      dir_.path());
  bool serving = false;
  WaitFor([&] {
    serving = Log().find("Listening socket established") != std::string::npos;
    // Waiting ends as soon as the process is gone, and Start then returns false.
    return serving || !ProcessAlive(server_->pid());
  });
  return serving;
}

void CrashSite::KillAfter(std::chrono::milliseconds ms) {
  if (killer_.joinable()) killer_.join();
  pid_t pid = server_->pid();
  // The pid is taken when the kill is armed, not when it is sent.
  killer_ = std::thread([this, pid, ms] {
    std::this_thread::sleep_for(ms);
    killedAt_ = Clock::now();
    ::kill(pid, SIGKILL);
  });
}

Clock::time_point CrashSite::Reap() {
  if (killer_.joinable()) killer_.join();
  server_->kill();  // already dead: this collects it
  // The thread set killedAt_ before the join, so the value read here is the time the kill was
  // sent.
  return killedAt_;
}

VordaClient* CrashSite::LogOn(const std::string& name, std::uint16_t room,
                              const std::string& password) {
  clients_.push_back(std::make_unique<VordaClient>());
  VordaClient& c = *clients_.back();
  // Automatic pongs keep the connection alive while Ask waits for a reply.
  c.SetAutoPong(true);
  if (c.Connect("127.0.0.1", static_cast<std::uint16_t>(port_)) != 0) return nullptr;
  // Each log-on gets its own identity number: the first is 0x2001, the next 0x2002.
  PrCl_IdentRec id = VordaClient::Identity(name, 0x2000 + nextIdentity_++);
  id.RoomNum = static_cast<std::int16_t>(room);
  c.LogOn(id);
  std::vector<Request> auth;
  if (!password.empty())
    auth.emplace_back(Msg_auth, PrEncodeCString(name) + PrEncodeCString(password));
  auto welcome = Ask(c, auth);
  if (!welcome) return nullptr;
  // The welcome carries one "Perm"; a name and password the site took bring another.
  int perms = 0, welcomes = 0;
  for (const ClMessage& m : *welcome) {
    perms += m.code == Msg_Perm;
    welcomes += m.code == Msg_UAre;
  }
  // With a password, one UAre and two Perm messages pass; a single Perm means the password was
  // refused.
  return welcomes == 1 && perms >= (password.empty() ? 1 : 2) ? &c : nullptr;
}

std::optional<std::vector<ClMessage>> CrashSite::Ask(VordaClient& c,
                                                     const std::vector<Request>& requests) {
  for (const Request& r : requests) c.Send(r.first, r.second);
  c.Send(Msg_ARmI);
  std::vector<ClMessage> got;
  auto deadline = Clock::now() + std::chrono::milliseconds(kAnswerMs);
  while (Clock::now() < deadline) {
    while (c.HasMessage()) {
      ClMessage m = c.Pop();
      // The ARmI echo ends the batch and is not returned.
      if (m.code == Msg_ARmI) return got;
      got.push_back(std::move(m));
    }
    // A closed connection gives up before the deadline and returns nothing.
    if (c.closed()) break;
    c.PollWait(5);
  }
  return std::nullopt;
}

std::string CrashSite::Log() const {
  std::string log = dir_.read("vorda.log");
  // A log shorter than logFrom_ yields an empty string rather than a bad substr.
  return log.size() > logFrom_ ? log.substr(logFrom_) : std::string();
}
