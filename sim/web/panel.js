// The front panel page: the board's state from the simulator over a WebSocket, keys and SW1
// back to it, a small terminal for the console, live pictures and the output's sound.
"use strict";
(function () {
  const RATE = 48000;
  const KEEP = 8192; // samples of each channel kept for the pictures
  const $ = (id) => document.getElementById(id);
  const panel = (window.korvaPanel = { ledLog: [], audioFrames: 0, audioPlayed: 0, connected: false });

  // --- The terminal: lines of text, CR to the line start, LF to a new line, BS back.
  const lines = [""];
  let col = 0;
  const MAX_LINES = 2000;
  function putByte(c) {
    if (c === 10) {
      lines.push("");
      col = 0;
      if (lines.length > MAX_LINES) lines.shift();
    } else if (c === 13) {
      col = 0;
    } else if (c === 8) {
      col = Math.max(0, col - 1);
    } else if (c >= 32) {
      const line = lines[lines.length - 1];
      const ch = String.fromCharCode(c);
      lines[lines.length - 1] = line.slice(0, col).padEnd(col, " ") + ch + line.slice(col + 1);
      col++;
    }
  }
  function showConsole(text) {
    if (!text) return;
    for (let i = 0; i < text.length; i++) putByte(text.charCodeAt(i));
    const term = $("console");
    const atEnd = term.scrollTop + term.clientHeight >= term.scrollHeight - 4;
    term.textContent = lines.join("\n");
    if (atEnd) term.scrollTop = term.scrollHeight;
  }

  // --- The link to the simulator.
  let ws = null;
  function send(text) {
    if (ws && ws.readyState === WebSocket.OPEN) ws.send(text);
  }
  function sendByte(b) {
    send("key " + b.toString(16).padStart(2, "0"));
  }

  function setLed(on, t) {
    const led = $("led");
    if ((led.dataset.on === "1") === on) return;
    led.dataset.on = on ? "1" : "0";
    led.classList.toggle("on", on);
    led.setAttribute("aria-label", on ? "LED on" : "LED off");
    $("led-text").textContent = on ? "on" : "off";
    panel.ledLog.push([t, on ? 1 : 0]);
  }

  // LED changes come a slice at a time with their simulated times: they are played back at
  // those times' distances within the slice, in order, so that a flash lasts as long on the
  // page as on the board.
  const ledQueue = [];
  let lastSliceEnd = null, ledTimer = 0;
  function queueLeds(m) {
    const start = lastSliceEnd === null ? m.t : lastSliceEnd;
    lastSliceEnd = m.t;
    const now = performance.now();
    let last = ledQueue.length ? ledQueue[ledQueue.length - 1].at : 0;
    for (const [t, on] of m.leds) {
      last = Math.max(last, now + Math.max(0, t - start) * 1000);
      ledQueue.push({ at: last, on: on === 1, t });
    }
    if (!ledQueue.length) setLed(m.led === 1, m.t);
    pumpLeds();
  }
  function pumpLeds() {
    clearTimeout(ledTimer);
    const now = performance.now();
    while (ledQueue.length && ledQueue[0].at <= now) {
      const e = ledQueue.shift();
      setLed(e.on, e.t);
    }
    if (ledQueue.length) ledTimer = setTimeout(pumpLeds, ledQueue[0].at - now);
  }

  function onState(m) {
    if (m.history !== undefined) {
      showConsole(m.history);
      return;
    }
    if (m.dropped !== undefined) {
      $("dropped").textContent = m.dropped + " keys dropped: more than the console line carries";
      return;
    }
    showConsole(m.console);
    queueLeds(m);
    $("time").textContent = m.t.toFixed(3);
    $("mode").textContent = m.mode;
    $("mode-name").textContent = m.name;
    for (let i = 0; i < 3; i++) $("param" + i).textContent = m.params[i];
  }

  const input = new Float32Array(KEEP), output = new Float32Array(KEEP);
  function append(ring, data, offset, n) {
    if (n >= KEEP) {
      for (let i = 0; i < KEEP; i++) ring[i] = data.getInt16(offset + 2 * (n - KEEP + i), true) / 32768;
      return;
    }
    ring.copyWithin(0, n);
    for (let i = 0; i < n; i++) ring[KEEP - n + i] = data.getInt16(offset + 2 * i, true) / 32768;
  }

  function onAudio(buffer) {
    const data = new DataView(buffer);
    if (buffer.byteLength < 4) return;
    const n = data.getUint32(0, true);
    if (buffer.byteLength !== 4 + 4 * n) return;
    append(input, data, 4, n);
    append(output, data, 4 + 2 * n, n);
    panel.audioFrames += n;
    play(data, 4 + 2 * n, n);
  }

  function connect() {
    ws = new WebSocket("ws://" + location.host + "/ws");
    ws.binaryType = "arraybuffer";
    ws.onopen = () => {
      panel.connected = true;
      $("link").textContent = "Connected.";
    };
    ws.onclose = () => {
      panel.connected = false;
      $("link").textContent = "The simulator has gone (the run ended or was stopped).";
    };
    ws.onmessage = (e) => {
      if (typeof e.data === "string") onState(JSON.parse(e.data));
      else onAudio(e.data);
    };
  }

  // --- Keys anywhere on the page go to the console line.
  document.addEventListener("keydown", (e) => {
    if (e.altKey || e.metaKey) return;
    let b = -1;
    if (e.ctrlKey && e.key.length === 1) {
      const c = e.key.toUpperCase().charCodeAt(0);
      if (c >= 64 && c < 96) b = c - 64;
    } else if (e.key === "Enter") b = 13;
    else if (e.key === "Backspace") b = 8;
    else if (e.key === "Tab") b = 9;
    else if (e.key === "Escape") b = 27;
    else if (e.key.length === 1 && e.key.charCodeAt(0) < 256) b = e.key.charCodeAt(0);
    if (b < 0) return;
    e.preventDefault();
    sendByte(b);
  });

  // On-screen keyboards: a tap on the console opens one on a hidden field, whose text goes to
  // the console line as it is typed.
  const keys = $("keys");
  $("console").addEventListener("click", () => keys.focus());
  keys.addEventListener("input", () => {
    for (const ch of keys.value) {
      const c = ch.charCodeAt(0);
      if (c < 256) sendByte(c === 10 ? 13 : c);
    }
    keys.value = "";
  });

  // --- SW1: held while the pointer is down on it.
  const sw1 = $("sw1");
  let held = false;
  function hold(down) {
    if (down === held) return;
    held = down;
    sw1.classList.toggle("down", down);
    sw1.setAttribute("aria-pressed", down ? "true" : "false");
    send(down ? "sw1 down" : "sw1 up");
  }
  sw1.addEventListener("pointerdown", (e) => {
    sw1.setPointerCapture(e.pointerId);
    hold(true);
  });
  sw1.addEventListener("pointerup", () => hold(false));
  sw1.addEventListener("pointercancel", () => hold(false));
  sw1.addEventListener("lostpointercapture", () => hold(false));
  window.addEventListener("blur", () => hold(false));

  // --- Sound: the left output to both ears, queued a little ahead of the audio clock.
  let audio = null, next = 0;
  function play(data, offset, n) {
    if (!audio || audio.state !== "running" || n === 0) return;
    const buf = audio.createBuffer(1, n, RATE);
    const ch = buf.getChannelData(0);
    for (let i = 0; i < n; i++) ch[i] = data.getInt16(offset + 2 * i, true) / 32768;
    const src = audio.createBufferSource();
    src.buffer = buf;
    src.connect(audio.destination);
    const now = audio.currentTime;
    if (next < now + 0.05 || next > now + 0.5) next = now + 0.1;
    src.start(next);
    next += n / RATE;
    panel.audioPlayed += n;
  }
  $("audio-start").addEventListener("click", () => {
    audio = new AudioContext({ sampleRate: RATE });
    next = 0;
    $("audio-start").disabled = true;
    $("audio-stop").disabled = false;
  });
  $("audio-stop").addEventListener("click", () => {
    if (audio) audio.close();
    audio = null;
    $("audio-start").disabled = false;
    $("audio-stop").disabled = true;
  });

  // --- Pictures, several times a second.
  const P = window.KorvaPictures;
  function draw() {
    $("audio-frames").textContent = panel.audioFrames;
    const n = 960;
    P.plot($("scope"), [
      { y: input.subarray(KEEP - n), x0: 0, dx: 1000 / RATE, color: P.COLORS.input, name: "input" },
      { y: output.subarray(KEEP - n), x0: 0, dx: 1000 / RATE, color: P.COLORS.output, name: "output" },
    ], { xmin: 0, xmax: (1000 * n) / RATE, ymin: -1, ymax: 1, xlabel: "time (ms)", ylabel: "full scale" });
    const a = P.spectrum(input, 4096, RATE), b = P.spectrum(output, 4096, RATE);
    P.plot($("spectrum"), [
      { x: a.freq, y: a.db, color: P.COLORS.input, name: "input" },
      { x: b.freq, y: b.db, color: P.COLORS.output, name: "output" },
    ], { xmin: 20, xmax: 24000, xlog: true, ymin: -120, ymax: 0, xlabel: "frequency (Hz)", ylabel: "dB full scale" });
  }
  setInterval(draw, 200);
  draw();
  connect();
})();
