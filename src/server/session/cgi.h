// The CGI gateway: "Post" runs a program of the site's CGI folder and relays its output.
#pragma once

#include "session/dispatch.h"

int usMsgPost(USUserRec* user, const UsMessage& msg);  // "Post"

// Collects the output of CGI programs; the first step of every pass.
void usCGIIdle();
