#include "net/ping.h"

#include <arpa/inet.h>

#include <cstring>

#include "common/wire.h"
#include "core/log.h"
#include "core/settings.h"

std::array<std::uint8_t, kPongSize> MaBuildPong(const sockaddr_in& from) {
  WireWriter w;
  w.u32(kPongCode);
  w.u32(ntohl(from.sin_addr.s_addr));
  w.u16(ntohs(from.sin_port));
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
