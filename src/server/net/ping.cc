#include "net/ping.h"

#include <arpa/inet.h>

#include <cstring>

#include "common/record_io.h"
#include "core/log.h"
#include "core/settings.h"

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

}  // namespace

std::array<std::uint8_t, kPongSize> MaBuildPong(const sockaddr_in& from) {
  WireWriter w;
  PrPut(w, MaPongRec{kPongCode, ntohl(from.sin_addr.s_addr), ntohs(from.sin_port)});
  std::array<std::uint8_t, kPongSize> pong{};
  std::memcpy(pong.data(), w.str().data(), kPongSize);
  return pong;
}

void MaUDPRawRecv(NWCnctRef theSocket, const sockaddr_in& addr, const std::uint8_t* buffer,
                  std::uint32_t len, std::uint32_t) {
  if (gDebugFlag) LogString(0, "debug", "UDP Raw packet received");
  WireReader r(buffer, len);
  if (r.u32() != kPingCode || !r.ok()) return;
  if (gDebugFlag) LogString(0, "debug", "UDP Ping received");

  std::uint32_t address = ntohl(addr.sin_addr.s_addr);
  std::uint16_t port = ntohs(addr.sin_port);
  auto pong = MaBuildPong(addr);
  if (gDebugFlag)
    LogString(0, "debug", "Sending to %d.%d.%d.%d %d (%08lX %04X)", (address >> 24) & 0xff,
              (address >> 16) & 0xff, (address >> 8) & 0xff, address & 0xff, port,
              static_cast<unsigned long>(address), port);
  // A failed send is ignored, like any lost datagram.
  NwSendRawUDP(theSocket, address, port, pong.data(), kPongSize);
}
