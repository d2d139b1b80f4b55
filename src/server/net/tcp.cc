// TCP: the listening socket, accepting clients, and outgoing connections.
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/log.h"
#include "net/connection.h"

namespace {

int setIntOption(int sock, int level, int name, int value) {
  return setsockopt(sock, level, name, &value, sizeof value) == 0 ? 0 : errno;
}

int lookupHostName(const char* name, std::uint32_t* addr) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name, nullptr, &hints, &found) != 0 || !found) return -1;
  *addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return 0;
}

// The system's largest listening backlog, so a burst of connections waits in the queue
// rather than being refused.
int listenBacklog() {
  int backlog = SOMAXCONN;
  if (std::FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "re")) {
    int v = 0;
    if (std::fscanf(f, "%d", &v) == 1 && v > backlog) backlog = v;
    std::fclose(f);
  }
  return backlog;
}

std::uint16_t listenPort(std::uint16_t bindPort) {
  if (bindPort != 0) return bindPort;
  servent* service = getservbyname("vorda", "tcp");
  return service ? ntohs(static_cast<std::uint16_t>(service->s_port)) : kNwDefaultListenPort;
}

int openListener(const char* bindingAddr, std::uint16_t bindPort) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(listenPort(bindPort));
  if (!bindingAddr || nwLookupIPv4(bindingAddr, &addr.sin_addr.s_addr) != 0) return -1;
  gBindAddr = addr.sin_addr.s_addr;

  // Close-on-exec: a CGI program must never inherit the listener. Non-blocking, so a client
  // that vanishes before accept cannot stall the loop.
  int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (sock < 0) return errno;
  linger lin{1, 0};
  int err = setsockopt(sock, SOL_SOCKET, SO_LINGER, &lin, sizeof lin) == 0 ? 0 : errno;
  if (!err) err = setIntOption(sock, SOL_SOCKET, SO_REUSEADDR, 1);
  if (!err) err = setIntOption(sock, SOL_SOCKET, SO_RCVBUF, kNwSocketBufferSize);
  if (!err) err = setIntOption(sock, SOL_SOCKET, SO_SNDBUF, kNwSocketBufferSize);
  if (!err && bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) err = errno;
  if (!err && listen(sock, listenBacklog()) != 0) err = errno;
  if (!err) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = nwWaitTag(NwWaitKind::Listener, 0);
    int waitFd = nwWaitFd();
    if (waitFd < 0 || epoll_ctl(waitFd, EPOLL_CTL_ADD, sock, &ev) != 0) err = errno;
  }
  if (err)
    ::close(sock);
  else
    gTCPListenSocket = sock;
  return err;
}

// "host[:port][/anything]"; false for an empty or malformed port.
bool splitUrl(std::string_view url, std::string* host, std::uint16_t* port) {
  url = url.substr(0, url.find('/'));
  std::size_t colon = url.find(':');
  *host = std::string(url.substr(0, colon));
  *port = kNwDefaultOpenPort;
  if (colon == std::string_view::npos) return true;
  std::string_view digits = url.substr(colon + 1);
  if (digits.empty() || digits.size() > 5) return false;
  unsigned value = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  *port = static_cast<std::uint16_t>(value);
  return true;
}

int resolveDestination(const std::string& host, sockaddr_in* dest) {
  nwDebug("looking up host %s", host.c_str());
  std::uint32_t addr = 0;
  if (lookupHostName(host.c_str(), &addr) != 0) {
    nwDebug("gethostbyname failed trying inet_addr");
    in_addr numeric{};
    if (inet_aton(host.c_str(), &numeric) == 0) {
      LogError(0, "looking up host address");
      return -1;
    }
    addr = numeric.s_addr;
  }
  nwDebug("moving host address to socket");
  dest->sin_addr.s_addr = addr;
  nwDebug("destination address set");
  return 0;
}

}  // namespace

int nwLookupIPv4(const char* text, std::uint32_t* addr) {
  if (std::isdigit(static_cast<unsigned char>(text[0]))) {
    in_addr numeric{};
    if (inet_aton(text, &numeric) == 0) return -1;
    *addr = numeric.s_addr;
    return 0;
  }
  return lookupHostName(text, addr);
}

int NwListen(const char* bindingAddr, std::uint16_t bindPort) {
  int err = openListener(bindingAddr, bindPort);
  if (err) LogError(err, "Unable to establish listening socket");
  return err;
}

int NwCheckBindAddress(const char* bindingAddr) {
  std::uint32_t addr = 0;
  if (!bindingAddr || nwLookupIPv4(bindingAddr, &addr) != 0) return -1;
  if (addr == htonl(INADDR_ANY)) return 0;
  if (std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_nonlocal_bind", "re")) {
    int any = 0;
    bool nonLocal = std::fscanf(f, "%d", &any) == 1 && any != 0;
    std::fclose(f);
    if (nonLocal) return 0;
  }
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return errno;
  int err = EADDRNOTAVAIL;
  for (const ifaddrs* i = list; i && err; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
    std::uint32_t own = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
    // A loopback interface answers for its whole network (127.0.0.2 as well as 127.0.0.1).
    std::uint32_t mask = (i->ifa_flags & IFF_LOOPBACK) && i->ifa_netmask
                             ? reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr.s_addr
                             : 0xFFFFFFFFu;
    if ((own & mask) == (addr & mask)) err = 0;
  }
  ::freeifaddrs(list);
  return err;
}

// One descriptor held in reserve: when the process runs out, it is given up for a moment to
// accept and shed the waiting connection, which otherwise would keep the listener readable and
// spin the loop until descriptors free up.
namespace {
int gSpareFd = -1;

int nwShedConnection() {
  if (gSpareFd < 0) return EMFILE;
  ::close(gSpareFd);
  int sock = accept4(gTCPListenSocket, nullptr, nullptr, SOCK_CLOEXEC);
  if (sock >= 0) ::close(sock);
  gSpareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  LogError(EMFILE, "Connection refused, out of descriptors");
  return EMFILE;
}
}  // namespace

int nwAcceptConnect() {
  if (gSpareFd < 0) gSpareFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  int sock;
  while ((sock = accept4(gTCPListenSocket, reinterpret_cast<sockaddr*>(&peer), &len,
                         SOCK_NONBLOCK | SOCK_CLOEXEC)) < 0) {
    if (errno == EMFILE || errno == ENFILE) return nwShedConnection();
    if (errno != EINTR) return errno;
    nwDebug("accept interupted");
    len = sizeof peer;
  }
  // No lingering close: closing a connection whose peer stopped reading must never stall the
  // one thread, and what was queued for it (a refusal's "Kill") must still be delivered, by
  // the system in the background. The listener's abortive close is inherited, so undo it.
  linger off{0, 0};
  int err = setsockopt(sock, SOL_SOCKET, SO_LINGER, &off, sizeof off) == 0 ? 0 : errno;
  if (!err) err = setIntOption(sock, IPPROTO_TCP, TCP_NODELAY, 1);
  NwCnctRec* rec = err ? nullptr : nwAddConnection(sock, NWTCP);
  if (!rec) {
    ::close(sock);
    return err ? err : -108;
  }
  if (peer.sin_family == AF_INET) rec->peerAddr = peer.sin_addr.s_addr;
  err = nwCallNewUser(rec);
  if (err) nwRemoveConnection(rec);
  return err;
}

int NwOpen(const char* url, NwCnctnOpen cnctOpen, NwCnctnKill cnctKill, std::uint32_t refcon,
           NWCnctRef* cnctOut) {
  std::string host;
  sockaddr_in dest{};
  dest.sin_family = AF_INET;
  if (!url || !splitUrl(url, &host, &dest.sin_port)) return -50;
  dest.sin_port = htons(dest.sin_port);

  int sock = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (sock < 0) return errno;
  nwDebug("created socket");
  int err = setIntOption(sock, SOL_SOCKET, SO_RCVBUF, kNwSocketBufferSize);
  if (!err) err = setIntOption(sock, SOL_SOCKET, SO_SNDBUF, kNwSocketBufferSize);
  setIntOption(sock, IPPROTO_TCP, TCP_NODELAY, 1);  // a failure here costs only latency
  if (!err) nwDebug("socket configured");
  if (!err) err = resolveDestination(host, &dest);
  if (!err && gBindAddr != 0) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = gBindAddr;
    if (bind(sock, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) err = errno;
    if (!err) nwDebug("bound connection");
  }
  NwCnctRec* rec = err ? nullptr : nwAddConnection(sock, NWTCP);
  if (!rec) {
    ::close(sock);
    return err ? err : -108;
  }
  nwDebug("connection added to que");
  rec->refcon = refcon;
  rec->cnctOpen = cnctOpen;
  rec->cnctKill = cnctKill;
  rec->peerAddr = dest.sin_addr.s_addr;
  NWCnctRef ref = rec->self;

  if (connect(sock, reinterpret_cast<sockaddr*>(&dest), sizeof dest) == 0) {
    nwDebug("connect immediate completion");
    if (cnctOut) *cnctOut = ref;
    if (cnctOpen) cnctOpen(ref, refcon);
    return 0;
  }
  err = errno;
  if (err == EINPROGRESS) {
    rec->connecting = true;
    nwUpdateWait(rec);
    if (cnctOut) *cnctOut = ref;
    return 0;
  }
  LogError(err, "opening connection");
  nwRemoveConnection(rec);
  return err;
}
