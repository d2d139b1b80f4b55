// The CGI gateway: "Post" runs a program of the site's CGI folder with a CGI/1.0 environment,
// feeds it the form data and relays what it writes, piece by piece, back to the user as
// "Post", then an end marker. The server never waits for a program: every pass polls the
// pipes of the running ones, and their descriptors wake the loop.
//
// REQUIRES: SIGCHLD and SIGPIPE ignored, as start-up sets them: finished programs are then
// reaped by the system, and a program that closes its input makes a write fail, not the
// server die. Start-up also makes the server the subreaper of its descendants, so what a
// program leaves behind is reaped too and its process group is seen to end.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <list>
#include <string>

#include "common/fixed_text.h"
#include "session/dispatch.h"

// A pipe end the server keeps: out of the loop's wait set and closed when reset or destroyed.
class UsCGIChannel {
 public:
  UsCGIChannel() = default;
  explicit UsCGIChannel(int fd) : fd_(fd) {}
  UsCGIChannel(const UsCGIChannel&) = delete;
  UsCGIChannel& operator=(const UsCGIChannel&) = delete;
  ~UsCGIChannel() { reset(); }

  int fd() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  // Lets go of the end it holds (out of the wait set, closed) and holds `fd` instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// One running program.
struct USCGIRec {
  FixedText<32> cgiName;       // as the client sent it
  std::uint32_t user = 0;      // the requesting user; 0 once it is found gone
  std::uint64_t userSeq = 0;   // its creation stamp: a reference reused later is not it
  std::uint8_t ident[4] = {};  // the request's tag, as received
  pid_t pid = 0;               // also the id of the program's process group
  UsCGIChannel RespChan;       // its output (non-blocking); closed when the request ends
  UsCGIChannel PostChan;       // its input; closed once the form data is written
  UsCGIChannel ErrChan;        // its error output (non-blocking); closed at its end
  std::string pending;         // form data the program has not taken yet
  std::int64_t deadline = 0;   // its process group is killed if still there then
  std::size_t relayed = 0;     // bytes read from its output and error so far
  bool killed = false;         // its group was sent SIGKILL
  std::int64_t endedAt = 0;    // when its request ended or its group was killed
  std::int64_t nextLook = 0;   // when to look again whether its group is gone
};

// The running programs, newest first. A program's record, and the slot it takes of the
// limits, lasts until its whole process group is gone, also when its output ended earlier.
extern std::list<USCGIRec> gCgiList;

// "Post": starts the named program, or answers "error=\"CGI Failure\"" and the end marker
// when it cannot (the gateway off, a refused name, too many programs, no pipe or process).
int usMsgPost(USUserRec* user, const UsMessage& msg);

// Feeds, polls and ends the running programs; the first step of every pass.
void usCGIIdle();

// Kills every running program and forgets it (a site reset).
void usResetCGI();
