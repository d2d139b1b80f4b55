// Room description files: a room's picture, spots and scripts in the media folder, named by the
// room's `src`. Clients read them; the server reads them only to learn which media files a
// room uses. Plain text, or, for a name ending in ".rmz", "rmz ", the text's length (4 bytes,
// big-endian) and the text as one zlib stream.
#pragma once

#include <cstdint>
#include <string>

// The room's description text. A ".rmz" file is inflated when its header and stream are good
// and its stated length is at most limits::kMaxRoomDesc; otherwise its raw bytes are the
// text, which ends at its first zero byte. A missing or unreadable file, a file above the cap, room 0, and a `src` that leaves
// the media folder (an absolute path or a ".." part) give an empty text.
std::string RmGetRoomDesc(std::uint32_t room);
