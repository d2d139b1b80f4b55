// Text from a server made safe to show. The page only ever puts it in as text (textContent,
// canvas text), so markup cannot get in; this rule keeps invisible characters from hiding or
// reordering what people read, the same rule the terminal client follows:
//   - C0 controls and DEL show in caret form: ESC as ^[, BEL as ^G, CR as ^M, DEL as ^?;
//   - C1 controls (U+0080..U+009F) and the direction overrides and isolates (U+202A..U+202E,
//     U+2066..U+2069), which can make a name read backwards, show as \uXXXX;
//   - bytes that were not valid UTF-8 have already become U+FFFD where the record was read;
//   - a text longer than kVisibleMax characters is cut there and ends with "...".

export const kVisibleMax = 1024;

function visibleChar(ch) {
  const cp = ch.codePointAt(0);
  if (cp < 0x20) return '^' + String.fromCharCode(cp + 0x40);
  if (cp === 0x7f) return '^?';
  if ((cp >= 0x80 && cp <= 0x9f) || (cp >= 0x202a && cp <= 0x202e) || (cp >= 0x2066 && cp <= 0x2069))
    return '\\u' + cp.toString(16).padStart(4, '0');
  return ch;
}

export function visible(raw) {
  let out = '';
  for (const ch of raw) {
    out += visibleChar(ch);
    // Past the cap: a hostile megabyte of text costs no more than a cap's worth of work.
    if (out.length > kVisibleMax) return out.slice(0, kVisibleMax - 3) + '...';
  }
  return out;
}

// A typed line as it may be sent: control characters dropped, a tab made a blank.
export function cleanTyped(typed) {
  let out = '';
  for (const ch of typed) {
    const cp = ch.codePointAt(0);
    if (ch === '\t') out += ' ';
    else if (!(cp < 0x20 || (cp >= 0x7f && cp <= 0x9f))) out += ch;
  }
  return out;
}
