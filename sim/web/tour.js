// The tour page's plots of the impulse responses, from tour-data.js, drawn with the same
// pictures as the front panel.
"use strict";
(function () {
  const P = window.KorvaPictures;
  const data = window.KORVA_TOUR || {};
  function draw() {
    for (const canvas of document.querySelectorAll("canvas[data-impulse]")) {
      const r = data[canvas.dataset.impulse];
      if (!r) continue;
      const t = r.impulse.t, v = r.impulse.v;
      const top = Math.max(1e-6, ...v.map(Math.abs));
      const range = Math.min(1.05, Math.ceil(top * 10) / 10 || 1);
      P.plot(canvas, [{ x: t, y: v, color: P.COLORS.output }],
        { xmin: 0, xmax: t[t.length - 1], ymin: -range, ymax: range,
          xlabel: "time since the impulse entered the codec (ms)", ylabel: "relative to the impulse" });
    }
    for (const canvas of document.querySelectorAll("canvas[data-response]")) {
      const r = data[canvas.dataset.response];
      if (!r) continue;
      const top = Math.ceil(Math.max(...r.response.db) / 10) * 10 + 5;
      P.plot(canvas, [{ x: r.response.f, y: r.response.db, color: P.COLORS.input }],
        { xmin: 20, xmax: 24000, xlog: true, ymin: top - 70, ymax: top,
          xlabel: "frequency (Hz)", ylabel: "magnitude (dB)" });
    }
  }
  draw();
  let pending = 0;
  window.addEventListener("resize", () => {
    clearTimeout(pending);
    pending = setTimeout(draw, 150);
  });
})();
