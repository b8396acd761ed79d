// The in-page board's service worker: keeps a copy of the site's files so that the page
// works offline once it has been loaded. Every request for one of them goes to the server
// first (so a new version is seen at once) and the copy is refreshed; when the server cannot
// be reached, the copy answers. Other requests are left to the browser.
//
// Context: the service worker's global scope.
const CACHE = "korva-board-1";
const FILES = ["index.html", "panel.js", "parameters.js", "pictures.js", "korva.css", "favicon.svg", "timing.js",
  "transport-inpage.js", "board-core.js", "board-worklet.js", "korva.wasm"];
const scope = new URL("./", self.location.href);
const urls = new Set(FILES.map((f) => new URL(f, scope).href));

self.addEventListener("install", (event) => {
  event.waitUntil(caches.open(CACHE).then((cache) => cache.addAll(FILES)).then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => {
  event.waitUntil(caches.keys()
    .then((keys) => Promise.all(keys.filter((k) => k !== CACHE).map((k) => caches.delete(k))))
    .then(() => self.clients.claim()));
});

self.addEventListener("fetch", (event) => {
  const request = event.request;
  const url = new URL(request.url);
  url.search = "";
  url.hash = "";
  // The folder's address is the page (index.html) when the server cannot be reached.
  const key = url.href === scope.href ? new URL("index.html", scope).href : url.href;
  if (request.method !== "GET" || (!urls.has(key) && url.href !== scope.href)) return;
  event.respondWith((async () => {
    const cache = await caches.open(CACHE);
    try {
      const response = await fetch(request);
      if (response.ok && urls.has(url.href)) await cache.put(url.href, response.clone());
      return response;
    } catch (e) {
      const copy = await cache.match(key);
      if (copy) return copy;
      throw e;
    }
  })());
});
