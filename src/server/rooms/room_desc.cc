/*
 * Reads a room's description file from under the base path and returns its text, inflating it when
 * the file name ends in ".rmz". The path is refused unless it is relative and has no ".."
 * component, and the file must be a regular file no larger than the description limit plus the
 * 8-byte header. A ".rmz" file that fails to inflate is returned as its raw bytes; any other
 * failure returns an empty string.
 */
#include "rooms/room_desc.h"

#include <sys/stat.h>
#include <zlib.h>

#include <string_view>

#include "common/wire.h"
#include "core/file_save.h"
#include "core/limits.h"
#include "core/settings.h"
#include "rooms/registry.h"

namespace {

// The header is this 4-byte magic followed by a 4-byte inflated length.
constexpr std::string_view kRmzMagic = "rmz ";
constexpr std::string_view kRmzExt = ".rmz";
constexpr std::size_t kRmzHeader = 8;

// Whether a relative path stays inside the folder it is taken from.
bool staysInside(std::string_view path) {
  if (path.empty() || path.front() == '/') return false;
  // Example "a/../b": the components are a, .. and b, and the second one refuses the path.
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(at, end - at) == "..") return false;
    at = end + 1;
  }
  return true;
}

// The inflated text of a ".rmz" file's bytes; false when they are not a good one.
bool inflateRmz(const std::string& raw, std::string& text) {
  if (raw.size() < kRmzHeader || std::string_view(raw).substr(0, 4) != kRmzMagic) return false;
  WireReader r(raw.data() + 4, 4);
  std::uint32_t length = r.u32();
  // An oversized length is refused before the buffer is allocated.
  if (length > limits::kMaxRoomDesc) return false;
  text.assign(length, '\0');
  uLongf got = length;
  // uncompress2 reads only the bytes after the header; got then holds the inflated size, which the
  // resize below keeps.
  uLong used = raw.size() - kRmzHeader;
  if (::uncompress2(reinterpret_cast<Bytef*>(text.data()), &got,
                    reinterpret_cast<const Bytef*>(raw.data() + kRmzHeader), &used) != Z_OK)
    return false;
  text.resize(got);
  return true;
}

}  // namespace

std::string RmGetRoomDesc(std::uint32_t room) {
  const Rm_RoomRec* r = rmGetRoomPtr(room);
  if (!r || !staysInside(r->src.view())) return {};
  std::string path = std::string(gBasePath.view()) + std::string(r->src.view());
  struct stat st;
  // The size is checked before the whole file is read, so an oversized file is never loaded.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::size_t>(st.st_size) > limits::kMaxRoomDesc + kRmzHeader)
    return {};
  std::string raw;
  if (ReadWholeFile(path, raw) != 0) return {};
  std::string_view src = r->src.view();
  bool compressed =
      src.size() >= kRmzExt.size() && src.substr(src.size() - kRmzExt.size()) == kRmzExt;
  std::string text;
  // Files without the ".rmz" ending, and ".rmz" files that fail to inflate, both yield the raw
  // bytes.
  if (!(compressed && inflateRmz(raw, text))) text = std::move(raw);
  text.resize(std::string_view(text.c_str()).size());  // the text ends at a zero byte
  return text;
}
