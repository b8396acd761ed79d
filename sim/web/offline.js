// Keeps the in-page board's site for use offline: registers its service worker (sw.js), and
// reloads a page that the worker finds to be of another version than its own before that
// page loads any more of its files, so that no page ever runs on two versions' files.
//
// The worker's scope is the folder when the folder's address serves this very page (any
// static host), and this page's own address alone otherwise: korva_sim --panel --site serves
// its front panel at the folder's address, which the worker must never control (a
// registration for the folder made by another server on the same address is dropped). The
// front panel page never registers it.
//
// Context: the in-page board's page, main thread.

// The worker's scope relative to this page ("./" or "./index.html"), or null when the server
// cannot tell now (offline: the registration then stays as it is). The two requests ask for
// the server itself (no-store), which the worker passes through.
async function scopeFor() {
  const page = location.pathname.split("/").pop();
  if (page === "") return "./";
  try {
    const [folder, self] = await Promise.all(["./", page].map((u) => fetch(u, { cache: "no-store" })));
    if (!self.ok) return null;
    return folder.ok && (await folder.text()) === (await self.text()) ? "./" : "./" + page;
  } catch (e) {
    return null;
  }
}

export async function keepOffline() {
  if (!("serviceWorker" in navigator)) return;
  navigator.serviceWorker.addEventListener("message", (e) => {
    if (e.data === "korva-stale" && !(window.korvaPanel && window.korvaPanel.powered)) location.reload();
  });
  try {
    const relative = await scopeFor();
    if (relative === null) return;
    const scope = new URL(relative, location.href).href;
    await navigator.serviceWorker.register("sw.js", { scope });
    // A registration of this folder for the other scope (made while the folder's address
    // answered otherwise, or by another server on this origin) goes.
    for (const r of await navigator.serviceWorker.getRegistrations()) {
      if (r.scope !== scope && (scope.startsWith(r.scope) || r.scope.startsWith(scope))) await r.unregister();
    }
  } catch (e) {
    // Without the worker the page still works while it can reach its server.
  }
}
