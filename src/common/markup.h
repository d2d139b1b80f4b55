// The tag parser of the server's own markup: elements with attributes and text, one level of
// child elements, no declarations, comments, entities or escapes. One call reads one element
// from a zero-terminated text and hands it back as a tree with names turned into table indices.
//
// Lexical rules, kept exactly because saved files depend on them:
// - whitespace is "\n", "\r", "\t" and " ";
// - an element name ends at the first blank or ">" (a tab or line end does not end it);
// - an attribute name ends at a blank, ">" or "=";
// - an unquoted value ends at a blank, ">" or "="; a value that starts with a double quote runs
//   through the next double quote, both quotes kept;
// - a closing tag is only the exact text "</" name ">".
// Names are cut to 32 characters, values to 1023. Lists are built by putting each new record at
// the front, so attributes and children come out in the reverse of their order in the text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

// One row of the element table.
struct XML_CmndTokens {
  const char* name;  // matched exactly, case-sensitive
  int subCmnds;      // 1: the element holds child elements; 0: text only
};

struct XML_ParmRec {
  XML_ParmRec() = default;
  XML_ParmRec(const XML_ParmRec&) = delete;
  XML_ParmRec& operator=(const XML_ParmRec&) = delete;
  ~XML_ParmRec();

  std::unique_ptr<XML_ParmRec> nextParm;
  int parmToken = -1;  // index in the attribute table, -1 when the name is not there
  std::string parm;    // the value as written (at most 1023 characters); empty without "="
  const char* at = nullptr;  // where its name starts in the text parsed (valid while it is)
};

struct XML_CmndRec {
  XML_CmndRec() = default;
  XML_CmndRec(const XML_CmndRec&) = delete;
  XML_CmndRec& operator=(const XML_CmndRec&) = delete;
  ~XML_CmndRec();

  std::unique_ptr<XML_CmndRec> nextCmnd;  // next sibling in the parent's child list
  XML_CmndRec* parentCmnd = nullptr;      // never filled by the parser
  std::unique_ptr<XML_CmndRec> subCmnd;   // first child (elements with children only)
  int cmndToken = 0;                      // index in the element table
  std::unique_ptr<XML_ParmRec> parms;     // first attribute
  std::string data;                       // the element's text
  const char* at = nullptr;  // where its "<" stands in the text parsed (valid while it is)
};

// Report routine for skipped elements: where the skipped element's "<" stands in the text,
// then a printf-like format and its arguments. Null means no reports.
using XML_ErrorLog = void (*)(const char* at, const char* format, ...);

// Deepest nesting of elements with children that one call accepts. The configuration needs
// two levels; the cap keeps hostile text from exhausting the stack.
inline constexpr int XML_MaxDepth = 16;
// Most attributes one element may carry. The configuration's widest element has about a dozen;
// the cap keeps a tag of endless flags from exhausting memory.
inline constexpr int XML_MaxParms = 256;

// Parses one element starting at *xmlBuf (a zero-terminated text; the text ends at its first
// zero byte, nothing beyond it is ever read).
// Returns:
//   0    an element was parsed (*parsedCmnd set), or an unknown element was skipped (*parsedCmnd
//        null, the skipped text reported to errorRtn, at most 499 characters);
//   -1   no "<" from the cursor on (cursor unchanged); or the text ends inside a tag, inside a
//        quoted value, before a text-only element's closing tag, or before an element with
//        children has met any closing tag; or the nesting or attribute cap is passed;
//   -108 an allocation failed (an element whose attribute record failed is still handed back).
// On return *xmlBuf points past what was consumed; it never moves backwards or past the end.
// On an error inside an element's children the element parsed so far is still handed back;
// a caller stops at any error and does not apply it.
int XML_ParseCommand(const char** xmlBuf, std::unique_ptr<XML_CmndRec>* parsedCmnd,
                     std::int16_t numCmndTokens, const XML_CmndTokens* cmndTokens,
                     std::int16_t numParmTokens, const char* const* parmTokens,
                     XML_ErrorLog errorRtn);
