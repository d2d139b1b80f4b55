/*
 * Cuts the server's byte stream into messages, decodes each, and keeps what they say about names,
 * rooms and this user's own reference, so the lines it writes for a terminal can read well. Poll
 * or PollWait moves bytes into in_, then decode frames, inflates and reads every complete message.
 * Next, learn updates the known names and rooms, and only after that ClDescribe turns the message
 * into its line. The results wait in the inbox until Pop takes them. Sending goes the other way: a
 * record is encoded, framed by PrBuildMessage and written to the transport.
 */
#include "client/client.h"

#include <cstdio>
#include <iterator>

#include "common/room_records.h"

int VordaClient::Send(std::uint32_t code, std::string_view payload, bool compress) {
  std::string msg = PrBuildMessage(code, payload, compress);
  return link_.Send(msg.data(), msg.size());
}

// Only the nick, the given installation word and the key vary; every other field keeps the
// record's defaults, and compression is always offered.
PrCl_IdentRec VordaClient::Identity(std::string_view nick, std::uint32_t uuid3,
                                    std::uint32_t key) {
  PrCl_IdentRec id;
  id.UUID[0] = 0x56C0DE00;
  id.UUID[2] = uuid3 & 0xFFFF;
  id.UUID[3] = uuid3;
  PrSetClientKey(id, PrClientKeyRec{key, 0});
  id.Nick = nick;
  id.Capabilities = kPrCapCompress;
  return id;
}

int VordaClient::Whisper(const std::vector<std::uint32_t>& targets, std::string_view text) {
  PrCl_WsprRec w;
  w.users = targets;
  // The whispered text is cut to its first 255 bytes before it is encoded.
  w.chat = text.substr(0, 255);
  return SendRecord(Msg_xTlk, w);
}

int VordaClient::Poll() {
  int err = link_.Poll();
  in_ += link_.Take();
  decode();
  // A framing or inflation fault found by decode reports -1 even when the transport itself had no
  // error.
  if (broken_) return -1;
  return err;
}

int VordaClient::PollWait(int ms) {
  int err = link_.PollWait(ms);
  in_ += link_.Take();
  decode();
  if (broken_) return -1;
  return err;
}

// The inbox must hold a message: callers check HasMessage first.
ClMessage VordaClient::Pop() {
  ClMessage m = std::move(inbox_.front());
  inbox_.pop_front();
  return m;
}

std::string VordaClient::NameOf(std::uint32_t ref) const {
  auto it = names_.find(ref);
  if (it != names_.end()) return it->second;
  // An unknown reference still yields a readable name, for example "#42".
  return "#" + std::to_string(ref);
}

std::string VordaClient::FormerNameOf(std::uint32_t ref) const {
  auto it = formerNames_.find(ref);
  // With no recorded rename, the former name is the current one.
  return it != formerNames_.end() ? it->second : NameOf(ref);
}

const ClRoom* VordaClient::RoomByID(std::uint16_t id) const {
  for (const ClRoom& r : rooms_)
    if (r.id == id) return &r;
  return nullptr;
}

void VordaClient::setName(std::uint32_t ref, std::string_view name) {
  auto it = names_.find(ref);
  // Setting the same name again is a no-op, so formerNames_ keeps the name from before the last
  // real change.
  if (it != names_.end() && it->second == name) return;
  if (it != names_.end()) formerNames_[ref] = it->second;
  names_[ref] = std::string(name);
}

void VordaClient::learnRoom(const ClRoom& r) {
  for (ClRoom& known : rooms_) {
    if (known.id == r.id) {
      known = r;
      return;
    }
  }
  // A room not yet known goes to the end, so list order stays that of the last full list.
  rooms_.push_back(r);
}

void VordaClient::decode() {
  std::size_t at = 0;
  // At least a header must be buffered before anything is read. Once broken_ is set, no further
  // messages are taken.
  while (!broken_ && in_.size() - at >= PrHeaderRec::kSize) {
    PrHeaderRec h;
    WireReader hr(in_.data() + at, PrHeaderRec::kSize);
    PrGet(hr, h);
    // A wrong marker, or a length that is shorter than its own header or above kMaxMessage, marks
    // the stream broken for good instead of being skipped.
    if (h.Ident != kPrMarker || h.Length < PrHeaderRec::kSize || h.Length > kMaxMessage) {
      broken_ = true;
      break;
    }
    // A message whose bytes have not all arrived stays in in_ until a later poll.
    if (in_.size() - at < h.Length) break;
    ClMessage m;
    m.code = h.Msg & ~kPrCompressedBit;
    m.compressed = (h.Msg & kPrCompressedBit) != 0;
    std::string_view body(in_.data() + at + PrHeaderRec::kSize, h.Length - PrHeaderRec::kSize);
    if (m.compressed) {
      // Inflation is capped at kMaxMessage, and a body that fails to inflate breaks the stream.
      if (!PrInflate(body, kMaxMessage, m.payload)) {
        broken_ = true;
        break;
      }
    } else {
      m.payload.assign(body);
    }
    at += h.Length;
    m.news = ClReadNews(m.code, m.payload);
    // Learning comes before describing, so the line sees this message's own effect. For example, a
    // "Name" from Ann to Bea first records Ann as the former name, and the line then reads "---
    // Ann is now Bea".
    learn(m.code, m.news);
    m.line = ClDescribe(m, *this);
    if (autoPong_ && m.code == Msg_Ping) Send(Msg_Ping);
    inbox_.push_back(std::move(m));
  }
  // Consumed bytes are erased once, after the loop, leaving any partial message at the front.
  in_.erase(0, at);
}

// Keeps the names and the own reference the server announces, for readable lines.
void VordaClient::learn(std::uint32_t code, const ClNews& n) {
  if (code == Msg_UAre) {
    self_ = n.number;
  } else if (code == Msg_Ulls || code == Msg_UlUd || code == Msg_Name) {
    for (const ClPerson& p : n.people) setName(p.ref, p.name);
  } else if (code == Msg_RmEn && !n.people.empty()) {
    const ClPerson& p = n.people.front();
    // The server introduces the newcomer to itself right after the room: before "UAre".
    if (ownEntryNext_ && !self_) self_ = p.ref;
    ownEntryNext_ = false;
    setName(p.ref, p.name);
  } else if (code == Msg_Rmls) {
    // A full room list replaces the known rooms. Updates and renames then merge into it through
    // learnRoom.
    rooms_ = n.rooms;
  } else if (code == Msg_RlUd || code == Msg_RmNm) {
    for (const ClRoom& r : n.rooms) learnRoom(r);
  } else if (code == Msg_RmIn && !n.rooms.empty()) {
    ownEntryNext_ = true;
    room_ = n.rooms.front();
  } else if (code == Msg_RmOc) {
    for (const ClPerson& p : n.people) names_[p.ref] = p.name;
  }
}

namespace {

std::string clRoomLine(const ClRoom& room) {
  std::string line = "  " + room.name + " (" + std::to_string(room.id) + "): " +
                     std::to_string(room.occupants) + " here";
  return room.locked ? line + ", locked" : line;
}

std::string clDescribeLists(const ClMessage& m, const VordaClient& client) {
  std::string out;
  if (m.code == Msg_Rmls) {
    out = "--- rooms:";
    for (const ClRoom& room : client.rooms()) out += "\n" + clRoomLine(room);
  } else if (m.code == Msg_Ulls) {
    out = "--- users:";
    for (const ClPerson& p : m.news.people) {
      const ClRoom* room = client.RoomByID(p.room);
      std::string where = room ? room->name : p.room ? "#" + std::to_string(p.room) : "-";
      out += "\n  " + p.name + " - " + where;
    }
  } else if (m.code == Msg_RmOc) {
    out = "--- here:";
    for (std::size_t i = 0; i < m.news.people.size(); ++i)
      out += (i ? ", " : " ") + m.news.people[i].name;
  }
  return out;
}

std::string clDescribeRoom(const ClMessage& m, const VordaClient& client) {
  const ClNews& n = m.news;
  if (m.code == Msg_RmIn) return "--- you are in " + client.room().name;
  if (m.code == Msg_RmEn && !n.people.empty()) {
    const ClPerson& p = n.people.front();
    // This user's own entry yields an empty line, which ClDescribe's callers treat as not shown.
    return p.ref == client.self() ? "" : "--- " + p.name + " entered";
  }
  if (m.code == Msg_RmLv) return "--- " + client.NameOf(n.who) + " left";
  if (m.code == Msg_UsMv) {
    return "--- " + client.NameOf(n.who) + " moved to " + std::to_string(n.horz) + "," +
           std::to_string(n.vert);
  }
  if (m.code == Msg_Name && !n.people.empty()) {
    const ClPerson& p = n.people.front();
    return "--- " + client.FormerNameOf(p.ref) + " is now " + p.name;
  }
  // Codes with no case here or in clDescribeLists fall through to an empty string.
  return clDescribeLists(m, client);
}

// The number stays in the line, so a reason this client does not know still reads.
std::string clDescribeKill(std::uint32_t why) {
  static const char* const kReasons[] = {
      nullptr,
      "banned",
      "removed by a staff member",
      "the site is full",
      "the site is for members only",
      "the site needs a name and password",
      "name or password not accepted",
      "too many log-ons or failed passwords from your address, try again later",
  };
  std::string line = "--- disconnected by the server, reason " + std::to_string(why);
  // The index is bounds-checked and slot 0 holds no text, so reason 0 or reason 9 gives only the
  // number. Reason 5 gives "... reason 5: the site needs a name and password".
  if (why < std::size(kReasons) && kReasons[why]) line += std::string(": ") + kReasons[why];
  return line;
}

}  // namespace

std::string ClDescribe(const ClMessage& m, const VordaClient& client) {
  const ClNews& n = m.news;
  if (m.code == Msg_Talk || m.code == Msg_xTlk) {
    if (n.who == 0) return "*** " + n.text;
    std::string who = client.NameOf(n.who);
    if (m.code == Msg_Talk) return "<" + who + "> " + n.text;
    // A whisper that names this user as its sender is the server's echo of one this user sent.
    if (n.who == client.self()) return "[you whisper] " + n.text;  // the echo
    return "[" + who + " whispers] " + n.text;
  }
  if (m.code == Msg_CrTk) return "[" + n.name + " whispers from another room] " + n.text;
  if (m.code == Msg_LMsg) return "| " + n.text;
  if (m.code == Msg_UsCt) return "--- " + std::to_string(n.number) + " users on the site";
  if (m.code == Msg_SNme) return "--- site: " + n.text;
  if (m.code == Msg_Kill) return clDescribeKill(n.number);
  return clDescribeRoom(m, client);
}
