// The front panel page: the board's LED, SW1, mode, parameters, console, live pictures and
// sound. The board is reached through a transport, named by the page's
// <body data-transport="...">: "socket" (transport-socket.js: a board run by korva_sim
// --panel) or "inpage" (transport-inpage.js: the board compiled to WebAssembly, running in
// this page's audio thread). This file talks to the board only through the transport:
//
//   transport.kind, transport.features = { power, input, record, late }
//   transport.start(ui)      ui = { link(text, connected), history(consoleText),
//                                   state(m), audio(leftIn, leftOut), played(frames),
//                                   site(served) (socket: korva_sim serves the in-page board) }
//                            m = { t, led, sw1, mode, name, params[3], console, leds[[t, on]],
//                                  dropped?, late?, quanta?, renderShare? }
//   transport.key(byte), transport.sw1(down), transport.sound(on) -> Promise
//   in-page only (features): power() -> Promise, setInput(choice) -> Promise<line>,
//                            record(on) -> Promise<{ url, name, frames } | null>,
//                            inputLimits (what the page says of the files it takes)
const RATE = 48000;
const KEEP = 8192; // samples of each channel kept for the pictures
const TRANSPORTS = ["socket", "inpage"];
const $ = (id) => document.getElementById(id);
const panel = (window.korvaPanel = {
  ledLog: [], audioFrames: 0, audioPlayed: 0, connected: false, powered: false, late: 0,
});

const kind = TRANSPORTS.includes(document.body.dataset.transport) ? document.body.dataset.transport : "socket";
const { createTransport } = await import(`./transport-${kind}.js`);
const transport = createTransport();
panel.transport = transport;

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

function setText(id, text) {
  const e = $(id);
  if (e) e.textContent = text;
}

function onState(m) {
  if (m.dropped !== undefined) {
    setText("dropped", m.dropped);
    $("dropped-line").hidden = false;
  }
  if (m.t === undefined) return; // the count of dropped keys alone
  showConsole(m.console);
  queueLeds(m);
  $("time").textContent = m.t.toFixed(3);
  $("mode").textContent = m.mode;
  $("mode-name").textContent = m.name;
  for (let i = 0; i < 3; i++) $("param" + i).textContent = m.params[i];
  if (m.late !== undefined) {
    panel.late = m.late;
    setText("late", m.late);
    setText("quanta", m.quanta);
    if (m.renderShare !== undefined) setText("render-share", (100 * m.renderShare).toFixed(2));
  }
}

const input = new Float32Array(KEEP), output = new Float32Array(KEEP);
panel.pictures = { input, output }; // the samples the pictures show, for tests
function append(ring, data) {
  const n = data.length;
  if (n >= KEEP) {
    ring.set(data.subarray(n - KEEP));
    return;
  }
  ring.copyWithin(0, n);
  ring.set(data, KEEP - n);
}

// The front panel's link to the in-page board, shown only where korva_sim serves it (--site).
function showSiteLink(served) {
  const e = $("site-link");
  if (e) e.hidden = !served;
}

transport.start({
  site: showSiteLink,
  link(text, connected) {
    panel.connected = connected;
    $("link").textContent = text;
  },
  history: showConsole,
  state: onState,
  audio(leftIn, leftOut) {
    append(input, leftIn);
    append(output, leftOut);
    panel.audioFrames += leftOut.length;
  },
  played(frames) {
    panel.audioPlayed += frames;
  },
});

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
  transport.key(b);
});

// On-screen keyboards: a tap on the console opens one on a hidden field, whose text goes to
// the console line as it is typed.
const keys = $("keys");
$("console").addEventListener("click", () => keys.focus());
keys.addEventListener("input", () => {
  for (const ch of keys.value) {
    const c = ch.charCodeAt(0);
    if (c < 256) transport.key(c === 10 ? 13 : c);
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
  transport.sw1(down);
}
sw1.addEventListener("pointerdown", (e) => {
  sw1.setPointerCapture(e.pointerId);
  hold(true);
});
sw1.addEventListener("pointerup", () => hold(false));
sw1.addEventListener("pointercancel", () => hold(false));
sw1.addEventListener("lostpointercapture", () => hold(false));
window.addEventListener("blur", () => hold(false));

// --- Sound on and off.
function soundButtons(on) {
  $("audio-start").disabled = on;
  $("audio-stop").disabled = !on;
}
$("audio-start").addEventListener("click", () => {
  soundButtons(true);
  transport.sound(true).catch(showError);
});
$("audio-stop").addEventListener("click", () => {
  soundButtons(false);
  transport.sound(false).catch(showError);
});

function showError(e) {
  setText("error", e && e.message ? e.message : String(e));
}

// --- The in-page board: power, the codec's input, recording.
if (transport.features.power) {
  $("power").addEventListener("click", async () => {
    $("power").disabled = true;
    try {
      await transport.power();
      panel.powered = true;
      soundButtons(true);
      $("sw1").disabled = false;
      $("power").textContent = "Board running";
    } catch (e) {
      $("power").disabled = false;
      showError(e);
    }
  });
}

if (transport.features.input) {
  let current = "demo"; // the input the board has
  // The choice shown is always the input the board has.
  const showCurrent = () => {
    document.querySelector(`input[name=input][value=${current}]`).checked = true;
  };
  const choose = async (choice) => {
    try {
      setText("input-line", await transport.setInput(choice));
      setText("error", "");
      current = choice.kind;
    } catch (e) {
      showError(e); // such as a microphone refused: the board keeps its input
      showCurrent();
    }
  };
  setText("input-limits", transport.inputLimits);
  const radios = document.querySelectorAll("input[name=input]");
  const file = $("input-file");
  for (const r of radios) {
    r.addEventListener("change", () => {
      if (r.value === "file") {
        if (file.files.length) choose({ kind: "file", file: file.files[0] });
        else {
          showCurrent(); // until a file is chosen: the picker may be cancelled
          file.click();
        }
      } else {
        choose({ kind: r.value });
      }
    });
  }
  file.addEventListener("change", () => {
    if (!file.files.length) return;
    $("input-is-file").checked = true;
    choose({ kind: "file", file: file.files[0] });
  });
}

if (transport.features.record) {
  const button = $("record"), link = $("download");
  let recording = false;
  button.addEventListener("click", async () => {
    recording = !recording;
    button.textContent = recording ? "Stop recording" : "Record";
    button.classList.toggle("recording", recording);
    try {
      const made = await transport.record(recording);
      if (made) {
        link.href = made.url;
        link.download = made.name;
        link.textContent = `${made.name} (${(made.frames / RATE).toFixed(2)} s)`;
        link.hidden = false;
      } else {
        link.hidden = true;
      }
    } catch (e) {
      showError(e);
    }
  });
}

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
