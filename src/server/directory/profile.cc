/*
 * Produces the profile page and saves it and the live information file, each only at a path
 * DrMayWriteFile accepts, through SaveFileAtomic. The live file is rewritten only when the
 * population differs from gDrLastLiveUserCnt. That count is updated only after a save succeeds, so
 * a failed write is tried again on later turns.
 */
#include "directory/profile.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "core/file_save.h"
#include "core/settings.h"
#include "directory/directory.h"
#include "users/users.h"

namespace {

// Each piece of the page is formatted into a buffer of this size, so it keeps at most one
// character less.
constexpr std::size_t kDrPieceBuffer = 1024;

// The format attribute lets the compiler check each call's arguments against its format; "%%" in
// the fixed texts prints a single percent sign, as in width=100%.
void piece(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void piece(std::string& out, const char* format, ...) {
  char buf[kDrPieceBuffer];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  // vsnprintf returns the length the whole text would have had. For a 1500-character site name, n
  // is at least 1500, but only the 1023 characters the buffer holds before its terminating zero
  // are appended. A negative n, from an encoding error, appends nothing.
  if (n > 0) out.append(buf, std::min(static_cast<std::size_t>(n), sizeof buf - 1));
}

}  // namespace

std::string DrProfilePage() {
  const char* name = gSiteName.c_str();
  std::string p;
  piece(p, "<HTML>\r<HEAD>\r\t<TITLE>%s virtual chat Vorda profile</TITLE>\r", name);
  piece(p, "\t<meta name=\"description\" content=\"The Vorda virtual chat room site profile "
           "for %s\">\r", name);
  piece(p, "<meta name=\"keywords\" content=\"virtual chat, visual chat, chat, chat room, "
           "interactive, people, software, community, dating, avatar chat\">");
  piece(p, "</HEAD>\r\r");
  piece(p, "<body topmargin=\"0\" leftmargin=\"0\" bgcolor=white>\r\t<table border=\"0\" "
           "cellpadding=\"0\" cellspacing=\"0\" width=100%%>\r");
  piece(p, "\t\t<tr>\r\t\t\t<td>\r\t\t\t\t<p>\r\t\t\t\t\t<a href=\"%s\">\r", kDrVendorURL);
  piece(p, "\t\t\t\t\t\t<img border=\"0\" src=\"%s\" hspace=0 vspace=0 alt=\"The Vorda virtual "
           "chat room software\">\r", kDrVendorLogoURL);
  piece(p, "\t\t\t\t\t</a>\r\t\t\t\t</p>\r\t\t\t</td>\r\t\t</tr>\r\t\t<tr>\r");
  piece(p, "\t\t\t<td nowrap valign=top bgcolor=\"#E0E0FF\">\r\t\t\t<center>\r"
           "\t\t\t\t<a href=\"%s\">%s</a>\r", kDrVendorURL, kDrVendorName);
  piece(p, "\t\t\t\t</center>\r\t\t\t</td>\r\t\t</tr>\r\t</table>\r\r");
  piece(p, "\t<table cellpadding=\"2\" cellspacing=\"0\" height=100%% width=100%% "
           "border=\"0\">\r");
  piece(p, "\t\t<tr>\r\t\t\t<td width=70%% valign=top>\r\t\t\t\t<FONT face=\"arial\" size=3 "
           "style=\"FONT-SIZE: 10pt\">\r");
  // The site name, the image URL and the description go into the HTML exactly as configured.
  piece(p, "\t\t\t\t<center>\r\t\t\t\t\t<h1>%s</h1>\r", name);
  piece(p, "\t\t\t\t\t<img src=\"%s\">\r", gImgURL.c_str());
  piece(p, "\t\t\t\t</center>\r\t\t\t\t%s<br>\r", gDescription.c_str());
  piece(p, "\t\t\t</td>\r\t\t\t<td width=30%% valign=top bgcolor=\"#FFFFCC\">\r");
  piece(p, "\t\t\t\t<table width=100%%>\r\t\t\t\t\t<tr bgcolor=\"#FFEE66\">\r"
           "\t\t\t\t\t\t<td nowrap width=100%%>\r");
  piece(p, "\t\t\t\t\t\t\t<b>Vital Statistics</b><br>\r\t\t\t\t\t\t</td>\r\t\t\t\t\t</tr>\r");
  piece(p, "\t\t\t\t\t<tr>\r\t\t\t\t\t\t<td>\r\t\t\t\t\t\t\t<table>\r\t\t\t\t\t\t\t\t<tr>\r");
  piece(p, "\t\t\t\t\t\t\t\t\t<td align=right>\r\t\t\t\t\t\t\t\t\t\t<b>\r");
  piece(p, "\t\t\t\t\t\t\t\t\t\t\tPopulation:<br>\r\t\t\t\t\t\t\t\t\t\t\tAddress:\r"
           "\t\t\t\t\t\t\t\t\t\t</b>\r");
  piece(p, "\t\t\t\t\t\t\t\t\t</td>\r\t\t\t\t\t\t\t\t\t<td>\r\t\t\t\t\t\t\t\t\t\t%d<br>\r",
        gNumUsers);
  std::string url = MaSiteURLInForce();
  piece(p, "\t\t\t\t\t\t\t\t\t\t<a href=\"%s\">%s</a><br>\r", url.c_str(), url.c_str());
  piece(p, "</td></tr></table></td></tr></table></td></tr></table></body></html>");
  return p;
}

bool DrMayWriteFile(std::string_view path) {
  if (path.empty() || path.back() == '/') return false;
  std::size_t slash = path.rfind('/');
  std::string_view last = path.substr(slash + 1);  // npos + 1 is 0
  // Traced: "/index.html" gives slash 0 and an empty folder, so it is refused. "/./../x" has the
  // folder "/./..", which is made only of "/" and ".", so it is refused. "/srv/x" and the relative
  // "x" are accepted.
  if (last == "." || last == "..") return false;
  // An absolute folder made only of "/", "." and ".." parts is the root itself (a media folder
  // left empty reads back as "/").
  return slash == std::string_view::npos || path[0] != '/' ||
         path.substr(0, slash).find_first_not_of("/.") != std::string_view::npos;
}

void DrWriteProfile() {
  if (!DrMayWriteFile(gProfilePath.view())) return;
  SaveFileAtomic(gProfilePath.c_str(), DrProfilePage(), 0666);  // a failure is silent
}

void DrRemoveUnfinishedSaves() {
  // Only paths the writers would actually use are cleaned; an empty path or one in the root is
  // passed over here too.
  for (std::string_view path : {gProfilePath.view(), gDirInfoPath.view()})
    if (DrMayWriteFile(path)) RemoveUnfinishedSaves(std::string(path));
}

void DrUpdateLiveFile() {
  // The population is cut to 16 bits, as the site record's population is in directory.cc.
  auto population = static_cast<std::uint16_t>(gNumUsers);
  if (population == gDrLastLiveUserCnt || !DrMayWriteFile(gDirInfoPath.view())) return;
  // For site id "abc", 12 users and the name Town, the line is abc,12,"Town" followed by a line
  // feed; the name is quoted as is.
  std::string line = std::string(gSiteID.view()) + "," + std::to_string(population) + ",\"" +
                     std::string(gSiteName.view()) + "\"\n";
  // A failed save leaves gDrLastLiveUserCnt unchanged, so the next DrIdle check, kDrLiveInterval
  // seconds later, tries again.
  if (SaveFileAtomic(gDirInfoPath.c_str(), line, 0666) == 0) gDrLastLiveUserCnt = population;
}
