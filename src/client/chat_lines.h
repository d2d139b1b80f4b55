// The lines a person types into a terminal client: text to say, server commands passed
// through as typed, and slash commands to whisper to a user by name, go to a room by name or
// id, list rooms and users, and change name.
#pragma once

#include <string>
#include <string_view>

#include "client/client.h"

// The command syntax, for usage texts and "/help".
extern const char* const kClChatSyntax;

// What a typed line asked of the terminal beyond the messages it sent.
enum class ClAsked { Nothing, Rooms, Users, Quit };

struct ClTyped {
  ClAsked asked = ClAsked::Nothing;
  std::string reply;  // text for the terminal itself (help, a name or room not known)
};

// Acts on one typed line: sends the messages it stands for. Names and rooms are looked up in
// what the client has learned (its room list and the names it has seen).
ClTyped ClTypeLine(VordaClient& client, std::string_view line);
