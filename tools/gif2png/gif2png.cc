// gif2png: makes a PNG beside each GIF named on its command line, for the imported sites whose
// backgrounds and spot pictures are GIFs that clients do not show. The first image of the GIF,
// placed on its logical screen, becomes an 8-bit palette PNG named as the GIF with ".png" in
// place of its extension. The PNG is written to a temporary file and renamed, so a client never
// fetches half a picture.
//
//   gif2png [-O] [-t] [-r] [-s] FILE...
//   -O  replace a PNG that is already there (without it an existing PNG is left as it is)
//   -t  the GIF's transparent colour stays transparent in the PNG
//   -r  a GIF cut short or damaged in its pixels still gives a PNG: rows that could not be
//       read show the background
//   -s  silent: nothing on standard output (errors still go to standard error)
//
// Exit status: 0 when every file was converted or left alone, 1 when one failed, 2 for a bad
// command line.
#include <fcntl.h>
#include <gif_lib.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/limits.h"

namespace {

struct Options {
  bool overwrite = false;
  bool transparency = false;
  bool recover = false;
  bool silent = false;
};

// The first image of a GIF on its screen: one palette index per pixel, rows top to bottom.
struct Picture {
  std::size_t width = 0;
  std::size_t height = 0;
  std::vector<GifByteType> pixels;
  std::vector<png_color> palette;
  int transparent = -1;  // the transparent index, or -1
};

void fail(const std::string& path, const std::string& why) {
  std::fprintf(stderr, "gif2png: %s: %s\n", path.c_str(), why.c_str());
}

// The rows of an interlaced image in the order they are stored: every 8th from 0, every 8th
// from 4, every 4th from 2, every 2nd from 1.
std::vector<std::size_t> rowOrder(std::size_t height, bool interlaced) {
  std::vector<std::size_t> order;
  if (!interlaced) {
    for (std::size_t y = 0; y < height; ++y) order.push_back(y);
    return order;
  }
  const std::size_t start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (std::size_t y = start[pass]; y < height; y += step[pass]) order.push_back(y);
  return order;
}

// Reads the image whose descriptor was just read into the picture. An error in the pixels
// ends the reading; false unless `recover` keeps what was read.
bool readImage(GifFileType* gif, Picture& pic, const Options& opt, std::string* why) {
  const GifImageDesc& d = gif->Image;
  auto width = static_cast<std::size_t>(d.Width), height = static_cast<std::size_t>(d.Height);
  auto left = static_cast<std::size_t>(d.Left), top = static_cast<std::size_t>(d.Top);
  if (d.Width <= 0 || d.Height <= 0 || width > limits::kMaxGifSide ||
      height > limits::kMaxGifSide || d.Left < 0 || d.Top < 0) {
    *why = "image size out of range";
    return false;
  }
  // The picture is the screen, and what of the image lies outside it is cut off; a screen of
  // no size is taken as the image's extent.
  pic.width = gif->SWidth > 0 ? static_cast<std::size_t>(gif->SWidth) : left + width;
  pic.height = gif->SHeight > 0 ? static_cast<std::size_t>(gif->SHeight) : top + height;
  if (pic.width > limits::kMaxGifSide || pic.height > limits::kMaxGifSide ||
      pic.width * pic.height > limits::kMaxGifPixels) {
    *why = "picture size out of range";
    return false;
  }
  const ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
  if (!map || map->ColorCount <= 0 || map->ColorCount > 256) {
    *why = "no colour map";
    return false;
  }
  for (int i = 0; i < map->ColorCount; ++i)
    pic.palette.push_back(png_color{map->Colors[i].Red, map->Colors[i].Green, map->Colors[i].Blue});
  int background = gif->SBackGroundColor;
  if (opt.transparency && pic.transparent >= 0) background = pic.transparent;
  if (background < 0 || background >= map->ColorCount) background = 0;
  pic.pixels.assign(pic.width * pic.height, static_cast<GifByteType>(background));

  std::vector<GifByteType> row(width);
  for (std::size_t y : rowOrder(height, d.Interlace)) {
    if (DGifGetLine(gif, row.data(), static_cast<int>(width)) != GIF_OK) {
      *why = std::string("pixels cut short or damaged: ") + GifErrorString(gif->Error);
      return opt.recover;
    }
    if (top + y >= pic.height) continue;
    for (std::size_t x = 0; x < width && left + x < pic.width; ++x) {
      GifByteType v = row[x];
      pic.pixels[(top + y) * pic.width + left + x] =
          v < map->ColorCount ? v : static_cast<GifByteType>(background);
    }
  }
  return true;
}

// Reads records up to the first image; its transparent colour comes from the graphic control
// extension before it.
bool readGif(GifFileType* gif, Picture& pic, const Options& opt, std::string* why) {
  if (gif->SWidth > static_cast<int>(limits::kMaxGifSide) ||
      gif->SHeight > static_cast<int>(limits::kMaxGifSide)) {
    *why = "screen size out of range";
    return false;
  }
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) != GIF_OK) break;
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) != GIF_OK) break;
      return readImage(gif, pic, opt, why);
    }
    if (type == EXTENSION_RECORD_TYPE) {
      int code;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) != GIF_OK) break;
      if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] == 4) {
        GraphicsControlBlock gcb;
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK)
          pic.transparent = gcb.TransparentColor;
      }
      while (ext)
        if (DGifGetExtensionNext(gif, &ext) != GIF_OK) {
          *why = std::string("damaged extension: ") + GifErrorString(gif->Error);
          return false;
        }
    }
    if (type == TERMINATE_RECORD_TYPE) {
      *why = "no image";
      return false;
    }
  }
  *why = std::string("damaged: ") + GifErrorString(gif->Error);
  return false;
}

// libpng reports errors by longjmp: only plain values live in this frame, the vectors belong
// to the caller.
bool writePng(std::FILE* out, const Picture& pic, bool transparency,
              std::vector<png_bytep>& rows, std::vector<png_byte>& alpha) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, static_cast<png_uint_32>(pic.width), static_cast<png_uint_32>(pic.height),
               8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, pic.palette.data(), static_cast<int>(pic.palette.size()));
  if (transparency && pic.transparent >= 0 &&
      static_cast<std::size_t>(pic.transparent) < pic.palette.size()) {
    alpha.assign(static_cast<std::size_t>(pic.transparent) + 1, 255);
    alpha.back() = 0;
    png_set_tRNS(png, info, alpha.data(), static_cast<int>(alpha.size()), nullptr);
  }
  png_set_filter(png, 0, PNG_FILTER_NONE);  // the usual choice for palette pictures
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// The PNG's name: the GIF's with ".png" in place of its extension.
std::string pngName(const std::string& gif) {
  std::size_t slash = gif.rfind('/');
  std::size_t dot = gif.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot == (slash == std::string::npos ? 0 : slash + 1))
    return gif + ".png";
  return gif.substr(0, dot) + ".png";
}

bool convert(const std::string& path, const Options& opt) {
  std::string png = pngName(path);
  struct stat st;
  if (!opt.overwrite && ::lstat(png.c_str(), &st) == 0) {
    if (!opt.silent) std::printf("gif2png: %s is there already; left as it is\n", png.c_str());
    return true;
  }
  // Not blocking, so a pipe named as a GIF cannot hold the converter at the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    fail(path, std::strerror(errno));
    return false;
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    fail(path, "not a regular file");
    return false;
  }
  int err = 0;
  GifFileType* gif = DGifOpenFileHandle(fd, &err);  // closes fd from here on
  if (!gif) {
    fail(path, std::string("not a GIF: ") + GifErrorString(err));
    return false;
  }
  Picture pic;
  std::string why;
  bool read = readGif(gif, pic, opt, &why);
  DGifCloseFile(gif, &err);
  if (!why.empty() && (!read || !opt.silent)) fail(path, why);
  if (!read) return false;

  std::string tmp = png + ".tmp" + std::to_string(::getpid());
  int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  std::FILE* f = out >= 0 ? ::fdopen(out, "wb") : nullptr;
  if (!f) {
    fail(tmp, std::strerror(errno));
    if (out >= 0) ::close(out);
    ::unlink(tmp.c_str());
    return false;
  }
  std::vector<png_bytep> rows(pic.height);
  for (std::size_t y = 0; y < pic.height; ++y) rows[y] = pic.pixels.data() + y * pic.width;
  std::vector<png_byte> alpha;
  bool written = writePng(f, pic, opt.transparency, rows, alpha);
  written = std::fflush(f) == 0 && ::fsync(fileno(f)) == 0 && written;
  written = std::fclose(f) == 0 && written;
  if (!written || ::rename(tmp.c_str(), png.c_str()) != 0) {
    fail(png, written ? std::strerror(errno) : "cannot be written");
    ::unlink(tmp.c_str());
    return false;
  }
  if (!opt.silent) std::printf("gif2png: wrote %s\n", png.c_str());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  bool bad = false;
  int c;
  while (!bad && (c = ::getopt(argc, argv, "Otrs")) != -1) {
    switch (c) {
      case 'O': opt.overwrite = true; break;
      case 't': opt.transparency = true; break;
      case 'r': opt.recover = true; break;
      case 's': opt.silent = true; break;
      default: bad = true; break;
    }
  }
  if (bad || optind >= argc) {
    std::fprintf(stderr, "usage: gif2png [-O] [-t] [-r] [-s] FILE...\n");
    return 2;
  }
  bool ok = true;
  for (int i = optind; i < argc; ++i) ok = convert(argv[i], opt) && ok;
  return ok ? 0 : 1;
}
