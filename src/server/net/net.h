// The network layer: every socket of the server behind connection references. One list of
// connections, the TCP listener, outgoing TCP connections, the UDP ping socket, and one pass
// of the loop (NWIdle) that waits with epoll, accepts, reads and writes. Every TCP connection
// is enciphered both ways here, so the layers above see plain bytes.
//
// Main thread only.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Names one live connection record; 0 names none. A stale reference names nothing.
using NWCnctRef = std::uint32_t;

// NWWebSocket: a user connected through the web listener's /ws; it carries the same bytes as
// NWTCP, in WebSocket frames, and is a connection like any other to every layer above.
enum NWCnctType : int { NWTCP = 0, NWUDPListen = 1, NWUDPRef = 2, NWWebSocket = 3 };

// Every caller passes Pri_Normal; TCP connections ignore it.
enum NwMsgPriority : int { Pri_Normal = 0, Pri_Volatile = 1, Pri_QueVolatile = 2 };

// Open and kill routines get (connection, the connection's refcon) and return an error code.
// A kill routine must not close the connection: the pass goes on using the record.
using NwCnctnOpen = int (*)(NWCnctRef cnct, std::uint32_t refcon);
using NwCnctnKill = int (*)(NWCnctRef cnct, std::uint32_t refcon);
// Called for every accepted connection; stores the owner's value through refCon and returns
// 0, or an error code to refuse the connection (it is then closed).
using NwNewUser = int (*)(NWCnctRef cnct, std::uint32_t* refCon);
// Raw receive routine of the UDP socket: (socket's reference, sender, bytes, length, refcon).
// The sender is an IPv4 or an IPv6 socket address; on a socket of both families an IPv4
// sender comes as an IPv4-mapped IPv6 address.
using NwUDPRawRecv = void (*)(NWCnctRef cnct, const sockaddr_storage& from,
                              const std::uint8_t* data, std::uint32_t len, std::uint32_t refcon);

// NWIdle's wait in production, in milliseconds.
inline constexpr int kNwIdleWaitMs = 60000;
// Port of outgoing connections whose URL names none.
inline constexpr std::uint16_t kNwDefaultOpenPort = 12000;
// Listening port when 0 is asked for and the service database has no "vorda".
inline constexpr std::uint16_t kNwDefaultListenPort = 12005;

// The numeric bind address, IPv4 or IPv6 (family AF_UNSPEC before NwListen). Outgoing
// connections leave from it when it is a specific address of their own family.
extern sockaddr_storage gBindAddr;
// The listening socket, -1 until listening.
extern int gTCPListenSocket;

// The sessions layer's two fixed callbacks (UsNewUser, UsKillConnection). Start-up installs
// them before NwListen. Without them, accepted connections get refcon 0 and a failure only
// marks the connection.
void NwSetUserCallbacks(NwNewUser newUser, NwCnctnKill killConnection);

// Prepares the wait set; returns 0 or the system error number.
int NwInit();

// Opens the TCP listening socket on bindingAddr and bindPort (0: the "vorda"/"tcp" service
// port, else 12005). The address is dotted IPv4, an IPv6 address with or without brackets, or
// a host name (its first IPv4 address). "::" takes both families; any other IPv6 address only
// IPv6. On failure logs "Unable to establish listening socket" and returns the system error
// number or -1.
int NwListen(const char* bindingAddr, std::uint16_t bindPort);

// Whether a listener could be bound to bindingAddr (read as NwListen reads it) on this machine,
// told without binding anything (a check of the site runs beside the running one): 0 for an
// any-address, one of this machine's or one the system lets be bound anyway; -1 when the text
// names no address; EADDRNOTAVAIL for an address of another machine.
int NwCheckBindAddress(const char* bindingAddr);

// Starts an outgoing connection to url, "host[:port][/anything]" (port 12000 when absent); the
// host is a name or dotted address (IPv4), or an IPv6 address in brackets.
// cnctOpen(cnct, refcon) runs once connected; cnctKill (or the sessions kill routine when null)
// when it fails. The new reference is also stored through cnctOut when given.
// Returns 0, -1 when the host is unknown, -50 for a malformed url, or the system error number.
int NwOpen(const char* url, NwCnctnOpen cnctOpen, NwCnctnKill cnctKill, std::uint32_t refcon,
           NWCnctRef* cnctOut = nullptr);

// One pass: waits at most waitMs milliseconds (0: just polls) for events, accepts the waiting
// connections (up to a cap), then reads every connection that has events and writes those with
// bytes due, newest first. Returns 0 or the last error code met.
int NWIdle(int waitMs);
// Writes what this pass queued now, instead of after the next wait, so a reply leaves
// before the loop turns to its timers. Errors close the connection as a pass would.
void NwFlush();

// Enciphers and queues length bytes (a multiple of 16) for sending; the first data of a
// connection is preceded by its clear salt byte. Returns 0 (also when the data is dropped
// because the connection is failing, or when the queue passed its cap and the connection was
// dropped), -50 for a bad reference or length, -108 when the queue cannot grow.
int NwQueData(NWCnctRef cnct, const void* data, std::uint32_t length,
              NwMsgPriority priority = Pri_Normal);

// Enciphered bytes queued for sending and not written yet; 0 for a bad reference.
std::uint32_t NwQueuedBytes(NWCnctRef cnct);

// Deciphered bytes ready to read.
std::uint32_t NwCheckDataWaiting(NWCnctRef cnct);

// Takes up to *dataLen ready bytes into dataBuffer and stores the count through dataLen.
// Returns 0 (-50 for a null pointer).
int NwGetReceivedData(NWCnctRef cnct, void* dataBuffer, std::uint32_t* dataLen);

// The connections that have deciphered bytes ready, newest first, into out (replacing what it
// held), so a pass can serve only the connections that received something.
void NwConnectionsWithData(std::vector<NWCnctRef>& out);

// Closes and forgets a connection; a reference not in the list is ignored.
void NwClose(NWCnctRef cnct);

// Marks the connection failing: nothing more is read, sent or queued. The owner closes it.
void NwFlagErrorDiscnct(NWCnctRef cnct);

// Whether the connection is a WebSocket user's (NWWebSocket).
bool NwIsWebSocket(NWCnctRef cnct);

// ---- Peer addresses ----
// Every peer has one text form: IPv4 dotted ("192.0.2.7"), IPv6 as RFC 5952 writes it (lower
// case, no leading zeros, the longest run of zero groups as "::": "2001:db8::1"). An IPv4 peer
// on a socket of both families arrives as an IPv4-mapped IPv6 address and is the IPv4 address
// it maps, in its text and in every rule.

// Room for any address's text with its terminating zero.
inline constexpr std::size_t kNwAddrTextSize = INET6_ADDRSTRLEN;

// The peer's address text into address; "" when unknown.
void NwGetIPAddress(NWCnctRef cnct, char (&address)[kNwAddrTextSize]);

// An address text as log lines and host:port forms show it: IPv6 in brackets ("[::1]"), IPv4
// and text already in brackets as they are.
std::string NwShownAddress(std::string_view address);

// The key under which the per-address rules count a peer: an IPv4 address is its own key; an
// IPv6 address counts by its /64 ("2001:db8:1:2::/64"), since one host may take any address of
// the /64 its network is given. Any other text is its own key.
std::string NwAddressKey(std::string_view address);

// Whether an address text is a loopback address: 127.0.0.0/8 or ::1.
bool NwIsLoopback(std::string_view address);

// The address of an IPv6 peer's text; none for an IPv4 peer (written IPv4-mapped too) or for
// text that is no address.
std::optional<in6_addr> NwIPv6Of(std::string_view address);

// A descriptor the layer does not own that should wake the wait when readable (CGI pipes).
void NwAddReadChannel(int read_fd);
void NwRmvReadChannel(int read_fd);
// The same for writability (a CGI program's input while form data waits); NwRmvReadChannel
// takes it out again.
void NwAddWriteChannel(int write_fd);

// Opens the UDP socket on bindingAddr (read as NwListen reads it; null: the local host name's
// IPv4 address) and bindPort. Its datagrams go to rawRecvRtn with refcon. Returns 0 or the
// system error number (-1 when a name is unknown).
int NwUDPListen(const char* bindingAddr, std::uint16_t bindPort, NWCnctRef* cnctOut,
                NwUDPRawRecv rawRecvRtn, std::uint32_t refcon);

// Sends one datagram from the UDP socket cnct to `to` (as the raw receive routine got it).
// Returns 0, the system error number, or -50 for a reference that is no UDP socket or an
// address of no family it can send to.
int NwSendRawUDP(NWCnctRef cnct, const sockaddr_storage& to, const void* data,
                 std::uint32_t length);

// Opens the web listener on bindingAddr and bindPort with the settings of gWeb: the browser
// client's files and the site's media and prop folders over HTTP (GET and HEAD, read-only),
// and users at /ws over WebSocket. It runs in NWIdle's passes like everything else. 0, or the
// system error number (-1 when the address is unknown), logged as "Unable to establish web
// listening socket"; ENOSYS from a server built without it.
int NwWebListen(const char* bindingAddr, std::uint16_t bindPort);
// The folder the browser client's files are served from; empty when none was found.
const char* NwWebClientFolder();
// Opens a listener for the metrics page alone, where there is no web listener: the same HTTP
// side, answering /metrics and nothing else. 0 or as NwWebListen, logged as "Unable to
// establish metrics listening socket".
int NwMetricsListen(const char* bindingAddr, std::uint16_t bindPort);

// Tests: closes every connection, the listeners and the wait set, forgets the user callbacks
// and the bind address, so the next test starts from nothing.
void NwShutdownForTest();
