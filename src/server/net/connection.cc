// Connection records: the list, the wait set, queuing, taking received bytes, closing.
#include "net/connection.h"

#include <arpa/inet.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/clock.h"
#include "core/handle_table.h"
#include "core/limits.h"
#include "core/log.h"
#include "core/metrics.h"
#include "core/settings.h"

sockaddr_storage gBindAddr{};
int gTCPListenSocket = -1;
NwCnctRec* gConnectList = nullptr;
std::vector<NWCnctRef> gNwDataReady;
std::vector<NWCnctRef> gNwWritePending;

namespace {

HandleTable<NwCnctRec> gCncts;
std::uint64_t gNextSeq = 1;
int gWaitFd = -1;
// A send buffer starts at this size and doubles.
constexpr std::uint32_t kMinSendBuffer = 2048;
// Buffers given back by emptied queues wait here for the next queue that needs one, so a busy
// room does not allocate and free a buffer per recipient per pass. They are few and small in
// all, and idle users hold no buffer at all.
struct SpareBuffer {
  NwBytes bytes;
  std::uint32_t size;
};
std::vector<SpareBuffer> gSpareBuffers;
std::size_t gSpareBytes = 0;
constexpr std::size_t kMaxSpareBytes = 1 << 20;
constexpr std::uint32_t kMaxSpareSize = 16384;
NwNewUser gNewUser = nullptr;
NwCnctnKill gKillUser = nullptr;

// With debug logging on, every add and remove is followed by a walk of the list.
void verifyList() {
  if (!gDebugFlag) return;
  const NwCnctRec* prev = nullptr;
  for (const NwCnctRec* r = gConnectList; r; prev = r, r = r->nextCnctn) {
    if (r->prevCnctn != prev) {
      nwDebug("Network connect list failed verify");
      return;
    }
  }
}

void closeAll() {
  while (gConnectList) nwRemoveConnection(gConnectList);
}

}  // namespace

bool NwBytes::Resize(std::size_t n) {
  if (n == 0) {
    Release();
    return true;
  }
  void* grown = std::realloc(p_.get(), n);
  if (!grown) return false;
  (void)p_.release();
  p_.reset(static_cast<std::uint8_t*>(grown));
  return true;
}

void nwDebug(const char* format, ...) {
  if (!gDebugFlag) return;
  char message[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(message, sizeof message, format, ap);
  va_end(ap);
  LogString(0, "debug", "%s", message);
}

int nwWaitFd() {
  if (gWaitFd < 0) gWaitFd = epoll_create1(EPOLL_CLOEXEC);
  return gWaitFd;
}

NwCnctRec* nwFind(NWCnctRef cnct) { return gCncts.Get(cnct); }

NwCnctRec* nwAddConnection(int sock, NWCnctType type) {
  auto owned = std::unique_ptr<NwCnctRec>(new (std::nothrow) NwCnctRec);
  if (!owned) return nullptr;
  NwCnctRec* rec = owned.get();
  NWCnctRef ref = gCncts.Insert(std::move(owned));
  if (ref == 0) return nullptr;
  rec->self = ref;
  rec->seq = gNextSeq++;
  rec->type = type;
  rec->cnct_socket = sock;
  rec->nextCnctn = gConnectList;
  if (gConnectList) gConnectList->prevCnctn = rec;
  gConnectList = rec;
  verifyList();
  nwUpdateWait(rec);
  return rec;
}

void nwRemoveConnection(NwCnctRec* rec) {
  nwDebug("removing connection");
  if (rec->prevCnctn)
    rec->prevCnctn->nextCnctn = rec->nextCnctn;
  else
    gConnectList = rec->nextCnctn;
  if (rec->nextCnctn) rec->nextCnctn->prevCnctn = rec->prevCnctn;
  nwDebug("closing connection");
  if (rec->ws) nwWebFarewell(rec);
  // Out of the wait set before closing: a forked child may still share the socket.
  if (rec->waitEvents) epoll_ctl(gWaitFd, EPOLL_CTL_DEL, rec->cnct_socket, nullptr);
  ::close(rec->cnct_socket);
  rec->cnct_socket = -1;
  gCncts.Remove(rec->self);  // frees the buffers and the record
  nwDebug("connection removed");
  verifyList();
}

void nwUpdateWait(NwCnctRec* rec) {
  std::uint32_t want = 0;
  if (!rec->errDscnct && rec->cnct_socket >= 0) {
    if (!nwIsStream(rec)) {
      want = EPOLLIN;
    } else {
      // A full receive buffer is not read until the reader makes room. Leaving it out of the
      // wait set keeps a hung-up peer with a full buffer from waking every pass.
      if (rec->rcvRawBufferLvl < limits::kConnRecvBuffer) want |= EPOLLIN;
      if (rec->connecting || (nwHasOutput(rec) && !rec->listedForWrite)) want |= EPOLLOUT;
    }
  }
  if (want == rec->waitEvents) return;
  epoll_event ev{};
  ev.events = want;
  ev.data.u64 = nwWaitTag(NwWaitKind::Connection, rec->self);
  int op = rec->waitEvents == 0 ? EPOLL_CTL_ADD : (want == 0 ? EPOLL_CTL_DEL : EPOLL_CTL_MOD);
  if (epoll_ctl(nwWaitFd(), op, rec->cnct_socket, &ev) != 0 && op != EPOLL_CTL_DEL) {
    LogError(errno, "registering connection for events");
    return;
  }
  rec->waitEvents = want;
}

void nwMarkFailed(NwCnctRec* rec) {
  rec->errDscnct = true;
  // What is queued can never leave now.
  rec->sendBuffer.Release();
  rec->sndHead = rec->sndBufferLvl = rec->sndBufferSize = 0;
  nwUpdateWait(rec);
}

int nwCallKill(NwCnctRec* rec) {
  NwCnctnKill kill = rec->cnctKill ? rec->cnctKill : gKillUser;
  return kill ? kill(rec->self, rec->refcon) : 0;
}

int nwCallNewUser(NwCnctRec* rec) { return gNewUser ? gNewUser(rec->self, &rec->refcon) : 0; }

void nwConsumeSent(NwCnctRec* rec, std::uint32_t n) {
  gMtCounters.bytesOut += n;
  rec->sndHead += n;
  if (rec->sndHead < rec->sndBufferLvl) return;
  if (rec->sndBufferSize <= kMaxSpareSize && gSpareBytes + rec->sndBufferSize <= kMaxSpareBytes) {
    gSpareBytes += rec->sndBufferSize;
    gSpareBuffers.push_back({std::move(rec->sendBuffer), rec->sndBufferSize});
  } else {
    rec->sendBuffer.Release();
  }
  rec->sndHead = rec->sndBufferLvl = rec->sndBufferSize = 0;
}

void nwNoteDataReady(NwCnctRec* rec) {
  if (rec->listedWithData || rec->rcvBufferLvl == 0) return;
  rec->listedWithData = true;
  gNwDataReady.push_back(rec->self);
}

void NwSetUserCallbacks(NwNewUser newUser, NwCnctnKill killConnection) {
  gNewUser = newUser;
  gKillUser = killConnection;
}

int NwInit() { return nwWaitFd() < 0 ? errno : 0; }

namespace {

// The sending half of the connection cipher. The first data of a connection is preceded by the
// clear salt byte its stream starts from, so that time length + 1 bytes are written at `out`.
void nwEncipherQueued(NwCnctRec* rec, std::uint8_t* out, const void* data,
                      std::uint32_t length) {
  if (!rec->enCipher.started()) {
    auto salt = static_cast<std::uint8_t>(Now() % 255);
    rec->enCipher.Start(EnStream::Role::Send, salt);
    *out++ = salt;
  }
  if (length) std::memcpy(out, data, length);
  rec->enCipher.Encrypt(out, length);
}

}  // namespace

int NwQueData(NWCnctRef cnct, const void* data, std::uint32_t length, NwMsgPriority) {
  NwCnctRec* rec = nwFind(cnct);
  if (!rec || !nwIsStream(rec) || length % kEnBlockSize != 0 || (length && !data)) return -50;
  if (rec->errDscnct) return 0;

  std::uint32_t needed = length + (rec->enCipher.started() ? 0 : 1);
  if (std::size_t(nwQueued(rec)) + needed > limits::kMaxSendQueue) {
    char ip[kNwAddrTextSize];
    NwGetIPAddress(cnct, ip);
    LogString(0, "Discnct", "Send queue over %zu bytes, dropping %s", limits::kMaxSendQueue,
              NwShownAddress(ip).c_str());
    ++gMtCounters.queueCapDrops;
    nwMarkFailed(rec);
    nwCallKill(rec);
    return 0;
  }
  if (rec->sndBufferSize == 0 && !gSpareBuffers.empty()) {
    rec->sendBuffer = std::move(gSpareBuffers.back().bytes);
    rec->sndBufferSize = gSpareBuffers.back().size;
    gSpareBytes -= rec->sndBufferSize;
    gSpareBuffers.pop_back();
  }
  if (rec->sndBufferSize - rec->sndBufferLvl < needed && rec->sndHead > 0) {
    // Room at the front from earlier writes: move the queue there before growing.
    std::uint8_t* buf = rec->sendBuffer.data();
    std::memmove(buf, buf + rec->sndHead, nwQueued(rec));
    rec->sndBufferLvl -= rec->sndHead;
    rec->sndHead = 0;
  }
  if (rec->sndBufferSize - rec->sndBufferLvl < needed) {
    nwDebug("Resizing send que");
    std::uint32_t size = std::max({rec->sndBufferSize * 2, rec->sndBufferLvl + needed,
                                   kMinSendBuffer});
    if (!rec->sendBuffer.Resize(size)) return -108;
    rec->sndBufferSize = size;
  }
  nwEncipherQueued(rec, rec->sendBuffer.data() + rec->sndBufferLvl, data, length);
  rec->sndBufferLvl += needed;
  if (!(rec->waitEvents & EPOLLOUT) && !rec->listedForWrite) {
    rec->listedForWrite = true;
    gNwWritePending.push_back(cnct);
  }
  return 0;
}

std::uint32_t NwQueuedBytes(NWCnctRef cnct) {
  NwCnctRec* rec = nwFind(cnct);
  return rec ? nwQueued(rec) : 0;
}

std::uint32_t NwCheckDataWaiting(NWCnctRef cnct) {
  NwCnctRec* rec = nwFind(cnct);
  return rec ? rec->rcvBufferLvl : 0;
}

int NwGetReceivedData(NWCnctRef cnct, void* dataBuffer, std::uint32_t* dataLen) {
  if (!dataLen || (*dataLen && !dataBuffer)) return -50;
  NwCnctRec* rec = nwFind(cnct);
  std::uint32_t n = rec ? std::min(*dataLen, rec->rcvBufferLvl) : 0;
  *dataLen = n;
  if (n == 0) return 0;
  std::uint8_t* buf = rec->recvBuffer.data();
  std::memcpy(dataBuffer, buf, n);
  std::memmove(buf, buf + n, rec->rcvRawBufferLvl - n);
  rec->rcvRawBufferLvl -= n;
  rec->rcvBufferLvl -= n;
  rec->recvBuffer.Resize(rec->rcvRawBufferLvl);  // shrinking never fails; empty gives it back
  nwUpdateWait(rec);  // reading resumes once a full buffer has room
  return 0;
}

void NwConnectionsWithData(std::vector<NWCnctRef>& out) {
  out.clear();
  std::vector<NwCnctRec*> ready;
  for (NWCnctRef ref : gNwDataReady) {
    NwCnctRec* rec = nwFind(ref);
    if (!rec) continue;
    if (rec->rcvBufferLvl > 0)
      ready.push_back(rec);
    else
      rec->listedWithData = false;
  }
  std::sort(ready.begin(), ready.end(),
            [](const NwCnctRec* a, const NwCnctRec* b) { return a->seq > b->seq; });
  gNwDataReady.clear();
  for (NwCnctRec* rec : ready) {
    out.push_back(rec->self);
    gNwDataReady.push_back(rec->self);
  }
}

void NwClose(NWCnctRef cnct) {
  NwCnctRec* rec = nwFind(cnct);
  if (!rec) return;
  bool linked = (rec->prevCnctn ? rec->prevCnctn->nextCnctn == rec : gConnectList == rec) &&
                (!rec->nextCnctn || rec->nextCnctn->prevCnctn == rec);
  if (!linked) return;
  if (rec->cnct_socket == -1) {
    nwDebug("tried to close a closed connection");
    return;
  }
  nwRemoveConnection(rec);
}

void NwFlagErrorDiscnct(NWCnctRef cnct) {
  if (NwCnctRec* rec = nwFind(cnct)) nwMarkFailed(rec);
}

bool NwIsWebSocket(NWCnctRef cnct) {
  const NwCnctRec* rec = nwFind(cnct);
  return rec && rec->type == NWWebSocket;
}

void NwGetIPAddress(NWCnctRef cnct, char (&address)[kNwAddrTextSize]) {
  NwCnctRec* rec = nwFind(cnct);
  address[0] = 0;
  if (rec) nwAddrText(rec->peerAddr, address);
}

void NwAddReadChannel(int read_fd) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.u64 = nwWaitTag(NwWaitKind::Channel, static_cast<std::uint32_t>(read_fd));
  if (read_fd >= 0 && nwWaitFd() >= 0) epoll_ctl(gWaitFd, EPOLL_CTL_ADD, read_fd, &ev);
}

void NwAddWriteChannel(int write_fd) {
  epoll_event ev{};
  ev.events = EPOLLOUT;
  ev.data.u64 = nwWaitTag(NwWaitKind::Channel, static_cast<std::uint32_t>(write_fd));
  if (write_fd >= 0 && nwWaitFd() >= 0) epoll_ctl(gWaitFd, EPOLL_CTL_ADD, write_fd, &ev);
}

void NwRmvReadChannel(int read_fd) {
  if (read_fd >= 0 && gWaitFd >= 0) epoll_ctl(gWaitFd, EPOLL_CTL_DEL, read_fd, nullptr);
}

void NwShutdownForTest() {
  closeAll();
  nwWebShutdown();
  if (gTCPListenSocket >= 0) ::close(gTCPListenSocket);
  gTCPListenSocket = -1;
  if (gWaitFd >= 0) ::close(gWaitFd);
  gWaitFd = -1;
  gBindAddr = {};
  gNwDataReady.clear();
  gNwWritePending.clear();
  gSpareBuffers.clear();
  gSpareBytes = 0;
  NwSetUserCallbacks(nullptr, nullptr);
}
