/*
 * Keeps the findings of a site check in process-wide state. MaCheckProblem and MaCheckNote format
 * a finding only while gCheckOnly is set, keep at most limits::kMaxCheckFindings and count the
 * rest. MaLineCounter turns byte offsets of a text into lines and columns for those findings.
 * MaFindingLine renders a kept finding as one printable line, and MaResetCheck clears all of this
 * state.
 */
#include "core/check.h"

#include <cstdarg>
#include <cstdio>

#include "core/limits.h"

bool gCheckOnly = false;

namespace {

std::vector<MaFindingRec> gFindings;
std::size_t gProblems = 0;
std::size_t gDropped = 0;

void record(bool problem, std::string_view file, const MaPlaceRec& place, const char* format,
            va_list ap) {
  // Outside a check nothing is counted either, so the problem and drop counts stay zero.
  if (!gCheckOnly) return;
  // Problems are counted before the cap is tested, so MaCheckProblems includes the ones not kept.
  if (problem) ++gProblems;
  if (gFindings.size() >= limits::kMaxCheckFindings) {
    ++gDropped;
    return;
  }
  // vsnprintf cuts a longer message to 511 bytes and its terminator.
  char text[512];
  std::vsnprintf(text, sizeof text, format, ap);
  gFindings.push_back({problem, std::string(file), place, text});
}

}  // namespace

MaPlaceRec MaAtOffset(std::uint64_t offset) {
  MaPlaceRec p;
  p.kind = MaPlaceRec::kOffset;
  p.offset = offset;
  return p;
}

MaPlaceRec MaAtLine(std::uint64_t line, std::uint64_t column) {
  MaPlaceRec p;
  p.kind = MaPlaceRec::kLineColumn;
  p.line = line;
  p.column = column;
  return p;
}

namespace {
constexpr std::size_t kStep = 4096;
}  // namespace

MaPlaceRec MaLineCounter::at(std::size_t offset) {
  if (marks_.empty()) marks_.push_back({1, 0});
  // Marks are added up to the block that holds the offset, each counted on from the previous one,
  // so each byte is scanned once for marks. For offset 10000, marks at 0, 4096 and 8192 exist
  // afterwards, and only bytes 8192 to 9999 are counted for this call.
  while (marks_.size() <= offset / kStep)
    marks_.push_back(count(marks_.back(), (marks_.size() - 1) * kStep, marks_.size() * kStep));
  Mark m = count(marks_[offset / kStep], offset / kStep * kStep, offset);
  // Columns are bytes from the line's start, counted from 1: a newline at offset 9 starts a line
  // at 10, so offset 12 is column 3.
  return MaAtLine(m.line, offset - m.lineStart + 1);
}

// The mark at `to`, from the one at `from`.
MaLineCounter::Mark MaLineCounter::count(Mark m, std::size_t from, std::size_t to) const {
  // Counting stops at the text's end, so an offset past it is placed on the last line.
  for (std::size_t i = from; i < to && i < text_.size(); ++i)
    if (text_[i] == '\n') m = {m.line + 1, i + 1};
  return m;
}

void MaCheckProblem(std::string_view file, const MaPlaceRec& place, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  record(true, file, place, format, ap);
  va_end(ap);
}

void MaCheckNote(std::string_view file, const MaPlaceRec& place, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  record(false, file, place, format, ap);
  va_end(ap);
}

// These are the same two conditions under which record keeps a finding.
bool MaCheckKeeps() { return gCheckOnly && gFindings.size() < limits::kMaxCheckFindings; }

const std::vector<MaFindingRec>& MaCheckFindings() { return gFindings; }
std::size_t MaCheckProblems() { return gProblems; }
std::size_t MaCheckDropped() { return gDropped; }

std::string MaFindingLine(const MaFindingRec& f) {
  std::string line = f.file;
  switch (f.place.kind) {
    case MaPlaceRec::kLineColumn:
      line += ":" + std::to_string(f.place.line) + ":" + std::to_string(f.place.column) + ": ";
      break;
    case MaPlaceRec::kOffset: line += ": offset " + std::to_string(f.place.offset) + ": "; break;
    case MaPlaceRec::kWhole: line += ": "; break;
  }
  if (!f.problem) line += "note: ";
  line += f.text;
  // Names and texts from the site's files end up in findings: a line end or an escape in one
  // must not forge a line or reach the operator's terminal.
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return line;
}

void MaResetCheck() {
  gCheckOnly = false;
  gFindings.clear();
  gProblems = 0;
  gDropped = 0;
}
