// vordachat: a terminal client. Logs on, prints what arrives as readable lines, and sends each
// typed line as talk.
//
//   vordachat [-n NAME] host[:port]
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

#include "client/client.h"

namespace {

constexpr std::uint16_t kDefaultPort = 12005;
constexpr std::size_t kMaxTalk = 255;

void usage() { std::fprintf(stderr, "usage: vordachat [-n NAME] host[:port]\n"); }

bool parseAddress(const std::string& arg, std::string& host, std::uint16_t& port) {
  std::size_t colon = arg.rfind(':');
  host = arg.substr(0, colon);
  port = kDefaultPort;
  if (colon == std::string::npos) return !host.empty();
  char* end = nullptr;
  long p = std::strtol(arg.c_str() + colon + 1, &end, 10);
  if (*end != 0 || p <= 0 || p > 65535) return false;
  port = static_cast<std::uint16_t>(p);
  return !host.empty();
}

// A random installation identity for this run; word 3 must not be 0.
std::uint32_t randomIdentity() {
  std::random_device rd;
  std::uint32_t v = 0;
  while (v == 0) v = rd();
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  const char* user = std::getenv("USER");
  std::string name = user && *user ? user : "guest";
  int opt;
  while ((opt = getopt(argc, argv, "n:h")) != -1) {
    if (opt == 'n') {
      name = optarg;
    } else {
      usage();
      return opt == 'h' ? 0 : 2;
    }
  }
  std::string host;
  std::uint16_t port = 0;
  if (optind != argc - 1 || !parseAddress(argv[optind], host, port)) {
    usage();
    return 2;
  }

  VordaClient client;
  client.SetAutoPong(true);
  if (int err = client.Connect(host, port)) {
    std::fprintf(stderr, "vordachat: cannot connect to %s:%u (%d)\n", host.c_str(), port, err);
    return 1;
  }
  client.LogOn(VordaClient::Identity(name, randomIdentity()));

  bool askedForNames = false;
  bool inputOpen = true;
  while (!client.closed()) {
    pollfd fds[2] = {{client.transport().fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (!client.transport().connected()) fds[0].events |= POLLOUT;
    // Bytes the socket refused wait at most this long for the next try.
    ::poll(fds, inputOpen ? 2 : 1, 200);
    client.Poll();
    while (client.HasMessage()) {
      ClMessage m = client.Pop();
      if (m.code == Msg_UAre && !askedForNames) {
        client.Send(Msg_Ulls);  // names of the users, and news of them from now on
        askedForNames = true;
      }
      std::string line = ClDescribe(m, client);
      if (!line.empty()) std::cout << line << std::endl;
    }
    if (inputOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
      std::string typed;
      if (!std::getline(std::cin, typed)) {
        inputOpen = false;
        break;
      }
      if (!typed.empty()) {
        client.Talk(typed.substr(0, kMaxTalk));
        client.Poll();
      }
    }
  }
  for (int i = 0; i < 10 && !client.closed(); ++i) client.PollWait(50);  // let the last lines leave
  if (client.closed()) std::cout << "--- connection closed" << std::endl;
  return 0;
}
