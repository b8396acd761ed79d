// The board in the page's audio thread: an AudioWorkletProcessor that runs the firmware on
// the board model (board-core.js over korva.wasm) one render quantum at a time, so that the
// sound device clocks the board. Each process() call takes the quantum's 128 frames of codec
// input (the demo signal or a file's codes in a loop, or the node's audio input, the
// microphone, converted as korva_sim converts floats), renders the board for them, and plays
// the output's left channel (the one the firmware processes) on both channels of the node's
// output. Every POST_EVERY quanta it posts the board's state, console bytes, LED changes and
// the pictures' samples to the page; once, first, the modes' names from the firmware's table.
//
// The page posts: {type: "key", byte, at}, {type: "keys", bytes (a Uint8Array), ats (a
// Float64Array, NaN where none was given), dropped (keys the page refused itself)},
// {type: "sw1", down, at} (`at`: when the person made it, the event's timeStamp in ms on the
// page's clock, placed on the board's time line by a PageClock, timing.js), {type: "tick", at}
// (when a timer of the page was due: how late its main thread runs), {type: "input", kind:
// "demo"} or {type: "input", kind: "codes", codes} or {type: "input", kind: "capture"},
// {type: "record", on, withInput}, {type: "power-cycle"} (a fresh board: every setting at its
// power-up value), {type: "trace"} (the pins' trace kept, see traceSeconds), {type: "stall",
// ms} (for tests: the next quantum busy for `ms`).
// The worklet posts: {type: "modes", names}, {type: "state", ...}, {type: "recording", ...}
// (see below) and, for each {type: "trace"}, {type: "trace", vcd (a Uint8Array, empty without
// traceSeconds), t (the board's time, s), powerUps}.
//
// processorOptions: {module (a compiled WebAssembly.Module), input (codes, optional),
//   frames (optional: the length of an offline rendering; the recording is posted when it is
//   reached), record, recordInput (record from power-on), script ({type: [[t, text]],
//   press: [[t, hold]]}, optional), periodMs (the sound device's period, for late quanta),
//   recordLimit (frames a recording stops at; 5 minutes unless given, for tests),
//   traceSeconds (keep the pins' trace of the board's last so many seconds, as korva_sim's
//   --trace --no-frame-clock writes it: the word select, most of a trace, left out; again
//   after each power cycle; none unless given)}.
//
// Keys wait in a KeyLine (key-line.js): one second of the console line at most, the rest
// dropped and counted (the state's `dropped`), and go to the board as the line carries them,
// each no earlier than the place its page time gives it.
//
// Timing: AudioWorkletGlobalScope has no `performance` in Chromium, so the worklet's time is
// read with Date.now() (1 ms steps). The load is the time of the whole process() call, from
// its entry to its return, summed over many quanta (which the steps do not bias). Late quanta
// are those that began after their place on the audio clock allowed (QuantumClock,
// timing.js).
//
// Context: the AudioWorkletGlobalScope (the audio rendering thread).
import { Board, QUANTUM, SAMPLE_RATE, demoSignal, DEMO_FRAMES, codeOfFloat, CODE_MIN, CODE_MAX } from "./board-core.js";
import { KeyLine } from "./key-line.js";
import { PageClock, QuantumClock } from "./timing.js";

const POST_EVERY = 20; // quanta between state messages: 53 ms
const QUANTUM_MS = (1000 * QUANTUM) / SAMPLE_RATE;
const OUT_SCALE = 1 / 8388608;
const RECORD_LIMIT = 5 * 60 * SAMPLE_RATE; // frames: a recording stops by itself after 5 min
const DEFAULT_PERIOD_MS = 10;
const NS_PER_MS = 1e6;

function latin1(bytes) {
  let s = "";
  for (let i = 0; i < bytes.length; i += 4096) {
    s += String.fromCharCode.apply(null, bytes.subarray(i, i + 4096));
  }
  return s;
}

// A time the page gave (ms on its clock) in whole ns, or null if it gave none.
function pageNs(at) {
  return typeof at === "number" && Number.isFinite(at) ? Math.round(at * NS_PER_MS) : null;
}

// Copies `frames` frames of a looped stretch of interleaved codes from frame `pos` on.
function loopInto(dst, codes, pos, frames) {
  const total = codes.length / 2;
  let written = 0;
  while (written < frames) {
    const n = Math.min(frames - written, total - pos);
    dst.set(codes.subarray(2 * pos, 2 * (pos + n)), 2 * written);
    written += n;
    pos = (pos + n) % total;
  }
  return pos;
}

class Recording {
  constructor(first, withInput) {
    this.first = first;
    this.frames = 0;
    this.output = [];
    this.input = withInput ? [] : null;
    this.console = "";
    this.events = [];
    this.keys = []; // [t, byte] as applied
    this.sw1 = []; // [t, down] as applied
  }

  add(input, output) {
    this.output.push(output.slice());
    if (this.input) this.input.push(input.slice());
    this.frames += output.length / 2;
  }

  static join(chunks) {
    const all = new Int32Array(chunks.reduce((n, c) => n + c.length, 0));
    let at = 0;
    for (const c of chunks) {
      all.set(c, at);
      at += c.length;
    }
    return all;
  }

  message() {
    const output = Recording.join(this.output);
    const input = this.input ? Recording.join(this.input) : null;
    const transfer = [output.buffer];
    if (input) transfer.push(input.buffer);
    return [{
      type: "recording", first: this.first, frames: this.frames, output, input,
      console: this.console,
      events: this.events, keys: this.keys, sw1: this.sw1,
    }, transfer];
  }
}

class BoardProcessor extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const o = options.processorOptions || {};
    this.module = o.module;
    this.traceSeconds = o.traceSeconds || 0;
    this.powerUps = 0;
    this.keys = null;
    this.powerUp();
    this.modeNames = this.board.modeNames;
    this.port.postMessage({ type: "modes", names: this.modeNames });
    this.demo = demoSignal(this.board, 0, DEMO_FRAMES);
    this.codes = o.input ? Int32Array.from(o.input) : this.demo;
    this.capture = false;
    this.pos = 0;
    this.in = new Int32Array(2 * QUANTUM);
    this.until = o.frames || 0;
    for (const [t, text] of (o.script && o.script.type) || []) this.board.typeAt(t, text);
    for (const [t, hold] of (o.script && o.script.press) || []) this.board.pressAt(t, hold);
    this.recording = o.record ? new Recording(0, !!o.recordInput) : null;
    this.recordLimit = o.recordLimit || RECORD_LIMIT;
    this.clock = new QuantumClock((o.periodMs || DEFAULT_PERIOD_MS) + QUANTUM_MS);
    this.stall = 0;
    this.batch = { quanta: 0, spent: 0, worst: 0 };
    this.left = { input: new Float32Array(QUANTUM * POST_EVERY), output: new Float32Array(QUANTUM * POST_EVERY) };
    this.filled = 0;
    this.port.onmessage = (e) => this.command(e.data);
  }

  command(m) {
    const board = this.board;
    switch (m.type) {
      case "key":
        this.pushKey(m.byte, m.at, this.nowNs());
        break;
      case "keys":
        for (let i = 0, now = this.nowNs(); i < m.bytes.length; i++) {
          this.pushKey(m.bytes[i], m.ats ? m.ats[i] : undefined, now);
        }
        this.keys.dropped += m.dropped || 0;
        break;
      case "sw1": {
        const now = this.nowNs();
        const t = this.pageClock.sw1(m.down, pageNs(m.at), now) / 1e9;
        board.sw1(m.down, t);
        if (this.recording) this.recording.sw1.push([t, m.down ? 1 : 0]);
        break;
      }
      case "tick":
        if (pageNs(m.at) !== null) this.pageClock.tick(pageNs(m.at), this.nowNs());
        break;
      case "power-cycle":
        // The old board's last words first; a recording ends with it.
        this.post(true);
        if (this.recording) this.finishRecording("power-cycle");
        this.powerUp();
        break;
      case "trace": {
        const vcd = board.traceVcd();
        this.port.postMessage({ type: "trace", vcd, t: board.nowSeconds, powerUps: this.powerUps }, [vcd.buffer]);
        break;
      }
      case "stall":
        this.stall = m.ms;
        break;
      case "input":
        this.capture = m.kind === "capture";
        if (m.kind === "demo") this.codes = this.demo;
        if (m.kind === "codes") this.codes = m.codes;
        this.pos = 0;
        break;
      case "record":
        if (m.on && !this.recording) {
          this.recording = new Recording(board.framesClocked, !!m.withInput);
        } else if (!m.on && this.recording) {
          this.post(true);
          this.finishRecording("stop");
        }
        break;
    }
  }

  // A board at power-up, keeping its pins' trace if asked to, with a page clock and a key
  // line of its own: the keys still waiting were for the old board, whose time line is gone
  // with it (the count of dropped keys goes on).
  powerUp() {
    this.board = new Board(this.module);
    if (this.traceSeconds) this.board.trace(this.traceSeconds, false);
    this.powerUps++;
    this.pageClock = new PageClock();
    this.fullScale = 0; // output samples (left) at full scale since power-up
    const dropped = this.keys ? this.keys.dropped : 0;
    this.keys = new KeyLine();
    this.keys.dropped = dropped;
  }

  nowNs() {
    return Math.round(this.board.nowSeconds * 1e9);
  }

  // A key from the page, made at `at` (ms on its clock, if given), that arrived at `now`: into
  // the key line, to go no earlier than its place on the board's time line.
  pushKey(byte, at, now) {
    this.keys.push(byte & 0xff, now, this.pageClock.key(pageNs(at), now));
  }

  // The waiting keys onto the console line, as far as it carries them by now.
  feedKeys() {
    this.keys.take(this.nowNs(), (at, byte) => {
      this.board.typeAt(at / 1e9, [byte]);
      if (this.recording) this.recording.keys.push([at / 1e9, byte]);
    });
  }

  // Posts the recording, ended for `reason`: "stop" (asked), "limit" (RECORD_LIMIT reached),
  // "end" (an offline rendering's length reached) or "power-cycle".
  finishRecording(reason) {
    const [message, transfer] = this.recording.message();
    message.reason = reason;
    this.recording = null;
    this.port.postMessage(message, transfer);
  }

  // The quantum's codec input: the capture's first channel left, its second right (silent
  // for a mono capture), or the looped codes.
  input(inputs) {
    const codes = this.in;
    if (!this.capture) {
      this.pos = loopInto(codes, this.codes, this.pos, QUANTUM);
      return codes;
    }
    const channels = inputs[0] || [];
    const left = channels[0], right = channels[1];
    for (let i = 0; i < QUANTUM; i++) {
      codes[2 * i] = left ? codeOfFloat(left[i]) : 0;
      codes[2 * i + 1] = right ? codeOfFloat(right[i]) : 0;
    }
    return codes;
  }

  process(inputs, outputs) {
    const entered = Date.now();
    this.clock.begin(entered, 1000 * currentTime);
    const board = this.board;
    const codes = this.input(inputs);
    this.feedKeys();
    const out = board.render(codes, QUANTUM);

    const speakers = outputs[0];
    const li = this.left.input, lo = this.left.output, at = this.filled;
    for (let i = 0; i < QUANTUM; i++) {
      const code = out[2 * i];
      const x = code * OUT_SCALE;
      for (const ch of speakers) ch[i] = x;
      li[at + i] = codes[2 * i] * OUT_SCALE;
      lo[at + i] = x;
      if (code >= CODE_MAX || code <= CODE_MIN) this.fullScale++;
    }
    this.filled += QUANTUM;

    const r = this.recording;
    if (r) {
      r.add(codes, out);
      const limit = r.frames >= this.recordLimit;
      if (limit || (this.until && board.framesClocked >= this.until)) {
        this.post(true);
        this.finishRecording(limit ? "limit" : "end");
      }
    }
    if (this.filled === li.length) this.post(false);
    if (this.stall > 0) {
      while (Date.now() - entered < this.stall) {
        // busy, as a page that starves the audio thread
      }
      this.stall = 0;
    }
    const spent = Date.now() - entered;
    const b = this.batch;
    b.quanta++;
    b.spent += spent;
    b.worst = Math.max(b.worst, spent);
    return true;
  }

  post(partial) {
    const board = this.board;
    const consoleBytes = board.takeConsole();
    const events = board.takeEvents();
    const r = this.recording;
    const text = latin1(consoleBytes);
    if (r) {
      r.console += text;
      for (const e of events) r.events.push([e.t, e.name, String(e.value)]);
    }
    const leds = [];
    for (const e of events) if (e.name === "led") leds.push([e.t, Number(e.value)]);
    const input = this.left.input.slice(0, this.filled), output = this.left.output.slice(0, this.filled);
    const b = this.batch;
    this.port.postMessage({
      type: "state", t: board.nowSeconds, led: board.led ? 1 : 0, sw1: board.sw1Pressed ? 1 : 0,
      mode: board.mode, name: this.modeNames[board.mode] || "?", params: Array.from(board.params),
      fullScale: this.fullScale, powerUps: this.powerUps, console: text, leds,
      recordFrames: r ? r.frames : null, recordLimit: this.recordLimit,
      late: this.clock.late, quanta: this.clock.quanta, spentMs: b.spent, worstMs: b.worst,
      batchQuanta: b.quanta, input, output, partial,
      ...(this.keys.dropped ? { dropped: this.keys.dropped } : {}),
    }, [input.buffer, output.buffer]);
    this.batch = { quanta: 0, spent: 0, worst: 0 };
    this.filled = 0;
  }
}

registerProcessor("korva-board", BoardProcessor);
