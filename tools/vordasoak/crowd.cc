#include "crowd.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "client/client.h"

namespace {

// A slow reader's socket holds this much, so what it does not read waits in the server.
constexpr int kSlowReceiveBuffer = 2048;
// A log-on not welcomed in this time has failed; so has leaving with requests unanswered.
constexpr double kLogOnLimit = 30, kLeaveLimit = 30;
// Log-ons owed at most before users stop leaving until they are made.
constexpr int kMostOwed = 4;

double secondsSince(SoakClock::time_point t) {
  return std::chrono::duration<double>(SoakClock::now() - t).count();
}

void eraseSlot(std::vector<std::size_t>& v, std::size_t slot) {
  auto it = std::find(v.begin(), v.end(), slot);
  if (it == v.end()) return;
  *it = v.back();
  v.pop_back();
}

}  // namespace

SoakCrowd::SoakCrowd(const SoakOptions& options)
    : opt_(options), epoll_(epoll_create1(EPOLL_CLOEXEC)), random_(options.seed) {
  if (opt_.slow < 0) opt_.slow = opt_.users > 1 ? std::max(1, opt_.users / 200) : 0;
  slowSpacing_ = std::max(1, opt_.users / std::max(1, opt_.slow));
  known_.emplace_back();  // session numbers start at 1
  lastArrival_ = SoakClock::now();
}

SoakCrowd::~SoakCrowd() {
  slots_.clear();
  if (epoll_ >= 0) ::close(epoll_);
}

bool SoakCrowd::Start() {
  wanted_ = 1;
  auto start = SoakClock::now();
  while (active_.empty() && counts_.logOnFailures == 0 && secondsSince(start) < kLogOnLimit)
    turn(false, 0);
  if (active_.empty()) {
    std::fprintf(stderr, "vordasoak: cannot log on to %s:%u\n", opt_.host.c_str(), opt_.port);
    return false;
  }
  askRooms(*slots_[active_.front()]);
  while (rooms_.empty() && !active_.empty() && secondsSince(start) < kLogOnLimit)
    turn(false, 0);
  if (rooms_.empty()) std::fprintf(stderr, "vordasoak: the server listed no open room\n");
  return !rooms_.empty();
}

bool SoakCrowd::Fill() {
  wanted_ = opt_.users - static_cast<int>(active_.size());
  std::uint64_t done = counts_.logOns;
  auto progress = SoakClock::now();
  while (wanted_ > 0 || loggingOn_) {
    turn(false, 0);
    if (counts_.logOnFailures) return false;
    if (counts_.logOns != done) {
      done = counts_.logOns;
      progress = SoakClock::now();
    } else if (secondsSince(progress) > 60) {
      return false;
    }
  }
  return true;
}

void SoakCrowd::Run(double seconds, bool traffic) {
  acting_ = traffic;
  auto start = SoakClock::now(), last = start;
  while (secondsSince(start) < seconds) {
    auto now = SoakClock::now();
    turn(traffic, std::chrono::duration<double>(now - last).count());
    last = now;
  }
}

bool SoakCrowd::Drain(double quietSeconds, double limitSeconds) {
  wanted_ = 0;
  acting_ = false;
  auto start = SoakClock::now();
  for (;;) {
    turn(false, 0);
    for (std::size_t slot : std::vector<std::size_t>(slowSlots_))
      if (slots_[slot]) pump(*slots_[slot]);
    bool waiting = loggingOn_ || !leaving_.empty();
    for (std::size_t slot : active_) {
      const Session& s = *slots_[slot];
      waiting = waiting || s.talksEchoed != s.talksSent || !s.whispersInFlight.empty() ||
                s.roomPending;
    }
    if (!waiting && secondsSince(lastArrival_) >= quietSeconds) return true;
    if (secondsSince(start) > limitSeconds) return false;
  }
}

void SoakCrowd::Finish() {
  for (std::size_t slot : active_) closeStays(*slots_[slot], false, true);
  ledger_.Finish([this](std::uint32_t id) { return known_[id].fate; },
                 [this](std::uint32_t id) { return known_[id].slow; });
}

// ---- Connections ----------------------------------------------------------------------------

void SoakCrowd::startLogOn() {
  auto owned = std::make_unique<Session>();
  Session& s = *owned;
  s.id = static_cast<std::uint32_t>(known_.size());
  // Slow readers are spread among the users, and a dropped one is replaced by another.
  s.slow = slowPresent_ < opt_.slow && s.id % slowSpacing_ == 0;
  known_.push_back({s.slow, SoakFate::Present});
  if (freeSlots_.empty()) {
    s.slot = slots_.size();
    slots_.emplace_back();
  } else {
    s.slot = freeSlots_.back();
    freeSlots_.pop_back();
  }
  slots_[s.slot] = std::move(owned);
  if (s.slow) ++slowPresent_;
  s.since = SoakClock::now();
  loggingOn_ = &s;
  if (s.link.Connect(opt_.host, opt_.port) != 0) {
    ++counts_.logOnFailures;
    close(s, SoakFate::Dropped);
    return;
  }
  if (s.slow)
    setsockopt(s.link.fd(), SOL_SOCKET, SO_RCVBUF, &kSlowReceiveBuffer, sizeof kSlowReceiveBuffer);
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLOUT | EPOLLET;
  ev.data.u64 = std::uint64_t{s.slot} << 32 | s.id;
  epoll_ctl(epoll_, EPOLL_CTL_ADD, s.link.fd(), &ev);
  PrCl_IdentRec id = VordaClient::Identity("s" + std::to_string(s.id), 0x10000 + s.id);
  id.Capabilities = 0;  // plain messages: the soak reads every byte the server sends
  if (!rooms_.empty()) id.RoomNum = static_cast<std::int16_t>(rooms_[random_() % rooms_.size()]);
  send(s, Msg_Idn2, PrEncode(id));
}

void SoakCrowd::loggedOn(Session& s) {
  s.state = State::Active;
  active_.push_back(s.slot);
  if (s.slow) {
    slowSlots_.push_back(s.slot);
    s.nextRead = SoakClock::now();
  }
  if (loggingOn_ == &s) loggingOn_ = nullptr;
  ++counts_.logOns;
  if (acting_) {
    double took = secondsSince(s.since);
    ++counts_.runLogOns;
    counts_.runLogOnSeconds += took;
    counts_.runLogOnMost = std::max(counts_.runLogOnMost, took);
  }
  if (!s.slow) wear(s);  // as a client puts its avatar on once it is in
}

void SoakCrowd::leave(Session& s) {
  s.state = State::Leaving;
  s.since = SoakClock::now();
  eraseSlot(active_, s.slot);
  leaving_.push_back(s.slot);
}

// A user that leaves in order has heard its own lines back, so it tells its stays whole as
// a speaker; as a listener its stays are cut where it stopped reading.
void SoakCrowd::close(Session& s, SoakFate fate) {
  closeStays(s, true, fate == SoakFate::Left);
  s.link.Close();
  known_[s.id].fate = fate;
  eraseSlot(active_, s.slot);
  eraseSlot(leaving_, s.slot);
  eraseSlot(slowSlots_, s.slot);
  if (loggingOn_ == &s) loggingOn_ = nullptr;
  if (s.slow) --slowPresent_;
  std::size_t slot = s.slot;
  slots_[slot].reset();
  freeSlots_.push_back(slot);
}

// Moves the user's bytes both ways and handles what arrived. A connection the server closed
// ends the session; the user is replaced, as a real one would come back.
void SoakCrowd::pump(Session& s) {
  s.dirty = false;
  s.link.Poll();
  std::string got = s.link.Take();
  if (!got.empty()) {
    s.in += got;
    lastArrival_ = SoakClock::now();
    decode(s);
  }
  if (!s.link.closed()) return;
  if (s.state == State::LoggingOn) {
    ++counts_.logOnFailures;
  } else if (s.slow) {
    ++counts_.slowDrops;
  } else {
    ++counts_.drops;
  }
  counts_.note(s.id, s.slow ? "(a slow reader) closed by the server" : "closed by the server");
  if (s.state != State::LoggingOn) ++wanted_;
  close(s, SoakFate::Dropped);
}

void SoakCrowd::flushDirty() {
  std::vector<std::size_t> due;
  due.swap(dirty_);
  for (std::size_t slot : due)
    if (slots_[slot] && slots_[slot]->dirty) pump(*slots_[slot]);
}

SoakCrowd::Session* SoakCrowd::bySlot(std::uint64_t tag) {
  std::size_t slot = tag >> 32;
  if (slot >= slots_.size() || !slots_[slot]) return nullptr;
  Session* s = slots_[slot].get();
  return s->id == static_cast<std::uint32_t>(tag) ? s : nullptr;
}

// One turn of the loop: what arrived, what is due, log-ons and leavings, slow reads.
void SoakCrowd::turn(bool traffic, double dt) {
  epoll_event events[1024];
  int n = epoll_wait(epoll_, events, 1024, 2);
  for (int i = 0; i < n; ++i) {
    Session* s = bySlot(events[i].data.u64);
    if (s && !(s->slow && s->state == State::Active)) pump(*s);
  }
  // Log-ons go one at a time, so the one under way is never left waiting behind the others.
  if (loggingOn_) pump(*loggingOn_);
  if (traffic) act(dt);
  flushDirty();
  checkLogOn();
  checkLeaving();
  readSlowly();
  flushDirty();
}

void SoakCrowd::checkLogOn() {
  if (loggingOn_ && secondsSince(loggingOn_->since) > kLogOnLimit) {
    ++counts_.logOnFailures;
    counts_.note(loggingOn_->id, "not welcomed in time");
    close(*loggingOn_, SoakFate::Dropped);
  }
  if (!loggingOn_ && wanted_ > 0) {
    --wanted_;
    startLogOn();
  }
}

void SoakCrowd::checkLeaving() {
  for (std::size_t slot : std::vector<std::size_t>(leaving_)) {
    Session& s = *slots_[slot];
    if (s.talksEchoed == s.talksSent && s.whispersInFlight.empty() && !s.roomPending) {
      ++counts_.logOffs;
      close(s, SoakFate::Left);
    } else if (secondsSince(s.since) > kLeaveLimit) {
      ++counts_.stuck;
      counts_.note(s.id, "left with requests unanswered");
      close(s, SoakFate::Dropped);
    }
  }
}

void SoakCrowd::readSlowly() {
  auto now = SoakClock::now();
  auto period = std::chrono::duration_cast<SoakClock::duration>(
      std::chrono::duration<double>(opt_.slowPeriod));
  for (std::size_t slot : std::vector<std::size_t>(slowSlots_)) {
    Session* s = slots_[slot].get();
    if (!s || now < s->nextRead) continue;
    s->nextRead = now + period;
    pump(*s);
  }
}

SoakCrowd::Session* SoakCrowd::pick() {
  for (int tries = 0; tries < 8 && !active_.empty(); ++tries) {
    Session* s = slots_[active_[random_() % active_.size()]].get();
    if (!s->slow) return s;
  }
  return nullptr;
}

// Each kind of action is owed at its rate times the users who act; whole ones are done by
// users picked at random, fractions carried to the next turn.
void SoakCrowd::act(double dt) {
  using Action = void (SoakCrowd::*)(Session&);
  const SoakMix& m = opt_.mix;
  const struct {
    double every;
    Action action;
  } kinds[] = {{m.talk, &SoakCrowd::talk},       {m.whisper, &SoakCrowd::whisper},
               {m.move, &SoakCrowd::move},       {m.props, &SoakCrowd::wear},
               {m.room, &SoakCrowd::changeRoom}, {m.roomList, &SoakCrowd::askRooms},
               {m.userList, &SoakCrowd::askUsers}, {m.life, &SoakCrowd::retire}};
  static_assert(std::size(kinds) == std::size(decltype(due_){}));
  double actors = static_cast<double>(active_.size() - slowSlots_.size());
  for (std::size_t k = 0; k < std::size(kinds); ++k) {
    if (kinds[k].every <= 0) continue;
    due_[k] += actors * dt / kinds[k].every;
    // Log-ons go one at a time: users leave only while their replacements can follow soon,
    // or the crowd would thin out at a rate log-ons cannot keep up with.
    if (kinds[k].action == &SoakCrowd::retire && wanted_ >= kMostOwed)
      due_[k] = std::min(due_[k], 0.5);
    Action action = kinds[k].action;
    for (; due_[k] >= 1; due_[k] -= 1) {
      Session* s = pick();
      if (!s) break;
      (this->*action)(*s);
    }
  }
}

// A user leaves, and another will log on in its place.
void SoakCrowd::retire(Session& s) {
  leave(s);
  ++wanted_;
}
