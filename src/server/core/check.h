// The check of a site (vordad -t): start-up's loaders read every file as a start would and
// write nothing. Whatever a start would find wrong, set aside, remove or create is collected
// here with its file and its place in it, for start-up to print.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Set by -t before anything is loaded. While it is set no file is created, written, renamed
// or removed: the whole-file save and its kin refuse with EROFS, the log writes no file, and
// each loader reports what a start would have written instead of writing it.
extern bool gCheckOnly;

// Where in a file a finding lies: the file as a whole, a line and column (from 1, counted in
// bytes) of a text file, or a byte offset of a binary one.
struct MaPlaceRec {
  enum Kind { kWhole, kLineColumn, kOffset };
  Kind kind = kWhole;
  std::uint64_t line = 0, column = 0, offset = 0;
};
MaPlaceRec MaAtOffset(std::uint64_t offset);
MaPlaceRec MaAtLine(std::uint64_t line, std::uint64_t column);

// The line and column of offsets in one text, asked in any order. Lines are counted forward
// once, with a mark every few KiB, so each place costs at most that many bytes however large
// the text: a file cannot make a check slow. The text must outlive the counter.
class MaLineCounter {
 public:
  MaLineCounter() = default;
  explicit MaLineCounter(std::string_view text) : text_(text) {}
  MaPlaceRec at(std::size_t offset);

 private:
  struct Mark {
    std::uint64_t line;
    std::size_t lineStart;
  };
  Mark count(Mark m, std::size_t from, std::size_t to) const;

  std::string_view text_;
  std::vector<Mark> marks_;  // at 0, kStep, 2 * kStep, ...
};

struct MaFindingRec {
  bool problem = true;  // a problem fails the check; a note tells what a start would do
  std::string file;
  MaPlaceRec place;
  std::string text;
};

// Records a finding while gCheckOnly is set; nothing otherwise. At most
// limits::kMaxCheckFindings are kept; the rest are only counted.
void MaCheckProblem(std::string_view file, const MaPlaceRec& place, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void MaCheckNote(std::string_view file, const MaPlaceRec& place, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Whether a finding recorded now would be kept (a check, below the cap): what costs something
// to describe need not be described otherwise.
bool MaCheckKeeps();

const std::vector<MaFindingRec>& MaCheckFindings();
// Problems found, the ones not kept included.
std::size_t MaCheckProblems();
// Findings past the cap, not kept.
std::size_t MaCheckDropped();

// "FILE:LINE:COLUMN: text", "FILE: offset N: text" or "FILE: text"; a note's text begins
// with "note: ".
std::string MaFindingLine(const MaFindingRec& finding);

// Forgets every finding and clears gCheckOnly (a site reset).
void MaResetCheck();
