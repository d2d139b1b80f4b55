// The user side of the main loop: one pass removes marked users, broadcasts the user count,
// pulls each served user's received bytes, applies the keep-alive rule, and hands every
// complete message to its handler through the dispatch table.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

struct USUserRec;

// One message as a handler sees it: the code (bit 31 cleared), the payload (inflated when
// it arrived compressed) and whether it arrived compressed.
struct UsMessage {
  std::uint32_t code = 0;
  std::string_view payload;
  bool wasCompressed = false;
};

using UsHandler = int (*)(USUserRec* user, const UsMessage& msg);

// What a row requires before its handler runs.
enum class UsCheck {
  None,
  NotGagged,       // ignored while UsFl_Gagged
  NotPropGagged,   // ignored while UsFl_PropGagged
  InRoom,          // ignored when the user is in no room
  WearBadge,       // silently ignored without "Wear badge"
  CreateRooms,     // "You do not have room creation permission"
  AuthorRooms,     // "You do not have authoring permission"
  Console,         // "You do not have console permission"
  LooseProps,      // "Loose props are not permitted in this room"
};

struct UsDispatchRow {
  std::uint32_t code;
  UsCheck check;
  UsHandler handler;
  const char* logText;  // logged under "Cnsle" after the handler succeeded; null for none
};

// Drops a user as for bad data (a broken frame, a client passing a cap): marked for removal
// and logged "#%d %s bad data"; the rest of what it sent is discarded.
void usBadData(USUserRec* user);

// The table, one row per client message code. A code not in it is consumed and ignored.
const UsDispatchRow* usFindDispatchRow(std::uint32_t code);
// Every code of the table, in table order (harnesses that drive the handlers).
std::vector<std::uint32_t> usDispatchCodes();

// Runs the message's row as the loop does: its check, its handler, its console log line.
// A code not in the table is ignored. Returns the handler's error (0 when none ran).
int usDispatch(USUserRec* user, const UsMessage& msg);

// Handles every complete message held in the user's receive buffer and drops what was
// consumed, as one pass does after receiving; while the user's relay budget is spent its
// messages are consumed unhandled. Returns the last handler error (0 when none).
int usHandleReceived(USUserRec* user);

// Removes a user: off the lists (its watchers told), out of its room, its connection closed
// and its record freed. Nothing when the user is not listed.
void usRmveUser(USUserRec* user);

// One pass over the users; returns the last error a handler reported (0 when none).
int UsIdle();

// Resets the session layer for a site reset: the pass state (the user-count broadcast), the
// authenticated users, the failed passwords remembered, the ban list, the last pager, the
// uploads in progress and the running CGI programs.
void UsResetSession();
// Test seam (see UsKeepUsersForTest): keeps the pass state, and puts it back. What else this
// layer holds (passwords, bans, uploads, programs) is not kept: a put-back site starts after a
// reset, with none.
void UsKeepSessionForTest();
void UsPutBackSessionForTest();
