/*
 * Runs the full-screen client on ncurses. Run sets up the terminal and then loops: it draws, waits
 * up to 200 ms on the socket and the keyboard, lets the chat poll, and hands every pending key to
 * key(). key() edits the line through the editor, scrolls, toggles the people column, or submits
 * the line to the chat. draw() lays out the pane, the optional people column, the status line and
 * the input line, and each part reads chat state directly. scroll_, paneRows_, the colour pairs
 * and the cache of formatted lines carry over from one frame to the next.
 */
#include "client/vordachat_screen.h"

#include <curses.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <cwctype>
#include <map>
#include <vector>

#include "client/face_colors.h"
#include "client/line_editor.h"
#include "client/visible_text.h"

namespace {

// Set only by clStopSignal and read at the top of each loop turn; volatile sig_atomic_t is the
// type a handler may write.
volatile std::sig_atomic_t gClStop = 0;

void clStopSignal(int) { gClStop = 1; }

constexpr int kHereWidth = 24;
constexpr auto kLeaveLimit = std::chrono::seconds(3);

// Encodes a code point from get_wch as UTF-8, for example U+00E9 as 0xC3 0xA9 (0xE9 >> 6 = 3 gives
// 0xC3, and 0xE9 & 0x3F = 0x29 gives 0xA9).
std::string utf8Of(wint_t ch) {
  auto cp = static_cast<std::uint32_t>(ch);
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | cp >> 6);
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | cp >> 12);
    s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | cp >> 18);
    s += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
    s += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// Gives the local "HH:MM" of a time in seconds, which is 5 characters plus the terminator in buf.
// With the blank after it, this prefix is 6 bytes, and drawRow depends on that.
std::string clockOf(std::int64_t at) {
  std::time_t t = static_cast<std::time_t>(at);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[8];
  std::strftime(buf, sizeof buf, "%H:%M", &tm);
  return buf;
}

// One row of the pane: a piece of a formatted line, and where that line's name lies in it.
struct Row {
  // Points into chat_.lines(), so it is used only within the drawLines call that built the row.
  const ClLine* line;
  // A view into the formatted_ entry; std::map nodes do not move, so it stays valid while the
  // entry exists.
  std::string_view text;
  std::size_t from;  // the row's offset in the formatted line
};

class Screen {
 public:
  explicit Screen(ClChat& chat) : chat_(chat) {}
  int Run();

 private:
  void draw();
  void drawLines(int rows, int width);
  void drawRow(int y, const Row& row);
  void drawHere(int rows, int x, int width);
  void drawStatus(int y, int cols);
  void drawInput(int y, int cols);
  void key(int kind, wint_t ch);
  void submit();
  void quit();
  int pairFor(std::uint32_t rgb);

  ClChat& chat_;
  ClLineEditor editor_;
  int scroll_ = 0;  // rows up from the newest
  // The pane height at the last draw; key() derives its page size from it.
  int paneRows_ = 1;
  bool showHere_ = false;
  bool quitting_ = false;
  std::chrono::steady_clock::time_point quitBy_;
  std::map<int, int> pairs_;  // terminal colour -> colour pair
  std::map<std::uint64_t, std::string> formatted_;  // "HH:MM text" by line number
};

// Pairs are numbered 1, 2, … in the order their colours first appear, with the default background
// (-1). Pair 0, the default, is returned when there is no face colour, no colour support, no near
// colour, or no free pair.
int Screen::pairFor(std::uint32_t rgb) {
  if (rgb == 0 || !has_colors()) return 0;
  int color = ClNearestColor(rgb, COLORS);
  if (color < 0) return 0;
  auto it = pairs_.find(color);
  if (it != pairs_.end()) return it->second;
  int pair = static_cast<int>(pairs_.size()) + 1;
  if (pair >= COLOR_PAIRS) return 0;
  init_pair(static_cast<short>(pair), static_cast<short>(color), -1);
  pairs_[color] = pair;
  return pair;
}

void Screen::drawRow(int y, const Row& row) {
  const ClLine& l = *row.line;
  // The name starts 6 bytes into the formatted line, after "HH:MM ". When nameSize is 0 both
  // bounds are 0, so no run is coloured.
  std::size_t nameFrom = l.nameSize ? l.nameAt + 6 : 0, nameTo = nameFrom + l.nameSize;
  attr_t base = l.kind == ClLineKind::Server    ? A_BOLD
                : l.kind == ClLineKind::Whisper ? A_BOLD
                                                : A_NORMAL;
  move(y, 0);
  // Runs of one look: the time, the name in its face colour, the rest.
  std::size_t at = 0;
  while (at < row.text.size()) {
    std::size_t pos = row.from + at, end = row.text.size();
    attr_t attr = base;
    int pair = 0;
    // Positions are offsets in the formatted line: row.from plus at. For example, with "12:34 bob:
    // hi", nameAt 0 and nameSize 3, the runs are 0–5 dim, 5–6 base, 6–9 coloured and 9 onward
    // base.
    if (pos < 5) {
      end = std::min(end, 5 - row.from);
      attr = A_DIM;
    } else if (pos >= nameFrom && pos < nameTo) {
      end = std::min(end, nameTo - row.from);
      pair = pairFor(chat_.ColorOf(l.who));
    } else if (pos < nameFrom) {
      end = std::min(end, nameFrom - row.from);
    }
    attr_set(attr, static_cast<short>(pair), nullptr);
    addnstr(row.text.data() + at, static_cast<int>(end - at));
    at = end;
  }
  attr_set(A_NORMAL, 0, nullptr);
}

// Collects rows newest first until scroll_ + rows rows are known, skipping Count and Move lines.
// Each line is formatted once into formatted_, then wrapped, and its pieces are pushed last-first.
// Row index scroll_ + i is drawn at y = rows-1-i, so the newest line is at the bottom. For
// example, rows 10 and scroll_ 5 draw indexes 5 to 14; if only 12 rows exist, scroll_ is clamped
// to 2.
void Screen::drawLines(int rows, int width) {
  paneRows_ = rows;
  std::vector<Row> shown;  // newest first
  const auto& lines = chat_.lines();
  std::size_t want = static_cast<std::size_t>(scroll_ + rows);
  for (auto it = lines.rbegin(); it != lines.rend() && shown.size() < want; ++it) {
    if (it->kind == ClLineKind::Count || it->kind == ClLineKind::Move) continue;
    std::string& text = formatted_[it->seq];
    if (text.empty()) text = clockOf(it->at) + " " + it->text;
    std::vector<std::string_view> wrapped = ClWrap(text, width);
    for (auto w = wrapped.rbegin(); w != wrapped.rend(); ++w)
      shown.push_back(Row{&*it, *w, static_cast<std::size_t>(w->data() - text.data())});
  }
  // Scrolled past the oldest line: stay on it.
  if (shown.size() < want) scroll_ = std::max(0, static_cast<int>(shown.size()) - rows);
  for (int i = 0; i < rows; ++i) {
    std::size_t index = static_cast<std::size_t>(scroll_ + i);
    if (index < shown.size()) drawRow(rows - 1 - i, shown[index]);
  }
  // Forget the texts of lines that left the scrollback.
  if (!lines.empty())
    formatted_.erase(formatted_.begin(), formatted_.lower_bound(lines.front().seq));
}

// The column has a rule at x, a header and one name per row. For example, with 5 rows and 10
// people, three names show and then "+7 more". Each name is cut to its first wrapped piece, and
// the user's own name is bold.
void Screen::drawHere(int rows, int x, int width) {
  mvvline(0, x, ACS_VLINE, rows);
  const auto& here = chat_.here();
  std::string head = "here (" + std::to_string(here.size()) + ")";
  attr_set(A_BOLD, 0, nullptr);
  mvaddnstr(0, x + 2, head.c_str(), width - 2);
  for (int i = 0; i + 1 < rows && i < static_cast<int>(here.size()); ++i) {
    const ClPerson& p = here[static_cast<std::size_t>(i)];
    if (i + 2 == rows && here.size() > static_cast<std::size_t>(rows - 1)) {
      std::string more = "+" + std::to_string(here.size() - static_cast<std::size_t>(i)) + " more";
      attr_set(A_DIM, 0, nullptr);
      mvaddnstr(i + 1, x + 2, more.c_str(), width - 2);
      break;
    }
    attr_t attr = p.ref == chat_.client().self() ? A_BOLD : A_NORMAL;
    attr_set(attr, static_cast<short>(pairFor(chat_.ColorOf(p.ref))), nullptr);
    std::vector<std::string_view> fit = ClWrap(p.name, width - 2);
    std::string_view name = fit.empty() ? std::string_view() : fit.front();
    mvaddnstr(i + 1, x + 2, name.data(), static_cast<int>(name.size()));
  }
  attr_set(A_NORMAL, 0, nullptr);
}

// The left part is cut to one row of cols columns. The help on the right, which is ASCII so its
// bytes are its columns, shows only when it fits with one column to spare.
void Screen::drawStatus(int y, int cols) {
  std::string left;
  if (chat_.closed()) {
    left = " disconnected";
  } else if (!chat_.ready()) {
    left = " logging on...";
  } else {
    const ClRoom& room = chat_.room();
    left = " " + (chat_.site().empty() ? std::string("(site)") : chat_.site()) + " | " +
           room.name + " (" + std::to_string(room.id) + ") | " +
           std::to_string(chat_.here().size()) + " here | " +
           std::to_string(chat_.usersOnSite()) + " on the site";
  }
  if (scroll_ > 0) left += " | more below";
  std::string right = "F2 who | PgUp PgDn | /help ";
  attr_set(A_REVERSE, 0, nullptr);
  mvhline(y, 0, ' ', cols);
  std::vector<std::string_view> fit = ClWrap(left, cols);
  if (!fit.empty()) mvaddnstr(y, 0, fit.front().data(), static_cast<int>(fit.front().size()));
  int leftCols = fit.empty() ? 0 : ClColumns(fit.front());
  int rightCols = static_cast<int>(right.size());
  if (leftCols + rightCols + 1 <= cols) mvaddstr(y, cols - rightCols, right.c_str());
  attr_set(A_NORMAL, 0, nullptr);
}

// The text before and after the cursor is made visible separately, so the cursor column is
// measured in visible columns. Whole characters are dropped from the front until the cursor fits,
// and only as much of the rest as fits the row is shown.
void Screen::drawInput(int y, int cols) {
  const std::string& text = editor_.text();
  std::string before = ClVisible(std::string_view(text).substr(0, editor_.cursor()));
  std::string after = ClVisible(std::string_view(text).substr(editor_.cursor()));
  int width = std::max(1, cols - 3);  // "> " and the cursor's cell
  // Shift the line left until the cursor fits.
  std::string_view shown = before;
  while (ClColumns(shown) > width) shown.remove_prefix(ClNextChar(shown, 0));
  mvaddstr(y, 0, "> ");
  addstr(std::string(shown).c_str());
  int cursorX = 2 + ClColumns(shown);
  std::vector<std::string_view> rest = ClWrap(after, std::max(1, cols - cursorX));
  if (!rest.empty() && ClColumns(rest.front()) <= cols - cursorX)
    addnstr(rest.front().data(), static_cast<int>(rest.front().size()));
  move(y, std::min(cursorX, cols - 1));
}

// For example, with 60 columns the people column is min(24, 20) = 20 wide, its rule is at x 39,
// and the pane is 39 wide. drawInput comes last, so its move leaves the terminal cursor on the
// input line.
void Screen::draw() {
  erase();
  int rows = LINES, cols = COLS;
  if (rows < 3 || cols < 20) {
    mvaddnstr(0, 0, "window too small", cols);
    refresh();
    return;
  }
  int paneRows = rows - 2, width = cols;
  if (showHere_) {
    int hereWidth = std::min(kHereWidth, cols / 3);
    width = cols - hereWidth - 1;
    drawHere(paneRows, width, hereWidth + 1);
  }
  drawLines(paneRows, width);
  drawStatus(rows - 2, cols);
  drawInput(rows - 1, cols);
  refresh();
}

// Sending a line returns the view to the newest row.
void Screen::submit() {
  std::string line = editor_.Submit();
  scroll_ = 0;
  ClAsked asked = chat_.Type(line);
  if (asked == ClAsked::Who) showHere_ = !showHere_;
  if (asked == ClAsked::Quit) quit();
}

// Leaves once what was typed has reached the server, or after a while without an answer.
void Screen::quit() {
  // A second quit keeps the first deadline and does not call Leave again.
  if (quitting_) return;
  quitting_ = true;
  quitBy_ = std::chrono::steady_clock::now() + kLeaveLimit;
  chat_.Leave();
}

// Gives the control code of a letter, for example 'b' (0x62) & 0x1F = 0x02.
constexpr wint_t control(char c) { return static_cast<wint_t>(c & 0x1F); }

// Keys that edit the input line: ncurses key codes (KEY_CODE_YES) and characters (OK) alike.
struct EditKey {
  int kind;
  wint_t key;
  void (ClLineEditor::*edit)();
};
// Matched by kind and code before the other keys in key(). Ctrl-D on an empty line is taken as
// quit before this table is searched.
const EditKey kEditKeys[] = {
    {KEY_CODE_YES, KEY_LEFT, &ClLineEditor::Left},
    {OK, control('b'), &ClLineEditor::Left},
    {KEY_CODE_YES, KEY_RIGHT, &ClLineEditor::Right},
    {OK, control('f'), &ClLineEditor::Right},
    {KEY_CODE_YES, KEY_HOME, &ClLineEditor::Home},
    {OK, control('a'), &ClLineEditor::Home},
    {KEY_CODE_YES, KEY_END, &ClLineEditor::End},
    {OK, control('e'), &ClLineEditor::End},
    {KEY_CODE_YES, KEY_BACKSPACE, &ClLineEditor::Backspace},
    {OK, control('h'), &ClLineEditor::Backspace},
    {OK, 0x7F, &ClLineEditor::Backspace},
    {KEY_CODE_YES, KEY_DC, &ClLineEditor::Delete},
    {OK, control('d'), &ClLineEditor::Delete},
    {OK, control('u'), &ClLineEditor::KillToStart},
    {OK, control('k'), &ClLineEditor::KillToEnd},
    {OK, control('w'), &ClLineEditor::KillWord},
    {KEY_CODE_YES, KEY_UP, &ClLineEditor::Older},
    {OK, control('p'), &ClLineEditor::Older},
    {KEY_CODE_YES, KEY_DOWN, &ClLineEditor::Newer},
    {OK, control('n'), &ClLineEditor::Newer},
};

// A page is the pane height less one row, and at least 1. PgUp raises scroll_ without a limit;
// drawLines clamps it to the oldest line.
void Screen::key(int kind, wint_t ch) {
  int page = std::max(1, paneRows_ - 1);
  bool code = kind == KEY_CODE_YES;
  if (!code && ch == control('d') && editor_.text().empty()) return quit();
  for (const EditKey& k : kEditKeys) {
    if (k.kind == kind && k.key == ch) return (editor_.*k.edit)();
  }
  if ((code && ch == KEY_ENTER) || (!code && (ch == '\r' || ch == '\n'))) {
    submit();
  } else if (code && ch == KEY_PPAGE) {
    scroll_ += page;
  } else if (code && ch == KEY_NPAGE) {
    scroll_ = std::max(0, scroll_ - page);
  } else if (code && ch == KEY_F(2)) {
    showHere_ = !showHere_;
  } else if (!code && ch == control('l')) {
    clearok(curscr, TRUE);
  } else if (!code && ch == '\t') {
    editor_.Complete([&](std::string_view before) { return chat_.Completions(before); });
  } else if (!code && std::iswprint(ch)) {
    // Only printable characters are typed: an escape or control code never reaches the line.
    editor_.Insert(utf8Of(ch));
  }
}

// Without SA_RESTART a signal ends poll with EINTR, so gClStop is seen at once. nonl makes Enter
// arrive as '\r', nodelay lets get_wch return ERR when no key is waiting, and the short escape
// delay keeps a lone ESC from stalling.
int Screen::Run() {
  struct sigaction stop {};
  stop.sa_handler = clStopSignal;  // no SA_RESTART: the wait below ends at once
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &stop, nullptr);
  initscr();
  cbreak();
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  set_escdelay(25);
  nodelay(stdscr, TRUE);
  if (has_colors()) {
    start_color();
    use_default_colors();
  }
  while (!gClStop) {
    draw();
    pollfd fds[2] = {{chat_.client().transport().fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
    // Bytes the socket refused wait at most this long for the next try.
    ::poll(fds, 2, 200);
    chat_.Poll();
    int kind;
    wint_t ch;
    while ((kind = get_wch(&ch)) != ERR) key(kind, ch);
    // After a quit, the loop ends once the chat is done or the deadline has passed; a stop signal
    // ends it through gClStop.
    if (quitting_ && (chat_.done() || std::chrono::steady_clock::now() > quitBy_)) break;
  }
  endwin();
  return chat_.lost() ? 1 : 0;
}

}  // namespace

// The Screen exists only for this call.
int ClRunScreen(ClChat& chat) { return Screen(chat).Run(); }
