// The site's own files, wherever the configuration and the command line put them: no upload
// takes their place, no purge deletes them and the web listener never serves them, however
// their paths are spelled.
#pragma once

#include <string>
#include <vector>

class SiteFiles {
 public:
  // All: every file the site keeps (configuration, log, pid, groups, passwords, bans, prop
  // index, and the profile page and live information file it writes).
  // Private: all but the profile page and the live information file, which are written to be
  // published; and each file's copies too ("NAME.tmpPID" of a save, "NAME.bad"), which hold
  // what the file holds.
  enum class Which { All, Private };
  explicit SiteFiles(Which which = Which::All);

  // Whether `path`, as CanonicalPath names it, is one of them (or, for the log, one of its
  // rotated copies "LOG.N").
  bool holds(const std::string& path) const;

 private:
  void add(const std::string& path);

  std::vector<std::string> paths_;  // as CanonicalPath and realpath name them
  std::string log_;
  bool copies_;
};
