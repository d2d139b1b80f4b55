// Files of the site's media and prop folders: room description files, pictures and props.
// The server names the folders by URL ("BUrl", "PUrl") and the files by name. A folder's URL
// is used as given; when it names another origin than the page's and a file cannot be had
// there (that server is down, refuses the page's origin, or the URL names "localhost" to a
// visitor from elsewhere), the same path on the page's own origin is tried, where vordad
// serves each folder under its URL's path. A name that would lead out of its folder (an
// absolute URL, "..", a query) is refused, so nothing another user names can make this page
// fetch from anywhere else.

import { kMaxRoomDesc, parseRoomDesc, roomDescText } from './model/roomdesc.js';
import { kPrMaxPropData } from './protocol/records.js';

// The places a folder is looked for, each ending in "/": its URL as given (resolved against
// the page), then the same path on the page's own origin when that is another place; empty
// when there is no folder or its URL is not http(s).
export function folderURLs(configured, origin) {
  if (!configured) return [];
  let url;
  try {
    url = new URL(configured, origin);
  } catch {
    return [];
  }
  if (url.protocol !== 'http:' && url.protocol !== 'https:') return [];
  url.search = '';
  url.hash = '';
  if (!url.pathname.endsWith('/')) url.pathname = `${url.pathname}/`;
  const here = new URL(url.pathname, origin);
  return here.href === url.href ? [url] : [url, here];
}

// The URL of a file in a folder, or null when the name leads elsewhere.
export function fileURL(folder, name) {
  if (!folder || !name) return null;
  let url;
  try {
    url = new URL(name, folder);
  } catch {
    return null;
  }
  if (url.origin !== folder.origin || !url.pathname.startsWith(folder.pathname)) return null;
  if (url.search || url.hash || url.pathname === folder.pathname) return null;
  return url;
}

// The file's URL in each place its folder is looked for, in order; empty when the name leads
// elsewhere.
export function fileURLs(configured, origin, name) {
  return folderURLs(configured, origin).map((f) => fileURL(f, name)).filter((u) => u);
}

// The first of `urls` whose file can be had, at most `cap` bytes; null when none can.
async function fetchFirst(urls, cap) {
  for (const url of urls) {
    const bytes = await fetchCapped(url, cap);
    if (bytes) return bytes;
  }
  return null;
}

// At most `cap` bytes of a file, or null when it cannot be had or is larger.
export async function fetchCapped(url, cap) {
  let res;
  try {
    res = await fetch(url, { credentials: 'omit' });
  } catch {
    return null;
  }
  if (!res.ok || !res.body) return null;
  const reader = res.body.getReader();
  const chunks = [];
  let total = 0;
  try {
    for (;;) {
      const { value, done } = await reader.read();
      if (done) break;
      total += value.length;
      if (total > cap) {
        reader.cancel().catch(() => {});
        return null;
      }
      chunks.push(value);
    }
  } catch {
    return null;
  }
  const out = new Uint8Array(total);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

// The picture type of a prop's data by its first bytes: PNG, GIF or JPEG; null for anything
// else (a prop in another format shows as a neutral marker).
export function sniffPicture(b) {
  const starts = (sig) => b.length >= sig.length && sig.every((v, i) => b[i] === v);
  if (starts([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a])) return 'image/png';
  if (starts([0x47, 0x49, 0x46, 0x38, 0x37, 0x61]) || starts([0x47, 0x49, 0x46, 0x38, 0x39, 0x61]))
    return 'image/gif';
  if (starts([0xff, 0xd8, 0xff])) return 'image/jpeg';
  return null;
}

// Pictures and props, each fetched once. `changed` is called when one has arrived, so the
// room can be drawn again.
export class MediaCache {
  constructor(origin, changed) {
    this.origin = origin;
    this.changed = changed;
    this.pictures = new Map();  // URL -> image, null while loading or when it failed
    this.props = new Map();     // URL -> bitmap, null while loading, 'none' when not a picture
    this.loading = new WeakSet();  // rooms whose description is being read
  }

  // A picture of the media folder: the image once loaded, else null.
  picture(baseUrl, name) {
    const urls = fileURLs(baseUrl, this.origin, name);
    if (urls.length === 0) return null;
    const key = urls[0].href;
    if (!this.pictures.has(key)) {
      this.pictures.set(key, null);
      const img = new Image();
      let next = 0;
      img.onload = () => {
        this.pictures.set(key, img);
        this.changed();
      };
      img.onerror = () => {
        if (++next < urls.length) img.src = urls[next].href;
      };
      img.src = key;
    }
    return this.pictures.get(key);
  }

  // A prop's picture from the prop folder: a bitmap, 'none' when its data is no picture (or
  // cannot be had), null while it loads or when the prop has no file yet.
  prop(propUrl, fileName) {
    const urls = fileURLs(propUrl, this.origin, fileName);
    if (urls.length === 0) return fileName ? 'none' : null;
    const key = urls[0].href;
    if (!this.props.has(key)) {
      this.props.set(key, null);
      this.#loadProp(urls).then((v) => {
        this.props.set(key, v);
        this.changed();
      });
    }
    return this.props.get(key);
  }

  async #loadProp(urls) {
    const bytes = await fetchFirst(urls, kPrMaxPropData);
    const type = bytes && sniffPicture(bytes);
    if (!type) return 'none';
    try {
      return await createImageBitmap(new Blob([bytes], { type }));
    } catch {
      return 'none';
    }
  }

  // Reads the room's description file into the model, once per room entry.
  loadDescription(model) {
    const { id, desc } = model.room;
    if (!id || model.room.description || this.loading.has(model.room)) return;
    this.loading.add(model.room);
    fetchFirst(fileURLs(model.site.baseUrl, this.origin, desc), kMaxRoomDesc).then(async (bytes) => {
      const text = bytes ? await roomDescText(desc, bytes) : '';
      model.setDescription(id, desc, parseRoomDesc(text));
    });
  }
}
