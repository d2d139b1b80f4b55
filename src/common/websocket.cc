/*
 * Builds and checks the keys of the WebSocket opening handshake with nettle's SHA-1 and base64: a
 * client nonce key, its validity check, and the server's accept value.
 */
#include "common/websocket.h"

#include <nettle/base64.h>
#include <nettle/sha1.h>

#include <cstdint>

namespace {

// The fixed GUID that the handshake appends to the client key before hashing.
constexpr std::string_view kWsGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

std::string base64(const std::uint8_t* bytes, std::size_t n) {
  // The exact padded length, so a 20-byte digest gives 28 characters.
  std::string out(BASE64_ENCODE_RAW_LENGTH(n), '\0');
  base64_encode_raw(out.data(), n, bytes);
  return out;
}

}  // namespace

std::string WsAcceptKey(std::string_view key) {
  sha1_ctx ctx;
  sha1_init(&ctx);
  sha1_update(&ctx, key.size(), reinterpret_cast<const std::uint8_t*>(key.data()));
  sha1_update(&ctx, kWsGuid.size(), reinterpret_cast<const std::uint8_t*>(kWsGuid.data()));
  std::uint8_t digest[SHA1_DIGEST_SIZE];
  sha1_digest(&ctx, sizeof digest, digest);
  return base64(digest, sizeof digest);
}

bool WsKeyIsValid(std::string_view key) {
  // 16 bytes are 24 characters, the last two "=" padding.
  if (key.size() != 24 || !key.ends_with("==")) return false;
  base64_decode_ctx ctx;
  base64_decode_init(&ctx);
  std::uint8_t out[BASE64_DECODE_LENGTH(24)];
  std::size_t n = sizeof out;
  // n carries the buffer size in and the decoded count out.
  return base64_decode_update(&ctx, &n, out, key.size(), key.data()) == 1 &&
         base64_decode_final(&ctx) == 1 && n == 16;
}

// Sixteen bytes encode to 24 characters ending in "==", the form WsKeyIsValid accepts.
std::string WsMakeKey(const unsigned char (&nonce)[16]) { return base64(nonce, sizeof nonce); }
