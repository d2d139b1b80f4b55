// The one whole-file save of the server: write a temporary file in the same folder, fsync it,
// rename it over the target and fsync the folder, so a crash leaves the old file or the new
// one, never a torn one. While the site is only checked (gCheckOnly) every write here refuses
// with EROFS, so no loader can change a file however it goes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// Returns 0 or the system error number. `mode` is used when the file is created.
//
// With `durable` false nothing is forced to disk: a killed process still leaves the old file or
// the new one, and the caller makes a batch of such files durable at once (SyncFileSystemOf)
// before anything that names them is, where a sync per file would cost the loop too much.
int SaveFileAtomic(const std::string& path, std::string_view bytes, unsigned mode = 0666,
                   bool durable = true);

// Writes `bytes` over an existing file at `offset`, for a file whose format lets one small
// write stand on its own (an index that appends an entry, then raises its count). With
// `durable` its data and size are forced to disk before it returns. 0 or the system error
// number.
int WriteFileAt(const std::string& path, std::uint64_t offset, std::string_view bytes,
                bool durable = true);

// Forces to disk what was written to a file (its data and size; a folder's: its names, as a
// rename into it left them), or to every file of the filesystem that holds `path` (one call,
// however many files were written). 0 or the system error number.
int SyncFile(const std::string& path);
int SyncFileSystemOf(const std::string& path);

// Reads a whole file; returns 0 and fills `out`, or the system error number.
int ReadWholeFile(const std::string& path, std::string& out);

// Why the site may not keep files in `folder`, however it is spelled; null when it may. It
// must be set and an existing folder, and neither the filesystem root nor the working folder
// nor a folder that holds it: an upload, a purge, a stored prop or a program run there would
// reach the site's own files (configuration, groups, passwords).
const char* FolderRefusal(const std::string& folder);
bool FolderIsUsable(const std::string& folder);  // FolderRefusal(folder) is null

// The path as the system names it: the real path of its folder and its last component, so
// "media/x" and "./media/x" are one. The last component is not followed: a link is itself
// the file a rename or an unlink acts on. Empty when its folder cannot be resolved.
std::string CanonicalPath(const std::string& path);

// Whether a file could be saved at `path` now: a new file can be made in its folder. 0 or the
// system error number. A check of the site (gCheckOnly) makes no probe file and asks the
// folder's permissions instead.
int CheckSavable(const std::string& path);

// Whether `path` could be opened for writing without a probe: it is a file that may be written,
// or there is none and its folder lets one be made. 0 or the system error number.
int CheckWritable(const std::string& path);

// Deletes the temporary files that saves of `path` left behind when their process was killed
// during the save; each is logged (a check only notes them). Those of another process still
// running are left alone. For start-up, before this process saves anything.
void RemoveUnfinishedSaves(const std::string& path);
// The same in `folder` for every file whose name `saved` accepts: a folder of files the site
// names itself (the prop folder), where a killed save may have left any of them half written.
void RemoveUnfinishedSavesIn(const std::string& folder,
                             const std::function<bool(std::string_view name)>& saved);

// A site file that cannot be used as it stands is kept for the operator under the first free
// name of "<path>.bad", "<path>.bad.1", "<path>.bad.2", ...: KeepAside moves the file there,
// KeepCopy writes `bytes` (its content) there and leaves the file. 0 or the system error
// number; *kept gets the name.
int KeepAside(const std::string& path, std::string* kept);
int KeepCopy(const std::string& path, std::string_view bytes, std::string* kept);
