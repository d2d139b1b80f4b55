// The soak's crowd: many users in one process, each a connection of the client library's
// transport, all driven from one epoll loop. Users log on one at a time (the server drops an
// older unidentified connection from the same address), then talk, whisper, walk, change
// props and rooms, ask for room and user lists, and leave and are replaced at steady rates
// chosen at random among them; a few read slowly on purpose. Every message that arrives is
// decoded and fed to the ledger (ledger.h).
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "client/transport.h"
#include "ledger.h"

using SoakClock = std::chrono::steady_clock;

// Mean seconds between two actions of one kind by one user (0: never).
struct SoakMix {
  double talk = 15, whisper = 60, move = 8, props = 60, room = 60, roomList = 300,
         userList = 3000, life = 600;
};

struct SoakOptions {
  std::string host = "127.0.0.1";
  std::uint16_t port = 12005;
  int users = 1000;
  int slow = -1;            // slow readers among them; -1: one in two hundred, at least one
  double slowPeriod = 2;    // seconds between a slow reader's reads
  SoakMix mix;
  std::uint32_t seed = 1;
};

struct SoakLatency {
  std::uint64_t count = 0;
  double sum = 0, most = 0;
  void add(double seconds) {
    ++count;
    sum += seconds;
    most = std::max(most, seconds);
  }
};

// What happened, counted as it happened.
struct SoakCounts {
  std::uint64_t sent = 0;        // messages the users sent
  std::uint64_t delivered = 0;   // messages they received
  std::map<std::string, std::uint64_t> sentByKind;
  std::uint64_t logOns = 0, logOffs = 0;
  std::uint64_t logOnFailures = 0;  // refused, closed or not welcomed in time
  // Log-ons while the crowd acts: how many, and the seconds from connecting to the welcome.
  std::uint64_t runLogOns = 0;
  double runLogOnSeconds = 0, runLogOnMost = 0;
  std::uint64_t drops = 0;          // connections the server closed that a user did not
  std::uint64_t slowDrops = 0;      // ... of slow readers
  std::uint64_t stuck = 0;          // users whose requests went unanswered when leaving
  std::uint64_t notices = 0;        // server messages ("Talk" from the server)
  std::uint64_t kills = 0;
  std::uint64_t foreignWhispers = 0;  // a whisper for a user whose reference was reused
  std::uint64_t anomalies = 0;        // room events that contradict what the user saw before
  std::vector<std::string> samples;   // the first few notices, kills and anomalies
  // How long talk took to come back to its speaker: the latency every user sees, in seconds.
  SoakLatency echoes;  // since the last progress line (main.cc takes them)
  double echoMost = 0;  // over the run

  // Keeps `what` about session `id` among the first few samples.
  void note(std::uint32_t id, const std::string& what) {
    if (samples.size() < 20) samples.push_back("s" + std::to_string(id) + " " + what);
  }
};

class SoakCrowd {
 public:
  explicit SoakCrowd(const SoakOptions& options);
  ~SoakCrowd();

  // Logs the first user on and learns the rooms from its room list. False, with a reason on
  // standard error, when that fails.
  bool Start();
  // Runs the loop for `seconds`: log-ons pending are carried on one at a time; with `traffic`
  // the users act and leave at their rates.
  void Run(double seconds, bool traffic);
  // Logs on until `users` are on (false when a log-on failed or none came for a minute).
  bool Fill();
  // Lets every user's requests be answered and the server fall quiet: true when no user has a
  // request outstanding and nothing arrived for `quietSeconds`, false after `limitSeconds`.
  bool Drain(double quietSeconds, double limitSeconds);
  // Ends every stay still open as it stands (the run is over) and settles the ledger.
  void Finish();

  std::size_t present() const { return active_.size(); }
  int slowReaders() const { return opt_.slow; }
  std::size_t rooms() const { return rooms_.size(); }
  const SoakCounts& counts() const { return counts_; }
  // The echo latencies since the last call.
  SoakLatency TakeEchoes() { return std::exchange(counts_.echoes, {}); }
  const SoakLedger& ledger() const { return ledger_; }

 private:
  struct Occupant {
    std::uint32_t session = 0;
    std::uint32_t openedAt = 0;  // the speaker's first line of the stay
    SoakHeard heard;             // the lines heard from the occupant in the stay
  };
  enum class State { LoggingOn, Active, Leaving };
  struct Session {
    std::uint32_t id = 0;
    std::size_t slot = 0;
    bool slow = false;
    State state = State::LoggingOn;
    ClientTransport link;
    std::string in;  // deciphered bytes not yet cut into messages
    std::uint32_t ref = 0;
    std::uint16_t room = 0;
    bool roomPending = false;  // a room request not answered yet
    bool dirty = false;        // has bytes to flush
    std::uint32_t talksSent = 0, talksEchoed = 0;
    std::deque<SoakClock::time_point> talksInFlight;  // when each unechoed line was sent
    std::deque<std::vector<std::uint32_t>> whispersInFlight;  // targets of unechoed whispers
    std::unordered_map<std::uint32_t, Occupant> occupants;   // by reference
    SoakClock::time_point since;                             // log-on or leaving began
    SoakClock::time_point nextRead;                          // slow readers
  };
  struct Known {
    bool slow = false;
    SoakFate fate = SoakFate::Present;
  };

  // Connections and the loop (crowd.cc).
  void startLogOn();
  void loggedOn(Session& s);
  void leave(Session& s);
  void close(Session& s, SoakFate fate);
  void pump(Session& s);
  void flushDirty();
  void turn(bool traffic, double dt);
  void act(double dt);
  void retire(Session& s);
  void checkLogOn();
  void checkLeaving();
  void readSlowly();
  Session* pick();
  Session* bySlot(std::uint64_t tag);

  // One user's stream (stream.cc).
  void decode(Session& s);
  void handle(Session& s, std::uint32_t code, std::string_view payload);
  void notice(Session& s, const std::string& what);
  void openStay(Session& s, std::uint32_t ref, std::uint32_t session);
  void closeStay(Session& s, const Occupant& o, bool cut, bool said);
  void closeStays(Session& s, bool cut, bool said);
  void heardTalk(Session& s, std::uint32_t ref, std::string_view text);
  void ownTalk(Session& s, std::string_view text);
  void heardWhisper(Session& s, std::string_view text);
  void ownWhisper(Session& s);

  // What users do (actions.cc).
  void send(Session& s, std::uint32_t code, std::string_view payload = {});
  void talk(Session& s);
  void whisper(Session& s);
  void move(Session& s);
  void wear(Session& s);
  void changeRoom(Session& s);
  void askRooms(Session& s);
  void askUsers(Session& s);
  void giveProp(Session& s, std::string_view payload);

  SoakOptions opt_;
  int epoll_ = -1;
  std::mt19937 random_;
  std::vector<std::unique_ptr<Session>> slots_;  // by slot; empty slots are reused
  std::vector<std::size_t> freeSlots_;
  std::vector<std::size_t> active_;  // slots of users logged on and not leaving
  std::vector<std::size_t> leaving_;
  std::vector<std::size_t> slowSlots_;
  std::vector<std::size_t> dirty_;
  std::vector<Known> known_;  // by session number, kept after the session ends
  std::vector<std::uint16_t> rooms_;
  Session* loggingOn_ = nullptr;
  int wanted_ = 0;  // log-ons still to make
  int slowPresent_ = 0;
  int slowSpacing_ = 1;  // every so many session numbers, a slow reader (while too few are on)
  bool acting_ = false;  // the crowd acts (Run with traffic)
  double due_[8] = {};   // actions of each kind owed, fractions carried over
  SoakClock::time_point lastArrival_;
  SoakCounts counts_;
  SoakLedger ledger_;
};
