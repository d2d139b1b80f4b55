// vordactl's subcommands, one table row each: the words that name it, its arguments, what it
// reads before connecting (files, arguments, a new password) and what it does on the site.
//
// Lists the server only replaces whole (authenticated users, groups, sounds, the directory
// information) are read, changed and sent back within one round trip, after every prompt has
// been answered, and read back in the same exchange: the change is reported done only when the
// read-back shows it. A change someone else makes to the same list within that round trip is
// lost. The ban list is different: the server changes only the records an entry names, so
// lifting a ban sends just those records.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "client/console.h"
#include "common/protocol.h"

enum CtlStatus : int {
  kCtlOk = 0,
  kCtlRefused = 1,      // the server refused, or the site has no such user, group or record
  kCtlUsage = 2,        // a bad command line or input file
  kCtlUnreachable = 3,  // the site cannot be reached, or the log-on was refused
};

// One run of a subcommand.
struct CtlCall {
  std::vector<std::string> args;  // the words after the subcommand's own
  bool json = false;
  std::string newPassword;  // for the subcommands that set one

  // What parse made of the arguments and files.
  std::vector<PrGrpRec> groups;
  std::vector<PrSndRec> sounds;
  std::vector<std::pair<std::string, std::string>> settings;  // dirinfo KEY=VALUE
  std::uint32_t lift = 0;                                     // sanction bits to lift
  std::string text;                                           // a page's text

  std::string error;  // why it failed, for standard error
};

struct CtlCommand {
  const char* word;
  const char* sub;  // nullptr: the word alone
  const char* synopsis;
  const char* help;
  int minArgs, maxArgs;    // maxArgs -1: any number
  bool newPassword;        // reads a new password before connecting
  int (*parse)(CtlCall&);  // nullptr: nothing to read
  int (*run)(ClConsole&, CtlCall&);
};

std::span<const CtlCommand> CtlCommands();
