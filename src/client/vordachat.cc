// vordachat: a terminal client. On a terminal it runs full screen (vordachat_screen.h); with
// -p, or when its input or output is not a terminal, it reads typed lines from its input and
// prints what arrives as readable lines, for pipes and scripts. What a typed line does and
// what a message reads as is the client library's (ClChat), the same in both modes.
//
//   vordachat [-p] [-n NAME] [-r ROOM] host[:port]
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <random>
#include <string>

#include "client/chat_session.h"
#include "client/transport.h"
#include "client/visible_text.h"
#include "client/vordachat_screen.h"

namespace {

constexpr std::uint16_t kDefaultPort = 12005;
// How long leaving waits for the server to have taken every line sent before it.
constexpr auto kLeaveLimit = std::chrono::seconds(10);

void usage() {
  std::fprintf(stderr,
               "usage: vordachat [-p] [-n NAME] [-r ROOM] host[:port]\n"
               "  host      a name or an address; an IPv6 one with a port in brackets, as\n"
               "            [::1]:12005\n"
               "  -n NAME   the name to log on with (default: $USER)\n"
               "  -r ROOM   the id of the room to enter (default: a landing room)\n"
               "  -p        plain lines instead of the full screen (also when standard input\n"
               "            or output is not a terminal)\n"
               "%s",
               kClChatSyntax);
}

// A random installation identity for this run; word 3 must not be 0.
std::uint32_t randomIdentity() {
  std::random_device rd;
  std::uint32_t v = 0;
  while (v == 0) v = rd();
  return v;
}

// Waits for the connection to be made; the reason when it cannot be.
std::string connect(ClChat& chat, const std::string& host, std::uint16_t port) {
  ClientTransport& link = chat.client().transport();
  if (chat.client().Connect(host, port) == -1) return "unknown host";
  while (!link.connected() && !link.closed()) link.PollWait(200);
  return link.closed() ? std::strerror(link.error()) : "";
}

// Line mode: typed lines from standard input, readable lines on standard output. At the end of
// the input it leaves once the server has taken every line sent before.
int runLines(ClChat& chat) {
  std::string partial;
  bool inputOpen = true;
  std::uint64_t printed = 0;
  auto leaveBy = std::chrono::steady_clock::time_point::max();
  auto type = [&](std::string_view line) {
    ClAsked asked = chat.Type(line);
    if (asked == ClAsked::Who) chat.Notice(chat.HereLine());
    if (asked == ClAsked::Quit) inputOpen = false;
  };
  while (!chat.done() && std::chrono::steady_clock::now() < leaveBy) {
    // Typed lines wait in the pipe until log-on has finished, so they act in their order.
    bool reading = inputOpen && chat.ready();
    pollfd fds[2] = {{chat.client().transport().fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    // Bytes the socket refused wait at most this long for the next try.
    ::poll(fds, reading ? 2 : 1, 200);
    chat.Poll();
    if (reading && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      char buf[4096];
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n > 0) partial.append(buf, static_cast<std::size_t>(n));
      for (std::size_t nl; inputOpen && (nl = partial.find('\n')) != std::string::npos;) {
        type(std::string_view(partial).substr(0, nl));
        partial.erase(0, nl + 1);
      }
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
        if (!partial.empty()) type(partial);  // a last line without its line feed
        inputOpen = false;
      }
      if (!inputOpen) {
        chat.Leave();
        leaveBy = std::chrono::steady_clock::now() + kLeaveLimit;
      }
    }
    for (const ClLine& line : chat.lines())
      if (line.seq >= printed) std::cout << line.text << '\n';
    printed = chat.lineCount();
    std::cout.flush();
  }
  return chat.lost() ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  // A terminal that is not UTF-8 gets every non-ASCII character of a server's texts escaped.
  bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  ClSetCharset(utf8 ? ClCharset::Utf8 : ClCharset::Ascii);

  const char* user = std::getenv("USER");
  std::string name = user && *user ? user : "guest";
  long room = 0;
  bool plain = false;
  int opt;
  while ((opt = getopt(argc, argv, "n:r:ph")) != -1) {
    if (opt == 'n') {
      name = optarg;
    } else if (opt == 'r') {
      room = std::strtol(optarg, nullptr, 10);
    } else if (opt == 'p') {
      plain = true;
    } else {
      usage();
      return opt == 'h' ? 0 : 2;
    }
  }
  std::string host;
  std::uint16_t port = 0;
  if (optind != argc - 1 || !ClSplitHostPort(argv[optind], kDefaultPort, host, port) || room < 0 ||
      room > 0x7FFF) {
    usage();
    return 2;
  }

  ClChat chat;
  std::string why = connect(chat, host, port);
  if (!why.empty()) {
    std::fprintf(stderr, "cannot connect to %s: %s\n", ClJoinHostPort(host, port).c_str(),
                 why.c_str());
    return 1;
  }
  chat.LogOn(name, static_cast<std::int16_t>(room), randomIdentity());
  if (plain || !isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) return runLines(chat);
  return ClRunScreen(chat);
}
