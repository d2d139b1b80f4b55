// vordaload: a load generator for a running server. Logs on many users (one at a time, as a
// crowd of real clients would arrive), reports how long that took and what the server's
// resident memory grew by, then has a few of them talk in the crowded landing room and counts
// the deliveries every listener received.
//
//   vordaload [-n USERS] [-t TALKERS] [-m MESSAGES] [-p SERVERPID] host:port
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"

namespace {

using Clock = std::chrono::steady_clock;

long residentKiB(int pid) {
  if (pid <= 0) return -1;
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long kib;
      in >> kib;
      return kib;
    }
    in.ignore(1 << 12, '\n');
  }
  return -1;
}

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Polls every client once; returns how many "Talk" messages arrived.
long pumpAll(std::vector<std::unique_ptr<VordaClient>>& clients) {
  long talks = 0;
  for (auto& c : clients) {
    c->Poll();
    while (c->HasMessage())
      if (c->Pop().code == Msg_Talk) ++talks;
  }
  return talks;
}

}  // namespace

int main(int argc, char** argv) {
  int users = 1000, talkers = 4, messages = 50, pid = 0, opt;
  while ((opt = getopt(argc, argv, "n:t:m:p:")) != -1) {
    switch (opt) {
      case 'n': users = std::atoi(optarg); break;
      case 't': talkers = std::atoi(optarg); break;
      case 'm': messages = std::atoi(optarg); break;
      case 'p': pid = std::atoi(optarg); break;
      default:
        std::fprintf(stderr, "usage: vordaload [-n USERS] [-t TALKERS] [-m MESSAGES] [-p PID] host:port\n");
        return 2;
    }
  }
  if (optind != argc - 1 || users < 1 || talkers < 0 || talkers > users) {
    std::fprintf(stderr, "usage: vordaload [-n USERS] [-t TALKERS] [-m MESSAGES] [-p PID] host:port\n");
    return 2;
  }
  std::string target = argv[optind];
  std::size_t colon = target.rfind(':');
  std::string host = target.substr(0, colon);
  auto port = static_cast<std::uint16_t>(colon == std::string::npos ? 12005 : std::atoi(target.c_str() + colon + 1));

  struct rlimit lim;
  if (getrlimit(RLIMIT_NOFILE, &lim) == 0) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
  }

  long rssBefore = residentKiB(pid);
  std::vector<std::unique_ptr<VordaClient>> clients;
  auto start = Clock::now();
  for (int i = 0; i < users; ++i) {
    auto c = std::make_unique<VordaClient>();
    c->SetAutoPong(true);
    if (c->Connect(host, port) != 0) {
      std::fprintf(stderr, "connect %d failed\n", i);
      return 1;
    }
    c->LogOn(VordaClient::Identity("load" + std::to_string(i), 0x10000u + static_cast<unsigned>(i)));
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!c->self() && !c->closed() && Clock::now() < deadline) c->PollWait(10);
    if (!c->self()) {
      std::fprintf(stderr, "user %d was not logged on\n", i);
      return 1;
    }
    clients.push_back(std::move(c));
    if ((i & 63) == 63) pumpAll(clients);  // keep everyone's socket drained
  }
  double setup = secondsSince(start);
  for (int i = 0; i < 20; ++i) pumpAll(clients), usleep(10000);
  long rssAfter = residentKiB(pid);
  std::printf("logged on %d users in %.2f s (%.0f per second)\n", users, setup, users / setup);
  if (rssBefore > 0 && rssAfter > 0)
    std::printf("server resident memory %ld KiB -> %ld KiB: %.2f KiB per idle user\n", rssBefore,
                rssAfter, static_cast<double>(rssAfter - rssBefore) / users);

  if (talkers == 0 || messages == 0) return 0;
  // Each line reaches everyone in its speaker's room, so the total depends on how the landing
  // rooms filled: count until deliveries stop.
  long delivered = 0;
  start = Clock::now();
  for (int m = 0; m < messages; ++m) {
    for (int t = 0; t < talkers; ++t) clients[static_cast<std::size_t>(t)]->Talk("load test line");
    delivered += pumpAll(clients);
  }
  auto lastArrival = Clock::now();
  while (secondsSince(lastArrival) < 0.5) {
    long got = pumpAll(clients);
    if (got > 0) lastArrival = Clock::now();
    delivered += got;
  }
  double took = std::chrono::duration<double>(lastArrival - start).count();
  std::printf("fan-out: %d lines from %d talkers, %ld deliveries in %.2f s (%.0f per second)\n",
              talkers * messages, talkers, delivered, took, delivered / took);
  return 0;
}
