#include "client/client.h"

#include <cstdio>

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
  for (int i = 0; i < 4; ++i) id.ClientKey[i] = static_cast<std::uint8_t>(key >> (24 - 8 * i));
  id.Nick = nick;
  id.Capabilities = kPrCapCompress;
  return id;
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
    for (const auto& e : list.users) names_[e.ID] = std::string(e.name.view());
  } else if (m.code == Msg_UlUd) {
    PrSv_UserLstInfoRec e;
    if (PrGet(r, e)) names_[e.ID] = std::string(e.name.view());
  } else if (m.code == Msg_RmEn || m.code == Msg_Name) {
    PrSv_RoomOccRec occ;
    if (PrGet(r, occ)) names_[occ.ID] = std::string(occ.Name.view());
  } else if (m.code == Msg_RmOc) {
    PrSv_RoomOcLstRec list;
    PrGet(r, list);
    for (const auto& occ : list.occupants) names_[occ.ID] = std::string(occ.Name.view());
  }
}

std::string ClDescribe(const ClMessage& m, const VordaClient& client) {
  WireReader r(m.payload);
  if (m.code == Msg_Talk || m.code == Msg_xTlk) {
    PrSv_TalkRec t;
    PrGet(r, t);
    if (t.ID == 0) return "*** " + t.chat;
    std::string who = client.NameOf(t.ID);
    return m.code == Msg_Talk ? "<" + who + "> " + t.chat : "[" + who + " whispers] " + t.chat;
  }
  if (m.code == Msg_CrTk) {
    PrSv_CrsRmTlkRec t;
    PrGet(r, t);
    return "[" + std::string(t.name.view()) + " whispers] " + t.chat;
  }
  if (m.code == Msg_LMsg) return "| " + r.cstring();
  if (m.code == Msg_UsCt) return "--- " + std::to_string(r.u16()) + " users on the site";
  if (m.code == Msg_SNme) return "--- site: " + r.cstring();
  if (m.code == Msg_Kill) return "--- disconnected by the server, reason " + std::to_string(r.u16());
  return {};
}
