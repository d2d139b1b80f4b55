// vordachat: a terminal client. Logs on, prints what arrives as readable lines (talk,
// whispers, entries, exits, moves, server messages), and acts on typed lines: text to say,
// server commands passed through, and slash commands (kClChatSyntax).
//
//   vordachat [-n NAME] [-r ROOM] host[:port]
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>

#include "client/chat_lines.h"
#include "client/client.h"

namespace {

constexpr std::uint16_t kDefaultPort = 12005;

void usage() {
  std::fprintf(stderr,
               "usage: vordachat [-n NAME] [-r ROOM] host[:port]\n"
               "  -n NAME   the name to log on with (default: $USER)\n"
               "  -r ROOM   the id of the room to enter (default: a landing room)\n"
               "%s",
               kClChatSyntax);
}

// Lists arrive unasked too (the user list brings the room list); only asked ones are shown.
struct Asked {
  int rooms = 0, users = 0;
  bool show(std::uint32_t code) {
    int* pending = code == Msg_Rmls ? &rooms : code == Msg_Ulls ? &users : nullptr;
    if (!pending) return true;
    if (*pending == 0) return false;
    --*pending;
    return true;
  }
};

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
  long room = 0;
  int opt;
  while ((opt = getopt(argc, argv, "n:r:h")) != -1) {
    if (opt == 'n') {
      name = optarg;
    } else if (opt == 'r') {
      room = std::strtol(optarg, nullptr, 10);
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
  PrCl_IdentRec id = VordaClient::Identity(name, randomIdentity());
  id.RoomNum = static_cast<std::int16_t>(room);
  client.LogOn(id);

  bool loggedOn = false;
  bool inputOpen = true;
  Asked asked;
  while (!client.closed()) {
    pollfd fds[2] = {{client.transport().fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    if (!client.transport().connected()) fds[0].events |= POLLOUT;
    // Bytes the socket refused wait at most this long for the next try.
    ::poll(fds, inputOpen ? 2 : 1, 200);
    client.Poll();
    while (client.HasMessage()) {
      ClMessage m = client.Pop();
      if (m.code == Msg_UAre && !loggedOn) {
        // Names of the users and the rooms, and news of both from now on.
        client.Send(Msg_Ulls);
        client.Send(Msg_Rmls);
        loggedOn = true;
      }
      if (!asked.show(m.code)) continue;
      if (!m.line.empty()) std::cout << m.line << std::endl;
    }
    if (inputOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
      std::string typed;
      if (!std::getline(std::cin, typed)) {
        inputOpen = false;
        break;
      }
      ClTyped done = ClTypeLine(client, typed);
      if (!done.reply.empty()) std::cout << done.reply << std::endl;
      if (done.asked == ClAsked::Quit) break;
      if (done.asked == ClAsked::Rooms) ++asked.rooms;
      if (done.asked == ClAsked::Users) ++asked.users;
      client.Poll();
    }
  }
  for (int i = 0; i < 10 && !client.closed(); ++i) client.PollWait(50);  // let the last lines leave
  if (client.closed()) std::cout << "--- connection closed" << std::endl;
  return 0;
}
