// The web listener's fuzzing harnesses, shared by the libFuzzer targets (fuzz/websocket_fuzz.cc,
// fuzz/web_paths_fuzz.cc) and the test that runs their seed corpora in CI. Each returns null
// when our code kept its invariants on the input, else the one it broke.
#pragma once

#include <cstddef>
#include <cstdint>

// The bytes a client sends on a WebSocket connection, after the handshake. First byte: how
// many of the rest came in behind the handshake (taken with the upgrade); second byte: the
// size less one of the pieces in which the others arrive, each read in a pass of its own. The
// connection runs in-process over a socket pair, with no sessions layer above it, and its
// answers (pongs, closes) are read back.
// Invariants: the bytes the connection deciphers are exactly those of the client's binary and
// continuation frames, in order, deciphered, while it stands (after a refusal or a close, a
// part of them); every frame it sends is whole, final and unmasked, a pong carries a ping's
// payload, a close carries a two-byte code and is the last frame.
const char* FzWebSocketInput(const std::uint8_t* data, std::size_t size);

// The pure pieces of the HTTP side. The input is fields separated by zero bytes: a request's
// path, the media URL, the prop URL, a header value, a token, a date text and a WebSocket key.
// Invariants: a URL's path is a folder's path ("/" first and last, no query); a request is routed to a
// servable mount it starts with (the longest) or to the client, and never to a name with an
// empty component, a component starting with ".", a control character or a backslash; a
// token listed in a header is found there; a date that reads reads back the same; a key that
// is valid is one an accept key can be made of.
const char* FzWebPathsInput(const std::uint8_t* data, std::size_t size);
