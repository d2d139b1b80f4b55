// The UDP socket: opened on the listener's address and port, its datagrams handed to a raw
// receive routine.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/limits.h"
#include "net/connection.h"

namespace {

// Used for both the receive and the send buffer of the socket.
constexpr int kUDPSocketBufferSize = 65535;

// With no binding address given, the socket binds to whatever the machine's own host name resolves
// to; the name buffer is zeroed and one byte short, so it stays terminated even if truncated.
int localHostAddress(std::uint16_t port, sockaddr_storage* addr) {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return errno;
  return nwLookupAddress(name, port, addr);
}

}  // namespace

int NwUDPListen(const char* bindingAddr, std::uint16_t bindPort, NWCnctRef* cnctOut,
                NwUDPRawRecv rawRecvRtn, std::uint32_t refcon) {
  sockaddr_storage addr{};
  int err = bindingAddr ? nwLookupAddress(bindingAddr, bindPort, &addr)
                        : localHostAddress(bindPort, &addr);
  if (err) return err;

  int sock = socket(addr.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (sock < 0) return errno;
  int size = kUDPSocketBufferSize;
  if (nwSetFamilies(sock, addr) != 0 ||
      bind(sock, reinterpret_cast<sockaddr*>(&addr), nwAddrLen(addr)) != 0 ||
      fcntl(sock, F_SETFL, O_NONBLOCK) != 0 ||
      setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0 ||
      setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &size, sizeof size) != 0) {
    err = errno;
    ::close(sock);
    return err;
  }
  NwCnctRec* rec = nwAddConnection(sock, NWUDPListen);
  // The receive buffer must hold limits::kConnRecvBuffer bytes, since nwReadUDP reads that many
  // into it; once registered, the record is removed rather than the socket closed directly.
  if (!rec || !rec->recvBuffer.Resize(limits::kConnRecvBuffer)) {
    if (rec)
      nwRemoveConnection(rec);
    else
      ::close(sock);
    return ENOMEM;
  }
  rec->UDPRawRecvRtn = rawRecvRtn;
  rec->UDPRawRefCon = refcon;
  if (cnctOut) *cnctOut = rec->self;
  return 0;
}

int nwReadUDP(NwCnctRec* rec) {
  NWCnctRef self = rec->self;
  // A flood cannot hold the loop: what is left waits for the next pass.
  for (std::size_t count = 0; count < limits::kMaxDatagramsPerPass; ++count) {
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    // A datagram longer than the buffer arrives cut to its size, the rest dropped by the system.
    ssize_t got = recvfrom(rec->cnct_socket, rec->recvBuffer.data(), limits::kConnRecvBuffer, 0,
                           reinterpret_cast<sockaddr*>(&from), &len);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;  // no datagram waiting (or a stray error report): done for this pass
    }
    nwDebug("Raw UDP Packet received");
    // The level holds the datagram's length only while the routine runs, and is back at 0 after.
    rec->rcvRawBufferLvl = static_cast<std::uint32_t>(got);
    if (rec->UDPRawRecvRtn)
      rec->UDPRawRecvRtn(self, from, rec->recvBuffer.data(), rec->rcvRawBufferLvl,
                         rec->UDPRawRefCon);
    if (!(rec = nwFind(self))) break;  // the routine closed the socket
    rec->rcvRawBufferLvl = 0;
  }
  return 0;
}

int NwSendRawUDP(NWCnctRef cnct, const sockaddr_storage& to, const void* data,
                 std::uint32_t length) {
  NwCnctRec* rec = nwFind(cnct);
  // -50 means an unknown or non-UDP connection, or a destination that is neither IPv4 nor IPv6;
  // any other failure returns errno.
  if (!rec || rec->type != NWUDPListen) return -50;
  if (to.ss_family != AF_INET && to.ss_family != AF_INET6) return -50;
  ssize_t sent = sendto(rec->cnct_socket, data, length, MSG_NOSIGNAL,
                        reinterpret_cast<const sockaddr*>(&to), nwAddrLen(to));
  return sent < 0 ? errno : 0;
}
