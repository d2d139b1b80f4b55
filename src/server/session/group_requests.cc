#include "session/group_requests.h"

#include "common/protocol.h"
#include "session/auth.h"
#include "users/groups.h"
#include "users/send.h"

namespace {

int sendMasks(USUserRec* user, std::uint32_t code, const USMskTtlRec (&titles)[kUsNumMaskTitles]) {
  PrSv_MskLstRec list;
  for (const USMskTtlRec& t : titles) list.masks.push_back({CStr32(t.title), t.mask});
  return UsSend(user, code, PrEncode(list));
}

}  // namespace

int UsLoadGroups() {
  usLoadGroupsFile();
  usLoadAuths();
  return 0;
}

int usSendGrpList(USUserRec* user) {
  PrSv_GrpLstRec list;
  for (std::size_t i = 1; i < gGroups.size(); ++i) list.groups.push_back(gGroups[i]);
  return UsSend(user, Msg_GrLs, PrEncode(list), true);
}

int usProcGrpLst(USUserRec* user, std::string_view data) {
  PrCl_GrpLstRec list;
  PrDecode(data, list);  // entries past the bytes received are not there to be read
  // What is saved must read back: the file's reader takes a control character for damage.
  for (const USGroupRec& g : list.groups)
    if (!g.name.printable())
      return UsSendMsg(0, user, "A group name holds a control character; nothing changed");
  usReplaceGroups(list.groups);
  return 0;
}

int usSendCmndList(USUserRec* user) { return sendMasks(user, Msg_CmLs, gCmndMaskTitles); }

int usSendPrmList(USUserRec* user) { return sendMasks(user, Msg_PrLs, gPermMaskTitles); }
