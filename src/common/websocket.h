// What both ends of a WebSocket connection to the server's web listener compute: the opening
// handshake's keys. A WebSocket connection carries a connection's bytes exactly as TCP does,
// in binary frames, so everything above the framing is the same for both kinds of user.
#pragma once

#include <string>
#include <string_view>

// Where the web listener takes WebSocket connections.
inline constexpr std::string_view kWsPath = "/ws";

// The Sec-WebSocket-Accept value that answers a client's Sec-WebSocket-Key: base64 of the SHA-1
// of the key followed by the protocol's fixed GUID.
std::string WsAcceptKey(std::string_view key);

// Whether a Sec-WebSocket-Key is what a client must send: base64 of 16 bytes.
bool WsKeyIsValid(std::string_view key);

// A new Sec-WebSocket-Key from 16 bytes.
std::string WsMakeKey(const unsigned char (&nonce)[16]);
