// The in-page board's service worker: keeps one whole version of the site's files, so that
// the page works offline once loaded, and never serves a mix of two versions.
//
// The build writes VERSION and FILES (every file of the site but this one, with its SHA-256),
// so any rebuilt file changes this script, and the browser, which looks for a new script at
// every visit, installs the new version: it fetches every file from the server, past the
// browser's HTTP cache, and keeps them (in a cache named by the version) only if each is the
// file the build hashed; then it takes over at once and deletes the caches of other versions.
//
// A visit asks the server for the page first and keeps the copy for when the server cannot
// be reached. The folder's address and index.html are one page: the folder's address is
// answered from the copy only if, at install, the server answered it with index.html itself
// (korva_sim --panel --site answers it with its front panel, which this worker leaves alone).
// Each page's version is the hash of the HTML it was given: a page of this version gets its
// other files from the cache, whole; a page of another version (the server has moved on) gets
// them from the server alone, never from this cache; and a page this worker takes over from
// another version is told to reload ("korva-stale"). Requests for anything else, not GETs, or
// asking for the server's own answer (no-store) are left to the browser.
//
// Context: the service worker's global scope.
const VERSION = "@KORVA_SITE_VERSION@";
const FILES = /* @KORVA_SITE_FILES@ */ {};
const PREFIX = "korva-board-";
const CACHE = PREFIX + VERSION;
const CLIENTS = PREFIX + "pages"; // each page's version, kept while the worker sleeps
const PAGE = "index.html";
const scope = new URL("./", self.location.href).href;
const urlOf = (name) => new URL(name, scope).href;
const FOLDER_IS_PAGE = urlOf(".korva/folder-is-index"); // a mark in the cache, never fetched
const clientKey = (id) => urlOf(`.korva/page/${encodeURIComponent(id)}`);
const nameOf = new Map(Object.keys(FILES).map((name) => [urlOf(name), name]));
const pages = new Map(); // client id -> the hash of its page

async function sha256(buffer) {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", buffer));
  return Array.from(digest, (b) => b.toString(16).padStart(2, "0")).join("");
}

async function install() {
  const fetched = await Promise.all(Object.entries(FILES).map(async ([name, hash]) => {
    const response = await fetch(urlOf(name), { cache: "no-store" });
    if (!response.ok) throw new Error(`${name}: HTTP ${response.status}`);
    if ((await sha256(await response.clone().arrayBuffer())) !== hash) {
      throw new Error(`${name} on the server is not the file of this version`);
    }
    return [name, response];
  }));
  let folderIsPage = false;
  try {
    const folder = await fetch(scope, { cache: "no-store" });
    folderIsPage = folder.ok && (await sha256(await folder.arrayBuffer())) === FILES[PAGE];
  } catch (e) {
    // No answer for the folder: it is left to the browser.
  }
  await caches.delete(CACHE); // whatever a failed install of this version left
  const cache = await caches.open(CACHE);
  await Promise.all(fetched.map(([name, response]) => cache.put(urlOf(name), response)));
  if (folderIsPage) await cache.put(FOLDER_IS_PAGE, new Response(""));
  await self.skipWaiting();
}

async function activate() {
  for (const name of await caches.keys()) {
    if (name.startsWith(PREFIX) && name !== CACHE && name !== CLIENTS) await caches.delete(name);
  }
  await self.clients.claim();
  // Pages known to be of another version, now under this worker, reload before they load
  // more files.
  for (const client of await self.clients.matchAll({ type: "window" })) {
    const hash = await pageHash(client.id);
    if (hash !== null && hash !== FILES[PAGE]) client.postMessage("korva-stale");
  }
  await forgetGonePages();
}

// The versions of pages no longer open are forgotten (when a version takes over).
async function forgetGonePages() {
  const known = await caches.open(CLIENTS);
  const live = new Set((await self.clients.matchAll({ type: "all" })).map((c) => clientKey(c.id)));
  for (const request of await known.keys()) {
    if (!live.has(request.url)) await known.delete(request);
  }
}

async function pageHash(id) {
  if (pages.has(id)) return pages.get(id);
  const kept = await (await caches.open(CLIENTS)).match(clientKey(id));
  const hash = kept ? await kept.text() : null;
  pages.set(id, hash);
  return hash;
}

async function setPageHash(id, hash) {
  if (!id) return;
  pages.set(id, hash);
  await (await caches.open(CLIENTS)).put(clientKey(id), new Response(hash));
}

// The page, from the server if it answers, else from the cache.
async function page(event, name) {
  try {
    const response = await fetch(event.request.url, { cache: "no-cache" });
    const body = await response.arrayBuffer();
    if (response.ok) await setPageHash(event.resultingClientId, await sha256(body));
    return new Response(body, { status: response.status, statusText: response.statusText, headers: response.headers });
  } catch (e) {
    const copy = await caches.match(urlOf(name), { cacheName: CACHE });
    if (!copy) throw e;
    await setPageHash(event.resultingClientId, FILES[PAGE]);
    return copy;
  }
}

// One of the page's other files, as its page's version asks. A worker's script makes the
// worker a page of its page's version, for the files it imports.
async function file(event, name) {
  const hash = await pageHash(event.clientId);
  if (event.resultingClientId && hash !== null) await setPageHash(event.resultingClientId, hash);
  const copy = () => caches.match(urlOf(name), { cacheName: CACHE });
  if (hash === FILES[PAGE]) {
    const kept = await copy();
    if (kept) return kept;
  }
  try {
    return await fetch(event.request.url, { cache: "no-cache" });
  } catch (e) {
    const kept = hash === null ? await copy() : null; // a page of unknown version: this one's
    if (kept) return kept;
    throw e;
  }
}

self.addEventListener("install", (event) => event.waitUntil(install()));
self.addEventListener("activate", (event) => event.waitUntil(activate()));

self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET" || request.cache === "no-store") return; // (no-store: the server's)
  const url = new URL(request.url);
  url.search = "";
  url.hash = "";
  const folder = url.href === scope;
  const name = folder ? PAGE : nameOf.get(url.href);
  if (name === undefined) return;
  if (request.mode === "navigate") {
    if (name !== PAGE) return;
    if (folder) {
      // The folder's address is the page only where the server said so at install.
      event.respondWith(caches.match(FOLDER_IS_PAGE, { cacheName: CACHE }).then((mark) =>
        mark ? page(event, PAGE) : fetch(request)));
      return;
    }
    event.respondWith(page(event, PAGE));
    return;
  }
  if (folder) return;
  event.respondWith(file(event, name));
});
