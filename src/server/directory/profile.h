// The two files that publish the site's state for the web: the profile page, an HTML page
// about the site (gProfilePath), and the live information file, one line with the site id,
// the population and the site name (gDirInfoPath), for scripts on the web server. Both are
// saved whole (temporary file, fsync, rename) at the paths the operator configured, and only
// there; a path that is empty, names a folder, or lies in the filesystem root writes nothing.
// A file that cannot be written is skipped without a message.
#pragma once

#include <string>
#include <string_view>

// Who made the server, as the profile page names and links it.
inline constexpr char kDrVendorName[] = "vordad";
inline constexpr char kDrVendorURL[] = "https://vordad.example.org/";
inline constexpr char kDrVendorLogoURL[] = "https://vordad.example.org/logo.png";

// The profile page's text: 24 pieces with carriage returns for line ends, each cut to the
// 1023 characters a piece may fill.
std::string DrProfilePage();

// Writes the profile page to gProfilePath (the start of each announcement).
void DrWriteProfile();

// Rewrites the live information file when the population differs from the one last written
// (gDrLastLiveUserCnt); the same check repeats on later turns when the file cannot be written.
void DrUpdateLiveFile();

// Deletes what saves of the two files left behind when a killed server was writing them (at
// start-up, once their paths are known).
void DrRemoveUnfinishedSaves();

// Whether a file may be written at `path`: not empty, not naming a folder (ending in "/", or
// in "." or ".." as its last part), and not directly in the filesystem root.
bool DrMayWriteFile(std::string_view path);
