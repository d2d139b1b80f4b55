// The lines a person types into a terminal client: text to say, server commands passed
// through as typed, and slash commands to whisper to a user by name, go to a room by name or
// id, list rooms and users, and change name. Escape sequences and other control characters a
// key left in a line are dropped before anything is sent (ClCleanTyped).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "client/client.h"

// The command syntax, for usage texts and "/help".
extern const char* const kClChatSyntax;

// What one line may carry: talk and whispers are counted strings, names fixed fields.
inline constexpr std::size_t kClMaxTalk = 255;
inline constexpr std::size_t kClMaxName = 32;

// What a typed line asked of the terminal beyond the messages it sent. RoomCheck: the line
// asked the server for the room `room` by id and then for an available room id, whose answer
// tells that every answer about the room has come (ClChat then goes there or says there is
// no such room).
enum class ClAsked { Nothing, Rooms, Users, Who, RoomCheck, Quit };

struct ClTyped {
  ClAsked asked = ClAsked::Nothing;
  std::string reply;       // notices for the terminal itself (help, a cut line, no such room)
  std::uint16_t room = 0;  // RoomCheck: the room's id
};

// Acts on one typed line: sends the messages it stands for. Names and rooms are looked up in
// what the client has learned (its room list and the names it has seen).
ClTyped ClTypeLine(VordaClient& client, std::string_view line);

// A name cut to what the name field holds, at a character boundary; `cut` tells whether it was.
std::string ClFitName(std::string_view name, bool* cut = nullptr);
// The notice that a name was cut.
std::string ClNameCutNotice(std::string_view sent);
