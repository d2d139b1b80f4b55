// The server's answer to UDP pings: a pong that tells the sender the IPv4 address and port its
// datagram came from, so a client behind address translation learns its outside address. The
// pong has room for an IPv4 address only: an IPv6 sender is answered all the same, with the
// address field 0 (0.0.0.0) and its port.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstdint>

#include "net/net.h"

inline constexpr std::uint32_t kPingCode = 0x50494E47;  // "PING"
inline constexpr std::uint32_t kPongCode = 0x504F4E47;  // "PONG"
inline constexpr std::size_t kPongSize = 10;

// "PONG", the sender's IPv4 address (an IPv4-mapped one's too; 0 for IPv6) and port, all in
// network byte order.
std::array<std::uint8_t, kPongSize> MaBuildPong(const sockaddr_storage& from);

// The raw receive routine start-up gives the UDP socket: answers a ping, ignores the rest.
void MaUDPRawRecv(NWCnctRef theSocket, const sockaddr_storage& addr, const std::uint8_t* buffer,
                  std::uint32_t len, std::uint32_t refcon);
