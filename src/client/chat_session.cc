/*
 * Keeps a chat terminal's state on top of a VordaClient: Poll drains each incoming message into
 * take, which records the room's people, colours and site details in keep and turns shown messages
 * into numbered, capped lines. Ordering rests on barriers: each one queues a kind and sends
 * Msg_ARmI (a room check relies on the one ClTypeLine already sent), and each Msg_ARmI answer
 * resolves the oldest barrier. Lines typed before the log-on barrier is answered are held, then
 * acted on in order. Leave waits until no barrier is pending.
 */
#include "client/chat_session.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "client/visible_text.h"

namespace {

std::int64_t wallClock() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// A Msg_Talk or Msg_xTlk with no speaker (who 0) is server text, not a user's line.
ClLineKind kindOf(const ClMessage& m) {
  if (m.code == Msg_Talk) return m.news.who ? ClLineKind::Talk : ClLineKind::Server;
  if (m.code == Msg_xTlk) return m.news.who ? ClLineKind::Whisper : ClLineKind::Server;
  if (m.code == Msg_CrTk) return ClLineKind::Whisper;
  if (m.code == Msg_LMsg) return ClLineKind::Server;
  if (m.code == Msg_UsCt) return ClLineKind::Count;
  if (m.code == Msg_UsMv) return ClLineKind::Move;
  return ClLineKind::Notice;
}

// Drops empty and repeated strings, keeping first-seen order; the search is linear in the list.
void addOnce(std::vector<std::string>& out, const std::string& s) {
  if (!s.empty() && std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
}

}  // namespace

ClChat::ClChat() { client_.SetAutoPong(true); }

// The name is cleaned and cut to kClMaxName at a character boundary; the cut notice is added
// before the log-on is sent.
void ClChat::LogOn(std::string_view name, std::int16_t room, std::uint32_t uuid3) {
  bool cut = false;
  std::string fit = ClFitName(ClCleanTyped(name), &cut);
  if (cut) Notice(ClNameCutNotice(fit));
  PrCl_IdentRec id = VordaClient::Identity(fit, uuid3);
  id.RoomNum = room;
  client_.LogOn(id);
}

void ClChat::Poll() {
  client_.Poll();
  while (client_.HasMessage()) take(client_.Pop());
  // closeTold_ is set even after a completed Leave, so later polls never report the close; an
  // expected close after Leave is silent.
  if (client_.closed() && !closeTold_) {
    closeTold_ = true;
    int err = client_.transport().error();
    if (left_) return;
    Notice(err ? "--- connection lost: " + std::string(std::strerror(err))
               : "--- connection closed by the server");
  }
}

void ClChat::take(const ClMessage& m) {
  keep(m);
  // loggedOn_ ignores any later Msg_SvCp. The lists asked for here do not raise the asked
  // counters, so shows hides them; the Ready barrier is queued after both requests.
  if (m.code == Msg_SvCp && !loggedOn_) {
    loggedOn_ = true;
    // Names of the users and the rooms, and news of both from now on.
    client_.Send(Msg_Ulls);
    client_.Send(Msg_Rmls);
    barrier(Barrier::Ready);
  }
  // Every answer resolves a barrier, even for a message that is not shown.
  if (m.code == Msg_ARmI) answered();
  // keep has already run, so hidden messages still update people, colours and counts.
  if (!shows(m.code) || m.line.empty()) return;
  ClLineKind kind = kindOf(m);
  std::uint32_t who = kind == ClLineKind::Talk || kind == ClLineKind::Whisper ? m.news.who : 0;
  // A Msg_CrTk carries its speaker's name itself; other lines look the name up by speaker
  // reference.
  std::string name = m.code == Msg_CrTk ? m.news.name : who ? client_.NameOf(who) : "";
  std::string_view rest = m.line;
  // Lists come as several rows; no server text holds a line feed once it is visible.
  for (std::size_t nl; (nl = rest.find('\n')) != std::string_view::npos;) {
    add(kind, rest.substr(0, nl), who, name);
    rest.remove_prefix(nl + 1);
  }
  add(kind, rest, who, name);
}

// The room's people, their colours, the site's name and count.
void ClChat::keep(const ClMessage& m) {
  const ClNews& n = m.news;
  auto find = [&](std::uint32_t ref) {
    return std::find_if(here_.begin(), here_.end(),
                        [&](const ClPerson& p) { return p.ref == ref; });
  };
  if (m.code == Msg_SNme) site_ = n.text;
  if (m.code == Msg_UsCt) usersOnSite_ = n.number;
  if (m.code == Msg_RmIn) here_.clear();
  if (m.code == Msg_FRGB || m.code == Msg_CrTk) colors_[n.who] = n.number;
  if (m.code == Msg_RmLv) {
    auto it = find(n.who);
    if (it != here_.end()) here_.erase(it);
  }
  if (m.code != Msg_RmOc && m.code != Msg_RmEn && m.code != Msg_Name) return;
  for (const ClPerson& p : n.people) {
    auto it = find(p.ref);
    if (m.code == Msg_Name) {
      if (it != here_.end()) it->name = p.name;
      continue;
    }
    colors_[p.ref] = p.color;
    if (it == here_.end()) here_.push_back(p);
  }
}

// Lists arrive unasked too (the user list brings the room list); only asked ones are shown.
bool ClChat::shows(std::uint32_t code) {
  // Each asked list is shown once. Typing /rooms twice sets the count to 2, so two room lists are
  // shown and a third, unasked one is hidden.
  int* pending = code == Msg_Rmls ? &askedRooms_ : code == Msg_Ulls ? &askedUsers_ : nullptr;
  if (!pending) return true;
  if (*pending == 0) return false;
  --*pending;
  return true;
}

// The barrier queue is first in, first out, matching the order in which the Msg_ARmI requests went
// out.
void ClChat::barrier(Barrier kind, std::uint16_t room) {
  if (kind != Barrier::RoomCheck) client_.Send(Msg_ARmI);  // a room check sent its own
  barriers_.emplace_back(kind, room);
}

// An answer with no pending barrier is ignored.
void ClChat::answered() {
  if (barriers_.empty()) return;
  auto [kind, room] = barriers_.front();
  barriers_.pop_front();
  if (kind == Barrier::Leave) {
    left_ = true;
  } else if (kind == Barrier::RoomCheck) {
    // The room's name, when it exists, came before this answer.
    if (client_.RoomByID(room))
      client_.GoToRoom(room);
    else
      Notice("--- no room " + std::to_string(room));
  } else {
    // Held lines are acted on in the order typed; any barriers they queue land behind those
    // already pending.
    ready_ = true;
    for (; !held_.empty(); held_.pop_front()) act(held_.front());
  }
  leaveWhenQuiet();
}

// Leaving waits for every other answer: a room check answered late still sends a request.
void ClChat::leaveWhenQuiet() {
  // The Leave barrier is queued only once the log-on is answered and nothing else is pending, so a
  // late room check cannot send after leaving.
  if (leaving_ && ready_ && barriers_.empty() && !left_) barrier(Barrier::Leave);
}

ClAsked ClChat::Type(std::string_view line) {
  std::string clean = ClCleanTyped(line);
  std::string_view word = std::string_view(clean).substr(0, clean.find(' '));
  // /quit and /who need no server answer, so they act even before log-on completes; every other
  // line is held until ready_.
  if (word == "/quit") return ClAsked::Quit;
  if (word == "/who") return ClAsked::Who;
  if (!ready_) {
    held_.emplace_back(clean);
    return ClAsked::Nothing;
  }
  act(clean);
  return ClAsked::Nothing;
}

// Lines are cleaned again inside ClTypeLine.
void ClChat::act(std::string_view line) {
  ClTyped done = ClTypeLine(client_, line);
  if (done.asked == ClAsked::Rooms) ++askedRooms_;
  if (done.asked == ClAsked::Users) ++askedUsers_;
  if (done.asked == ClAsked::RoomCheck) barrier(Barrier::RoomCheck, done.room);
  std::string_view rest = done.reply;
  // Each reply row becomes its own notice. For "a\nb\n" this adds "a" then "b", with no empty line
  // for the trailing feed.
  while (!rest.empty()) {
    std::size_t nl = std::min(rest.find('\n'), rest.size());
    add(ClLineKind::Notice, rest.substr(0, nl));
    rest.remove_prefix(std::min(nl + 1, rest.size()));
  }
}

void ClChat::Leave() {
  // Repeated calls queue at most one Leave barrier.
  if (leaving_) return;
  leaving_ = true;
  leaveWhenQuiet();
}

void ClChat::Notice(std::string_view text) { add(ClLineKind::Notice, text); }

void ClChat::add(ClLineKind kind, std::string_view text, std::uint32_t who,
                 std::string_view name) {
  ClLine line;
  line.seq = nextSeq_++;
  line.at = wallClock();
  line.kind = kind;
  line.who = who;
  line.text = std::string(text);
  // "<Ann> hi", "[Ann whispers] psst": the name follows the opening bracket.
  if (!name.empty() && text.size() > name.size() && text.substr(1, name.size()) == name) {
    line.nameAt = 1;
    line.nameSize = name.size();
  }
  lines_.push_back(std::move(line));
  // Once kMaxLines is passed the oldest line is dropped, while sequence numbers keep rising.
  if (lines_.size() > kMaxLines) lines_.pop_front();
}

std::string ClChat::HereLine() const {
  std::string out = "--- here:";
  for (std::size_t i = 0; i < here_.size(); ++i) out += (i ? ", " : " ") + here_[i].name;
  return out;
}

std::uint32_t ClChat::ColorOf(std::uint32_t ref) const {
  auto it = colors_.find(ref);
  // Unknown references get colour 0.
  return it == colors_.end() ? 0 : it->second;
}

std::vector<std::string> ClChat::Completions(std::string_view before) const {
  std::vector<std::string> out;
  // A lone slash word gets every command, not only those matching its prefix; the caller does any
  // filtering.
  if (!before.empty() && before[0] == '/' && before.find(' ') == std::string_view::npos) {
    for (const char* c : {"/w", "/go", "/rooms", "/users", "/who", "/name", "/help", "/quit"})
      out.emplace_back(c);
    return out;
  }
  if (before.substr(0, 4) == "/go ") {
    for (const ClRoom& r : client_.rooms()) addOnce(out, r.name);
    return out;
  }
  // People here come first, then every other name the client has seen, with duplicates removed.
  for (const ClPerson& p : here_) addOnce(out, p.name);
  for (const auto& [ref, name] : client_.names()) addOnce(out, name);
  return out;
}
