// vordasoak: a soak of a running server with a crowd of users and mixed traffic, checked as it
// goes. It logs USERS on one at a time, lets them act for SECONDS, then lets every request be
// answered and checks:
//  - every talk and whisper reached every user that had to get it, in order (ledger.h);
//  - no connection was closed by the server (slow readers are counted apart: the server may
//    drop them at its send queue's cap by design, and then says so in its log);
//  - with the server's pid, its resident memory after warm-up stayed within RSS_SLACK per cent
//    and its CPU time per delivered message in the last third of the run within CPU_SLACK per
//    cent of the first third's;
//  - with its log, that the log holds no error line.
// It prints a summary and exits with 1 when a check failed, 2 for a bad command line.
//
//   vordasoak [-n USERS] [-t SECONDS] [-w WARMUP] [-s SLOW] [-p PID] [-l LOG] [--talk S]
//             [--whisper S] [--move S] [--props S] [--room S] [--room-list S] [--user-list S]
//             [--life S] [--slow-period S] [--rss-slack PCT] [--cpu-slack PCT] [--seed N]
//             host:port
#include <getopt.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "crowd.h"
#include "watch.h"

namespace {

constexpr double kStoresKiB = 2048;  // growth always allowed, see the memory check
constexpr double kLeastCPU = 0.5;    // seconds of server CPU a third needs to be compared

struct Settings {
  SoakOptions crowd;
  double seconds = 60, warmUp = -1;
  int pid = 0;
  std::string log;
  double rssSlack = 5, cpuSlack = 25;
};

void usage() {
  std::fprintf(stderr,
               "usage: vordasoak [-n USERS] [-t SECONDS] [-w WARMUP] [-s SLOW] [-p PID] [-l LOG]\n"
               "                 [--talk S] [--whisper S] [--move S] [--props S] [--room S]\n"
               "                 [--room-list S] [--user-list S] [--life S] [--slow-period S]\n"
               "                 [--rss-slack PCT] [--cpu-slack PCT] [--seed N] host:port\n");
}

bool number(const char* text, double* out) {
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text || *end || v < 0) return false;
  *out = v;
  return true;
}

bool parse(int argc, char** argv, Settings* s) {
  SoakMix& m = s->crowd.mix;
  double users = s->crowd.users, slow = -1, pid = 0, seed = s->crowd.seed;
  const struct {
    const char* name;  // long options only
    int key;
    double* value;
  } flags[] = {
      {nullptr, 'n', &users},           {nullptr, 't', &s->seconds},
      {nullptr, 'w', &s->warmUp},       {nullptr, 's', &slow},
      {nullptr, 'p', &pid},             {"talk", 'T', &m.talk},
      {"whisper", 'W', &m.whisper},     {"move", 'M', &m.move},
      {"props", 'P', &m.props},         {"room", 'R', &m.room},
      {"room-list", 'L', &m.roomList},  {"user-list", 'U', &m.userList},
      {"life", 'F', &m.life},           {"slow-period", 'D', &s->crowd.slowPeriod},
      {"rss-slack", 'r', &s->rssSlack}, {"cpu-slack", 'c', &s->cpuSlack},
      {"seed", 'e', &seed},
  };
  std::vector<option> longs;
  for (const auto& f : flags)
    if (f.name) longs.push_back({f.name, required_argument, nullptr, f.key});
  longs.push_back({});
  int opt;
  while ((opt = getopt_long(argc, argv, "n:t:w:s:p:l:", longs.data(), nullptr)) != -1) {
    if (opt == 'l') {
      s->log = optarg;
      continue;
    }
    auto f = std::find_if(std::begin(flags), std::end(flags), [&](auto& f) { return f.key == opt; });
    if (f == std::end(flags) || !number(optarg, f->value)) return false;
  }
  s->crowd.users = static_cast<int>(users);
  s->crowd.slow = static_cast<int>(slow);
  s->crowd.seed = static_cast<std::uint32_t>(seed);
  s->pid = static_cast<int>(pid);
  if (optind != argc - 1 || s->crowd.users < 1 || s->crowd.slow >= s->crowd.users ||
      s->seconds <= 0)
    return false;
  std::string target = argv[optind];
  std::size_t colon = target.rfind(':');
  if (colon == std::string::npos) return false;
  s->crowd.host = target.substr(0, colon);
  s->crowd.port = static_cast<std::uint16_t>(std::atoi(target.c_str() + colon + 1));
  if (s->warmUp < 0) s->warmUp = s->seconds / 5;
  return s->crowd.port != 0 && s->warmUp < s->seconds;
}

// The server at the marks of the run: the end of warm-up, the two thirds after it, the end.
struct Mark {
  SoakSample server;
  std::uint64_t delivered = 0;
};

Mark mark(const Settings& s, const SoakCrowd& crowd) {
  return {SoakSampleServer(s.pid), crowd.counts().delivered};
}

double cpuPerDelivery(const Mark& from, const Mark& to) {
  std::uint64_t n = to.delivered - from.delivered;
  return n ? (to.server.cpuSeconds - from.server.cpuSeconds) / static_cast<double>(n) : 0;
}

struct Verdict {
  bool ok = true;
  void check(bool good, const char* what) {
    if (!good) {
      std::printf("FAILED: %s\n", what);
      ok = false;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  Settings s;
  if (!parse(argc, argv, &s)) {
    usage();
    return 2;
  }
  struct rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  SoakCrowd crowd(s.crowd);
  if (!crowd.Start()) return 1;
  auto start = SoakClock::now();
  bool filled = crowd.Fill();
  double fillTime = std::chrono::duration<double>(SoakClock::now() - start).count();
  std::printf("logged on %zu users in %zu rooms in %.1f s\n", crowd.present(), crowd.rooms(),
              fillTime);

  Mark marks[4];  // warm-up over, first third over, second third over, end
  std::uint64_t sentBefore = crowd.counts().sent, deliveredBefore = crowd.counts().delivered;
  if (filled) {
    // A line every tenth of the run, and one at each mark.
    double third = (s.seconds - s.warmUp) / 3;
    double at[4] = {s.warmUp, s.warmUp + third, s.warmUp + 2 * third, s.seconds};
    double now = 0, step = s.seconds / 10;
    for (int next = 0; next < 4;) {
      double until = std::min(at[next], (std::floor(now / step + 1e-9) + 1) * step);
      crowd.Run(until - now, true);
      now = until;
      Mark m = mark(s, crowd);
      if (now >= at[next] - 1e-9) marks[next++] = m;
      SoakLatency echoes = crowd.TakeEchoes();
      std::printf("%6.0f s: %zu users, %llu deliveries, talk back in %.0f ms (%.0f at most), "
                  "server %ld KiB, %.2f s CPU\n",
                  now, crowd.present(), static_cast<unsigned long long>(m.delivered),
                  echoes.count ? 1000 * echoes.sum / static_cast<double>(echoes.count) : 0,
                  1000 * echoes.most, m.server.rssKiB, m.server.cpuSeconds);
    }
  }
  std::uint64_t sent = crowd.counts().sent - sentBefore;
  std::uint64_t delivered = crowd.counts().delivered - deliveredBefore;
  bool drained = crowd.Drain(2, 120);
  crowd.Finish();

  const SoakCounts& c = crowd.counts();
  const SoakTally& t = crowd.ledger().tally();
  auto u = [](std::uint64_t n) { return static_cast<unsigned long long>(n); };
  std::printf("users %d (%d slow readers) in %zu rooms, %.0f s of traffic\n", s.crowd.users,
              crowd.slowReaders(), crowd.rooms(), s.seconds);
  std::printf("messages sent %llu in the run, %llu in all:", u(sent), u(c.sent));
  for (const auto& [kind, n] : c.sentByKind) std::printf(" %s %llu", kind.c_str(), u(n));
  std::printf("\ndeliveries %llu in the run, %.0f a second; talk back to its speaker in %.0f ms "
              "at most\n",
              u(delivered), static_cast<double>(delivered) / s.seconds, 1000 * c.echoMost);
  std::printf("log-ons %llu, of them %llu in the run (%.0f ms on average, %.0f ms at most); "
              "log-offs %llu; drops %llu; slow readers dropped %llu\n",
              u(c.logOns), u(c.runLogOns),
              c.runLogOns ? 1000 * c.runLogOnSeconds / static_cast<double>(c.runLogOns) : 0,
              1000 * c.runLogOnMost, u(c.logOffs), u(c.drops), u(c.slowDrops));
  std::printf("talks due %llu in %llu stays: lost %llu, stray %llu, unmatched stays %llu; "
              "shed for slow readers %llu\n",
              u(t.talksDue), u(t.stays), u(t.talksLost), u(t.talksStray), u(t.unmatched),
              u(t.talksShed));
  std::printf("whispers due %llu: lost %llu, shed for slow readers %llu; out of order %llu\n",
              u(t.whispersDue), u(t.whispersLost), u(t.whispersShed), u(t.reordered));
  for (const std::string& line : c.samples) std::printf("  %s\n", line.c_str());

  Verdict v;
  v.check(filled, "every user logged on");
  v.check(drained, "every request answered after the run");
  v.check(c.logOnFailures == 0, "no log-on failed");
  v.check(c.drops == 0 && c.kills == 0, "no user dropped");
  v.check(c.stuck == 0 && c.anomalies == 0, "every user's own stream consistent");
  v.check(c.notices == 0, "no user told anything by the server");
  v.check(t.talksLost == 0 && t.talksStray == 0 && t.unmatched == 0, "every talk delivered");
  v.check(t.reordered == 0, "talks and whispers in order");
  v.check(t.whispersLost == 0, "every whisper delivered");
  if (s.pid > 0 && filled) {
    long warm = marks[0].server.rssKiB, end = marks[3].server.rssKiB;
    double first = cpuPerDelivery(marks[0], marks[1]), last = cpuPerDelivery(marks[2], marks[3]);
    std::printf("server memory %ld KiB after warm-up, %ld KiB at the end (%+.1f%%)\n", warm, end,
                warm > 0 ? 100.0 * static_cast<double>(end - warm) / static_cast<double>(warm) : 0);
    std::printf("server CPU per delivery %.0f ns in the first third, %.0f ns in the last "
                "(%+.1f%%)\n",
                first * 1e9, last * 1e9, first > 0 ? 100 * (last - first) / first : 0);
    // The server keeps some bounded stores that fill as they will (spare send buffers, up to
    // 1 MiB), so a small site is allowed that much whatever the share.
    double allowed = std::max(static_cast<double>(warm) * s.rssSlack / 100, kStoresKiB);
    v.check(warm > 0 && static_cast<double>(end - warm) <= allowed,
            "server memory flat after warm-up");
    // The clock counts CPU time in ticks of 10 ms: thirds of less than half a second each
    // would compare mostly rounding.
    if (marks[1].server.cpuSeconds - marks[0].server.cpuSeconds < kLeastCPU ||
        marks[3].server.cpuSeconds - marks[2].server.cpuSeconds < kLeastCPU)
      std::printf("(too little server CPU in a third to compare)\n");
    else
      v.check(last <= first * (1 + s.cpuSlack / 100), "server CPU per delivery flat");
  }
  if (!s.log.empty()) {
    SoakLogScan scan = SoakScanLog(s.log);
    std::printf("server log: %ld error lines, %ld readers dropped at the send queue's cap\n",
                scan.errorLines, scan.queueDrops);
    for (const std::string& line : scan.errors) std::printf("  %s\n", line.c_str());
    v.check(scan.errorLines == 0, "no error in the server's log");
    v.check(scan.queueDrops == static_cast<long>(c.slowDrops),
            "only slow readers dropped, each at the send queue's cap");
  }
  std::printf(v.ok ? "soak passed\n" : "soak FAILED\n");
  return v.ok ? 0 : 1;
}
