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
  sockaddr_storage addr{};
  if (!bindingAddr || nwLookupAddress(bindingAddr, listenPort(bindPort), &addr) != 0) return -1;
  gBindAddr = addr;

  // Close-on-exec: a CGI program must never inherit the listener. Non-blocking, so a client
  // that vanishes before accept cannot stall the loop.
  int sock = socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (sock < 0) return errno;
  linger lin{1, 0};
  int err = setsockopt(sock, SOL_SOCKET, SO_LINGER, &lin, sizeof lin) == 0 ? 0 : errno;
  if (!err) err = setIntOption(sock, SOL_SOCKET, SO_REUSEADDR, 1);
  if (!err) err = setIntOption(sock, SOL_SOCKET, SO_RCVBUF, kNwSocketBufferSize);
  if (!err) err = setIntOption(sock, SOL_SOCKET, SO_SNDBUF, kNwSocketBufferSize);
  if (!err) err = nwSetFamilies(sock, addr);
  if (!err && bind(sock, reinterpret_cast<sockaddr*>(&addr), nwAddrLen(addr)) != 0) err = errno;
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

// "host[:port][/anything]", the host an IPv6 address when in brackets; false for an empty or
// malformed port or an unclosed bracket.
bool splitUrl(std::string_view url, std::string* host, std::uint16_t* port) {
  url = url.substr(0, url.find('/'));
  std::size_t colon = url.find(':');
  if (url.starts_with('[')) {
    std::size_t close = url.find(']');
    if (close == std::string_view::npos) return false;
    colon = close + 1 < url.size() ? close + 1 : std::string_view::npos;
    if (colon != std::string_view::npos && url[colon] != ':') return false;
  }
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

// A host name or dotted address is IPv4, as the directory has always been reached; an address
// in brackets is IPv6 (an IPv4-mapped one reads as its IPv4 address).
int resolveDestination(const std::string& host, std::uint16_t port, sockaddr_storage* dest) {
  nwDebug("looking up host %s", host.c_str());
  if (host.starts_with('[')) {
    if (nwLookupAddress(host.c_str(), port, dest) == 0) return 0;
    LogError(0, "looking up host address");
    return -1;
  }
  in_addr addr{};
  if (nwLookupHostIPv4(host.c_str(), &addr) != 0) {
    nwDebug("gethostbyname failed trying inet_addr");
    if (inet_aton(host.c_str(), &addr) == 0) {
      LogError(0, "looking up host address");
      return -1;
    }
  }
  nwDebug("moving host address to socket");
  auto* v4 = reinterpret_cast<sockaddr_in*>(dest);
  v4->sin_family = AF_INET;
  v4->sin_addr = addr;
  v4->sin_port = htons(port);
  nwDebug("destination address set");
  return 0;
}

bool isAnyAddress(const sockaddr_storage& a) {
  if (a.ss_family == AF_INET)
    return reinterpret_cast<const sockaddr_in*>(&a)->sin_addr.s_addr == INADDR_ANY;
  return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(&a)->sin6_addr);
}

// Outgoing connections leave from the bind address when it is a specific address of their
// family; from the any address, or to the other family, the system chooses.
bool bindsOutgoing(int family) { return gBindAddr.ss_family == family && !isAnyAddress(gBindAddr); }

}  // namespace

int NwListen(const char* bindingAddr, std::uint16_t bindPort) {
  int err = openListener(bindingAddr, bindPort);
  if (err) LogError(err, "Unable to establish listening socket");
  return err;
}

int NwCheckBindAddress(const char* bindingAddr) {
  sockaddr_storage addr{};
  if (!bindingAddr || nwLookupAddress(bindingAddr, 0, &addr) != 0) return -1;
  if (isAnyAddress(addr)) return 0;
  const char* nonLocalBind = addr.ss_family == AF_INET6 ? "/proc/sys/net/ipv6/ip_nonlocal_bind"
                                                        : "/proc/sys/net/ipv4/ip_nonlocal_bind";
  if (std::FILE* f = std::fopen(nonLocalBind, "re")) {
    int any = 0;
    bool nonLocal = std::fscanf(f, "%d", &any) == 1 && any != 0;
    std::fclose(f);
    if (nonLocal) return 0;
  }
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return errno;
  int err = EADDRNOTAVAIL;
  // Both families compared as IPv6: an IPv4 address, and its mask, IPv4-mapped.
  in6_addr want = nwPeerOf(reinterpret_cast<const sockaddr*>(&addr));
  for (const ifaddrs* i = list; i && err; i = i->ifa_next) {
    if (!i->ifa_addr || i->ifa_addr->sa_family != addr.ss_family) continue;
    in6_addr own = nwPeerOf(i->ifa_addr);
    // A loopback interface answers for its whole network (127.0.0.2 as well as 127.0.0.1).
    in6_addr mask;
    std::memset(&mask, 0xFF, sizeof mask);
    if ((i->ifa_flags & IFF_LOOPBACK) && i->ifa_netmask &&
        i->ifa_netmask->sa_family == addr.ss_family)
      mask = nwPeerOf(i->ifa_netmask);
    bool same = true;
    for (int b = 0; b < 16; ++b)
      same = same && (own.s6_addr[b] & mask.s6_addr[b]) == (want.s6_addr[b] & mask.s6_addr[b]);
    if (same) err = 0;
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
  sockaddr_storage peer{};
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
  rec->peerAddr = nwPeerOf(reinterpret_cast<const sockaddr*>(&peer));
  err = nwCallNewUser(rec);
  if (err) nwRemoveConnection(rec);
  return err;
}

int NwOpen(const char* url, NwCnctnOpen cnctOpen, NwCnctnKill cnctKill, std::uint32_t refcon,
           NWCnctRef* cnctOut) {
  std::string host;
  std::uint16_t port = 0;
  if (!url || !splitUrl(url, &host, &port)) return -50;
  // The address decides the socket's family, so it is looked up first.
  sockaddr_storage dest{};
  if (resolveDestination(host, port, &dest) != 0) return -1;

  int sock = socket(dest.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (sock < 0) return errno;
  nwDebug("created socket");
  int err = setIntOption(sock, SOL_SOCKET, SO_RCVBUF, kNwSocketBufferSize);
  if (!err) err = setIntOption(sock, SOL_SOCKET, SO_SNDBUF, kNwSocketBufferSize);
  setIntOption(sock, IPPROTO_TCP, TCP_NODELAY, 1);  // a failure here costs only latency
  if (!err) nwDebug("socket configured");
  if (!err && bindsOutgoing(dest.ss_family)) {
    sockaddr_storage local = gBindAddr;  // with any port
    if (local.ss_family == AF_INET6)
      reinterpret_cast<sockaddr_in6*>(&local)->sin6_port = 0;
    else
      reinterpret_cast<sockaddr_in*>(&local)->sin_port = 0;
    if (bind(sock, reinterpret_cast<sockaddr*>(&local), nwAddrLen(local)) != 0) err = errno;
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
  rec->peerAddr = nwPeerOf(reinterpret_cast<const sockaddr*>(&dest));
  NWCnctRef ref = rec->self;

  if (connect(sock, reinterpret_cast<sockaddr*>(&dest), nwAddrLen(dest)) == 0) {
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
