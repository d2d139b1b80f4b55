// The server's one append-only log. Every line: time stamp, user column, an 8-column action
// tag and the message. SIGHUP asks for a rotation, carried out before the next line.
#pragma once

#include <cstdint>
#include <string>

#include "common/fixed_text.h"

extern FixedText<512> gLogFileName;

// The user column of a line about a user; the users layer supplies it (start-up sets it).
// Until set, and for user 0, the column reads "- - -".
using LogUserColumn = std::string (*)(std::uint32_t user);
void LogSetUserColumn(LogUserColumn column);

// Opens gLogFileName for appending; any failure ends the process (exit status 1). A check of
// the site (gCheckOnly) opens nothing: its lines go to standard error with debug logging, and
// otherwise only a fatal one does.
void OpenLog();
void CloseLog();
bool LogIsOpen();

void LogString(std::uint32_t user, const char* action, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void LogError(int error, const char* format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] void ErrorExit(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Async-signal-safe: only records the request.
void LogRequestRotation();
// Carries out a requested rotation; every line written checks first, and so does the main
// loop, so an operator's rotation takes effect at once even on a quiet server.
void LogRotateIfRequested();
// Renames the log to the first free "<name>.N" and opens a fresh one.
void LogRotate();
