// What every fuzzing harness (fuzz/, and the tests that run their inputs in CI) starts an input
// from: a working folder for the site's files and a reset site.
//
// The working folder is one per process, made at the first use in memory (a tmpfs such as
// /dev/shm) where the machine has one, so the fsyncs of the site's saves wait for no disk, else
// in the temporary folder. It is removed at the process's end; folders left by processes that
// died (a crash stops a fuzzer) are removed by the next one.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

// Changes into the working folder (making it at the first call) and empties it of everything
// an input left there but the paths in `keep` (from the working folder, files or folders with
// what they hold; the folders holding a kept path are kept too), then makes the `folders`,
// empty. Aborts when it cannot, as no input could run.
void FzEnterWorkFolder(std::initializer_list<std::string_view> keep,
                       std::initializer_list<std::string_view> folders = {});

// The server's log "vorda.log" in the working folder, opened at the first call and emptied at
// each: one input's log is all a finding needs. Call it after FzEnterWorkFolder, keeping
// "vorda.log".
void FzStartLog();

// SiteReset, then the media folder "media/" at "http://site.test/", the prop folder
// "media/props/" below it and the CGI folder "cgi-bin/", each as the configuration reader
// leaves it (ending in "/"), so the site's configuration reads back as it is written.
void FzResetSite();
// SitePutBackForTest, then the same folders as FzResetSite: the site kept by SiteKeepForTest
// after an FzResetSite, as it was.
void FzPutBackSite();

// Whether the configuration the site would save reads back as the same configuration: null
// when it does, else how it does not. Ends the site (it is read back into a reset one).
const char* FzConfigFault();

// Writes a whole file (made or truncated); aborts when it cannot.
void FzWriteFile(const std::string& path, std::string_view bytes);
