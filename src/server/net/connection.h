// The connection record and the helpers the network layer's files share. Not for the layers
// above (they hold references and call net.h); tests read records through nwFind.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/cipher.h"
#include "net/net.h"

// A heap block grown to exactly the size asked for and given back when emptied, so an idle
// connection holds no buffer memory.
class NwBytes {
 public:
  std::uint8_t* data() const { return p_.get(); }
  // Makes the block exactly n bytes, keeping the first min(old, n); false when out of memory.
  bool Resize(std::size_t n);
  void Release() { p_.reset(); }

 private:
  struct Free {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  std::unique_ptr<std::uint8_t, Free> p_;
};

// The WebSocket side of an NWWebSocket connection (net/web_socket.cc).
struct NwWebSocketRec;
struct NwWebSocketFree {
  void operator()(NwWebSocketRec* ws) const;
};

struct NwCnctRec {
  NwCnctRec* prevCnctn = nullptr;
  NwCnctRec* nextCnctn = nullptr;
  NWCnctType type = NWTCP;
  int cnct_socket = -1;
  bool errDscnct = false;
  bool connecting = false;
  // haveEnPermTable is enCipher.started(), encryptSalt its running salt; the tables themselves
  // are shared by the whole process. Likewise deCipher for receiving.
  EnStream enCipher;
  EnStream deCipher;
  std::uint32_t rcvRawBufferLvl = 0;  // bytes held in recvBuffer, deciphered or not
  std::uint32_t rcvBufferLvl = 0;     // leading bytes deciphered and ready
  NwBytes recvBuffer;                 // exactly rcvRawBufferLvl bytes, at most 16384
  // The enciphered bytes queued are sendBuffer[sndHead, sndBufferLvl): writes consume them from
  // the front, so a partial write moves nothing; the buffer grows by doubling and is given
  // back when a write empties it, so thousands of idle users hold none.
  std::uint32_t sndHead = 0;
  std::uint32_t sndBufferLvl = 0;
  std::uint32_t sndBufferSize = 0;  // capacity of sendBuffer; 0 when it has been given back
  NwBytes sendBuffer;
  NwCnctnOpen cnctOpen = nullptr;
  NwCnctnKill cnctKill = nullptr;
  NwUDPRawRecv UDPRawRecvRtn = nullptr;
  std::uint32_t UDPRawRefCon = 0;
  std::uint32_t refcon = 0;

  NWCnctRef self = 0;
  std::uint64_t seq = 0;         // creation order; the list is newest first
  in6_addr peerAddr{};           // the peer, an IPv4 one IPv4-mapped; all zero when unknown
  std::uint32_t waitEvents = 0;  // events registered in the wait set; 0 when not registered
  bool listedWithData = false;   // in the list of connections with bytes ready
  bool listedForWrite = false;   // queued since the last write: tried next pass without waiting
  std::unique_ptr<NwWebSocketRec, NwWebSocketFree> ws;  // NWWebSocket only
};

// Connections that carry the client protocol's byte stream: TCP, and WebSocket users.
inline bool nwIsStream(const NwCnctRec* rec) {
  return rec->type == NWTCP || rec->type == NWWebSocket;
}

// The socket buffers of every client connection, TCP or WebSocket: what the system holds for
// a reader that stops is small, so its queue here reaches the cap and drops it.
inline constexpr int kNwSocketBufferSize = 16384;

// The live record a reference names, or null.
NwCnctRec* nwFind(NWCnctRef cnct);

// Enciphered bytes queued and not written yet.
inline std::uint32_t nwQueued(const NwCnctRec* rec) { return rec->sndBufferLvl - rec->sndHead; }

// After a write: consumes `n` queued bytes, and gives the buffer back when none are left.
void nwConsumeSent(NwCnctRec* rec, std::uint32_t n);

// Creates a record for sock at the head of the list and registers it in the wait set.
// Returns null (sock left open) when out of memory or references.
NwCnctRec* nwAddConnection(int sock, NWCnctType type);

// Unlinks the record, closes its socket and frees it.
void nwRemoveConnection(NwCnctRec* rec);

// Registers in the wait set what the record needs now: reading while not failing and not
// full, writing while connecting or while queued bytes did not all leave at the last try.
void nwUpdateWait(NwCnctRec* rec);

// Marks the record failing: nothing more is read, sent or queued.
void nwMarkFailed(NwCnctRec* rec);

// Runs the record's kill routine (or the sessions one); returns its result.
int nwCallKill(NwCnctRec* rec);

// Runs the sessions layer's new-user callback; 0 and refcon 0 when none is installed.
int nwCallNewUser(NwCnctRec* rec);

// Called by the read phase after bytes became ready on rec.
void nwNoteDataReady(NwCnctRec* rec);

// The wait set's descriptor, created on first use; -1 when it cannot be created.
int nwWaitFd();

// What a wait-set entry names, packed into its 64-bit user data. Web is the HTTP library's
// own wait set, which becomes readable when any of its sockets has something.
enum class NwWaitKind : std::uint32_t { Listener = 1, Connection = 2, Channel = 3, Web = 4 };
inline std::uint64_t nwWaitTag(NwWaitKind kind, std::uint32_t id) {
  return (static_cast<std::uint64_t>(kind) << 32) | id;
}

// ---- Addresses (net/address.cc) ----
// A socket address's host as a peer address: IPv4 as its IPv4-mapped IPv6 form, so every peer
// has one representation; all zero for any other family.
in6_addr nwPeerOf(const sockaddr* sa);
// The text of a peer address (see NwGetIPAddress): an IPv4-mapped one dotted, any other in RFC
// 5952 form; "" for the all-zero address.
void nwAddrText(const in6_addr& addr, char (&out)[kNwAddrTextSize]);
// The first IPv4 address of a host name; 0 on success, -1 when there is none.
int nwLookupHostIPv4(const char* name, in_addr* out);
// Reads a bind address with `port`: an IPv6 address, bare or in brackets (an IPv4-mapped one
// reads as its IPv4 address); text beginning with a digit as dotted IPv4; anything else as a
// host name (its first IPv4 address). 0 on success, -1 when it names nothing.
int nwLookupAddress(const char* text, std::uint16_t port, sockaddr_storage* out);
// The length of a socket address of its family.
socklen_t nwAddrLen(const sockaddr_storage& addr);
// Says which families a new socket about to bind `addr` takes: on the IPv6 any address both
// (IPv4 peers arrive IPv4-mapped), whatever the system's default; on any other address its
// own. 0 or the system error number.
int nwSetFamilies(int sock, const sockaddr_storage& addr);

// Reads a UDP socket's waiting datagrams (the UDP case of the read phase).
int nwReadUDP(NwCnctRec* rec);

// Accepts one connection from the listening socket; 0 or an error code.
int nwAcceptConnect();

// The receiving half of the connection cipher, on n bytes of the client's stream: the first
// byte of a direction is the peer's salt; whole blocks are deciphered and made ready. Returns 0,
// or -108 when out of memory (the connection is then failing).
int nwDecipherReceived(NwCnctRec* rec, const std::uint8_t* data, std::uint32_t n);

// Marks the record failing and runs its kill routine, logging err unless it is 0, a reset or
// an unfinished connect (the read phase's end of a connection).
int nwFailRead(NwCnctRec* rec, int err);

// ---- The web listener (net/web_http.cc, net/web_socket.cc) ----
// How long NWIdle may wait, at most waitMs: no longer than the HTTP library's next timeout or
// the next deadline of a slow request while HTTP connections are open.
int nwWebWaitMs(int waitMs);
// Runs the HTTP library when its wait set was reported ready or a timeout is due; new
// WebSocket users join the connection list from here.
void nwWebRun(bool ready);
// Stops the web listener (tests).
void nwWebShutdown();
// Makes an NWWebSocket record of a socket the HTTP library upgraded, with the bytes the client
// sent behind its handshake. Null when it could not be made (the socket is then closed).
NwCnctRec* nwAddWebSocket(int sock, const in6_addr& peerAddr, const std::uint8_t* early,
                          std::size_t earlyLen);
// The read phase of a WebSocket user: reads what the socket holds (no more than its receive
// buffer takes, as for TCP), takes the client's bytes out of their frames and deciphers them,
// and answers control frames. 0 or an error code; a broken frame closes it with its code.
int nwReadWeb(NwCnctRec* rec);
// The write phase: writes queued bytes as one binary frame, going on with a frame the socket
// took only part of. 0 or an error code.
int nwWriteWeb(NwCnctRec* rec);
// Whether a WebSocket user has something to write beyond its queue (an answer to a ping).
bool nwWebWantsWrite(const NwCnctRec* rec);
// Before a WebSocket user's socket closes: a close frame, when nothing is part-way out.
void nwWebFarewell(NwCnctRec* rec);

// Whether a stream connection has bytes to write.
inline bool nwHasOutput(const NwCnctRec* rec) { return nwQueued(rec) > 0 || nwWebWantsWrite(rec); }

// Writes "debug" lines when debug logging is on.
void nwDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Connections that may have bytes ready; kept by the read phase and NwConnectionsWithData.
extern std::vector<NWCnctRef> gNwDataReady;
// Connections with newly queued bytes. The next pass tries to write them without waiting for
// the socket to report writable (it almost always is), which spares two wait-set changes per
// message; only bytes the socket refuses register it for writability.
extern std::vector<NWCnctRef> gNwWritePending;
extern NwCnctRec* gConnectList;
