#include "client/chat_lines.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <optional>

#include "client/visible_text.h"

const char* const kClChatSyntax =
    "typed lines:\n"
    "  TEXT            say TEXT in the room (//TEXT says /TEXT)\n"
    "  'COMMAND        a server command, passed through as typed (also `COMMAND)\n"
    "  /w NAME TEXT    whisper TEXT to the user called NAME\n"
    "  /go ROOM        go to a room, by name or by id\n"
    "  /rooms          list the rooms\n"
    "  /users          list the users\n"
    "  /who            who is in this room (the full screen shows or hides its list)\n"
    "  /name NAME      change your name\n"
    "  /help           show this text\n"
    "  /quit           leave\n";

namespace {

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

// A room named exactly, then one named alike but for case.
const ClRoom* findRoomByName(const VordaClient& client, std::string_view what) {
  for (const ClRoom& r : client.rooms())
    if (r.name == what) return &r;
  for (const ClRoom& r : client.rooms())
    if (sameLetters(r.name, what)) return &r;
  return nullptr;
}

std::optional<std::uint16_t> roomId(std::string_view what) {
  if (what.empty() || what.size() > 5 || what.find_first_not_of("0123456789") != what.npos)
    return std::nullopt;
  unsigned long id = std::stoul(std::string(what));
  // 0 asks for a landing room, and 65535 reads as -1 on the server: the timeout room.
  if (id == 0 || id >= 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(id);
}

// The text as far as it fits a counted string, and the notice when it did not.
std::string_view fitTalk(std::string_view text, std::string& reply) {
  std::string_view sent = ClCutUtf8(text, kClMaxTalk);
  if (sent.size() < text.size())
    reply = "--- line cut to " + std::to_string(sent.size()) + " bytes";
  return sent;
}

ClTyped whisper(VordaClient& client, std::string_view rest) {
  auto target = matchName(client, rest);
  if (!target) return {ClAsked::Nothing, "--- nobody known by that name"};
  std::string_view text = rest.substr(target->second);
  text.remove_prefix(std::min(text.find_first_not_of(' '), text.size()));
  if (text.empty()) return {ClAsked::Nothing, "--- whisper what?"};
  ClTyped done;
  client.Whisper({target->first}, fitTalk(text, done.reply));
  return done;
}

ClTyped goToRoom(VordaClient& client, std::string_view what) {
  if (what.empty()) return {ClAsked::Nothing, "--- which room?"};
  const ClRoom* room = findRoomByName(client, what);
  std::optional<std::uint16_t> id = room ? std::optional(room->id) : roomId(what);
  if (!id) return {ClAsked::Nothing, "--- no room " + std::string(what)};
  if (*id == client.room().id) return {ClAsked::Nothing, "--- you are in " + client.room().name};
  if (room || client.RoomByID(*id)) {
    client.GoToRoom(*id);
    return {};
  }
  // Not in the list: the room may be hidden from it, or not exist. Going there blindly would
  // end in silence when it does not, so ask for its name first.
  client.Send(Msg_RmNm, PrEncodeU16(*id));
  client.Send(Msg_ARmI);
  return {ClAsked::RoomCheck, {}, *id};
}

ClTyped changeName(VordaClient& client, std::string_view rest) {
  if (rest.empty()) return {ClAsked::Nothing, "--- which name?"};
  bool cut = false;
  std::string name = ClFitName(rest, &cut);
  client.ChangeName(name);
  return {ClAsked::Nothing, cut ? ClNameCutNotice(name) : ""};
}

}  // namespace

std::string ClFitName(std::string_view name, bool* cut) {
  std::string_view fit = ClCutUtf8(name, kClMaxName);
  if (cut) *cut = fit.size() < name.size();
  return std::string(fit);
}

std::string ClNameCutNotice(std::string_view sent) {
  return "--- name cut to " + std::to_string(kClMaxName) + " bytes: " + std::string(sent);
}

ClTyped ClTypeLine(VordaClient& client, std::string_view typed) {
  std::string clean = ClCleanTyped(typed);
  std::string_view line = clean;
  if (line.find_first_not_of(' ') == std::string_view::npos) return {};
  if (line[0] != '/' || line.substr(0, 2) == "//") {
    ClTyped done;
    client.Talk(fitTalk(line.substr(line[0] == '/' ? 1 : 0), done.reply));
    return done;
  }
  auto [word, rest] = splitWord(line);
  if (word == "/w") return whisper(client, rest);
  if (word == "/go") return goToRoom(client, rest);
  if (word == "/rooms") {
    client.Send(Msg_Rmls);
    return {ClAsked::Rooms, {}};
  }
  if (word == "/users") {
    client.Send(Msg_Ulls);
    return {ClAsked::Users, {}};
  }
  if (word == "/name") return changeName(client, rest);
  if (word == "/who") return {ClAsked::Who, {}};
  if (word == "/help") return {ClAsked::Nothing, kClChatSyntax};
  if (word == "/quit") return {ClAsked::Quit, {}};
  return {ClAsked::Nothing, "--- no command " + std::string(word) + "; /help lists them"};
}
