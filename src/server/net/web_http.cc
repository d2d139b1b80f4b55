// The web listener's HTTP side: GNU libmicrohttpd run from the server's own loop (its wait set
// sits in ours, and it runs when that is ready or one of its timeouts is due). It serves the
// browser client's files and the site's media and prop folders read-only, hands a request
// for /ws that asks for a WebSocket over to the connection list as an NWWebSocket user, and
// answers /metrics. Without a web port it may serve /metrics alone, on a port of its own.
#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <list>
#include <string>
#include <unordered_map>

#include "common/websocket.h"
#include "core/clock.h"
#include "core/file_save.h"
#include "core/limits.h"
#include "core/log.h"
#include "core/metrics.h"
#include "core/settings.h"
#include "core/site_files.h"
#include "net/allow_list.h"
#include "net/connection.h"
#include "net/web_paths.h"

namespace {

// One HTTP connection, from its start to its close. A request's line and headers must arrive
// whole within limits::kHttpHeaderSeconds of the connection or of the end of the request
// before; `waiting` is set while they are awaited.
struct NwHttpConn {
  MHD_Connection* connection = nullptr;
  std::int64_t deadline = 0;
  bool waiting = true;
  bool upgraded = false;  // its socket belongs to a WebSocket user now
  bool shut = false;
  std::string key;                     // its peer's address key (an IPv6 peer's /64)
  std::list<NwHttpConn>::iterator at;  // its place in gHttpConns
};

MHD_Daemon* gDaemon = nullptr;
// The open HTTP connections in the order of their deadlines: each is set to now and a fixed
// time when it is, and the connection moves to the end, so a pass looks at those due only.
std::list<NwHttpConn> gHttpConns;
// The library has work that its wait set may not show: an upgraded connection to let go, or a
// connection gone while it was at its limit (it listens again only when run).
bool gRunAgain = false;
std::string gClientFolder;
// Open HTTP connections by address key, and how many one key may hold: counted by key rather
// than by the library's per-address limit, so an IPv6 host cannot take more than its share by
// coming from many addresses of its /64.
std::unordered_map<std::string, unsigned> gHttpPerKey;
unsigned gHttpShare = 1;
bool gMetricsOnly = false;  // the listener of the metrics page alone (NwMetricsListen)

constexpr char kNotFound[] = "Not Found\n";
constexpr char kNotAllowed[] = "Method Not Allowed\n";
constexpr char kForbidden[] = "Forbidden\n";
constexpr std::string_view kMetricsPath = "/metrics";
constexpr char kBadHandshake[] = "Bad WebSocket handshake\n";
constexpr char kUpgradeRequired[] = "This address takes WebSocket connections\n";

void httpLog(void*, const char* format, va_list ap) {
  if (!gDebugFlag) return;
  char text[512];
  std::vsnprintf(text, sizeof text, format, ap);
  if (std::size_t n = std::strlen(text); n > 0 && text[n - 1] == '\n') text[n - 1] = 0;
  LogString(0, "debug", "HTTP %s", text);
}

NwHttpConn* httpConnOf(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<NwHttpConn*>(info->socket_context) : nullptr;
}

std::string keyOf(const sockaddr* peer) {
  char text[kNwAddrTextSize];
  nwAddrText(nwPeerOf(peer), text);
  return NwAddressKey(text);
}

// Asked by the library before it takes a connection (and before it tells onConnection of it):
// a peer whose key holds its share already is refused at once.
MHD_Result admit(void*, const sockaddr* peer, socklen_t) {
  auto held = gHttpPerKey.find(keyOf(peer));
  return held != gHttpPerKey.end() && held->second >= gHttpShare ? MHD_NO : MHD_YES;
}

void onConnection(void*, MHD_Connection* c, void** context, MHD_ConnectionNotificationCode why) {
  if (why == MHD_CONNECTION_NOTIFY_STARTED) {
    NwHttpConn& hc = gHttpConns.emplace_back();
    hc.connection = c;
    hc.deadline = Now() + limits::kHttpHeaderSeconds;
    hc.at = std::prev(gHttpConns.end());
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    hc.key = keyOf(info ? info->client_addr : nullptr);
    ++gHttpPerKey[hc.key];
    *context = &hc;
    return;
  }
  if (auto* hc = static_cast<NwHttpConn*>(*context)) {
    auto held = gHttpPerKey.find(hc->key);
    if (held != gHttpPerKey.end() && --held->second == 0) gHttpPerKey.erase(held);
    gHttpConns.erase(hc->at);
  }
  *context = nullptr;
  gRunAgain = true;
}

void onRequestDone(void*, MHD_Connection* c, void**, MHD_RequestTerminationCode) {
  if (NwHttpConn* hc = httpConnOf(c)) {
    hc->waiting = true;
    hc->deadline = Now() + limits::kHttpHeaderSeconds;
    gHttpConns.splice(gHttpConns.end(), gHttpConns, hc->at);
  }
}

// Whether a connection's deadline holds for it: its request is awaited, from a client.
bool awaited(const NwHttpConn& hc) { return hc.waiting && !hc.upgraded && !hc.shut; }

// A connection whose request is still coming in at its deadline is shut down; the library then
// sees its end and closes it. One that is being answered is left to the library's idle timeout.
void expireSlowRequests() {
  std::int64_t now = Now();
  for (NwHttpConn& hc : gHttpConns) {
    if (now < hc.deadline) break;
    if (!awaited(hc)) continue;
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(hc.connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (!info) continue;
    ::shutdown(info->connect_fd, SHUT_RDWR);
    hc.shut = true;
    gRunAgain = true;
  }
}

// ---- Answers ----

MHD_Result queueText(MHD_Connection* c, unsigned status, const char* text,
                     std::initializer_list<std::pair<const char*, const char*>> headers = {}) {
  MHD_Response* r = MHD_create_response_from_buffer(std::strlen(text), const_cast<char*>(text),
                                                    MHD_RESPMEM_PERSISTENT);
  if (!r) return MHD_NO;
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain; charset=utf-8");
  for (const auto& [name, value] : headers) MHD_add_response_header(r, name, value);
  MHD_Result ok = MHD_queue_response(c, status, r);
  MHD_destroy_response(r);
  return ok;
}

const char* header(MHD_Connection* c, const char* name) {
  return MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
}

in6_addr peerAddressOf(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  return nwPeerOf(info ? info->client_addr : nullptr);
}

// The library has sent "101 Switching Protocols": the socket becomes a WebSocket user's. The
// library is told at once that it is done with it (a copy of the descriptor stays with the
// user), so it frees the connection's memory and counts it no longer among HTTP connections.
void onUpgraded(void*, MHD_Connection* c, void*, const char* early, std::size_t earlyLen,
                MHD_socket sock, MHD_UpgradeResponseHandle* urh) {
  if (NwHttpConn* hc = httpConnOf(c)) hc->upgraded = true;
  in6_addr peer = peerAddressOf(c);
  int fd = ::fcntl(sock, F_DUPFD_CLOEXEC, 0);
  MHD_upgrade_action(urh, MHD_UPGRADE_ACTION_CLOSE);
  gRunAgain = true;
  if (fd < 0) {
    LogError(errno, "taking a WebSocket connection");
    return;
  }
  int one = 1;  // the library turned delays on for the handshake; messages leave at once
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  for (int option : {SO_SNDBUF, SO_RCVBUF})
    ::setsockopt(fd, SOL_SOCKET, option, &kNwSocketBufferSize, sizeof kNwSocketBufferSize);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  nwAddWebSocket(fd, peer, reinterpret_cast<const std::uint8_t*>(early), earlyLen);
}

// No subprotocol and no extension is asked for or given; the Origin is not checked (see
// README: the cipher carries no credentials a page elsewhere could borrow).
MHD_Result answerWebSocket(MHD_Connection* c, const char* method, const char* version) {
  if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0)
    return queueText(c, MHD_HTTP_METHOD_NOT_ALLOWED, kNotAllowed,
                     {{MHD_HTTP_HEADER_ALLOW, MHD_HTTP_METHOD_GET}});
  const char* upgrade = header(c, MHD_HTTP_HEADER_UPGRADE);
  const char* connection = header(c, MHD_HTTP_HEADER_CONNECTION);
  if (std::strcmp(version, MHD_HTTP_VERSION_1_1) != 0 || !upgrade || !connection ||
      !NwHeaderHasToken(upgrade, "websocket") || !NwHeaderHasToken(connection, "upgrade"))
    return queueText(c, MHD_HTTP_UPGRADE_REQUIRED, kUpgradeRequired,
                     {{MHD_HTTP_HEADER_UPGRADE, "websocket"}});
  const char* wsVersion = header(c, "Sec-WebSocket-Version");
  if (!wsVersion || std::strcmp(wsVersion, "13") != 0)
    return queueText(c, MHD_HTTP_UPGRADE_REQUIRED, kBadHandshake,
                     {{"Sec-WebSocket-Version", "13"}});
  const char* key = header(c, "Sec-WebSocket-Key");
  if (!key || !WsKeyIsValid(key)) return queueText(c, MHD_HTTP_BAD_REQUEST, kBadHandshake);
  MHD_Response* r = MHD_create_response_for_upgrade(onUpgraded, nullptr);
  if (!r) return MHD_NO;
  MHD_add_response_header(r, MHD_HTTP_HEADER_UPGRADE, "websocket");
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "Upgrade");
  MHD_add_response_header(r, "Sec-WebSocket-Accept", WsAcceptKey(key).c_str());
  MHD_Result ok = MHD_queue_response(c, MHD_HTTP_SWITCHING_PROTOCOLS, r);
  MHD_destroy_response(r);
  return ok;
}

std::string realPath(const std::string& path) {
  char real[PATH_MAX];
  return ::realpath(path.c_str(), real) ? std::string(real) : std::string();
}

// The folder a route is served from, or empty when it may not be: unset, missing, the
// filesystem root, the working folder or a folder that holds it.
std::string folderOf(NwWebMount mount) {
  std::string folder = mount == NwWebMount::Client  ? gClientFolder
                       : mount == NwWebMount::Media ? std::string(gBasePath.view())
                                                    : std::string(gAvatarPath.view());
  if (FolderRefusal(folder)) return {};
  return realPath(folder);
}

// The file a route names as the system names it, when it may be served: inside its folder
// after every link is followed, with no component starting with "." on the way, a regular
// file, and none of the site's own files. Empty otherwise.
std::string servablePath(const NwWebRoute& route, struct stat* st) {
  std::string root = folderOf(route.mount);
  if (root.empty()) return {};
  std::string asked = root + "/" + route.name;
  std::string real = realPath(asked);
  if (real.size() <= root.size() + 1 || !real.starts_with(root + "/") ||
      NwNameRefusal(std::string_view(real).substr(root.size() + 1)))
    return {};
  SiteFiles site(SiteFiles::Which::Private);
  if (site.holds(real) || site.holds(CanonicalPath(asked))) return {};
  if (::stat(real.c_str(), st) != 0 || !S_ISREG(st->st_mode)) return {};
  return real;
}

std::string etagOf(const struct stat& st) {
  char tag[64];
  std::snprintf(tag, sizeof tag, "\"%llx-%llx-%lx\"", static_cast<unsigned long long>(st.st_size),
                static_cast<unsigned long long>(st.st_mtim.tv_sec),
                static_cast<unsigned long>(st.st_mtim.tv_nsec));
  return tag;
}

// Whether the client's copy is current: If-None-Match when it sends one, else
// If-Modified-Since.
bool notModified(MHD_Connection* c, const struct stat& st, const std::string& etag) {
  if (const char* match = header(c, MHD_HTTP_HEADER_IF_NONE_MATCH))
    return NwHeaderHasToken(match, etag) || NwHeaderHasToken(match, "*");
  const char* since = header(c, MHD_HTTP_HEADER_IF_MODIFIED_SINCE);
  std::optional<std::time_t> t = since ? NwParseHttpDate(since) : std::nullopt;
  return t && st.st_mtim.tv_sec <= *t;
}

// The metrics page, to the addresses the configuration allows (loopback ones by default); a
// list that cannot be read lets nobody in.
MHD_Result answerMetrics(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
  std::optional<NwAllowList> allow = NwParseAllowList(gMetrics.allow.view());
  if (!allow || !info || !NwAllowed(*allow, info->client_addr))
    return queueText(c, MHD_HTTP_FORBIDDEN, kForbidden);
  std::string page = MtPage();
  MHD_Response* r =
      MHD_create_response_from_buffer(page.size(), page.data(), MHD_RESPMEM_MUST_COPY);
  if (!r) return MHD_NO;
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE,
                          "text/plain; version=0.0.4; charset=utf-8");
  MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
  MHD_Result ok = MHD_queue_response(c, MHD_HTTP_OK, r);
  MHD_destroy_response(r);
  return ok;
}

MHD_Result serveFile(MHD_Connection* c, const NwWebRoute& route) {
  struct stat st;
  std::string path = servablePath(route, &st);
  if (path.empty()) {
    if (gDebugFlag) LogString(0, "debug", "HTTP not served: %.200s", route.name.c_str());
    return queueText(c, MHD_HTTP_NOT_FOUND, kNotFound);
  }
  std::string etag = etagOf(st);
  bool current = notModified(c, st, etag);
  MHD_Response* r = nullptr;
  if (current) {
    r = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  } else {
    // Not blocking on anything but a regular file, and the same file that was looked at.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    struct stat opened;
    if (fd < 0 || ::fstat(fd, &opened) != 0 || opened.st_ino != st.st_ino ||
        opened.st_dev != st.st_dev || !S_ISREG(opened.st_mode)) {
      if (fd >= 0) ::close(fd);
      return queueText(c, MHD_HTTP_NOT_FOUND, kNotFound);
    }
    r = MHD_create_response_from_fd64(static_cast<std::uint64_t>(opened.st_size), fd);
    if (!r) ::close(fd);
  }
  if (!r) return MHD_NO;
  MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE,
                          std::string(NwContentType(route.name)).c_str());
  MHD_add_response_header(r, MHD_HTTP_HEADER_LAST_MODIFIED, NwHttpDate(st.st_mtim.tv_sec).c_str());
  MHD_add_response_header(r, MHD_HTTP_HEADER_ETAG, etag.c_str());
  // Files change in place (uploads, a new client): a cache asks each time, and a current copy
  // costs an empty answer.
  MHD_add_response_header(r, MHD_HTTP_HEADER_CACHE_CONTROL, "no-cache");
  MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
  // Authors upload into the media folder: a page there must not act as the client's own.
  if (route.mount != NwWebMount::Client)
    MHD_add_response_header(r, "Content-Security-Policy", "sandbox");
  MHD_Result ok = MHD_queue_response(c, current ? MHD_HTTP_NOT_MODIFIED : MHD_HTTP_OK, r);
  MHD_destroy_response(r);
  return ok;
}

// Called once the request's headers are in, and again once it has come whole: a GET or a HEAD
// is answered then, which keeps the connection open for the next request. Any other method is
// refused at once, its body unread, and the connection closed after the answer.
MHD_Result answer(void*, MHD_Connection* c, const char* url, const char* method,
                  const char* version, const char*, std::size_t*, void** request) {
  bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
  if (!get && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
    return queueText(c, MHD_HTTP_METHOD_NOT_ALLOWED, kNotAllowed,
                     {{MHD_HTTP_HEADER_ALLOW, "GET, HEAD"}});
  if (*request == nullptr) {
    *request = c;
    if (NwHttpConn* hc = httpConnOf(c)) hc->waiting = false;
    return MHD_YES;
  }
  std::string_view path(url);
  if (path == kMetricsPath) return answerMetrics(c);
  if (gMetricsOnly) return queueText(c, MHD_HTTP_NOT_FOUND, kNotFound);
  if (path == kWsPath) return answerWebSocket(c, method, version);
  std::optional<NwWebRoute> route = NwRouteRequest(path, NwUrlPath(gBaseURL.view()),
                                                   NwUrlPath(gAvatarURL.view()));
  if (!route) return queueText(c, MHD_HTTP_NOT_FOUND, kNotFound);
  return serveFile(c, *route);
}

// The client's folder: the configured one, or the first that exists of those an executable
// in the build tree (build/TYPE/vordad) and an installed one (PREFIX/bin/vordad) have beside
// them.
std::string findClientFolder() {
  if (!gWeb.folder.empty()) return std::string(gWeb.folder.view());
  std::string exe = realPath("/proc/self/exe");
  std::string dir = exe.substr(0, exe.rfind('/') + 1);
  for (const char* candidate : {"../../web", "../share/vordad/web"}) {
    struct stat st;
    std::string folder = dir + candidate;
    if (!dir.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      return realPath(folder);
  }
  return {};
}

// On "::" it takes both families, on another IPv6 address IPv6 only, as the TCP listener.
int openListenSocket(const char* address, std::uint16_t port, int* out) {
  sockaddr_storage addr{};
  if (!address || nwLookupAddress(address, port, &addr) != 0) return -1;
  int sock = ::socket(addr.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (sock < 0) return errno;
  int one = 1, err = 0;
  if (::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      (err = nwSetFamilies(sock, addr)) != 0 ||
      ::bind(sock, reinterpret_cast<sockaddr*>(&addr), nwAddrLen(addr)) != 0 ||
      ::listen(sock, SOMAXCONN) != 0)
    err = err ? err : errno;
  if (err) {
    ::close(sock);
    return err;
  }
  *out = sock;
  return 0;
}

int startDaemon(int sock) {
  gHttpShare = std::max(1u, gWeb.connections / limits::kHttpShareOfOneAddress);
  gDaemon = MHD_start_daemon(
      MHD_USE_EPOLL | MHD_ALLOW_UPGRADE | MHD_USE_ERROR_LOG, 0, admit, nullptr, answer, nullptr,
      MHD_OPTION_LISTEN_SOCKET, sock, MHD_OPTION_CONNECTION_LIMIT, gWeb.connections,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      limits::kMaxHttpRequestHead, MHD_OPTION_CONNECTION_TIMEOUT, limits::kHttpIdleSeconds,
      MHD_OPTION_NOTIFY_CONNECTION, onConnection, nullptr, MHD_OPTION_NOTIFY_COMPLETED,
      onRequestDone, nullptr, MHD_OPTION_EXTERNAL_LOGGER, httpLog, nullptr, MHD_OPTION_END);
  if (!gDaemon) return EINVAL;
  const MHD_DaemonInfo* info = MHD_get_daemon_info(gDaemon, MHD_DAEMON_INFO_EPOLL_FD);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = nwWaitTag(NwWaitKind::Web, 0);
  int waitFd = nwWaitFd();
  if (!info || waitFd < 0 || epoll_ctl(waitFd, EPOLL_CTL_ADD, info->epoll_fd, &ev) != 0) {
    int err = errno ? errno : EINVAL;
    MHD_stop_daemon(gDaemon);
    gDaemon = nullptr;
    return err;
  }
  return 0;
}

}  // namespace

int NwWebListen(const char* bindingAddr, std::uint16_t bindPort) {
  int sock = -1;
  int err = openListenSocket(bindingAddr, bindPort, &sock);
  // The library owns the socket from here: it closes it when it stops or fails to start.
  if (!err) err = startDaemon(sock);
  if (err) {
    LogError(err, "Unable to establish web listening socket");
    return err;
  }
  gClientFolder = findClientFolder();
  if (!gClientFolder.empty() && gClientFolder.back() != '/') gClientFolder += '/';
  return 0;
}

int NwMetricsListen(const char* bindingAddr, std::uint16_t bindPort) {
  int sock = -1;
  int err = openListenSocket(bindingAddr, bindPort, &sock);
  if (!err) err = startDaemon(sock);
  if (err) {
    LogError(err, "Unable to establish metrics listening socket");
    return err;
  }
  gMetricsOnly = true;
  return 0;
}

const char* NwWebClientFolder() { return gClientFolder.c_str(); }

int nwWebWaitMs(int waitMs) {
  if (!gDaemon) return waitMs;
  if (gRunAgain) return 0;
  MHD_UNSIGNED_LONG_LONG timeout = 0;
  if (MHD_get_timeout(gDaemon, &timeout) == MHD_YES)
    waitMs = static_cast<int>(std::min<MHD_UNSIGNED_LONG_LONG>(timeout, waitMs));
  auto first = std::find_if(gHttpConns.begin(), gHttpConns.end(), awaited);
  if (first != gHttpConns.end())
    waitMs = static_cast<int>(std::min<std::int64_t>(
        waitMs, std::max<std::int64_t>(first->deadline - Now(), 0) * 1000));
  return waitMs;
}

void nwWebRun(bool ready) {
  if (!gDaemon) return;
  MHD_UNSIGNED_LONG_LONG timeout = 0;
  bool due = MHD_get_timeout(gDaemon, &timeout) == MHD_YES && timeout == 0;
  expireSlowRequests();
  if (!ready && !due && !gRunAgain) return;
  // Once more after an upgrade, so the library lets go of the connection in this pass.
  for (int i = 0; i < 2; ++i) {
    gRunAgain = false;
    MHD_run(gDaemon);
    if (!gRunAgain) break;
  }
}

void nwWebShutdown() {
  if (gDaemon) MHD_stop_daemon(gDaemon);  // closes its connections and listening socket
  gDaemon = nullptr;
  gRunAgain = false;
  gHttpPerKey.clear();
  gClientFolder.clear();
  gMetricsOnly = false;
}
