#include "client/client.h"

#include <cstdio>

#include "common/room_records.h"

int VordaClient::Send(std::uint32_t code, std::string_view payload, bool compress) {
  std::string msg = PrBuildMessage(code, payload, compress);
  return link_.Send(msg.data(), msg.size());
}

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
  w.chat = text.substr(0, 255);
  return SendRecord(Msg_xTlk, w);
}

int VordaClient::Poll() {
  int err = link_.Poll();
  in_ += link_.Take();
  decode();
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

ClMessage VordaClient::Pop() {
  ClMessage m = std::move(inbox_.front());
  inbox_.pop_front();
  return m;
}

std::string VordaClient::NameOf(std::uint32_t ref) const {
  auto it = names_.find(ref);
  if (it != names_.end()) return it->second;
  return "#" + std::to_string(ref);
}

std::string VordaClient::FormerNameOf(std::uint32_t ref) const {
  auto it = formerNames_.find(ref);
  return it != formerNames_.end() ? it->second : NameOf(ref);
}

const ClRoom* VordaClient::RoomByID(std::uint16_t id) const {
  for (const ClRoom& r : rooms_)
    if (r.id == id) return &r;
  return nullptr;
}

namespace {

ClRoom clRoomOf(const PrSv_RmLstInfoRec& rec) {
  ClRoom room;
  room.id = static_cast<std::uint16_t>(rec.roomNum);
  room.occupants = rec.numOccupants;
  room.locked = rec.locked != 0;
  room.name = std::string(rec.name.view());
  return room;
}

}  // namespace

void VordaClient::setName(std::uint32_t ref, std::string_view name) {
  auto it = names_.find(ref);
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
  rooms_.push_back(r);
}

void VordaClient::decode() {
  std::size_t at = 0;
  while (!broken_ && in_.size() - at >= PrHeaderRec::kSize) {
    PrHeaderRec h;
    WireReader hr(in_.data() + at, PrHeaderRec::kSize);
    PrGet(hr, h);
    if (h.Ident != kPrMarker || h.Length < PrHeaderRec::kSize || h.Length > kMaxMessage) {
      broken_ = true;
      break;
    }
    if (in_.size() - at < h.Length) break;
    ClMessage m;
    m.code = h.Msg & ~kPrCompressedBit;
    m.compressed = (h.Msg & kPrCompressedBit) != 0;
    std::string_view body(in_.data() + at + PrHeaderRec::kSize, h.Length - PrHeaderRec::kSize);
    if (m.compressed) {
      if (!PrInflate(body, kMaxMessage, m.payload)) {
        broken_ = true;
        break;
      }
    } else {
      m.payload.assign(body);
    }
    at += h.Length;
    learn(m);
    m.line = ClDescribe(m, *this);
    if (autoPong_ && m.code == Msg_Ping) Send(Msg_Ping);
    inbox_.push_back(std::move(m));
  }
  in_.erase(0, at);
}

// Keeps the names and the own reference the server announces, for readable lines.
void VordaClient::learn(const ClMessage& m) {
  WireReader r(m.payload);
  if (m.code == Msg_UAre) {
    self_ = r.u32();
  } else if (m.code == Msg_Ulls) {
    PrSv_UserListRec list;
    PrGet(r, list);
    for (const auto& e : list.users) setName(e.ID, e.name.view());
  } else if (m.code == Msg_UlUd) {
    PrSv_UserLstInfoRec e;
    if (PrGet(r, e)) setName(e.ID, e.name.view());
  } else if (m.code == Msg_RmEn || m.code == Msg_Name) {
    PrSv_RoomOccRec occ;
    if (!PrGet(r, occ)) return;
    // The server introduces the newcomer to itself right after the room: before "UAre".
    if (m.code == Msg_RmEn && ownEntryNext_ && !self_) self_ = occ.ID;
    if (m.code == Msg_RmEn) ownEntryNext_ = false;
    setName(occ.ID, occ.Name.view());
  } else if (m.code == Msg_Rmls) {
    PrSv_RoomListRec list;
    PrGet(r, list);  // the whole entries present, even when the count claims more
    rooms_.clear();
    for (const PrSv_RmLstInfoRec& e : list.rooms) rooms_.push_back(clRoomOf(e));
  } else if (m.code == Msg_RlUd || m.code == Msg_RmNm) {
    PrSv_RmLstInfoRec rec;
    if (PrGet(r, rec)) learnRoom(clRoomOf(rec));
  } else if (m.code == Msg_RmIn) {
    ownEntryNext_ = true;
    room_ = ClRoom{};
    PrSv_RmInfoRec info;
    PrGet(r, info);
    room_.id = info.roomNum;
    room_.name = std::string(info.name.view());
  } else if (m.code == Msg_RmOc) {
    PrSv_RoomOcLstRec list;
    PrGet(r, list);
    for (const auto& occ : list.occupants) names_[occ.ID] = std::string(occ.Name.view());
  }
}

namespace {

std::string clRoomLine(const ClRoom& room) {
  std::string line = "  " + room.name + " (" + std::to_string(room.id) + "): " +
                     std::to_string(room.occupants) + " here";
  return room.locked ? line + ", locked" : line;
}

std::string clDescribeLists(const ClMessage& m, const VordaClient& client) {
  WireReader r(m.payload);
  std::string out;
  if (m.code == Msg_Rmls) {
    out = "--- rooms:";
    for (const ClRoom& room : client.rooms()) out += "\n" + clRoomLine(room);
  } else if (m.code == Msg_Ulls) {
    PrSv_UserListRec list;
    PrGet(r, list);
    out = "--- users:";
    for (const PrSv_UserLstInfoRec& e : list.users) {
      const ClRoom* room = client.RoomByID(e.roomNum);
      std::string where = room ? room->name : e.roomNum ? "#" + std::to_string(e.roomNum) : "-";
      out += "\n  " + std::string(e.name.view()) + " - " + where;
    }
  } else if (m.code == Msg_RmOc) {
    PrSv_RoomOcLstRec list;
    PrGet(r, list);
    out = "--- here:";
    for (std::size_t i = 0; i < list.occupants.size(); ++i)
      out += (i ? ", " : " ") + std::string(list.occupants[i].Name.view());
  }
  return out;
}

std::string clDescribeRoom(const ClMessage& m, const VordaClient& client) {
  WireReader r(m.payload);
  if (m.code == Msg_RmIn) return "--- you are in " + client.room().name;
  if (m.code == Msg_RmEn) {
    PrSv_RoomOccRec occ;
    PrGet(r, occ);
    return occ.ID == client.self() ? "" : "--- " + std::string(occ.Name.view()) + " entered";
  }
  if (m.code == Msg_RmLv) return "--- " + client.NameOf(r.u32()) + " left";
  if (m.code == Msg_UsMv) {
    PrSv_UserPosRec pos;
    PrGet(r, pos);
    return "--- " + client.NameOf(pos.ID) + " moved to " + std::to_string(pos.horz) + "," +
           std::to_string(pos.vert);
  }
  if (m.code == Msg_Name) {
    PrSv_RoomOccRec occ;
    PrGet(r, occ);
    return "--- " + client.FormerNameOf(occ.ID) + " is now " + std::string(occ.Name.view());
  }
  return clDescribeLists(m, client);
}

}  // namespace

std::string ClDescribe(const ClMessage& m, const VordaClient& client) {
  WireReader r(m.payload);
  if (m.code == Msg_Talk || m.code == Msg_xTlk) {
    PrSv_TalkRec t;
    PrGet(r, t);
    if (t.ID == 0) return "*** " + t.chat;
    std::string who = client.NameOf(t.ID);
    if (m.code == Msg_Talk) return "<" + who + "> " + t.chat;
    if (t.ID == client.self()) return "[you whisper] " + t.chat;  // the echo
    return "[" + who + " whispers] " + t.chat;
  }
  if (m.code == Msg_CrTk) {
    PrSv_CrsRmTlkRec t;
    PrGet(r, t);
    return "[" + std::string(t.name.view()) + " whispers from another room] " + t.chat;
  }
  if (m.code == Msg_LMsg) return "| " + r.cstring();
  if (m.code == Msg_UsCt) return "--- " + std::to_string(r.u16()) + " users on the site";
  if (m.code == Msg_SNme) return "--- site: " + r.cstring();
  if (m.code == Msg_Kill) return "--- disconnected by the server, reason " + std::to_string(r.u16());
  return clDescribeRoom(m, client);
}
