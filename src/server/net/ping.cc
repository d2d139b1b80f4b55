#include "net/ping.h"

#include <arpa/inet.h>

#include <cstring>

#include "common/record_io.h"
#include "core/log.h"
#include "core/settings.h"
#include "net/connection.h"

namespace {

struct MaPongRec {
  std::uint32_t code = kPongCode;
  std::uint32_t address = 0;  // host order here, network order on the wire
  std::uint16_t port = 0;
};

template <class Io>
void PrFields(Io& io, IoRec<Io, MaPongRec>& rec) {
  io.u32(rec.code);
  io.u32(rec.address);
  io.u16(rec.port);
  io.ends(kPongSize);
}

// What the pong says of its sender: the IPv4 address in host order (0 for an IPv6 sender,
// for which it has no room) and the port.
MaPongRec pongOf(const sockaddr_storage& from) {
  MaPongRec pong;
  const auto* sa = reinterpret_cast<const sockaddr*>(&from);
  in6_addr peer = nwPeerOf(sa);
  if (IN6_IS_ADDR_V4MAPPED(&peer)) {
    std::uint32_t net;
    std::memcpy(&net, &peer.s6_addr[12], 4);
    pong.address = ntohl(net);
  }
  if (from.ss_family == AF_INET6)
    pong.port = ntohs(reinterpret_cast<const sockaddr_in6*>(sa)->sin6_port);
  else if (from.ss_family == AF_INET)
    pong.port = ntohs(reinterpret_cast<const sockaddr_in*>(sa)->sin_port);
  return pong;
}

// The debug line of a pong: an IPv4 sender's bytes as ever, an IPv6 sender's address shown.
void logPong(const sockaddr_storage& to, const MaPongRec& pong) {
  std::uint32_t a = pong.address;
  auto hex = static_cast<unsigned long>(a);
  in6_addr peer = nwPeerOf(reinterpret_cast<const sockaddr*>(&to));
  if (IN6_IS_ADDR_V4MAPPED(&peer)) {
    LogString(0, "debug", "Sending to %d.%d.%d.%d %d (%08lX %04X)", (a >> 24) & 0xff,
              (a >> 16) & 0xff, (a >> 8) & 0xff, a & 0xff, pong.port, hex, pong.port);
    return;
  }
  char text[kNwAddrTextSize];
  nwAddrText(peer, text);
  LogString(0, "debug", "Sending to %s %d (%08lX %04X)", NwShownAddress(text).c_str(), pong.port,
            hex, pong.port);
}

}  // namespace

std::array<std::uint8_t, kPongSize> MaBuildPong(const sockaddr_storage& from) {
  WireWriter w;
  PrPut(w, pongOf(from));
  std::array<std::uint8_t, kPongSize> pong{};
  std::memcpy(pong.data(), w.str().data(), kPongSize);
  return pong;
}

void MaUDPRawRecv(NWCnctRef theSocket, const sockaddr_storage& addr, const std::uint8_t* buffer,
                  std::uint32_t len, std::uint32_t) {
  if (gDebugFlag) LogString(0, "debug", "UDP Raw packet received");
  WireReader r(buffer, len);
  if (r.u32() != kPingCode || !r.ok()) return;
  if (gDebugFlag) {
    LogString(0, "debug", "UDP Ping received");
    logPong(addr, pongOf(addr));
  }
  auto pong = MaBuildPong(addr);
  // A failed send is ignored, like any lost datagram.
  NwSendRawUDP(theSocket, addr, pong.data(), kPongSize);
}
