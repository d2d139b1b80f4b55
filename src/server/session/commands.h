// Server commands: chat lines that begin with "'" or "`".
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

struct USUserRec;

// The server command interpreter: `command` is the chat text after "'" or "`" (cut at its
// first zero byte), `targets` the whisper's target references (none for talk). Consumes the
// command without effect until the interpreter lands.
int usHandleServerCmnd(USUserRec* theUser, std::string_view command,
                       std::span<const std::uint32_t> targets);
