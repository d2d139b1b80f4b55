// vordactl: a site's administration from the command line. It logs on as an authenticated
// user and uses the console requests the server has (groups, authenticated users, the ban
// list, sounds, directory information) and the room and user lists; each subcommand prints a
// table, or JSON with --json. What the subcommands do is vordactl_commands.h's; this file
// reads the command line and the credentials and reports the outcome.
//
//   vordactl [-H host[:port]] [-u NAME] [-P PASSWORD] [--json] COMMAND [ARGS]
#include <getopt.h>
#include <langinfo.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>

#include "client/console.h"
#include "client/transport.h"
#include "client/visible_text.h"
#include "client/vordactl_commands.h"
#include "client/vordactl_forms.h"

namespace {

constexpr std::uint16_t kDefaultPort = 12005;
constexpr long kDefaultTimeout = 10;  // seconds

void usage(FILE* to) {
  std::fprintf(to,
               "usage: vordactl [options] COMMAND [ARGS]\n"
               "options:\n"
               "  -H, --host HOST[:PORT]   the site (default localhost:%u); an IPv6 address\n"
               "                           with a port in brackets: [::1]:12005\n"
               "  -u, --user NAME          the authenticated user to log on as\n"
               "                           (default $VORDACTL_USER, else asked on a terminal)\n"
               "  -P, --password PASSWORD  its password (default $VORDACTL_PASSWORD, else asked\n"
               "                           on a terminal, never shown)\n"
               "  -j, --json               print JSON instead of a table\n"
               "  -t, --timeout SECONDS    how long to wait for the site (default %ld)\n"
               "  -h, --help               this text\n"
               "commands:\n",
               kDefaultPort, kDefaultTimeout);
  for (const CtlCommand& c : CtlCommands()) {
    std::string words = std::string(c.word) + (c.sub ? std::string(" ") + c.sub : "");
    if (*c.synopsis) words += std::string(" ") + c.synopsis;
    std::string help = c.help;
    for (std::size_t nl = 0; (nl = help.find('\n', nl)) != std::string::npos; nl += 31)
      help.insert(nl + 1, std::string(30, ' '));
    std::fprintf(to, "  %-26s  %s\n", words.c_str(), help.c_str());
  }
  std::fprintf(to,
               "  A command alone (groups, passwd, bans, sounds, dirinfo) lists or shows.\n"
               "  Sanctions: banned, pinned, gagged, propgagged, namegagged, timeout, all.\n"
               "  passwd add and passwd set read the new password from $VORDACTL_NEW_PASSWORD,\n"
               "  else ask twice on a terminal, else take the first line of standard input.\n"
               "exit status: 0 done; 1 refused by the server (its text on standard error), or\n"
               "no such user, group, sound or ban record; 2 a bad command line or file; 3 the\n"
               "site cannot be reached or the log-on was refused.\n");
}

int badUsage(const std::string& why) {
  std::fprintf(stderr, "vordactl: %s\n(vordactl -h lists the commands)\n", why.c_str());
  return kCtlUsage;
}

// The terminal's settings while a password is typed, put back if a signal ends the program.
termios gSavedTerminal;
volatile sig_atomic_t gEchoOff = 0;

void restoreTerminal(int sig) {
  if (gEchoOff) ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// One line from standard input without its line end; none at the end of the input.
std::optional<std::string> readLine() {
  std::string line;
  if (!std::getline(std::cin, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// Asks on the terminal; with `hidden` the answer is not echoed. Typed-ahead input is kept.
std::optional<std::string> ask(const std::string& prompt, bool hidden) {
  std::fprintf(stderr, "%s", prompt.c_str());
  std::fflush(stderr);
  if (hidden && ::tcgetattr(STDIN_FILENO, &gSavedTerminal) == 0) {
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(sig, restoreTerminal);
    termios quiet = gSavedTerminal;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    gEchoOff = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
  }
  std::optional<std::string> line = readLine();
  if (gEchoOff) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
    gEchoOff = 0;
  }
  return line;
}

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// The new password of passwd add and set: from the environment, asked twice on a terminal,
// else the first line of standard input.
bool newPassword(const std::string& name, std::string& out, std::string& why) {
  std::optional<std::string> pw;
  if (const char* v = env("VORDACTL_NEW_PASSWORD")) {
    pw = v;
  } else if (::isatty(STDIN_FILENO)) {
    pw = ask("New password for " + ClVisible(name) + ": ", true);
    std::optional<std::string> again = ask("Again: ", true);
    if (pw && again != pw) {
      why = "the two passwords differ";
      return false;
    }
  } else {
    pw = readLine();
  }
  if (!pw || !CtlStorable(*pw)) {
    why = "a new password is 1 to 32 bytes without control characters";
    return false;
  }
  out = *pw;
  return true;
}

// The command the words name: the word and its subcommand, or the word alone, which lists.
const CtlCommand* findCommand(const std::vector<std::string>& words, std::size_t& used) {
  if (words.empty()) return nullptr;
  const CtlCommand* alone = nullptr;
  for (const CtlCommand& c : CtlCommands()) {
    if (words[0] != c.word) continue;
    if (!c.sub) {
      used = 1;
      return &c;
    }
    if (words.size() > 1 && words[1] == c.sub) {
      used = 2;
      return &c;
    }
    if (!alone && (std::strcmp(c.sub, "list") == 0 || std::strcmp(c.sub, "show") == 0)) alone = &c;
  }
  used = 1;
  return words.size() == 1 ? alone : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
  ClSetCharset(utf8 ? ClCharset::Utf8 : ClCharset::Ascii);

  std::string address = "localhost";
  std::optional<std::string> user, password;
  if (const char* v = env("VORDACTL_USER")) user = v;
  if (const char* v = env("VORDACTL_PASSWORD")) password = v;
  long timeout = kDefaultTimeout;
  bool json = false;
  static const option kOptions[] = {{"host", required_argument, nullptr, 'H'},
                                    {"user", required_argument, nullptr, 'u'},
                                    {"password", required_argument, nullptr, 'P'},
                                    {"json", no_argument, nullptr, 'j'},
                                    {"timeout", required_argument, nullptr, 't'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  opterr = 0;
  int opt;
  while ((opt = getopt_long(argc, argv, "H:u:P:jt:h", kOptions, nullptr)) != -1) {
    if (opt == 'H') {
      address = optarg;
    } else if (opt == 'u') {
      user = optarg;
    } else if (opt == 'P') {
      password = optarg;
    } else if (opt == 'j') {
      json = true;
    } else if (opt == 't') {
      if (!CtlNumber(optarg, 3600, timeout) || timeout == 0)
        return badUsage("a timeout is 1 to 3600 seconds");
    } else if (opt == 'h') {
      usage(stdout);
      return kCtlOk;
    } else {
      std::string o = optopt ? std::string("-") + static_cast<char>(optopt) : argv[optind - 1];
      return badUsage("unknown option or missing argument: " + o);
    }
  }
  std::string host;
  std::uint16_t port = 0;
  if (!ClSplitHostPort(address, kDefaultPort, host, port))
    return badUsage("not a HOST[:PORT]: " + address);

  std::vector<std::string> words(argv + optind, argv + argc);
  std::size_t used = 0;
  const CtlCommand* cmd = findCommand(words, used);
  if (!cmd) return badUsage(words.empty() ? "no command" : "no such command: " + words[0]);
  CtlCall call;
  call.json = json;
  call.args.assign(words.begin() + static_cast<long>(used), words.end());
  int nargs = static_cast<int>(call.args.size());
  if (nargs < cmd->minArgs || (cmd->maxArgs >= 0 && nargs > cmd->maxArgs)) {
    std::string named = std::string(cmd->word) + (cmd->sub ? std::string(" ") + cmd->sub : "");
    return badUsage("usage: vordactl " + named + " " + cmd->synopsis);
  }
  if (cmd->parse && cmd->parse(call) != kCtlOk) return badUsage(call.error);

  // Every question is asked before the site is reached, so nothing waits between reading a
  // list and sending it back.
  bool terminal = ::isatty(STDIN_FILENO);
  if (!user && terminal) user = ask("Name: ", false);
  if (!user || !CtlStorable(*user))
    return badUsage("an authenticated user's name is needed (-u, $VORDACTL_USER)");
  if (!password && terminal) password = ask("Password for " + ClVisible(*user) + ": ", true);
  if (!password || password->size() > kCStr32Size - 1)
    return badUsage("a password of at most 32 bytes is needed (-P, $VORDACTL_PASSWORD)");
  std::string why;
  if (cmd->newPassword && !newPassword(call.args[0], call.newPassword, why)) return badUsage(why);

  ClConsole console{std::chrono::seconds(timeout)};
  ClConsole::Status status = console.LogOn(host, port, *user, *password, why);
  if (status != ClConsole::Status::Ok) {
    const char* what = status == ClConsole::Status::Refused ? "log-on refused" : "cannot reach";
    std::fprintf(stderr, "vordactl: %s %s: %s\n", what, ClJoinHostPort(host, port).c_str(),
                 why.c_str());
    return kCtlUnreachable;
  }
  int result = cmd->run(console, call);
  console.Close();
  if (result != kCtlOk) std::fprintf(stderr, "vordactl: %s\n", call.error.c_str());
  return result;
}
