/*
 * Makes a uniquely named folder under the system's temporary folder, reads and writes whole files
 * in it in binary, and removes it with all its contents when the object ends. ScopedChdir switches
 * the working folder and puts the old one back on destruction.
 */
#include "support/temp_dir.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "vordad-test-XXXXXX").string();
  // mkdtemp fills in the XXXXXX in place, so the buffer must be writable; a failure throws, so no
  // test runs without its folder.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& name, const std::string& bytes) const {
  // trunc makes a write replace the whole file rather than add to it.
  std::ofstream out(file(name), std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string TempDir::read(const std::string& name) const {
  std::ifstream in(file(name), std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool TempDir::exists(const std::string& name) const { return std::filesystem::exists(file(name)); }

// The old folder is taken in the initializer, before the change; a failing change throws.
ScopedChdir::ScopedChdir(const std::string& to) : old_(std::filesystem::current_path().string()) {
  std::filesystem::current_path(to);
}

ScopedChdir::~ScopedChdir() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing if the old folder is gone.
  std::filesystem::current_path(old_, ec);
}
