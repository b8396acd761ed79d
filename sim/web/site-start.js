// Starts the in-page board's page: its module scripts (panel.js and what it imports) run only
// where the page comes from a web server. Opened from a file (file://), where browsers run no
// module script, the page says instead how to serve its folder.
//
// Context: the in-page board's page, a classic script at the end of its body.
(function () {
  if (location.protocol === "file:") {
    let folder = decodeURIComponent(location.pathname.replace(/[^/]*$/, ""));
    if (/[^\w/.,:+@%-]/.test(folder)) folder = `'${folder.replace(/'/g, "'\\''")}'`;
    document.getElementById("link").textContent = "This page runs from a web server, not from " +
      `a file: serve its folder, for instance with python3 -m http.server -d ${folder}, and ` +
      "open http://127.0.0.1:8000/.";
    document.getElementById("power").disabled = true;
    return;
  }
  const script = document.createElement("script");
  script.type = "module";
  script.src = "panel.js";
  document.body.appendChild(script);
})();
