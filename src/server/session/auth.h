// Authenticated users: names and password hashes that grant a group. Kept in the "passwds"
// file; the list is newest first and lookups take the first match, so names need not be
// unique.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>

#include "common/protocol.h"

struct USUserRec;

struct USAuthUsersRec {
  // Layout of one record in the passwords file (80 bytes, little-endian).
  static constexpr std::size_t kNextAuth = 0, kName = 4, kPassword = 37, kRegHash = 72,
                               kGroup = 76, kSize = 80;
  CStr32 name;
  CStr32 password;  // crypt() of the plain password with the salt "Wq"
  std::uint32_t regHash = 0;
  std::int16_t group = 0;
};

extern std::list<USAuthUsersRec> gAuthUsers;  // newest first; its size is gNumAuthUsers

// Reads "passwds" (each record put at the head, so a load reverses the file), or makes the
// default authenticated user when there is no file. A damaged file (a record cut short, a
// name or hash that is not text) is kept as "passwds.bad" and replaced by an empty list; one
// that cannot be read leaves the list empty. Part of UsLoadGroups.
void usLoadAuths();
// Writes the list in order to "passwds"; 0 or the error (the list stands either way).
int usSaveAuths();
std::string usEncodeAuthsFile();

// The 13-character hash of a password; empty when hashing fails.
std::string usHashPassword(std::string_view plain);

// The group of the first record with this name and this password's hash.
std::optional<std::int16_t> usCheckAuth(std::string_view name, std::string_view password);
// "auth": grants the group of a matching record to a user who is not a guest.
int usAuthenticate(USUserRec* theUser, std::string_view name, std::string_view password);
// Adds a record at the head of the list and saves the file.
int usNewAuth(std::string_view name, std::string_view passwd, std::int16_t group);

// Server commands: "adduser <name> <password> <group>", "authlist", "chnggrp <name> <group>".
int usAuthUser(USUserRec* theUser, std::string_view data);
int usAuthList(USUserRec* theUser);
int usAuthChngGrp(USUserRec* theUser, std::string_view data);

// Console requests (the dispatcher has checked "Server console").
int usSendAuthList(USUserRec* user);                        // "REAu" -> "AuLs"
int usProcAuthLst(USUserRec* user, std::string_view data);  // "AuLs": replace the list
