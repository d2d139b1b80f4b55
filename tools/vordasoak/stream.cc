// One user's stream: messages cut and decoded, and what each tells the ledger. The server's
// order is the stream's order, so the room events, the user's own echoes and the lines of
// others it receives line up exactly as the server handled them.
#include <charconv>
#include <cstdio>

#include "client/client.h"
#include "common/room_records.h"
#include "crowd.h"

namespace {

// The numbers of a soak line after its letter: "t SESSION SEQ ..." or "w SESSION T K T K".
std::vector<std::uint32_t> numbersOf(std::string_view text, std::size_t most) {
  std::vector<std::uint32_t> out;
  const char* p = text.data() + (text.empty() ? 0 : 1);
  const char* end = text.data() + text.size();
  while (out.size() < most && p < end && *p == ' ') {
    std::uint32_t v = 0;
    auto [next, err] = std::from_chars(p + 1, end, v);
    if (err != std::errc()) break;
    out.push_back(v);
    p = next;
  }
  return out;
}

// Soak users are named "sN" after their session number; 0 for anyone else.
std::uint32_t sessionOf(std::string_view name) {
  std::uint32_t v = 0;
  if (name.size() < 2 || name[0] != 's') return 0;
  auto [next, err] = std::from_chars(name.data() + 1, name.data() + name.size(), v);
  return err == std::errc() && next == name.data() + name.size() ? v : 0;
}

}  // namespace

void SoakCrowd::decode(Session& s) {
  std::size_t at = 0;
  while (s.in.size() - at >= PrHeaderRec::kSize) {
    PrHeaderRec h;
    WireReader hr(s.in.data() + at, PrHeaderRec::kSize);
    PrGet(hr, h);
    if (h.Ident != kPrMarker || h.Length < PrHeaderRec::kSize ||
        h.Length > VordaClient::kMaxMessage) {
      ++counts_.anomalies;
      counts_.note(s.id, "received a message that breaks the framing");
      s.link.Close();
      break;
    }
    if (s.in.size() - at < h.Length) break;
    std::string_view payload(s.in.data() + at + PrHeaderRec::kSize, h.Length - PrHeaderRec::kSize);
    std::string inflated;
    if ((h.Msg & kPrCompressedBit) && PrInflate(payload, VordaClient::kMaxMessage, inflated))
      payload = inflated;
    ++counts_.delivered;
    handle(s, h.Msg & ~kPrCompressedBit, payload);
    at += h.Length;
  }
  s.in.erase(0, at);
}

void SoakCrowd::handle(Session& s, std::uint32_t code, std::string_view payload) {
  switch (code) {
    case Msg_Talk: {
      PrSv_TalkRec t;
      PrDecode(payload, t);
      if (t.ID == 0) {
        notice(s, t.chat);
      } else if (t.ID == s.ref) {
        ownTalk(s, t.chat);
      } else {
        heardTalk(s, t.ID, t.chat);
      }
      break;
    }
    case Msg_xTlk: {
      PrSv_TalkRec t;
      PrDecode(payload, t);
      if (t.ID == s.ref) {
        ownWhisper(s);
      } else {
        heardWhisper(s, t.chat);
      }
      break;
    }
    case Msg_CrTk: {
      PrSv_CrsRmTlkRec t;
      PrDecode(payload, t);
      heardWhisper(s, t.chat);
      break;
    }
    case Msg_RmIn: {
      PrSv_RmInfoRec r;
      PrDecode(payload, r);
      closeStays(s, false, true);
      s.room = r.roomNum;
      s.roomPending = false;
      break;
    }
    case Msg_RmOc: {
      PrSv_RoomOcLstRec list;
      PrDecode(payload, list);
      for (const PrSv_RoomOccRec& o : list.occupants)
        if (std::uint32_t id = sessionOf(o.Name.view()); id != s.id) openStay(s, o.ID, id);
      break;
    }
    case Msg_RmEn: {
      PrSv_RoomOccRec o;
      PrDecode(payload, o);
      std::uint32_t id = sessionOf(o.Name.view());
      if (id != s.id) {
        openStay(s, o.ID, id);
      } else if (!s.ref) {
        s.ref = o.ID;  // the server introduces a newcomer to itself before "UAre"
      }
      break;
    }
    case Msg_RmLv: {
      WireReader r(payload);
      auto it = s.occupants.find(r.u32());
      if (it == s.occupants.end()) {
        if (!s.slow) ++counts_.anomalies;  // a slow reader's entries may have been left out
        break;
      }
      closeStay(s, it->second, false, true);
      s.occupants.erase(it);
      break;
    }
    case Msg_UAre: {
      WireReader r(payload);
      s.ref = r.u32();
      if (s.state == State::LoggingOn) loggedOn(s);
      break;
    }
    case Msg_Ping: send(s, Msg_Ping); break;
    case Msg_RPrp: giveProp(s, payload); break;
    case Msg_Kill: {
      WireReader r(payload);
      ++counts_.kills;
      counts_.note(s.id, "disconnected by the server, reason " + std::to_string(r.u16()));
      break;
    }
    case Msg_Rmls: {
      PrSv_RoomListRec list;
      PrDecode(payload, list);
      if (!rooms_.empty()) break;
      for (const PrSv_RmLstInfoRec& r : list.rooms)
        if (!r.locked) rooms_.push_back(static_cast<std::uint16_t>(r.roomNum));
      break;
    }
    default: break;
  }
}

// The server's messages to a user: refusals of what it asked. The soak asks nothing a
// server refuses, so each is counted and the first few are shown.
void SoakCrowd::notice(Session& s, const std::string& what) {
  ++counts_.notices;
  s.roomPending = false;  // a refused room request is answered by its refusal alone
  counts_.note(s.id, "was told: " + what);
}

// A stay begins: the speaker's lines from the next echo on are the listener's due.
void SoakCrowd::openStay(Session& s, std::uint32_t ref, std::uint32_t session) {
  if (session == 0 || session >= known_.size()) return;  // not one of the soak's users
  auto [it, fresh] = s.occupants.try_emplace(ref);
  if (!fresh) {
    if (!s.slow) ++counts_.anomalies;  // entered twice without leaving: end the stay it had
    closeStay(s, it->second, false, true);
  }
  it->second = Occupant{session, s.talksEchoed + 1, {}};
}

// Tells the ledger both sides of one stay as this user saw it: as a speaker (unless it never
// speaks or was dropped with lines unechoed) and as a listener of a speaker that speaks.
void SoakCrowd::closeStay(Session& s, const Occupant& o, bool cut, bool said) {
  if (said && !s.slow) ledger_.Said(s.id, o.session, o.openedAt, s.talksEchoed);
  if (!known_[o.session].slow) {
    SoakHeard heard = o.heard;
    heard.cut = cut;
    heard.slow = s.slow;
    ledger_.Heard(o.session, s.id, heard);
  }
}

void SoakCrowd::closeStays(Session& s, bool cut, bool said) {
  for (const auto& [ref, o] : s.occupants) closeStay(s, o, cut, said);
  s.occupants.clear();
}

void SoakCrowd::heardTalk(Session& s, std::uint32_t ref, std::string_view text) {
  std::vector<std::uint32_t> n = numbersOf(text, 2);
  auto it = s.occupants.find(ref);
  if (n.size() < 2 || it == s.occupants.end() || it->second.session != n[0]) {
    ledger_.Stray(s.slow);
    return;
  }
  SoakHeard& h = it->second.heard;
  if (h.count && n[1] <= h.last) {
    ledger_.Reordered();
    return;
  }
  if (!h.count) h.first = n[1];
  h.last = n[1];
  ++h.count;
}

// The echo of the user's own line: the lines echoed so far number the speaker's stays.
void SoakCrowd::ownTalk(Session& s, std::string_view text) {
  std::vector<std::uint32_t> n = numbersOf(text, 2);
  if (n.size() < 2 || n[0] != s.id || n[1] != s.talksEchoed + 1) {
    ++counts_.anomalies;
    counts_.note(s.id, "heard its line \"" + std::string(text.substr(0, 24)) + "\" after line " +
                           std::to_string(s.talksEchoed));
  }
  if (n.size() == 2 && n[1] > s.talksEchoed) s.talksEchoed = n[1];
  if (!s.talksInFlight.empty()) {
    double took = std::chrono::duration<double>(SoakClock::now() - s.talksInFlight.front()).count();
    s.talksInFlight.pop_front();
    counts_.echoes.add(took);
    counts_.echoMost = std::max(counts_.echoMost, took);
  }
}

void SoakCrowd::heardWhisper(Session& s, std::string_view text) {
  std::vector<std::uint32_t> n = numbersOf(text, 5);
  for (std::size_t i = 1; i + 1 < n.size(); i += 2) {
    if (n[i] == s.id) {
      ledger_.WhisperHeard(n[0], s.id, n[i + 1], s.slow);
      return;
    }
  }
  ++counts_.foreignWhispers;  // meant for a user that left; its reference is someone else's now
}

void SoakCrowd::ownWhisper(Session& s) {
  if (s.whispersInFlight.empty()) {
    ++counts_.anomalies;
    return;
  }
  for (std::uint32_t target : s.whispersInFlight.front()) ledger_.WhisperEchoed(s.id, target);
  s.whispersInFlight.pop_front();
}
