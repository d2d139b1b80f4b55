// The one whole-file save of the server: write a temporary file in the same folder, fsync it,
// rename it over the target and fsync the folder, so a crash leaves the old file or the new
// one, never a torn one.
#pragma once

#include <string>
#include <string_view>

// Returns 0 or the system error number. `mode` is used when the file is created.
int SaveFileAtomic(const std::string& path, std::string_view bytes, unsigned mode = 0666);

// Reads a whole file; returns 0 and fills `out`, or the system error number.
int ReadWholeFile(const std::string& path, std::string& out);
