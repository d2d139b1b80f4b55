// One pass of the loop: wait, accept the clients waiting (up to a cap), then read every
// connection that has events and write every one with bytes due, in list order (newest first).
// Work follows the events, not the number of connections.
#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/limits.h"
#include "core/log.h"
#include "core/metrics.h"
#include "net/connection.h"

namespace {

// More ready descriptors than this wait for the next pass.
constexpr int kMaxEventsPerPass = 1024;
constexpr int kMaxAcceptsPerPass = 256;

struct Ready {
  std::uint64_t seq;
  NWCnctRef cnct;
  std::uint32_t events;
  bool tryWrite;  // bytes were queued since its last write, or it became writable as awaited
};

// Received bytes land here first; the connection keeps only what it holds.
std::uint8_t gScratch[limits::kConnRecvBuffer];

int readTCP(NwCnctRec* rec) {
  if (rec->rcvRawBufferLvl >= limits::kConnRecvBuffer) return 0;
  ssize_t got = recv(rec->cnct_socket, gScratch, limits::kConnRecvBuffer - rec->rcvRawBufferLvl, 0);
  if (got > 0) return nwDecipherReceived(rec, gScratch, static_cast<std::uint32_t>(got));
  if (got == 0) return nwFailRead(rec, 0);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  return nwFailRead(rec, errno);
}

int writeTCP(NwCnctRec* rec) {
  ssize_t sent = send(rec->cnct_socket, rec->sendBuffer.data() + rec->sndHead, nwQueued(rec),
                      MSG_NOSIGNAL);
  if (sent >= 0) {
    nwConsumeSent(rec, static_cast<std::uint32_t>(sent));
    return 0;
  }
  int err = errno;
  if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR) return 0;
  // A peer that went away while written to: a reset, then a broken pipe for every later write
  // until its user is removed. A user leaving is not the server's error, so neither is logged.
  if (err == ECONNRESET || err == EPIPE) return nwCallKill(rec);
  LogError(err, "Connection lost, closing route");
  nwMarkFailed(rec);
  return nwCallKill(rec);
}

// An error or hang-up makes a socket both readable and writable, as select reports it.
constexpr std::uint32_t kTrouble = EPOLLERR | EPOLLHUP;

// Also notes whether the write half is due, as the wait set stood before the read changed it.
void serveRead(Ready& r, int* result) {
  NwCnctRec* rec = nwFind(r.cnct);
  if (!rec) return;
  bool readable = (rec->waitEvents & EPOLLIN) && (r.events & (EPOLLIN | kTrouble));
  if ((rec->waitEvents & EPOLLOUT) && (r.events & (EPOLLOUT | kTrouble))) r.tryWrite = true;
  if (readable && !rec->errDscnct) {
    int err = rec->type == NWTCP         ? readTCP(rec)
              : rec->type == NWWebSocket ? nwReadWeb(rec)
                                         : nwReadUDP(rec);
    if (err) *result = err;
  }
}

void serveWrite(const Ready& r, int* result) {
  auto note = [result](int err) {
    if (err) *result = err;
  };
  NwCnctRec* rec = nwFind(r.cnct);
  if (!rec) return;
  if (r.tryWrite && nwIsStream(rec)) {
    if (rec->connecting) {
      rec->connecting = false;
      if (rec->cnctOpen) note(rec->cnctOpen(rec->self, rec->refcon));
      rec = nwFind(r.cnct);
    }
    if (rec && nwHasOutput(rec) && !rec->errDscnct)
      note(rec->type == NWWebSocket ? nwWriteWeb(rec) : writeTCP(rec));
  }
  if ((rec = nwFind(r.cnct))) nwUpdateWait(rec);
}

// Moves the connections that queued bytes since their last write onto the list to serve.
void takeWritePending(std::vector<Ready>* into) {
  for (NWCnctRef id : gNwWritePending) {
    if (NwCnctRec* rec = nwFind(id)) {
      rec->listedForWrite = false;
      into->push_back({rec->seq, id, 0, true});
    }
  }
  gNwWritePending.clear();
}

}  // namespace

int nwFailRead(NwCnctRec* rec, int err) {
  if (err != 0 && err != ECONNRESET && err != EINPROGRESS)
    LogError(err, "receiving from connection");
  nwMarkFailed(rec);
  return nwCallKill(rec);
}

// A trailing partial block waits, enciphered, for the rest of its bytes.
int nwDecipherReceived(NwCnctRec* rec, const std::uint8_t* data, std::uint32_t n) {
  gMtCounters.bytesIn += n;
  if (n > 0 && !rec->deCipher.started()) {
    rec->deCipher.Start(EnStream::Role::Receive, data[0]);
    ++data;
    --n;
  }
  if (n == 0) return 0;
  if (!rec->recvBuffer.Resize(rec->rcvRawBufferLvl + n)) {
    LogError(ENOMEM, "receiving from connection");
    nwMarkFailed(rec);
    nwCallKill(rec);
    return -108;
  }
  std::memcpy(rec->recvBuffer.data() + rec->rcvRawBufferLvl, data, n);
  std::uint32_t c = (rec->rcvRawBufferLvl - rec->rcvBufferLvl + n) / kEnBlockSize * kEnBlockSize;
  rec->deCipher.Decrypt(rec->recvBuffer.data() + rec->rcvBufferLvl, c);
  rec->rcvRawBufferLvl += n;
  rec->rcvBufferLvl += c;
  nwNoteDataReady(rec);
  return 0;
}

int NWIdle(int waitMs) {
  int waitFd = nwWaitFd();
  if (waitFd < 0) return errno;
  if (!gNwWritePending.empty()) waitMs = 0;  // queued bytes are due in this pass
  waitMs = nwWebWaitMs(waitMs);
  static epoll_event events[kMaxEventsPerPass];
  int n;
  while ((n = epoll_wait(waitFd, events, kMaxEventsPerPass, waitMs)) < 0) {
    if (errno != EINTR) return errno;
    nwDebug("select interupted");
  }

  bool listenerReady = false, webReady = false;
  static std::vector<Ready> ready;
  ready.clear();
  for (int i = 0; i < n; ++i) {
    auto kind = static_cast<NwWaitKind>(events[i].data.u64 >> 32);
    auto id = static_cast<std::uint32_t>(events[i].data.u64);
    if (kind == NwWaitKind::Listener) {
      listenerReady = true;
    } else if (kind == NwWaitKind::Web) {
      webReady = true;
    } else if (kind == NwWaitKind::Connection) {
      if (const NwCnctRec* rec = nwFind(id)) ready.push_back({rec->seq, id, events[i].events, false});
    }
  }
  takeWritePending(&ready);
  // List order, newest first; a connection both reported and pending is served once.
  std::sort(ready.begin(), ready.end(), [](const Ready& a, const Ready& b) { return a.seq > b.seq; });
  std::size_t kept = 0;
  for (const Ready& r : ready) {
    if (kept > 0 && ready[kept - 1].cnct == r.cnct) {
      ready[kept - 1].events |= r.events;
      ready[kept - 1].tryWrite |= r.tryWrite;
    } else {
      ready[kept++] = r;
    }
  }
  ready.resize(kept);

  int result = 0;
  // Several connections a pass, so a burst of log-ons is not held back one per pass behind
  // everything else the loop does.
  for (int i = 0; listenerReady && i < kMaxAcceptsPerPass; ++i) {
    int err = nwAcceptConnect();
    if (err == 0) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) result = err;
    break;
  }
  nwWebRun(webReady);
  // Every read before any write: the pass takes in all that has arrived before its writes
  // wake the peers, which measured a few per cent more deliveries in busy rooms.
  for (Ready& r : ready) serveRead(r, &result);
  for (const Ready& r : ready) serveWrite(r, &result);
  return result;
}

void NwFlush() {
  if (gNwWritePending.empty()) return;
  static std::vector<Ready> due;
  due.clear();
  takeWritePending(&due);
  int ignored = 0;
  for (const Ready& r : due) serveWrite(r, &ignored);
}
