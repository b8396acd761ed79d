// The pictures of korva_fx's pages, drawn on canvases: one plot with axes for every picture
// (the live scope and spectrum of the front panel, the impulse and magnitude responses of the
// tour), and the spectrum of a stretch of samples.
"use strict";
(function (global) {
  const COLORS = { input: "#1f4e9c", output: "#c2410c", grid: "#e3e6eb", axis: "#5b6575" };

  // Round steps for an axis from lo to hi: about `count` of them.
  function linearTicks(lo, hi, count) {
    const raw = (hi - lo) / count;
    const mag = Math.pow(10, Math.floor(Math.log10(raw)));
    const step = [1, 2, 5, 10].map((m) => m * mag).find((s) => s >= raw) || raw;
    const ticks = [];
    for (let v = Math.ceil(lo / step) * step; v <= hi + step * 1e-9; v += step) {
      ticks.push(Math.abs(v) < step * 1e-9 ? 0 : v);
    }
    return ticks;
  }

  function logTicks(lo, hi) {
    const ticks = [];
    for (let d = Math.pow(10, Math.floor(Math.log10(lo))); d <= hi; d *= 10) {
      for (const m of [1, 2, 5]) {
        if (d * m >= lo && d * m <= hi) ticks.push(d * m);
      }
    }
    return ticks;
  }

  function label(v) {
    if (Math.abs(v) >= 1000 && Math.abs(v) % 1000 === 0) return v / 1000 + "k";
    return String(Math.round(v * 1000) / 1000);
  }

  // Draws series [{x: [...], y: [...], color, name}] (or {y, x0, dx}) on `canvas` with
  // axes: o = {xmin, xmax, ymin, ymax, xlog, xlabel, ylabel}. The names, if any, make a
  // legend above the plot area, where it covers no trace.
  function plot(canvas, series, o) {
    const ratio = global.devicePixelRatio || 1;
    const width = Math.max(200, canvas.clientWidth || 480);
    const height = Math.max(100, canvas.clientHeight || Math.round(width / 2));
    canvas.width = Math.round(width * ratio);
    canvas.height = Math.round(height * ratio);
    const g = canvas.getContext("2d");
    g.setTransform(ratio, 0, 0, ratio, 0, 0);
    g.clearRect(0, 0, width, height);
    g.font = "11px sans-serif";
    const named = series.some((s) => s.name);
    const left = 48, right = 10, top = named ? 22 : 10, bottom = 34;
    const w = width - left - right, h = height - top - bottom;
    const fx = o.xlog
      ? (x) => left + (w * Math.log(x / o.xmin)) / Math.log(o.xmax / o.xmin)
      : (x) => left + (w * (x - o.xmin)) / (o.xmax - o.xmin);
    const fy = (y) => top + h - (h * (Math.min(o.ymax, Math.max(o.ymin, y)) - o.ymin)) / (o.ymax - o.ymin);

    g.strokeStyle = COLORS.grid;
    g.fillStyle = COLORS.axis;
    g.lineWidth = 1;
    g.textAlign = "center";
    const xticks = o.xlog ? logTicks(o.xmin, o.xmax) : linearTicks(o.xmin, o.xmax, Math.max(3, Math.floor(w / 70)));
    for (const t of xticks) {
      const x = fx(t);
      g.beginPath(); g.moveTo(x, top); g.lineTo(x, top + h); g.stroke();
      g.fillText(label(t), x, top + h + 13);
    }
    g.textAlign = "right";
    for (const t of linearTicks(o.ymin, o.ymax, Math.max(2, Math.floor(h / 40)))) {
      const y = fy(t);
      g.beginPath(); g.moveTo(left, y); g.lineTo(left + w, y); g.stroke();
      g.fillText(label(t), left - 4, y + 4);
    }
    g.strokeStyle = COLORS.axis;
    g.strokeRect(left, top, w, h);
    g.textAlign = "center";
    g.fillText(o.xlabel || "", left + w / 2, height - 4);
    g.save();
    g.translate(11, top + h / 2);
    g.rotate(-Math.PI / 2);
    g.fillText(o.ylabel || "", 0, 0);
    g.restore();

    g.save();
    g.beginPath(); g.rect(left, top, w, h); g.clip();
    for (const s of series) {
      g.strokeStyle = s.color || COLORS.input;
      g.lineWidth = 1.2;
      g.beginPath();
      const n = s.y.length;
      for (let i = 0; i < n; i++) {
        const xv = s.x ? s.x[i] : s.x0 + i * s.dx;
        if (o.xlog && xv <= 0) continue;
        const X = fx(xv), Y = fy(s.y[i]);
        if (i === 0) g.moveTo(X, Y); else g.lineTo(X, Y);
      }
      g.stroke();
    }
    g.restore();
    if (named) {
      g.textAlign = "left";
      let lx = left;
      for (const s of series) {
        if (!s.name) continue;
        g.fillStyle = s.color || COLORS.input;
        g.fillRect(lx, 8, 12, 3);
        g.fillStyle = COLORS.axis;
        g.fillText(s.name, lx + 16, 13);
        lx += 24 + g.measureText(s.name).width;
      }
    }
  }

  // In-place radix-2 FFT of re/im (length a power of two).
  function fft(re, im) {
    const n = re.length;
    for (let i = 1, j = 0; i < n; i++) {
      let bit = n >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      if (i < j) {
        [re[i], re[j]] = [re[j], re[i]];
        [im[i], im[j]] = [im[j], im[i]];
      }
    }
    for (let len = 2; len <= n; len <<= 1) {
      const a = (-2 * Math.PI) / len;
      for (let i = 0; i < n; i += len) {
        for (let k = 0; k < len / 2; k++) {
          const c = Math.cos(a * k), s = Math.sin(a * k);
          const xr = re[i + k + len / 2] * c - im[i + k + len / 2] * s;
          const xi = re[i + k + len / 2] * s + im[i + k + len / 2] * c;
          re[i + k + len / 2] = re[i + k] - xr;
          im[i + k + len / 2] = im[i + k] - xi;
          re[i + k] += xr;
          im[i + k] += xi;
        }
      }
    }
  }

  // Level in dB of full scale over frequency of the last `n` samples (full scale 1.0), with
  // a Hann window; frequencies in Hz.
  function spectrum(samples, n, rate) {
    const re = new Float64Array(n), im = new Float64Array(n);
    const start = Math.max(0, samples.length - n);
    let windowSum = 0;
    for (let i = 0; i < n; i++) {
      const w = 0.5 - 0.5 * Math.cos((2 * Math.PI * i) / (n - 1));
      windowSum += w;
      re[i] = (samples[start + i] || 0) * w;
    }
    fft(re, im);
    const freq = [], db = [];
    for (let k = 1; k < n / 2; k++) {
      const mag = (2 * Math.hypot(re[k], im[k])) / windowSum;
      freq.push((k * rate) / n);
      db.push(20 * Math.log10(Math.max(mag, 1e-9)));
    }
    return { freq, db };
  }

  global.KorvaPictures = { plot, spectrum, fft, COLORS };
})(window);
