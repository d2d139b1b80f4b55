// A chat session as a terminal client lives it, whatever draws it: one connection, log-on, the
// lines to show (each with its time and kind), the room's people and their face colours, the
// site's name and counts, typed lines held until the client is in, and a clean leave. Both of
// vordachat's modes drive it; neither needs a terminal to be tested.
//
// Its barriers are request/reply pairs: an available-room-id request ("ARmI") changes nothing
// and is always answered, after everything asked before it. So its answer tells that log-on's
// lists have come, that a room asked about by id does not exist, or that every line typed
// before leaving has reached the server.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "client/chat_lines.h"
#include "client/client.h"

enum class ClLineKind {
  Talk,     // "<Ann> hello"
  Whisper,  // "[Ann whispers] psst", also from another room and one's own
  Server,   // a server's message to the room or to this user, a console line
  Notice,   // what the client or the server says about the session: entries, rooms, lists
  Count,    // users on the site (the full screen shows it in its status line instead)
  Move,     // a user moved within the room (the full screen does not show it)
};

struct ClLine {
  std::uint64_t seq = 0;  // counts the lines of the session from 0
  std::int64_t at = 0;    // seconds since the epoch
  ClLineKind kind = ClLineKind::Notice;
  std::uint32_t who = 0;  // the user whose face colour the name takes, 0 for none
  std::string text;       // visible text, one row of line mode
  std::size_t nameAt = 0, nameSize = 0;  // the speaker's name within text
};

class ClChat {
 public:
  static constexpr std::size_t kMaxLines = 5000;

  ClChat();

  VordaClient& client() { return client_; }

  // Sends the identity: the name cut to what its field holds (with a notice when it was) and
  // the room to land in (0: a landing room).
  void LogOn(std::string_view name, std::int16_t room, std::uint32_t uuid3);

  // Moves bytes and takes in every message that arrived.
  void Poll();

  // Acts on a typed line. Lines typed before log-on has finished wait for it; "/quit" starts
  // leaving at once. Returns what the terminal itself should do (Who, Quit).
  ClAsked Type(std::string_view line);

  // Asks to leave once every line typed so far has reached the server; done() then holds.
  void Leave();

  void Notice(std::string_view text);

  // Logged on, its lists asked for and answered.
  bool ready() const { return ready_; }
  // Left as asked, or the connection is gone.
  bool done() const { return left_ || client_.closed(); }
  bool closed() const { return client_.closed(); }
  // The connection ended without this user leaving.
  bool lost() const { return client_.closed() && !left_; }

  const std::deque<ClLine>& lines() const { return lines_; }
  std::uint64_t lineCount() const { return nextSeq_; }

  const std::string& site() const { return site_; }
  const ClRoom& room() const { return client_.room(); }
  std::uint32_t usersOnSite() const { return usersOnSite_; }
  // The people in this user's room, this user among them, first come first.
  const std::vector<ClPerson>& here() const { return here_; }
  std::string HereLine() const;
  // The face colour of a user (0xRRGGBB); 0 when none is known.
  std::uint32_t ColorOf(std::uint32_t ref) const;

  // What Tab may complete the text before the cursor with: commands at the start of a line,
  // room names after "/go ", else the names of the people here and then of every user known.
  std::vector<std::string> Completions(std::string_view before) const;

 private:
  enum class Barrier { Ready, RoomCheck, Leave };

  void take(const ClMessage& m);
  void keep(const ClMessage& m);
  void answered();
  void leaveWhenQuiet();
  void act(std::string_view line);
  void barrier(Barrier kind, std::uint16_t room = 0);
  void add(ClLineKind kind, std::string_view text, std::uint32_t who = 0,
           std::string_view name = {});
  bool shows(std::uint32_t code);

  VordaClient client_;
  std::deque<ClLine> lines_;
  std::uint64_t nextSeq_ = 0;

  bool loggedOn_ = false;
  bool ready_ = false;
  bool leaving_ = false;
  bool left_ = false;
  bool closeTold_ = false;
  std::deque<std::pair<Barrier, std::uint16_t>> barriers_;
  std::deque<std::string> held_;  // typed before ready
  int askedRooms_ = 0, askedUsers_ = 0;

  std::string site_;
  std::uint32_t usersOnSite_ = 0;
  std::vector<ClPerson> here_;
  std::map<std::uint32_t, std::uint32_t> colors_;
};
