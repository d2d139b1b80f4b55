#include "client/chat_lines.h"

#include <cctype>
#include <cstdint>
#include <optional>

const char* const kClChatSyntax =
    "typed lines:\n"
    "  TEXT            say TEXT in the room (//TEXT says /TEXT)\n"
    "  'COMMAND        a server command, passed through as typed (also `COMMAND)\n"
    "  /w NAME TEXT    whisper TEXT to the user called NAME\n"
    "  /go ROOM        go to a room, by name or by id\n"
    "  /rooms          list the rooms\n"
    "  /users          list the users\n"
    "  /name NAME      change your name\n"
    "  /help           show this text\n"
    "  /quit           leave\n";

namespace {

constexpr std::size_t kMaxText = 255;

// The first word of `line` and the text after the blanks that follow it.
std::pair<std::string_view, std::string_view> splitWord(std::string_view line) {
  std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return {line, {}};
  std::string_view rest = line.substr(blank);
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  return {line.substr(0, blank), rest};
}

bool sameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// The known user whose name is the longest that `text` starts with, followed by a blank or
// the end (names may hold blanks), and where the rest begins.
std::optional<std::pair<std::uint32_t, std::size_t>> matchName(const VordaClient& client,
                                                               std::string_view text) {
  std::optional<std::pair<std::uint32_t, std::size_t>> best;
  for (const auto& [ref, name] : client.names()) {
    if (name.empty() || text.substr(0, name.size()) != name) continue;
    if (text.size() > name.size() && text[name.size()] != ' ') continue;
    if (!best || name.size() > best->second) best = {ref, name.size()};
  }
  return best;
}

// A room named exactly, then one named alike but for case, then an id.
std::optional<std::uint16_t> findRoom(const VordaClient& client, std::string_view what) {
  for (const ClRoom& r : client.rooms())
    if (r.name == what) return r.id;
  for (const ClRoom& r : client.rooms())
    if (sameLetters(r.name, what)) return r.id;
  if (what.empty() || what.size() > 5 || what.find_first_not_of("0123456789") != what.npos)
    return std::nullopt;
  unsigned long id = std::stoul(std::string(what));
  if (id == 0 || id > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(id);
}

ClTyped whisper(VordaClient& client, std::string_view rest) {
  auto target = matchName(client, rest);
  if (!target) return {ClAsked::Nothing, "--- nobody known by that name"};
  std::string_view text = rest.substr(target->second);
  text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
  if (text.empty()) return {ClAsked::Nothing, "--- whisper what?"};
  client.Whisper({target->first}, text.substr(0, kMaxText));
  return {};
}

}  // namespace

ClTyped ClTypeLine(VordaClient& client, std::string_view line) {
  if (line.empty()) return {};
  if (line[0] != '/' || line.substr(0, 2) == "//") {
    client.Talk(line.substr(line[0] == '/' ? 1 : 0, kMaxText));
    return {};
  }
  auto [word, rest] = splitWord(line);
  if (word == "/w") return whisper(client, rest);
  if (word == "/go") {
    std::optional<std::uint16_t> id = findRoom(client, rest);
    if (!id) return {ClAsked::Nothing, "--- no room known by that name"};
    client.GoToRoom(*id);
    return {};
  }
  if (word == "/rooms") {
    client.Send(Msg_Rmls);
    return {ClAsked::Rooms, {}};
  }
  if (word == "/users") {
    client.Send(Msg_Ulls);
    return {ClAsked::Users, {}};
  }
  if (word == "/name") {
    if (rest.empty()) return {ClAsked::Nothing, "--- which name?"};
    client.ChangeName(rest.substr(0, 32));
    return {};
  }
  if (word == "/quit") return {ClAsked::Quit, {}};
  return {ClAsked::Nothing, kClChatSyntax};
}
