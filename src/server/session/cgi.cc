#include "session/cgi.h"

// Will start the named program with the form data on its input and a CGI environment.
int usMsgPost(USUserRec*, const UsMessage&) { return 0; }

// Will read the programs' output and error pipes and relay them to their users as "Post".
void usCGIIdle() {}
