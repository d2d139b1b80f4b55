// web_bench: what a WebSocket user costs the server beside a TCP user. It runs the server
// (vordad of this build) on a small site of its own and measures, each in a fresh process:
//   - the server's resident memory per idle logged-on user, all TCP, then all WebSocket;
//   - a room's fan-out: a few users talk in a crowded room, each keeping a few lines in
//     flight, and the bench counts deliveries per second and the server's CPU per delivery,
//     first with every user on TCP, then with every other user on a WebSocket.
// A benchmark only: it asserts nothing. Loopback only, and bounded in time.
//
//   web_bench [-n IDLE_USERS] [-k ROOM_USERS] [-t TALKERS] [-m LINES_EACH] [-s SERVER]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "client/client.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

long residentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long kib = -1;
      in >> kib;
      return kib;
    }
    in.ignore(1 << 12, '\n');
  }
  return -1;
}

// User and system CPU seconds the process has used.
double cpuSeconds(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream in(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && in >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// A loopback port that was free a moment ago.
int freePort() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(s);
  return port;
}

// The server on a site of its own in a temporary folder, stopped and removed at the end.
class Server {
 public:
  explicit Server(const std::string& binary) {
    dir_ = fs::temp_directory_path() / ("web_bench." + std::to_string(getpid()) + "." +
                                        std::to_string(++serial_));
    fs::create_directories(dir_ / "media" / "props");
    port_ = freePort();
    do webPort_ = freePort();
    while (webPort_ == port_);
    std::ofstream(dir_ / "vorda.conf")
        << "<sitename address=127.0.0.1 port=" << port_ << " hidden>Bench</sitename>\n"
        << "<propurl src=media/props/>/media/props/</propurl>\n"
        << "<baseurl src=media/>/media/</baseurl>\n"
        << "<web port=" << webPort_ << "></web>\n"
        << "<room id=100 name=\"Gate\" gate maxocc=10000 desc= src=></room>\n";
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(127);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      execl(binary.c_str(), binary.c_str(), "-f", static_cast<char*>(nullptr));
      _exit(127);
    }
    auto start = Clock::now();
    while (readFile((dir_ / "vorda.log").string()).find("Listening socket established") ==
           std::string::npos) {
      if (secondsSince(start) > 20) throw std::runtime_error("the server did not start");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  ~Server() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  pid_t pid() const { return pid_; }
  std::uint16_t port() const { return static_cast<std::uint16_t>(port_); }
  std::uint16_t webPort() const { return static_cast<std::uint16_t>(webPort_); }

 private:
  static inline int serial_ = 0;
  fs::path dir_;
  int port_ = 0, webPort_ = 0;
  pid_t pid_ = -1;
};

// A crowd of clients, polled when their sockets have something.
class Crowd {
 public:
  Crowd() : wait_(epoll_create1(EPOLL_CLOEXEC)) {}
  ~Crowd() { close(wait_); }

  // Logs one user on, over TCP or a WebSocket, and waits for its welcome (one unidentified
  // connection per address at a time).
  VordaClient* LogOn(const Server& server, bool web) {
    auto c = std::make_unique<VordaClient>();
    c->SetAutoPong(true);
    int err = web ? c->ConnectWebSocket("127.0.0.1", server.webPort())
                  : c->Connect("127.0.0.1", server.port());
    if (err) return nullptr;
    PrCl_IdentRec id = VordaClient::Identity("u" + std::to_string(clients_.size()),
                                             0x5000 + static_cast<std::uint32_t>(clients_.size()));
    id.RoomNum = 100;
    id.Capabilities = 0;
    c->LogOn(id);
    auto start = Clock::now();
    for (;;) {
      c->PollWait(5);
      bool welcomed = false;
      for (const ClMessage& m : c->inbox()) welcomed |= m.code == Msg_SvCp;
      if (welcomed) break;
      if (c->closed() || secondsSince(start) > 10) return nullptr;
    }
    while (c->HasMessage()) c->Pop();
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = clients_.size();
    epoll_ctl(wait_, EPOLL_CTL_ADD, c->transport().fd(), &ev);
    clients_.push_back(std::move(c));
    return clients_.back().get();
  }

  // Polls the clients that have something (all of them when `all`), waiting up to ms.
  template <typename OnMessage>
  void Pump(int ms, bool all, OnMessage onMessage) {
    epoll_event events[256];
    int n = epoll_wait(wait_, events, 256, ms);
    auto serve = [&](std::size_t i) {
      VordaClient& c = *clients_[i];
      c.Poll();
      while (c.HasMessage()) onMessage(i, c.Pop());
    };
    if (all)
      for (std::size_t i = 0; i < clients_.size(); ++i) serve(i);
    else
      for (int e = 0; e < n; ++e) serve(static_cast<std::size_t>(events[e].data.u64));
  }

  std::size_t size() const { return clients_.size(); }
  VordaClient& at(std::size_t i) { return *clients_[i]; }

 private:
  int wait_;
  std::vector<std::unique_ptr<VordaClient>> clients_;
};

// The server's resident memory per idle logged-on user of one kind.
void idleCost(const std::string& binary, int users, bool web) {
  Server server(binary);
  Crowd warm;
  warm.LogOn(server, web);  // the first of a kind sets up what every later one shares
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  long before = residentKiB(server.pid());
  Crowd crowd;
  for (int i = 0; i < users; ++i)
    if (!crowd.LogOn(server, web)) break;
  auto settle = Clock::now();
  while (secondsSince(settle) < 1.0) crowd.Pump(50, false, [](std::size_t, const ClMessage&) {});
  long after = residentKiB(server.pid());
  double perUser = static_cast<double>(after - before) * 1024.0 / static_cast<double>(crowd.size());
  std::printf("idle %-9s users: %5zu logged on, server RSS %ld -> %ld KiB, %.0f bytes a user\n",
              web ? "WebSocket" : "TCP", crowd.size(), before, after, perUser);
}

struct FanOut {
  double perSecond = 0;
  double cpuMicros = 0;  // server CPU per delivery
};

// `talkers` users of a room of `users` each say `lines` lines, at most `window` of them in
// flight (a line is in flight until its echo comes back to its speaker).
FanOut fanOut(const std::string& binary, int users, int talkers, int lines, bool halfWeb) {
  constexpr int kWindow = 4;
  Server server(binary);
  Crowd crowd;
  for (int i = 0; i < users; ++i)
    if (!crowd.LogOn(server, halfWeb && i % 2 == 1)) {
      std::fprintf(stderr, "log-on %d failed\n", i);
      return {};
    }
  // Everyone has seen everyone enter before the clock starts.
  auto settle = Clock::now();
  while (secondsSince(settle) < 0.5) crowd.Pump(20, true, [](std::size_t, const ClMessage&) {});

  std::vector<int> sent(static_cast<std::size_t>(talkers), 0), inFlight(sent);
  long delivered = 0;
  const long expected = static_cast<long>(talkers) * lines * (users - 1);
  std::string text(40, 'x');
  auto send = [&](int t) {
    while (sent[t] < lines && inFlight[t] < kWindow) {
      crowd.at(static_cast<std::size_t>(t)).Talk(text);
      ++sent[t];
      ++inFlight[t];
    }
    crowd.at(static_cast<std::size_t>(t)).Poll();
  };
  double cpu0 = cpuSeconds(server.pid());
  auto start = Clock::now(), lastDelivery = start;
  for (int t = 0; t < talkers; ++t) send(t);
  while (delivered < expected && secondsSince(lastDelivery) < 10 && secondsSince(start) < 120) {
    crowd.Pump(10, false, [&](std::size_t i, const ClMessage& m) {
      if (m.code != Msg_Talk) return;
      int speaker = -1;
      for (int t = 0; t < talkers; ++t)
        if (m.news.who == crowd.at(static_cast<std::size_t>(t)).self()) speaker = t;
      if (speaker < 0) return;
      if (static_cast<int>(i) == speaker) {
        --inFlight[speaker];
        send(speaker);
      } else {
        ++delivered;
        lastDelivery = Clock::now();
      }
    });
  }
  double seconds = secondsSince(start);
  double cpu = cpuSeconds(server.pid()) - cpu0;
  FanOut r;
  r.perSecond = static_cast<double>(delivered) / seconds;
  r.cpuMicros = delivered ? cpu * 1e6 / static_cast<double>(delivered) : 0;
  std::printf("fan-out %-14s %d users, %d talkers: %ld of %ld delivered in %.2f s, "
              "%.0f a second, server CPU %.2f us a delivery\n",
              halfWeb ? "half WebSocket" : "all TCP", users, talkers, delivered, expected, seconds,
              r.perSecond, r.cpuMicros);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int idleUsers = 2000, roomUsers = 100, talkers = 4, lines = 3000, opt;
  std::string binary = VORDAD_SERVER_BIN;
  while ((opt = getopt(argc, argv, "n:k:t:m:s:")) != -1) {
    switch (opt) {
      case 'n': idleUsers = std::atoi(optarg); break;
      case 'k': roomUsers = std::atoi(optarg); break;
      case 't': talkers = std::atoi(optarg); break;
      case 'm': lines = std::atoi(optarg); break;
      case 's': binary = optarg; break;
      default:
        std::fprintf(stderr, "usage: web_bench [-n IDLE_USERS] [-k ROOM_USERS] [-t TALKERS] "
                             "[-m LINES_EACH] [-s SERVER]\n");
        return 2;
    }
  }
  if (talkers < 1 || roomUsers <= talkers) {
    std::fprintf(stderr, "web_bench: the room needs more users than talkers\n");
    return 2;
  }
  rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  signal(SIGPIPE, SIG_IGN);
  try {
    idleCost(binary, idleUsers, false);
    idleCost(binary, idleUsers, true);
    FanOut tcp = fanOut(binary, roomUsers, talkers, lines, false);
    FanOut half = fanOut(binary, roomUsers, talkers, lines, true);
    if (tcp.perSecond > 0)
      std::printf("half WebSocket / all TCP: %.2f of the deliveries a second, %.2f of the CPU "
                  "a delivery\n",
                  half.perSecond / tcp.perSecond, half.cpuMicros / tcp.cpuMicros);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "web_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
