#include "common/markup.h"

#include <cstring>
#include <new>
#include <string_view>

namespace {

constexpr std::size_t kMaxName = 32;
constexpr std::size_t kMaxValue = 1023;
constexpr std::size_t kMaxReport = 499;

struct Tables {
  std::int16_t numCmnds;
  const XML_CmndTokens* cmnds;
  std::int16_t numParms;
  const char* const* parms;
  XML_ErrorLog errorRtn;
};

bool isWs(char c) { return c == '\n' || c == '\r' || c == '\t' || c == ' '; }

const char* skipWs(const char* p) {
  while (isWs(*p)) ++p;
  return p;
}

// Advances to the first character in `stops`, or to the terminating zero.
const char* scanTo(const char* p, const char* stops) {
  while (*p && !std::strchr(stops, *p)) ++p;
  return p;
}

const char* endOf(const char* p) { return p + std::strlen(p); }

// The first occurrence of a tag text (it starts with "<") at or after p; null when none. Only
// the bytes up to the match are read, so a long run of elements parses in linear time.
const char* findTag(const char* p, const std::string& tag) {
  while ((p = std::strchr(p, '<')) != nullptr) {
    if (std::strncmp(p, tag.c_str(), tag.size()) == 0) return p;
    ++p;
  }
  return nullptr;
}

std::string_view cut(const char* from, const char* to, std::size_t max) {
  std::size_t n = static_cast<std::size_t>(to - from);
  return std::string_view(from, n < max ? n : max);
}

int findCmnd(const Tables& t, std::string_view name) {
  for (int i = 0; i < t.numCmnds; ++i)
    if (name == t.cmnds[i].name) return i;
  return -1;
}

int findParm(const Tables& t, std::string_view name) {
  for (int i = 0; i < t.numParms; ++i)
    if (name == t.parms[i]) return i;
  return -1;
}

template <typename T>
std::unique_ptr<T> newRec() {
  return std::unique_ptr<T>(new (std::nothrow) T);
}

// An element whose name is not in the table: move past its closing tag (or, without one, past
// the end of its start tag) and on to the next "<".
int skipUnknown(const Tables& t, const char** xmlBuf, const char* open, const char* nameEnd,
                const std::string& closing) {
  const char* after;
  if (const char* close = findTag(nameEnd, closing)) {
    after = close + closing.size();
  } else if (const char* gt = std::strchr(nameEnd, '>')) {
    after = gt + 1;
  } else {
    *xmlBuf = endOf(nameEnd);
    return -1;
  }
  const char* next = std::strchr(after, '<');
  *xmlBuf = next ? next : endOf(after);
  if (t.errorRtn) {
    const char* stop = std::strchr(open + 1, '<');
    std::string skipped(cut(open, stop ? stop : endOf(open), kMaxReport));
    t.errorRtn(open, "%s", skipped.c_str());
  }
  return 0;
}

// Reads the attributes of a start tag up to its ">", newest first. `p` is at the first one.
int parseParms(const Tables& t, const char*& p, std::unique_ptr<XML_ParmRec>& list) {
  int err = 0;
  int count = 0;
  while (*p != '>') {
    if (*p == 0 || ++count > XML_MaxParms) return -1;
    const char* nameBeg = p;
    p = scanTo(p, " >=");
    std::string_view name = cut(nameBeg, p, kMaxName);
    p = skipWs(p);
    const char* valBeg = p;
    const char* valEnd = p;
    if (*p == '=') {
      valBeg = ++p;
      if (*p == '"') {
        const char* q = std::strchr(p + 1, '"');
        if (!q) return -1;
        valEnd = q + 1;
      } else {
        valEnd = scanTo(p, " >=");
      }
      p = skipWs(valEnd);
    }
    auto rec = newRec<XML_ParmRec>();
    if (!rec) {
      err = -108;  // finish the element all the same
      continue;
    }
    rec->parmToken = findParm(t, name);
    rec->at = nameBeg;
    rec->parm.assign(cut(valBeg, valEnd, kMaxValue));
    rec->nextParm = std::move(list);
    list = std::move(rec);
  }
  return err;
}

int parseElement(const Tables& t, const char** xmlBuf, std::unique_ptr<XML_CmndRec>* out,
                 int depth);

// The children of an element, from just after its text. A closing tag of any name ends the
// element, unless another "<" follows it directly: that element becomes one more child.
int parseChildren(const Tables& t, const char*& p, XML_CmndRec& rec, int depth) {
  bool closed = false;
  p = skipWs(p);
  while (*p == '<') {
    if (p[1] == '/') {
      const char* gt = std::strchr(p, '>');
      if (!gt) {
        p = endOf(p);
        return -1;
      }
      p = gt + 1;
      closed = true;
      continue;
    }
    if (depth + 1 >= XML_MaxDepth) return -1;
    std::unique_ptr<XML_CmndRec> child;
    int err = parseElement(t, &p, &child, depth + 1);
    if (child) {
      child->nextCmnd = std::move(rec.subCmnd);
      rec.subCmnd = std::move(child);
    }
    if (err != 0) return err;
    p = skipWs(p);
  }
  // Running out of text before any closing tag means the element was cut short.
  return (!closed && *p == 0) ? -1 : 0;
}

int parseElement(const Tables& t, const char** xmlBuf, std::unique_ptr<XML_CmndRec>* out,
                 int depth) {
  out->reset();
  const char* open = std::strchr(*xmlBuf, '<');
  if (!open) return -1;
  const char* nameBeg = open + 1;
  const char* nameEnd = scanTo(nameBeg, " >");
  if (*nameEnd == 0) {
    *xmlBuf = nameEnd;
    return -1;
  }
  std::string_view name = cut(nameBeg, nameEnd, kMaxName);
  std::string closing = "</" + std::string(name) + ">";
  int token = findCmnd(t, name);
  if (token < 0) return skipUnknown(t, xmlBuf, open, nameEnd, closing);

  const char* p = skipWs(nameEnd);
  std::unique_ptr<XML_ParmRec> parms;
  int err = parseParms(t, p, parms);
  if (err == -1) {
    *xmlBuf = endOf(p);
    return -1;
  }
  p = skipWs(p + 1);  // past ">"

  bool withChildren = t.cmnds[token].subCmnds != 0;
  const char* textEnd = withChildren ? std::strchr(p, '<') : findTag(p, closing);
  if (!textEnd) {
    if (!withChildren) {
      *xmlBuf = endOf(p);
      return -1;
    }
    textEnd = endOf(p);
  }
  auto rec = newRec<XML_CmndRec>();
  if (!rec) {
    *xmlBuf = textEnd;
    return -108;
  }
  rec->cmndToken = token;
  rec->at = open;
  rec->parms = std::move(parms);
  rec->data.assign(p, textEnd);

  if (withChildren) {
    p = textEnd;
    int childErr = parseChildren(t, p, *rec, depth);
    if (childErr != 0) err = childErr;
    *xmlBuf = p;
  } else {
    *xmlBuf = textEnd + closing.size();
  }
  *out = std::move(rec);
  return err;
}

}  // namespace

// Long sibling lists are released one record at a time, not by recursion.
XML_ParmRec::~XML_ParmRec() {
  std::unique_ptr<XML_ParmRec> next = std::move(nextParm);
  while (next) next = std::move(next->nextParm);
}

XML_CmndRec::~XML_CmndRec() {
  std::unique_ptr<XML_CmndRec> next = std::move(nextCmnd);
  while (next) next = std::move(next->nextCmnd);
}

int XML_ParseCommand(const char** xmlBuf, std::unique_ptr<XML_CmndRec>* parsedCmnd,
                     std::int16_t numCmndTokens, const XML_CmndTokens* cmndTokens,
                     std::int16_t numParmTokens, const char* const* parmTokens,
                     XML_ErrorLog errorRtn) {
  parsedCmnd->reset();
  Tables t{numCmndTokens, cmndTokens, numParmTokens, parmTokens, errorRtn};
  try {
    return parseElement(t, xmlBuf, parsedCmnd, 0);
  } catch (const std::bad_alloc&) {
    parsedCmnd->reset();
    return -108;
  }
}
