// The front panel page: the board's LED, SW1, mode, parameters, console, live pictures and
// sound. The board is reached through a transport, named by the page's
// <body data-transport="...">: "socket" (transport-socket.js: a board run by korva_sim
// --panel) or "inpage" (transport-inpage.js: the board compiled to WebAssembly, running in
// this page's audio thread). This file talks to the board only through the transport:
//
//   transport.kind, transport.features = { power, cycle, input, record, late, trace }
//   transport.start(ui)      ui = { link(text, connected), reset(), modes(names),
//                                   history(consoleText), state(m), audio(leftIn, leftOut),
//                                   played(frames), recorded(made, reason),
//                                   site(served) (socket: korva_sim serves the in-page board) }
//                            m = { t, led, sw1, mode, name, params[3], fullScale, console,
//                                  leds[[t, on]], dropped?, late?, quanta?, load?,
//                                  recordFrames?, recordLimit? }
//                            reset(): a new board (a run connected, a power cycle) follows
//   transport.key(byte, at), transport.sw1(down, at), transport.sound(on) -> Promise
//                            (at: when the person made it, the event's timeStamp in ms)
//   transport.tick(at)       a timer of the page was due at `at` (ms): how late it runs
//   in-page only (features): power() -> Promise, cycle() -> Promise,
//                            setInput(choice) -> Promise<line>,
//                            record(on) -> Promise<{ url, name, frames } | null>,
//                            trace() -> Promise<{ url, name, bytes, t, seconds } | null>
//                            (the pins' trace of the last traceSeconds, a VCD),
//                            inputLimits (what the page says of the files it takes)
//
// The keyboard: keys go to the board only while the console has focus (a terminal's focus
// model); everywhere else the page is a page (Tab, Enter and Space on buttons, the browser's
// shortcuts). SW1 is a button held while a pointer, Space or Enter holds it.
//
// Context: the page's main thread.
import { PARAMETER_FULL_SCALE, PARAMETER_KEYS, PARAMETER_ROLES, roleValue } from "./parameters.js";

const RATE = 48000;
const KEEP = 8192; // samples of each channel kept for the pictures
const SCOPE_FRAMES = 960; // 20 ms
const TRANSPORTS = ["socket", "inpage"];
const MAX_LINES = 2000;
// The LED: a cycle of 32 timer ticks of 50 ms; within one, flashes are a tick apart, so an
// off time longer than this starts the next cycle.
const CYCLE_GAP_S = 0.12;
// Keys the page types for a slider, this far apart: the time the console line takes for a
// parameter step's echo and report (32 bytes at 11520 bytes/s), so the console keeps up.
const SLIDER_KEY_MS = 3;
const SLIDER_SETTLE_MS = 1000; // a slider follows the board again this long after its keys
const TICK_MS = 250; // the page tells the board how late its main thread runs this often
const $ = (id) => document.getElementById(id);
const panel = (window.korvaPanel = {
  ledLog: [], audioFrames: 0, audioPlayed: 0, connected: false, powered: false, late: 0,
  modeNames: [], keysSent: 0, announced: [], scope: { start: 0, triggered: false, range: 1 },
});

const kind = TRANSPORTS.includes(document.body.dataset.transport) ? document.body.dataset.transport : "socket";
const { createTransport } = await import(`./transport-${kind}.js`);
const transport = createTransport();
panel.transport = transport;
const features = transport.features;

function setText(id, text) {
  const e = $(id);
  if (e && e.textContent !== String(text)) e.textContent = text;
}

// --- The terminal: lines of text, CR to the line start, LF to a new line, BS back. Lines
// that are done stay as they are in the page; only the line being written changes.
const term = $("console");
let done = [], line = "", col = 0, lineNode = null;
function resetConsole() {
  term.textContent = "";
  done = [];
  line = "";
  col = 0;
  lineNode = document.createTextNode("");
  term.appendChild(lineNode);
}
resetConsole();
// The console follows its end while it is scrolled there, also when its box changes size.
const atEnd = () => term.scrollTop + term.clientHeight >= term.scrollHeight - 4;
let following = true;
term.addEventListener("scroll", () => (following = atEnd()));
new ResizeObserver(() => {
  if (following) term.scrollTop = term.scrollHeight;
}).observe(term);
function showConsole(text) {
  if (!text) return;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 10) {
      const node = document.createTextNode(line + "\n");
      term.insertBefore(node, lineNode);
      done.push(node);
      if (done.length > MAX_LINES) term.removeChild(done.shift());
      line = "";
      col = 0;
    } else if (c === 13) {
      col = 0;
    } else if (c === 8) {
      col = Math.max(0, col - 1);
    } else if (c >= 32) {
      line = line.slice(0, col).padEnd(col, " ") + String.fromCharCode(c) + line.slice(col + 1);
      col++;
    }
  }
  if (lineNode.data !== line) lineNode.data = line;
  if (following) term.scrollTop = term.scrollHeight;
}

// --- Announcements for screen readers (a polite live region): mode and parameter changes.
function announce(text) {
  panel.announced.push(text);
  if (panel.announced.length > 50) panel.announced.shift();
  $("announce").textContent = text;
}

// --- The LED, with the count of the present cycle's flashes.
let flashes = 0, lastOff = null;
function setLed(on, t) {
  const led = $("led");
  if ((led.dataset.on === "1") === on) return;
  led.dataset.on = on ? "1" : "0";
  led.classList.toggle("on", on);
  led.setAttribute("aria-label", on ? "LED on" : "LED off");
  setText("led-text", on ? "LED on" : "LED off");
  if (on) {
    flashes = lastOff !== null && t - lastOff < CYCLE_GAP_S ? flashes + 1 : 1;
    showFlashes();
  } else {
    lastOff = t;
  }
  panel.ledLog.push([t, on ? 1 : 0]);
}
function showFlashes() {
  setText("led-count", currentMode === 0 ? "Mode 0: it stays off." :
    `This cycle: ${flashes} of ${currentMode} ${currentMode === 1 ? "flash" : "flashes"}.`);
}

// LED changes come a slice at a time with their simulated times: they are played back at
// those times' distances within the slice, in order, so that a flash lasts as long on the
// page as on the board.
let ledQueue = [], lastSliceEnd = null, ledTimer = 0;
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

// --- The mode keys' legend, from the firmware's own mode table as the board sends it.
let currentMode = 0;
function showModes(names) {
  panel.modeNames = names.slice();
  const legend = $("legend");
  legend.textContent = "";
  names.forEach((name, m) => {
    const li = document.createElement("li");
    const key = document.createElement("kbd");
    key.textContent = String(m);
    li.append(key, " " + name);
    legend.appendChild(li);
  });
  markMode();
}
function markMode() {
  $("legend").querySelectorAll("li").forEach((li, m) => {
    li.classList.toggle("current", m === currentMode);
    if (m === currentMode) li.setAttribute("aria-current", "true");
    else li.removeAttribute("aria-current");
  });
}

// --- The three parameters: value, what it does in this mode, and a slider that types the
// keys that reach a value (the board is driven only through its console).
const volumes = [];
for (let i = 0; i < 3; i++) {
  const row = document.createElement("div");
  row.className = "volume";
  const keys = PARAMETER_KEYS[i];
  row.innerHTML = `<label for="volume${i}">Volume${i + 1}</label>` +
    `<input type="range" id="volume${i}" min="0" max="${PARAMETER_FULL_SCALE - 1}" step="1" ` +
    `value="2048" disabled aria-describedby="role${i}">` +
    `<output id="param${i}" for="volume${i}">2048</output>` +
    `<p class="role" id="role${i}">not used</p>` +
    `<p class="hint">keys ${keys.down.join(" ")} down, ${keys.up.join(" ")} up ` +
    "(by 100, 10, 1)</p>";
  $("volumes").appendChild(row);
  const v = { row, slider: row.querySelector("input"), value: 2048, expected: 2048, typedAt: -Infinity };
  v.slider.addEventListener("pointerdown", () => (v.dragging = true));
  v.slider.addEventListener("pointerup", () => (v.dragging = false));
  volumes.push(v);
}
let params = null; // the board's, as last shown
function showRoles() {
  const roles = PARAMETER_ROLES[currentMode] || [null, null, null];
  volumes.forEach((v, i) => {
    setText("role" + i, roleValue(roles[i], v.value));
    v.row.classList.toggle("unused", !roles[i]);
  });
}
// The keys that take a parameter from `from` to `to`: hundreds, tens and ones.
function keysFor(i, from, to) {
  const { up, down } = PARAMETER_KEYS[i];
  const keys = to > from ? up : down;
  let n = Math.abs(to - from);
  const out = [];
  [100, 10, 1].forEach((step, k) => {
    for (; n >= step; n -= step) out.push(keys[k]);
  });
  return out;
}
volumes.forEach((v, i) => {
  v.slider.addEventListener("input", () => setText("param" + i, v.slider.value));
  v.slider.addEventListener("change", (e) => {
    const target = Number(v.slider.value);
    const now = performance.now();
    const from = now - v.typedAt < SLIDER_SETTLE_MS ? v.expected : v.value;
    const keys = keysFor(i, from, target);
    keys.forEach((k, n) => sendKey(k.charCodeAt(0), e.timeStamp + n * SLIDER_KEY_MS));
    v.expected = target;
    v.typedAt = now + keys.length * SLIDER_KEY_MS;
  });
});

// --- The board's state.
let stateSeen = false;
function onState(m) {
  if (m.dropped !== undefined) {
    setText("dropped", m.dropped);
    if ($("dropped-line")) $("dropped-line").hidden = false;
  }
  if (m.t === undefined) return; // the count of dropped keys alone
  showConsole(m.console);
  if (m.mode !== currentMode) {
    currentMode = m.mode;
    markMode();
    if (stateSeen) announce(`Mode ${m.mode}: ${m.name}.`);
  }
  queueLeds(m);
  setText("time", m.t.toFixed(3));
  setText("mode", m.mode);
  setText("mode-name", m.name);
  const roles = PARAMETER_ROLES[m.mode] || [];
  const changed = [];
  volumes.forEach((v, i) => {
    const value = m.params[i];
    if (params && params[i] !== value && roles[i]) {
      changed.push(`Volume${i + 1} ${value}: ${roleValue(roles[i], value)}.`);
    }
    v.value = value;
    // The slider follows the board, but not under the pointer or while its keys go out.
    if (!v.dragging && performance.now() - v.typedAt >= SLIDER_SETTLE_MS) {
      v.slider.value = value;
      setText("param" + i, value);
    }
  });
  if (changed.length && stateSeen) announce(changed.join(" "));
  params = m.params.slice();
  showRoles();
  showFlashes();
  if (m.fullScale !== undefined) {
    const n = m.fullScale;
    setText("full-scale", n === 0 ? "No output sample at full scale." :
      `${n} output samples at full scale (clipped) since power-up.`);
    $("full-scale").classList.toggle("warn", n > 0);
  }
  if (m.late !== undefined) {
    panel.late = m.late;
    setText("late", m.late);
    setText("quanta", m.quanta);
    if (m.load !== undefined) setText("load", (100 * m.load).toFixed(2));
  }
  if (m.recordFrames !== undefined) showRecording(m.recordFrames, m.recordLimit);
  stateSeen = true;
}

// A new board: its console, LED and state from the start.
function reset() {
  resetConsole();
  ledQueue = [];
  clearTimeout(ledTimer);
  lastSliceEnd = null;
  flashes = 0;
  lastOff = null;
  params = null;
  stateSeen = false;
  panel.ledLog = [];
  for (const v of volumes) v.typedAt = -Infinity;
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

// --- What may be used while the board is there (the panel: a simulator answers; the
// in-page board: it has been started).
function enableBoard(on) {
  $("sw1").disabled = !on;
  if (!on) hold(false, performance.now());
  for (const v of volumes) v.slider.disabled = !on;
  if (!features.power) {
    if (!on) soundButtons(false, true);
    else soundButtons(soundOn);
  }
  showHint();
}

// --- The console takes keys while it has focus.
const keysField = $("keys");
let consoleFocused = false;
function showHint() {
  const usable = features.power ? panel.powered : panel.connected;
  let hint;
  if (!usable) {
    hint = features.power ? "The board is off: press Start, then type here." :
      "No simulator answers: the console waits for one.";
  } else if (consoleFocused) {
    hint = "Keys go to the board's console line. Tab moves on; Ctrl+C copies what you select.";
  } else {
    hint = "Click the console or Tab to it to type to the board.";
  }
  setText("console-hint", hint);
}
function sendKey(byte, at) {
  panel.keysSent++;
  transport.key(byte, at);
}
function consoleKey(e) {
  if (e.isComposing || e.altKey || e.metaKey || e.ctrlKey || e.key === "Tab") return;
  let b = -1;
  if (e.key === "Enter") b = 13;
  else if (e.key === "Backspace") b = 8;
  else if (e.key === "Escape") b = 27;
  else if (e.key.length === 1 && e.key.charCodeAt(0) < 256) b = e.key.charCodeAt(0);
  if (b < 0) return;
  e.preventDefault();
  sendKey(b, e.timeStamp);
}
for (const target of [term, keysField]) {
  target.addEventListener("keydown", consoleKey);
  target.addEventListener("focus", () => {
    consoleFocused = true;
    showHint();
  });
  target.addEventListener("blur", () => {
    consoleFocused = false;
    showHint();
  });
}
// On-screen keyboards: a touch on the console opens one on a hidden field, whose text goes
// to the console line as it is typed.
term.addEventListener("pointerup", (e) => {
  if (e.pointerType === "touch") keysField.focus();
});
keysField.addEventListener("input", (e) => {
  for (const ch of keysField.value) {
    const c = ch.charCodeAt(0);
    if (c < 256) sendKey(c === 10 ? 13 : c, e.timeStamp);
  }
  keysField.value = "";
});

// --- SW1: held while a pointer is down on it, or Space or Enter is held on it.
const sw1 = $("sw1");
let held = false;
function hold(down, at) {
  if (down === held) return;
  held = down;
  sw1.classList.toggle("down", down);
  sw1.setAttribute("aria-pressed", down ? "true" : "false");
  transport.sw1(down, at);
}
sw1.addEventListener("pointerdown", (e) => {
  if (sw1.disabled) return;
  sw1.setPointerCapture(e.pointerId);
  hold(true, e.timeStamp);
});
for (const end of ["pointerup", "pointercancel", "lostpointercapture"]) {
  sw1.addEventListener(end, (e) => hold(false, e.timeStamp));
}
const holdKey = (e) => e.key === " " || e.key === "Enter";
sw1.addEventListener("keydown", (e) => {
  if (!holdKey(e) || e.ctrlKey || e.altKey || e.metaKey) return;
  e.preventDefault(); // no click: the button is held, not clicked
  if (!e.repeat) hold(true, e.timeStamp);
});
sw1.addEventListener("keyup", (e) => {
  if (!holdKey(e)) return;
  e.preventDefault();
  hold(false, e.timeStamp);
});
sw1.addEventListener("blur", () => hold(false, performance.now()));
// A pointer coming onto SW1 tells how late the page handles input now, before the press.
let movedAt = -Infinity;
sw1.addEventListener("pointermove", (e) => {
  if (e.timeStamp - movedAt < 50) return;
  movedAt = e.timeStamp;
  transport.tick(e.timeStamp);
});
window.addEventListener("blur", () => hold(false, performance.now()));

// --- Errors, beside the control they come from, read out (role="alert").
function showError(id, e) {
  setText(id, e ? (e.message ? e.message : String(e)) : "");
}

// --- Sound on and off. A button that becomes disabled while it has focus hands the focus to
// the other one, so that the keyboard never loses its place.
let soundOn = features.power; // the in-page board plays from its start; the panel when asked
function soundButtons(on, neither) {
  const start = $("audio-start"), stop = $("audio-stop");
  const had = document.activeElement;
  start.disabled = neither || on;
  stop.disabled = neither || !on;
  if (had === start && start.disabled && !stop.disabled) stop.focus();
  if (had === stop && stop.disabled && !start.disabled) start.focus();
}
const soundError = features.power ? "power-error" : "sound-error";
$("audio-start").addEventListener("click", () => {
  soundOn = true;
  soundButtons(true);
  transport.sound(true).then(() => showError(soundError, null), (e) => showError(soundError, e));
});
$("audio-stop").addEventListener("click", () => {
  soundOn = false;
  soundButtons(false);
  transport.sound(false).catch((e) => showError(soundError, e));
});

// The label of a button that keeps its width (its longest label sized in beside it).
function label(button, text) {
  button.querySelector(".label").textContent = text;
}

// --- The in-page board: power, power cycle, the codec's input, recording.
if (features.power) {
  const power = $("power");
  power.addEventListener("click", async () => {
    if (panel.powered || power.getAttribute("aria-disabled") === "true") return;
    power.setAttribute("aria-disabled", "true");
    try {
      await transport.power();
      panel.powered = true;
      showError("power-error", null);
      soundButtons(true);
      $("cycle").disabled = false;
      if (features.trace) $("trace").disabled = false;
      label(power, "Running");
      enableBoard(true);
    } catch (e) {
      power.removeAttribute("aria-disabled");
      showError("power-error", e);
    }
  });
  $("cycle").addEventListener("click", () => {
    transport.cycle().then(() => announce("Power cycle: the board starts again from power-up."),
      (e) => showError("power-error", e));
  });
}

if (features.input) {
  let current = "demo"; // the input the board has
  // The choice shown is always the input the board has.
  const showCurrent = () => {
    document.querySelector(`input[name=input][value=${current}]`).checked = true;
  };
  const choose = async (choice) => {
    try {
      setText("input-line", await transport.setInput(choice));
      showError("input-error", null);
      current = choice.kind;
    } catch (e) {
      showError("input-error", e); // such as a microphone refused: the board keeps its input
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

  // A file dropped anywhere on the page is the codec's input, with a target shown while a
  // file is dragged over the page.
  const target = $("drop-target");
  const files = (e) => e.dataTransfer && Array.from(e.dataTransfer.types).includes("Files");
  let depth = 0;
  document.addEventListener("dragenter", (e) => {
    if (!files(e)) return;
    e.preventDefault();
    depth++;
    target.hidden = false;
  });
  document.addEventListener("dragover", (e) => {
    if (!files(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = "copy";
  });
  document.addEventListener("dragleave", (e) => {
    if (!files(e)) return;
    depth = Math.max(0, depth - 1);
    if (depth === 0) target.hidden = true;
  });
  document.addEventListener("drop", (e) => {
    if (!files(e)) return;
    e.preventDefault();
    depth = 0;
    target.hidden = true;
    const dropped = e.dataTransfer.files;
    if (!dropped.length) return;
    try {
      file.files = dropped;
    } catch (ignored) {
      // a browser that keeps the chooser's own: the dropped file still plays
    }
    $("input-is-file").checked = true;
    choose({ kind: "file", file: dropped[0] });
  });
}

let recording = false;
function minutes(frames) {
  const s = frames / RATE;
  return s >= 60 ? `${Math.floor(s / 60)} min ${(s % 60).toFixed(0).padStart(2, "0")} s` : `${s.toFixed(1)} s`;
}
function showRecording(frames, limit) {
  if (!recording) return;
  if (frames === null) {
    setText("record-line", `Armed: records from power-on, at most ${minutes(limit || 5 * 60 * RATE)}.`);
  } else {
    setText("record-line", `Recording: ${minutes(frames)} of at most ${minutes(limit)}.`);
  }
}
// A file made in the page ({url, name}) offered at the link `id`, described by `text`; the
// one offered there before is let go.
function offerAt(id, made, text) {
  const link = $(id);
  if (link.href.startsWith("blob:")) URL.revokeObjectURL(link.href);
  link.href = made.url;
  link.download = made.name;
  link.textContent = `${made.name} (${text})`;
  link.hidden = false;
}
function offer(made) {
  offerAt("download", made, `${(made.frames / RATE).toFixed(2)} s`);
}
if (features.record) {
  const button = $("record");
  const setRecording = (on) => {
    recording = on;
    label(button, on ? "Stop recording" : "Record");
    button.classList.toggle("recording", on);
  };
  button.addEventListener("click", async () => {
    const on = !recording;
    setRecording(on);
    if (on) showRecording(null, null);
    try {
      const made = await transport.record(on);
      showError("record-error", null);
      if (made) {
        offer(made);
        setText("record-line", "Stopped: the recording is offered below.");
      } else if (!on) {
        $("download").hidden = true;
        setText("record-line", "Stopped before power-on: nothing was recorded.");
      }
    } catch (e) {
      setRecording(false);
      showError("record-error", e);
    }
  });
  panel.recorded = (made, reason) => {
    setRecording(false);
    offer(made);
    setText("record-line", reason === "limit" ?
      `The recording stopped by itself at its limit, ${minutes(made.frames)}: offered below.` :
      "The power cycle ended the recording: offered below.");
  };
}

// The pins' trace the in-page board keeps, offered as a file for a logic analyzer's viewer.
if (features.trace) {
  const button = $("trace");
  const seconds = transport.traceSeconds;
  setText("trace-line", `Pin trace: the board's pins over its last ${seconds} s, a VCD for ` +
    "PulseView or GTKWave.");
  button.addEventListener("click", async () => {
    try {
      const made = await transport.trace();
      showError("trace-error", null);
      if (!made) return;
      offerAt("trace-download", made, `${made.seconds.toFixed(1)} s, ${(made.bytes / 1024).toFixed(1)} KiB`);
      setText("trace-line", `Pin trace: the pins from ${(made.t - made.seconds).toFixed(1)} s to ` +
        `${made.t.toFixed(1)} s of the board's time, offered below.`);
    } catch (e) {
      showError("trace-error", e);
    }
  });
}

transport.start({
  site: showSiteLink,
  link(text, connected) {
    setText("link", text);
    if (connected !== panel.connected || !stateSeen) {
      panel.connected = connected;
      if (!features.power) enableBoard(connected);
    }
    showHint();
  },
  reset,
  modes: showModes,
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
  recorded(made, reason) {
    if (panel.recorded) panel.recorded(made, reason);
  },
});
showHint();
showRoles();

// How late the main thread runs, told a few times a second (while the page is seen): a timer
// due at `due` that runs later says so, and the board delays the page's input by as much.
function tick(due) {
  if (!document.hidden) transport.tick(due);
  const next = performance.now() + TICK_MS;
  setTimeout(() => tick(next), TICK_MS);
}
tick(performance.now());

// --- Pictures, several times a second: the scope triggered on the input's rising zero
// crossing (free-running without one) at the range chosen, the spectrum, the output's peak.
const P = window.KorvaPictures;
// The latest start of a window of n samples at a rising zero crossing of the input.
function trigger(n) {
  for (let i = KEEP - n; i > 0; i--) {
    if (input[i - 1] < 0 && input[i] >= 0) return { start: i, triggered: true };
  }
  return { start: KEEP - n, triggered: false };
}
// A range of 1, 2 or 5 times a power of ten holding `peak`, at least 0.001, at most 1.
function autoRange(peak) {
  if (!(peak > 0)) return 1;
  const top = Math.min(1, Math.max(0.001, peak * 1.05));
  const mag = Math.pow(10, Math.floor(Math.log10(top)));
  return Math.min(1, [1, 2, 5, 10].map((f) => f * mag).find((r) => r >= top));
}
function draw() {
  setText("audio-frames", panel.audioFrames);
  const n = SCOPE_FRAMES;
  const { start, triggered } = trigger(n);
  const a = input.subarray(start, start + n), b = output.subarray(start, start + n);
  let peak = 0;
  for (let i = 0; i < n; i++) peak = Math.max(peak, Math.abs(a[i]), Math.abs(b[i]));
  const choice = $("scope-range").value;
  const range = choice === "auto" ? autoRange(peak) : Number(choice);
  panel.scope = { start, triggered, range, before: input[start - 1], first: input[start] };
  setText("trigger", triggered ? "triggered: input rising through 0" : "free-running: no rising zero crossing");
  P.plot($("scope"), [
    { y: a, x0: 0, dx: 1000 / RATE, color: P.COLORS.input, name: "input" },
    { y: b, x0: 0, dx: 1000 / RATE, color: P.COLORS.output, name: "output" },
  ], { xmin: 0, xmax: (1000 * n) / RATE, ymin: -range, ymax: range, xlabel: "time (ms)", ylabel: "full scale" });
  const sa = P.spectrum(input, 4096, RATE), sb = P.spectrum(output, 4096, RATE);
  P.plot($("spectrum"), [
    { x: sa.freq, y: sa.db, color: P.COLORS.input, name: "input" },
    { x: sb.freq, y: sb.db, color: P.COLORS.output, name: "output" },
  ], { xmin: 20, xmax: 24000, xlog: true, ymin: -120, ymax: 0, xlabel: "frequency (Hz)", ylabel: "dB full scale" });
  let top = 0;
  for (let i = 0; i < KEEP; i++) top = Math.max(top, Math.abs(output[i]));
  const db = top > 0 ? 20 * Math.log10(top) : -Infinity;
  $("peak").value = Math.max(-60, db);
  setText("peak-text", Number.isFinite(db) ? `${db.toFixed(1)} dBFS over the last 0.17 s` : "\u2212\u221e dBFS (silence)");
}
setInterval(draw, 200);
draw();
