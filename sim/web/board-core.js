// The simulated board in WebAssembly (korva.wasm: the firmware, the board model and the demo
// signal), as one small API for the page, its audio worklet and node: the only code that calls
// the module's exports. Also the conversions of samples to codes korva_sim makes
// (codeOfFloat; wav-file.js reads WAV files with it) and the WAV of codes korva_sim writes.
//
// Runs in node 18+, in a page and in an AudioWorkletGlobalScope: no DOM, no fetch, no
// TextDecoder; the module is instantiated synchronously from a compiled WebAssembly.Module.
//
// Codes: the codec's 24-bit samples as integers in -8388608..8388607, interleaved left, right.

export const SAMPLE_RATE = 48000;
export const QUANTUM = 128;
// The demo signal's length in frames (8 s).
export const DEMO_FRAMES = 384000;

const NS_PER_S = 1e9;
// The codec's 24-bit codes, as korva_sim bounds them.
export const CODE_MIN = -8388608;
export const CODE_MAX = 8388607;

// Seconds as whole nanoseconds, as korva_sim reads them from its options.
function nsOf(seconds) {
  const t = Number(seconds);
  if (!Number.isFinite(t) || t < 0) {
    throw new Error(`board: a time must be a number of seconds >= 0, not ${seconds}`);
  }
  return Math.round(t * NS_PER_S);
}

function bytesOf(bytes) {
  if (typeof bytes === 'string') {
    const out = new Uint8Array(bytes.length);
    for (let i = 0; i < bytes.length; i++) {
      const c = bytes.charCodeAt(i);
      if (c > 255) {
        throw new Error('board: typed text must be bytes 0..255');
      }
      out[i] = c;
    }
    return out;
  }
  return Uint8Array.from(bytes);
}

function latin1(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; i += 8192) {
    s += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  }
  return s;
}

// The system interface the module's C library imports: output goes to a text the board keeps
// (the module writes there only when something went wrong), everything else does nothing.
function wasiImports(module, state) {
  const ENOSYS = 52;
  const wasi = {};
  for (const imp of WebAssembly.Module.imports(module)) {
    if (imp.module === 'wasi_snapshot_preview1' && imp.kind === 'function') {
      wasi[imp.name] = () => ENOSYS;
    }
  }
  wasi.fd_write = (fd, iovs, count, nwritten) => {
    const view = new DataView(state.memory.buffer);
    const bytes = new Uint8Array(state.memory.buffer);
    let total = 0;
    for (let i = 0; i < count; i++) {
      const ptr = view.getUint32(iovs + 8 * i, true);
      const len = view.getUint32(iovs + 8 * i + 4, true);
      state.stderr += latin1(bytes.subarray(ptr, ptr + len));
      total += len;
    }
    view.setUint32(nwritten, total, true);
    return 0;
  };
  wasi.fd_close = () => 0;
  wasi.fd_seek = () => 70; // ESPIPE: a stream
  wasi.proc_exit = (code) => {
    throw new Error(`board: the module stopped (exit ${code}): ${state.stderr.trim()}`);
  };
  return { wasi_snapshot_preview1: wasi };
}

function instantiate(module) {
  const state = { memory: null, stderr: '' };
  const instance = new WebAssembly.Instance(module, wasiImports(module, state));
  state.memory = instance.exports.memory;
  instance.exports._initialize();
  return { exports: instance.exports, state };
}

function int32View(exports, ptr, count) {
  return new Int32Array(exports.memory.buffer, ptr, count);
}

export class Board {
  // options: { passCostNs }: the main loop's pass cost (korva_sim's --pass-cost), 1000 ns by
  // default.
  constructor(module, options = {}) {
    const { exports, state } = instantiate(module);
    this._x = exports;
    this._state = state;
    this._powered = false;
    this._maxFrames = exports.korva_max_frames();
    exports.korva_configure(options.passCostNs ?? 0);
  }

  // The board powers up at the first render, after the script given before it, as korva_sim
  // schedules its script before it powers the board.
  _powerOn() {
    if (!this._powered) {
      this._powered = true;
      this._x.korva_power_on();
    }
  }

  _check() {
    if (this._state.stderr !== '') {
      const text = this._state.stderr.trim();
      this._state.stderr = '';
      throw new Error(`board: ${text}`);
    }
  }

  typeAt(seconds, bytes) {
    const b = bytesOf(bytes);
    const ptr = this._x.korva_bytes(b.length);
    new Uint8Array(this._x.memory.buffer, ptr, b.length).set(b);
    this._x.korva_type_at(nsOf(seconds));
  }

  pressAt(seconds, holdSeconds = 0.1) {
    this._x.korva_press_at(nsOf(seconds), nsOf(holdSeconds));
  }

  key(byte) {
    this.typeAt(this.nowSeconds, [byte & 0xff]);
  }

  // SW1 pressed (down) or let go, now or at `seconds` (not before now).
  sw1(down, seconds) {
    if (seconds === undefined) {
      this._x.korva_sw1(down ? 1 : 0);
    } else {
      this._x.korva_sw1_at(down ? 1 : 0, nsOf(seconds));
    }
  }

  // Stream faults, as korva_sim's --fail ssi-open (before the first render) and --fault
  // KIND@T: 'ssi-open', or 'ssi-writeread' / 'ssi-stop' at `seconds`.
  fault(kind, seconds = 0) {
    const kinds = { 'ssi-open': 0, 'ssi-writeread': 1, 'ssi-stop': 2 };
    if (!(kind in kinds)) {
      throw new Error(`board: no fault ${kind}`);
    }
    this._x.korva_fault(kinds[kind], nsOf(seconds));
  }

  // Keeps the trace of the board's pins over the last `seconds` of the run (before the first
  // render), with the codec's word select unless `frameClock` is false.
  trace(seconds, frameClock = true) {
    this._x.korva_trace(seconds, frameClock ? 1 : 0);
  }

  // The kept trace up to now as a Value Change Dump (the bytes of korva_sim --trace over the
  // window), a Uint8Array of its own; empty without trace().
  traceVcd() {
    const ptr = this._x.korva_trace_vcd();
    return new Uint8Array(this._x.memory.buffer, ptr, this._x.korva_trace_size()).slice();
  }

  // Clocks `frames` more codec frames with `input` (2*frames interleaved codes) as their
  // input; returns what the codec sent in them. The start-up before the stream's first frame
  // passes inside the first call; frames the stream did not clock (it stopped) read as zeros.
  render(input, frames) {
    if (input.length < 2 * frames) {
      throw new Error(`board: render of ${frames} frames needs ${2 * frames} input codes`);
    }
    this._powerOn();
    const out = new Int32Array(2 * frames);
    for (let done = 0; done < frames;) {
      const n = Math.min(frames - done, this._maxFrames);
      int32View(this._x, this._x.korva_input(), 2 * n).set(input.subarray(2 * done, 2 * (done + n)));
      this._x.korva_render(n);
      out.set(int32View(this._x, this._x.korva_output(), 2 * n), 2 * done);
      done += n;
    }
    this._check();
    return out;
  }

  takeConsole() {
    const n = this._x.korva_console_size();
    const bytes = new Uint8Array(this._x.memory.buffer, this._x.korva_console_data(), n).slice();
    this._x.korva_console_clear();
    return bytes;
  }

  // Events-log entries as korva_sim --events writes them: time (s), name, value.
  takeEvents() {
    const n = this._x.korva_events_size();
    const text = latin1(new Uint8Array(this._x.memory.buffer, this._x.korva_events_data(), n));
    this._x.korva_events_clear();
    const events = [];
    for (const line of text.split('\n')) {
      if (line === '') {
        continue;
      }
      const a = line.indexOf(' ');
      const b = line.indexOf(' ', a + 1);
      events.push({
        t: Number(line.slice(0, a)) / NS_PER_S,
        name: line.slice(a + 1, b),
        value: line.slice(b + 1),
      });
    }
    return events;
  }

  get nowSeconds() {
    return this._x.korva_now_ns() / NS_PER_S;
  }
  get framesClocked() {
    return this._x.korva_frames_clocked();
  }
  // Frames the codec clocked before the caller had given their input (heard as silence): none
  // while the stream runs in whole hand-overs.
  get framesWithoutInput() {
    return this._x.korva_missing_input();
  }
  get led() {
    return this._x.korva_led() !== 0;
  }
  get sw1Pressed() {
    return this._x.korva_sw1_pressed() !== 0;
  }
  get mode() {
    return this._x.korva_mode();
  }
  get params() {
    return [0, 1, 2].map((i) => this._x.korva_param(i));
  }
  // The modes' names, from the firmware's own mode table, indexed by mode.
  get modeNames() {
    const x = this._x;
    const names = [];
    for (let m = 0; m < x.korva_mode_count(); m++) {
      names.push(latin1(new Uint8Array(x.memory.buffer, x.korva_mode_name(m), x.korva_mode_name_size(m))));
    }
    return names;
  }
}

// ---- The demo signal -----------------------------------------------------------------------

const demoInstances = new WeakMap();

function demoExports(moduleOrBoard) {
  if (moduleOrBoard instanceof Board) {
    return moduleOrBoard._x;
  }
  let x = demoInstances.get(moduleOrBoard);
  if (!x) {
    x = instantiate(moduleOrBoard).exports;
    demoInstances.set(moduleOrBoard, x);
  }
  return x;
}

// Codes of the demo signal's frames first..first+frames-1, interleaved; zeros past its end.
// The first call on a board (or module) computes the whole signal, some tens of milliseconds:
// make it before the audio runs.
export function demoSignal(moduleOrBoard, first, frames) {
  const x = demoExports(moduleOrBoard);
  const max = x.korva_max_frames();
  const out = new Int32Array(2 * frames);
  for (let done = 0; done < frames;) {
    const n = Math.min(frames - done, max);
    x.korva_demo_fill(first + done, n);
    out.set(int32View(x, x.korva_output(), 2 * n), 2 * done);
    done += n;
  }
  return out;
}

// ---- WAV files ---------------------------------------------------------------------------

// A float-domain sample as a code, as korva_sim converts one: scaled by 2^23, rounded to
// nearest with halves away from zero, saturated; NaN gives 0. Exact in double arithmetic.
export function codeOfFloat(x) {
  if (Number.isNaN(x)) {
    return 0;
  }
  const s = x * 8388608;
  if (s >= CODE_MAX) {
    return CODE_MAX;
  }
  if (s <= CODE_MIN) {
    return CODE_MIN;
  }
  let code = Math.trunc(s);
  const fraction = s - code;
  code += fraction >= 0.5 ? 1 : fraction <= -0.5 ? -1 : 0;
  return code;
}

const WAVE_FORMAT_PCM = 1;

// A 48000 Hz, 2-channel, 24-bit PCM WAV of interleaved codes: the sample words korva_sim --out
// writes.
export function wavFromCodes(interleaved, frames) {
  const dataBytes = frames * 2 * 3;
  const buffer = new ArrayBuffer(44 + dataBytes);
  const view = new DataView(buffer);
  const text = (at, s) => {
    for (let i = 0; i < s.length; i++) {
      view.setUint8(at + i, s.charCodeAt(i));
    }
  };
  text(0, 'RIFF');
  view.setUint32(4, 36 + dataBytes, true);
  text(8, 'WAVE');
  text(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, WAVE_FORMAT_PCM, true);
  view.setUint16(22, 2, true);
  view.setUint32(24, SAMPLE_RATE, true);
  view.setUint32(28, SAMPLE_RATE * 6, true);
  view.setUint16(32, 6, true);
  view.setUint16(34, 24, true);
  text(36, 'data');
  view.setUint32(40, dataBytes, true);
  for (let i = 0, at = 44; i < 2 * frames; i++, at += 3) {
    const c = Math.max(CODE_MIN, Math.min(CODE_MAX, interleaved[i] | 0));
    view.setUint8(at, c & 0xff);
    view.setUint8(at + 1, (c >> 8) & 0xff);
    view.setUint8(at + 2, (c >> 16) & 0xff);
  }
  return buffer;
}
