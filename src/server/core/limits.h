// Every size cap of the server in one place, each with its reason. A client that passes a
// cap is dropped as for bad data; nobody else is affected.
#pragma once

#include <cstddef>
#include <cstdint>

namespace limits {

// Largest `Length` a client message may declare. Real client messages are far smaller; the
// largest legitimate ones (prop uploads, room descriptions) fit well inside this.
inline constexpr std::uint32_t kMaxMessageLength = 256 * 1024;

// Largest size a compressed message may inflate to: the same bound as a plain message,
// so compression never buys a client more memory.
inline constexpr std::uint32_t kMaxInflatedLength = kMaxMessageLength;

// Largest `Length` before a connection has identified. Its first message must be "Idn2", a
// 176-byte record, so an unidentified connection cannot make the server hold a large message.
inline constexpr std::uint32_t kMaxUnidentifiedLength = 1024;

// A user's receive buffer: one whole message of the largest size plus a pass of reads.
inline constexpr std::size_t kMaxUserRecvBuffer = kMaxMessageLength + 64 * 1024;

// A connection's send queue. A reader slower than this is dropped so it cannot exhaust memory.
inline constexpr std::size_t kMaxSendQueue = 4 * 1024 * 1024;

// The receive limit of a connection's buffer (its back-pressure point).
inline constexpr std::size_t kConnRecvBuffer = 16384;

// Datagrams the UDP socket reads in one pass. A ping flood cannot hold the loop; the rest wait.
inline constexpr std::size_t kMaxDatagramsPerPass = 1024;

// The configuration file read at start-up. A site with thousands of rooms and props stays far
// below this; anything larger is not a configuration this server wrote.
inline constexpr std::size_t kMaxConfigFile = 16 * 1024 * 1024;

// Findings one check of the site (-t) keeps and prints. A damaged configuration can hold an
// unknown attribute every few bytes; an operator reads the first ones, and the rest are counted.
inline constexpr std::size_t kMaxCheckFindings = 1000;

// A message from the directory server, header included. Its real messages ("UAre" with a
// short id, "Dsct") are a few dozen bytes; a `Length` above this closes the connection, and
// the directory's receive buffer never holds more than one such message.
inline constexpr std::uint32_t kMaxDirMessageLength = 16384;

// A Palace server's files read by the import: each is read whole, so a file past this cap (or
// anything but a regular file) is not read; real scripts of large sites are a few megabytes.
// Lines are cut to the reader's limit; a ROOMSFILE chain (which may name itself) stops after a
// few files; the per-room and per-spot records hold what the Palace formats allow and drop the
// rest.
inline constexpr std::size_t kMaxPalaceFile = 16 * 1024 * 1024;
inline constexpr std::size_t kMaxPalaceLine = 511;
inline constexpr int kMaxPalaceFiles = 8;
inline constexpr std::size_t kMaxPalacePictures = 80;
inline constexpr std::size_t kMaxPalaceSpots = 70;
inline constexpr std::size_t kMaxPalaceSpotStates = 20;
inline constexpr std::size_t kMaxPalaceScript = 32767;
inline constexpr std::size_t kMaxPalaceOutline = 255;

// The picture converter's input: a background is a few hundred pixels a side, so a GIF whose
// screen or image claims more is refused before anything of that size is allocated.
inline constexpr std::size_t kMaxGifSide = 8192;
inline constexpr std::size_t kMaxGifPixels = 16 * 1024 * 1024;

// A user's face image address. Every user keeps one and every newcomer to the room is sent
// it, so a client may not park a large message's worth of bytes there; real addresses are short.
inline constexpr std::size_t kMaxFaceURL = 2047;

// Users one user may have muted at once. Mutes are a set and the list of who muted a user
// mirrors these lists, one entry per muter, so that one needs no cap of its own (a cap there
// would let a crowd make a user unmutable).
inline constexpr std::size_t kMaxMuteEntries = 256;

// Props the server has asked one user for and not received yet. Prop data is taken only when
// it was asked for, so no client can fill the disk with props nobody wears; a client that
// leaves many requests unanswered loses the oldest.
inline constexpr std::size_t kMaxPendingProps = 64;

// Props one user may wear. The list is told to everyone in the room (60 bytes a prop) and
// handed on by "giveprop"; avatars are made of a handful of props, so a longer list is not an
// honest client's and drops it as for bad data.
inline constexpr std::size_t kMaxWornProps = 128;

// Targets one "Data" message may name. Each named user gets a copy of the data; applications
// address a few players, so a longer list drops its sender as for bad data.
inline constexpr std::size_t kMaxDataTargets = 64;

// What one sender may queue for others before time refills its relay budget, whatever rate the
// operator allows: one pass can deliver a whole burst, and the copy that overdraws it, to one
// recipient, and that must leave a reading recipient's send queue far from its cap.
inline constexpr std::int64_t kMaxRelayBurst = kMaxSendQueue / 2;

// A recipient's queue past which copies that others' messages make for it are left out. What
// several senders together relay can then fill at most half of a reading recipient's queue in
// one pass, whatever each one's budget allows; the rest stays for what it asks for itself, so
// it is dropped only for not reading. Honest traffic leaves a reader's queue nearly empty.
inline constexpr std::size_t kRelayShedQueue = kMaxSendQueue / 2;

// Seconds a sender may go on sending into a spent relay budget (refused, its budget never full
// again in between) before it is dropped. Honest clients slow down when told; a flood that
// goes on is not one.
inline constexpr std::int64_t kRelaySpentGrace = 10;

// Addresses (an IPv6 one by its /64) whose prop data of the current hour is remembered
// (gCaps.propData). Only those that stored data within the hour are kept; past this many the
// one whose hour began first is forgotten, so only a client holding thousands of addresses
// gains anything, and the prop cache's own cap still bounds the disk.
inline constexpr std::size_t kMaxPropDataAddresses = 4096;

// Prop files a new prop's name may be looked for in one message. Names once passed are never
// tried again, so a folder holding many files named ahead of the clock costs each message at
// most this many look-ups, and the next message goes on where this one stopped.
inline constexpr int kMaxPropNameTries = 65536;

// Uploads one user may have open at once, and the largest file an upload may make. An upload
// that grows past it is abandoned and its temporary file removed, so no author can fill the
// disk; real pictures and description files are far smaller.
inline constexpr std::size_t kMaxUploadsPerUser = 8;
inline constexpr std::size_t kMaxUploadSize = 32 * 1024 * 1024;

// A room description's text, plain or as a compressed file says it inflates to. The largest
// description a room can have (70 spots of long scripts) stays well below this.
inline constexpr std::size_t kMaxRoomDesc = 4 * 1024 * 1024;

// Loose props of one room that a newcomer is sent, and the most the operator's cap on loose
// props (`looseprops` of the caps element) may allow. The room's whole list goes to every
// newcomer in one "LpLs" of 64 bytes a prop with a 16-bit count: 16384 props are 1 MiB, a
// quarter of a send queue. A room an older file filled past it keeps every prop and shows
// newcomers the first ones.
inline constexpr std::size_t kMaxLooseProps = 16384;

// ---- CGI gateway ----
// Programs running at once for one user and for the whole site. Each holds a process and
// three pipes, so without a cap one client could fill the process table.
inline constexpr std::size_t kMaxCGIPerUser = 4;
inline constexpr std::size_t kMaxCGIPrograms = 32;

// Seconds a program may keep its output open before it is killed with its process group. A
// program that never ends would otherwise hold its pipes, its slot and its form data for ever.
inline constexpr std::int64_t kMaxCGISeconds = 120;

// Bytes a program may write to its output and error together for one request; a program
// that writes on and on is killed there, so it cannot fill its user's send queue or keep the
// loop busy for ever. Real replies are a page of text.
inline constexpr std::size_t kMaxCGIOutput = 512 * 1024;

// What a program's input pipe is asked to hold. The form data beyond it is kept and written
// as the program reads, the path a system short of pipe memory takes anyway; one page makes
// that path the everyday one instead of one only such a system reaches.
inline constexpr int kCGIInputPipe = 4096;

// Peer addresses (an IPv6 one by its /64) whose failed passwords are remembered
// (session/auth_guard.h). Each record is a few dozen bytes; real guessing comes from a handful
// of addresses, and a guesser with more addresses than this only makes the oldest records be
// forgotten, never the server grow.
inline constexpr std::size_t kMaxAuthGuardAddresses = 4096;

// Peer addresses (an IPv6 one by its /64) whose recent log-ons are remembered (users/flood.h),
// on the same grounds: an address is forgotten once its log-ons are all earned back, and a
// client with more addresses than this only makes the oldest be forgotten.
inline constexpr std::size_t kMaxLogOnAddresses = 4096;

// The largest count and period a flood rate of the configuration may give (a larger one is
// taken as these): far past any site's need, and small enough that a bucket's arithmetic in
// 64 bits cannot overflow.
inline constexpr std::uint32_t kMaxFloodCount = 1'000'000;
inline constexpr std::uint32_t kMaxFloodSeconds = 24 * 3600;

// ---- Web listener ----
// The request line and headers of one HTTP request together: the memory each HTTP connection
// reads them into. Browsers send well under 2 KiB to this site, which sets no cookies. A
// request line that does not fit is answered 414, headers that do not fit 431.
inline constexpr std::size_t kMaxHttpRequestHead = 16 * 1024;

// Seconds a client has to send a whole request line and headers, from its connection or from
// the end of its previous request; a connection still sending them then is closed, however
// slowly it trickles. A browser sends them in one packet.
inline constexpr std::int64_t kHttpHeaderSeconds = 10;

// Seconds an HTTP connection may stay silent otherwise (a client that stops reading a file it
// asked for) before it is closed.
inline constexpr unsigned kHttpIdleSeconds = 30;

// HTTP connections one address (an IPv6 /64) may hold at once, as a share of the configured
// total, so one client cannot take every connection the site has for browsers; a browser opens
// about six.
inline constexpr unsigned kHttpShareOfOneAddress = 4;

// A WebSocket frame's payload. Frames carry a connection's bytes in any split, so an honest
// client never needs one larger than a few of the largest messages; a larger one is closed
// with 1009 before its bytes are read.
inline constexpr std::uint64_t kMaxWebSocketFrame = 4 * kMaxMessageLength;

}  // namespace limits
