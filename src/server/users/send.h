// Sending to users. Every message the user and room code sends goes through UsSend, which
// pads it to a multiple of 16 bytes, compresses large payloads for users who accept that, and
// queues it on the user's connection.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct USUserRec;

// Queues one message: `message` is the code, `data` the payload in wire form. With
// mayCompress, a payload above 1500 bytes goes compressed to a user who announced it.
// 0, or the queueing error (-50 when there is no such user).
int UsSend(USUserRec* user, std::uint32_t message, std::string_view data,
           bool mayCompress = false);
int UsSend(std::uint32_t userRef, std::uint32_t message, std::string_view data,
           bool mayCompress = false);

// One message queued to many users (a room broadcast): each form of the frame, plain and
// compressed, is built once, on first use, instead of once per recipient. The copies queued
// are counted for the metrics page once, when it ends.
struct UsFanOut {
  UsFanOut(std::uint32_t message, std::string_view data, bool mayCompress)
      : message(message), data(data), mayCompress(mayCompress) {}
  ~UsFanOut();
  UsFanOut(const UsFanOut&) = delete;
  UsFanOut& operator=(const UsFanOut&) = delete;
  std::uint32_t message;
  std::string_view data;
  bool mayCompress;
  std::string plain, packed;  // the frames built so far
  std::uint32_t queued = 0;   // copies queued so far
};
// UsSend of the fan-out's message to one user. A copy for anyone but the sender of the message
// being handled is charged to that sender's relay budget, and not queued (0) once it is spent
// (users/relay_budget.h).
int usSendFanOut(USUserRec* user, UsFanOut& out);

// A server message: "Talk" from `fromUser` (0 = the server) carrying the text as a counted
// string (cut to 255). Nothing when theUser names no connected user.
int UsSendMsg(std::uint32_t fromUser, std::uint32_t theUser, std::string_view chatText);
int UsSendMsg(std::uint32_t fromUser, USUserRec* theUser, std::string_view chatText);
// "Perm" with `permissions`, then "Grup" with the rank and name of the user's group. Returns
// the result of the second send.
int usSendPerm(USUserRec* theUser, std::uint32_t permissions);
// A console line: "LMsg" with the text and its terminating zero.
int UsSendLogMsg(USUserRec* theUser, std::string_view logText);
// A staff notice: a server message to every user whose group has "Receives pages", also
// logged under "page" with `user` in the log's user column. A final carriage return becomes
// a line feed; the text is cut to 255 characters.
void UsSendPage(std::uint32_t user, const char* format, ...) __attribute__((format(printf, 2, 3)));
// "UsCt", "SNme" and the like to every user, identified or not, or only to those logged on;
// the frame is built once for all of them (in both forms, with mayCompress).
void usSendToAll(std::uint32_t message, std::string_view data, bool loggedOnOnly = false,
                 bool mayCompress = false);
