// What a soak user does: each action is one or two honest requests, the kind a client sends.
#include "common/prop_records.h"
#include "crowd.h"

namespace {

// Props worn come from a small set, half of them member props the server asks their first
// wearer for and stores once, half guest props it only passes on.
constexpr std::uint32_t kPropKinds = 24;
constexpr std::uint32_t kPropStamp = 1;

PrPropID propID(std::uint32_t n) {
  PrPropID id;
  id.setWord(n % 2 ? 0 : 1, 0x50A40000u + n);
  return id;
}

std::string propData(const PrPropID& id) {
  std::string data(256 + id.bytes[0] % 64 * 8, '\0');
  for (std::size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(id.bytes[i % PrPropID::kSize] ^ i);
  return data;
}

}  // namespace

void SoakCrowd::send(Session& s, std::uint32_t code, std::string_view payload) {
  std::string msg = PrBuildMessage(code, payload, false);
  s.link.Send(msg.data(), msg.size());
  ++counts_.sent;
  ++counts_.sentByKind[PrCodeText(code)];
  if (!s.dirty) {
    s.dirty = true;
    dirty_.push_back(s.slot);
  }
}

// "t SESSION SEQ" and words to a length a person types.
void SoakCrowd::talk(Session& s) {
  std::string text = "t " + std::to_string(s.id) + " " + std::to_string(++s.talksSent) + " ";
  std::size_t length = text.size() + random_() % 100;
  while (text.size() < length) text += static_cast<char>(random_() % 5 ? 'a' + random_() % 26 : ' ');
  s.talksInFlight.push_back(SoakClock::now());
  send(s, Msg_Talk, PrEncodePString(text));
}

// To someone in the room and, half the time, someone anywhere: "w SESSION (TARGET NUMBER)...".
void SoakCrowd::whisper(Session& s) {
  std::vector<std::uint32_t> refs, targets;
  if (!s.occupants.empty()) {
    auto it = s.occupants.begin();
    std::advance(it, static_cast<long>(random_() % s.occupants.size()));
    refs.push_back(it->first);
    targets.push_back(it->second.session);
  }
  if (random_() % 2) {
    Session* other = pick();
    if (other && other != &s && other->ref && (refs.empty() || refs[0] != other->ref)) {
      refs.push_back(other->ref);
      targets.push_back(other->id);
    }
  }
  if (targets.empty()) return;
  PrCl_WsprRec w;
  w.numTargets = static_cast<std::int16_t>(refs.size());
  w.users = refs;
  w.chat = "w " + std::to_string(s.id);
  for (std::uint32_t t : targets)
    w.chat += " " + std::to_string(t) + " " + std::to_string(ledger_.Whispered(s.id, t));
  s.whispersInFlight.push_back(targets);
  send(s, Msg_xTlk, PrEncode(w));
}

void SoakCrowd::move(Session& s) {
  PrCl_MoveRec m;
  m.horz = static_cast<std::int16_t>(10 + random_() % 480);
  m.vert = static_cast<std::int16_t>(10 + random_() % 360);
  send(s, Msg_UsMv, PrEncode(m));
}

void SoakCrowd::wear(Session& s) {
  PrPropLstRec list;
  for (std::uint32_t i = 0, n = 1 + random_() % 4; i < n; ++i)
    list.props.push_back({propID(random_() % kPropKinds), kPropStamp});
  send(s, Msg_Plst, PrEncode(list));
}

void SoakCrowd::changeRoom(Session& s) {
  if (s.roomPending || rooms_.size() < 2) return;
  std::uint16_t room = s.room;
  while (room == s.room) room = rooms_[random_() % rooms_.size()];
  s.roomPending = true;
  send(s, Msg_RmRq, PrEncodeU16(room));
}

// Lists are asked for once: the updates that asking starts are stopped at once.
void SoakCrowd::askRooms(Session& s) {
  send(s, Msg_Rmls);
  send(s, Msg_RlSt);
}

void SoakCrowd::askUsers(Session& s) {
  send(s, Msg_Ulls);
  send(s, Msg_UlSt);
}

// The server asks a prop's first wearer for its data.
void SoakCrowd::giveProp(Session& s, std::string_view payload) {
  PrCl_PropRec prop;
  WireReader r(payload);
  r.bytes(prop.propDesc.propID.bytes, PrPropID::kSize);
  prop.propDesc.lastMod = kPropStamp;
  prop.data = propData(prop.propDesc.propID);
  send(s, Msg_PDta, PrEncode(prop));
}
