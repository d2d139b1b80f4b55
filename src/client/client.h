// A client's message layer over ClientTransport: sends client records framed, padded and
// optionally compressed like the server's, and cuts the server's stream into decoded
// messages. Single-threaded and never blocking, so tests can pump it between server passes.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "client/news.h"
#include "client/transport.h"
#include "common/protocol.h"

// One message from the server; the payload is inflated when it arrived compressed.
struct ClMessage {
  std::uint32_t code = 0;
  std::string payload;
  bool compressed = false;
  ClNews news;       // what it says, its texts visible
  std::string line;  // ClDescribe as the message arrived, with the names known then
};

class VordaClient {
 public:
  // Largest message this client accepts from a server.
  static constexpr std::uint32_t kMaxMessage = 16u << 20;

  int Connect(const std::string& host, std::uint16_t port) { return link_.Connect(host, port); }
  // Through the web listener's WebSocket, as a browser connects (ClientTransport).
  int ConnectWebSocket(const std::string& host, std::uint16_t port,
                       const std::string& path = "/ws", bool eager = false) {
    return link_.ConnectWebSocket(host, port, path, eager);
  }
  void Close(bool reset = false) { link_.Close(reset); }

  // Frames one message: marker, padded length, code (bit 31 when compressed), payload, zeros.
  int Send(std::uint32_t code, std::string_view payload = {}, bool compress = false);
  template <typename Rec>
  int SendRecord(std::uint32_t code, const Rec& rec, bool compress = false) {
    return Send(code, PrEncode(rec), compress);
  }
  // Bytes exactly as given (a multiple of 16), enciphered: for frames that break the rules.
  int SendBytes(std::string_view bytes) { return link_.Send(bytes.data(), bytes.size()); }

  // An identity record with these values and defaults for the rest.
  static PrCl_IdentRec Identity(std::string_view nick, std::uint32_t uuid3,
                                std::uint32_t key = 0);
  int LogOn(const PrCl_IdentRec& id) { return SendRecord(Msg_Idn2, id); }
  int Talk(std::string_view text) { return Send(Msg_Talk, PrEncodePString(text)); }
  int Whisper(const std::vector<std::uint32_t>& targets, std::string_view text);
  int GoToRoom(std::uint16_t id) { return Send(Msg_RmRq, PrEncodeU16(id)); }
  int ChangeName(std::string_view name) { return Send(Msg_Name, PrEncodeCString(name)); }

  // Moves bytes and decodes every complete message into the inbox. Returns 0, or the error
  // that ended the connection; a stream that breaks the framing ends it with -1.
  int Poll();
  int PollWait(int ms);

  bool HasMessage() const { return !inbox_.empty(); }
  ClMessage Pop();
  const std::deque<ClMessage>& inbox() const { return inbox_; }

  // Answer "Ping" with "Ping", as an interactive client does to stay connected.
  void SetAutoPong(bool on) { autoPong_ = on; }

  // What the messages so far said, in visible text: this user's reference (UAre), names by
  // reference, the name a user had before its last "Name", the rooms of the last room list
  // with the updates since, and the room this user is in.
  std::uint32_t self() const { return self_; }
  std::string NameOf(std::uint32_t ref) const;
  std::string FormerNameOf(std::uint32_t ref) const;
  const std::map<std::uint32_t, std::string>& names() const { return names_; }
  const std::vector<ClRoom>& rooms() const { return rooms_; }
  const ClRoom* RoomByID(std::uint16_t id) const;
  const ClRoom& room() const { return room_; }

  bool closed() const { return link_.closed() || broken_; }
  ClientTransport& transport() { return link_; }

 private:
  void decode();
  void learn(std::uint32_t code, const ClNews& n);

  ClientTransport link_;
  std::string in_;  // received bytes not yet cut into messages
  std::deque<ClMessage> inbox_;
  bool broken_ = false;
  bool autoPong_ = false;
  void learnRoom(const ClRoom& r);
  void setName(std::uint32_t ref, std::string_view name);

  std::uint32_t self_ = 0;
  std::map<std::uint32_t, std::string> names_;
  std::map<std::uint32_t, std::string> formerNames_;
  std::vector<ClRoom> rooms_;  // list order
  ClRoom room_;
  bool ownEntryNext_ = false;  // the next "RmEn" introduces this user
};

// A server message as readable text for a terminal: talk, whispers, server messages, console
// lines, user counts, entries, exits, moves and renames, the room one is in, room and user
// lists (one line each); empty for messages not shown.
std::string ClDescribe(const ClMessage& m, const VordaClient& client);
