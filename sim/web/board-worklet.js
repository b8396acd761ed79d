// The board in the page's audio thread: an AudioWorkletProcessor that runs the firmware on
// the board model (board-core.js over korva.wasm) one render quantum at a time, so that the
// sound device clocks the board. Each process() call takes the quantum's 128 frames of codec
// input (the demo signal or a file's codes in a loop, or the node's audio input, the
// microphone, converted as korva_sim converts floats), renders the board for them, and plays
// the output's left channel (the one the firmware processes) on both channels of the node's
// output. Every POST_EVERY quanta it posts the board's state, console bytes, LED changes and
// the pictures' samples to the page.
//
// The page posts: {type: "key", byte}, {type: "keys", bytes (a Uint8Array), dropped (keys the
// page refused itself)}, {type: "sw1", down}, {type: "input", kind: "demo"} or
// {type: "input", kind: "codes", codes} or {type: "input", kind: "capture"},
// {type: "record", on, withInput}.
// The worklet posts: {type: "state", ...} and {type: "recording", ...} (see below).
//
// processorOptions: {module (a compiled WebAssembly.Module), input (codes, optional),
//   frames (optional: the length of an offline rendering; the recording is posted when it is
//   reached), record, recordInput (record from power-on), script ({type: [[t, text]],
//   press: [[t, hold]]}, optional)}.
//
// Keys wait in a KeyLine (key-line.js): one second of the console line at most, the rest
// dropped and counted (the state's `dropped`), and go to the board as the line carries them.
//
// Timing: AudioWorkletGlobalScope has no `performance` in Chromium, so the time the board
// takes for a quantum is measured with Date.now() (1 ms steps). A quantum is counted late
// when its render took longer than the quantum lasts (128 / 48000 s = 2.67 ms), which with
// 1 ms steps means a reading of 3 ms or more. The mean share of the quantum is the sum of the
// readings over many quanta, which the steps do not bias.
//
// Context: the AudioWorkletGlobalScope (the audio rendering thread).
import { Board, QUANTUM, SAMPLE_RATE, demoSignal, DEMO_FRAMES, codeOfFloat } from "./board-core.js";
import { KeyLine } from "./key-line.js";

const POST_EVERY = 20; // quanta between state messages: 53 ms
const QUANTUM_MS = (1000 * QUANTUM) / SAMPLE_RATE;
const OUT_SCALE = 1 / 8388608;
const RECORD_LIMIT = 5 * 60 * SAMPLE_RATE; // frames: a recording stops by itself after 5 min

function latin1(bytes) {
  let s = "";
  for (let i = 0; i < bytes.length; i += 4096) {
    s += String.fromCharCode.apply(null, bytes.subarray(i, i + 4096));
  }
  return s;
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
    this.board = new Board(o.module);
    this.modeNames = this.board.modeNames;
    this.demo = demoSignal(this.board, 0, DEMO_FRAMES);
    this.codes = o.input ? Int32Array.from(o.input) : this.demo;
    this.capture = false;
    this.pos = 0;
    this.in = new Int32Array(2 * QUANTUM);
    this.until = o.frames || 0;
    for (const [t, text] of (o.script && o.script.type) || []) this.board.typeAt(t, text);
    for (const [t, hold] of (o.script && o.script.press) || []) this.board.pressAt(t, hold);
    this.recording = o.record ? new Recording(0, !!o.recordInput) : null;
    this.keys = new KeyLine();
    this.late = 0;
    this.quanta = 0;
    this.batch = { quanta: 0, spent: 0, worst: 0 };
    this.left = { input: new Float32Array(QUANTUM * POST_EVERY), output: new Float32Array(QUANTUM * POST_EVERY) };
    this.filled = 0;
    this.port.onmessage = (e) => this.command(e.data);
  }

  command(m) {
    const board = this.board;
    switch (m.type) {
      case "key":
        this.keys.push(m.byte, this.nowNs());
        break;
      case "keys":
        for (let i = 0, now = this.nowNs(); i < m.bytes.length; i++) this.keys.push(m.bytes[i], now);
        this.keys.dropped += m.dropped || 0;
        break;
      case "sw1":
        board.sw1(m.down);
        if (this.recording) this.recording.sw1.push([board.nowSeconds, m.down ? 1 : 0]);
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
          this.finishRecording();
        }
        break;
    }
  }

  nowNs() {
    return Math.round(this.board.nowSeconds * 1e9);
  }

  // The waiting keys onto the console line, as far as it carries them by now.
  feedKeys() {
    this.keys.take(this.nowNs(), (at, byte) => {
      this.board.typeAt(at / 1e9, [byte]);
      if (this.recording) this.recording.keys.push([at / 1e9, byte]);
    });
  }

  finishRecording() {
    const [message, transfer] = this.recording.message();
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
    const board = this.board;
    const codes = this.input(inputs);
    this.feedKeys();
    const started = Date.now();
    const out = board.render(codes, QUANTUM);
    const spent = Date.now() - started;

    this.quanta++;
    if (spent > QUANTUM_MS) this.late++;
    const b = this.batch;
    b.quanta++;
    b.spent += spent;
    b.worst = Math.max(b.worst, spent);

    const speakers = outputs[0];
    const li = this.left.input, lo = this.left.output, at = this.filled;
    for (let i = 0; i < QUANTUM; i++) {
      const x = out[2 * i] * OUT_SCALE;
      for (const ch of speakers) ch[i] = x;
      li[at + i] = codes[2 * i] * OUT_SCALE;
      lo[at + i] = x;
    }
    this.filled += QUANTUM;

    const r = this.recording;
    if (r) {
      r.add(codes, out);
      if (r.frames >= RECORD_LIMIT || (this.until && board.framesClocked >= this.until)) {
        this.post(true);
        this.finishRecording();
      }
    }
    if (this.filled === li.length) this.post(false);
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
      console: text, leds,
      late: this.late, quanta: this.quanta, spentMs: b.spent, worstMs: b.worst, batchQuanta: b.quanta,
      input, output, partial, ...(this.keys.dropped ? { dropped: this.keys.dropped } : {}),
    }, [input.buffer, output.buffer]);
    this.batch = { quanta: 0, spent: 0, worst: 0 };
    this.filled = 0;
  }
}

registerProcessor("korva-board", BoardProcessor);
