/*
 * Edits one input line at a byte cursor that moves by whole UTF-8 characters. It also keeps a
 * history of submitted lines and cycles Tab completions. Every operation except Complete calls
 * edited() first. Every change to the text goes through replace, which leaves the cursor just
 * after the inserted text.
 */
#include "client/line_editor.h"

#include <cctype>

#include "client/visible_text.h"

namespace {

bool beginsWith(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) !=
        std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

}  // namespace

void ClLineEditor::replace(std::size_t from, std::size_t to, std::string_view with) {
  text_.replace(from, to - from, with);
  cursor_ = from + with.size();
}

void ClLineEditor::Insert(std::string_view s) {
  edited();
  // Insertion is cut by ClCutUtf8 to the room left under kMaxText, and a full line takes nothing.
  std::size_t room = text_.size() < kMaxText ? kMaxText - text_.size() : 0;
  replace(cursor_, cursor_, ClCutUtf8(s, room));
}

void ClLineEditor::Left() {
  edited();
  cursor_ = ClPrevChar(text_, cursor_);
}

void ClLineEditor::Right() {
  edited();
  cursor_ = ClNextChar(text_, cursor_);
}

void ClLineEditor::Home() {
  edited();
  cursor_ = 0;
}

void ClLineEditor::End() {
  edited();
  cursor_ = text_.size();
}

void ClLineEditor::Backspace() {
  edited();
  std::size_t from = ClPrevChar(text_, cursor_);
  replace(from, cursor_, {});
}

void ClLineEditor::Delete() {
  edited();
  std::size_t keep = cursor_;
  replace(cursor_, ClNextChar(text_, cursor_), {});
  cursor_ = keep;
}

void ClLineEditor::KillToStart() {
  edited();
  replace(0, cursor_, {});
}

void ClLineEditor::KillToEnd() {
  edited();
  text_.resize(cursor_);
}

void ClLineEditor::KillWord() {
  edited();
  // Skips the spaces before the cursor and then the word before them, so "say hello  " becomes
  // "say ".
  std::size_t from = cursor_;
  while (from > 0 && text_[from - 1] == ' ') --from;
  while (from > 0 && text_[from - 1] != ' ') --from;
  replace(from, cursor_, {});
}

void ClLineEditor::Older() {
  edited();
  if (browsing_ == 0) return;
  // browsing_ equals the history size while the line being typed is shown. The typed text is saved
  // when that state is left, and Newer brings it back.
  if (browsing_ == history_.size()) typing_ = text_;
  text_ = history_[--browsing_];
  cursor_ = text_.size();
}

void ClLineEditor::Newer() {
  edited();
  if (browsing_ >= history_.size()) return;
  ++browsing_;
  text_ = browsing_ == history_.size() ? typing_ : history_[browsing_];
  cursor_ = text_.size();
}

std::string ClLineEditor::Submit() {
  edited();
  std::string line = std::move(text_);
  text_.clear();
  cursor_ = 0;
  typing_.clear();
  bool blank = line.find_first_not_of(' ') == std::string::npos;
  // Blank lines, and a repeat of the newest entry, are not added. Past kMaxHistory the oldest
  // entry goes.
  if (!blank && (history_.empty() || history_.back() != line)) history_.push_back(line);
  if (history_.size() > kMaxHistory) history_.erase(history_.begin());
  browsing_ = history_.size();
  return line;
}

void ClLineEditor::Complete(const Candidates& candidates) {
  // A repeated Tab replaces the previous match and its trailing space, from completeAt_ to the
  // cursor, with the next match, wrapping to the first.
  if (completing_ && !matches_.empty()) {
    match_ = (match_ + 1) % matches_.size();
    replace(completeAt_, cursor_, matches_[match_] + " ");
    return;
  }
  std::string_view before(text_.data(), cursor_);
  std::vector<std::string> all = candidates(before);
  // The word starts, leftmost first: the longest run of words that begins a candidate wins.
  for (std::size_t at = 0; at < cursor_; ++at) {
    if (at > 0 && text_[at - 1] != ' ') continue;
    std::string_view words = before.substr(at);
    if (words.empty() || words[0] == ' ') continue;
    matches_.clear();
    for (const std::string& c : all)
      if (beginsWith(c, words)) matches_.push_back(c);
    // When no word start matches, the text is left as it was.
    if (matches_.empty()) continue;
    completing_ = true;
    completeAt_ = at;
    match_ = 0;
    replace(at, cursor_, matches_[0] + " ");
    return;
  }
}
