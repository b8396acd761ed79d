// The front panel's link to a board that runs in this page: the firmware and the board model
// compiled to WebAssembly (korva.wasm), compiled here once and handed to an AudioWorklet
// (board-worklet.js) whose render quanta clock the board, in an AudioContext at 48 kHz. The
// codec's input is the demo signal, a file chosen in the page or the microphone; "Record"
// keeps the output's exact codes and offers them as a WAV; "Power cycle" gives a fresh board;
// "Pin trace" offers the board's pins over its last TRACE_SECONDS as a Value Change Dump.
// Keys and SW1 carry the time the person made them (board-worklet.js places them on the
// board's time line). Implements the transport that panel.js drives (see panel.js), and
// window.korvaBoard for tests and benchmarks:
// renderOffline() runs the same worklet in an OfflineAudioContext, faster than real time.
//
// Context: the page's main thread.
import { SAMPLE_RATE, QUANTUM, wavFromCodes } from "./board-core.js";
import { INPUT_LIMITS, readAudioFile } from "./input-file.js";
import { KEY_BACKLOG } from "./key-line.js";
import { keepOffline } from "./offline.js";

const PROCESSOR = "korva-board";
const QUANTUM_MS = (1000 * QUANTUM) / SAMPLE_RATE;
// The pins' trace the board keeps (without the word select: a few hundred bytes a second).
export const TRACE_SECONDS = 30;

function base64(buffer) {
  const bytes = new Uint8Array(buffer);
  let s = "";
  for (let i = 0; i < bytes.length; i += 8192) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  return btoa(s);
}

// The time now for a file's name: 2027-01-02-15-04-05.
function fileStamp() {
  return new Date().toISOString().slice(0, 19).replace(/[:T]/g, "-");
}

export function createTransport() {
  let ui = null, context = null, node = null, gain = null, soundOn = true;
  let capture = null, captureNode = null;
  let choice = { kind: "demo" }, fileInput = null; // file codes for the board
  let armed = false; // Record pressed before power-on: record from frame 0
  let recordingDone = null; // the stop asked for, waiting for its recording
  let powerUps = 1; // the board's, as the worklet last said
  const tracesAsked = []; // resolvers of trace(), answered in order
  const timing = []; // per state message: {mode, quanta, spentMs, worstMs}
  const module = fetch("korva.wasm")
    .then((r) => {
      if (!r.ok) throw new Error(`korva.wasm: HTTP ${r.status}`);
      return r.arrayBuffer();
    })
    .then((bytes) => WebAssembly.compile(bytes));

  // A recording as the page offers it: a WAV of the output's codes.
  function offer(r) {
    hook.lastRecording = r;
    const wav = wavFromCodes(r.output, r.frames);
    const url = URL.createObjectURL(new Blob([wav], { type: "audio/wav" }));
    return { url, name: `korva-${fileStamp()}.wav`, frames: r.frames };
  }

  function onMessage(m) {
    if (m.type === "modes") {
      ui.modes(m.names);
      return;
    }
    if (m.type === "trace") {
      const resolve = tracesAsked.shift();
      if (resolve) resolve(m);
      return;
    }
    if (m.type === "recording") {
      if (recordingDone) recordingDone(m);
      else ui.recorded(offer(m), m.reason); // stopped by itself: its limit, a power cycle
      recordingDone = null;
      return;
    }
    if (m.powerUps !== powerUps) {
      powerUps = m.powerUps;
      ui.reset();
    }
    timing.push({ mode: m.mode, quanta: m.batchQuanta, spentMs: m.spentMs, worstMs: m.worstMs });
    if (timing.length > 5000) timing.splice(0, 1000);
    // The worklet's share of each quantum over the last 10 s or so: its whole process() calls
    // (the readings are 1 ms steps: only a sum over many quanta says how long one takes).
    let quanta = 0, spent = 0;
    for (let i = Math.max(1, timing.length - 190); i < timing.length; i++) {
      quanta += timing[i].quanta;
      spent += timing[i].spentMs;
    }
    m.load = quanta ? spent / (quanta * QUANTUM_MS) : 0;
    ui.state(m);
    ui.audio(m.input, m.output);
    if (soundOn) ui.played(m.output.length);
  }

  function post(message, transfer) {
    if (node) node.port.postMessage(message, transfer || []);
  }

  // Keys go to the worklet together, one message for all those typed (or pasted) in one
  // task, each with the time the person made it (NaN: none given); more than the worklet could
  // ever hold are dropped here and counted with its own.
  let keyBatch = null;
  function queueKey(byte, at) {
    if (!keyBatch) {
      keyBatch = { bytes: [], ats: [], dropped: 0 };
      queueMicrotask(() => {
        const { bytes, ats, dropped } = keyBatch;
        keyBatch = null;
        post({ type: "keys", bytes: Uint8Array.from(bytes), ats: Float64Array.from(ats), dropped });
      });
    }
    if (keyBatch.bytes.length < KEY_BACKLOG) {
      keyBatch.bytes.push(byte);
      keyBatch.ats.push(typeof at === "number" && Number.isFinite(at) ? at : NaN);
    } else keyBatch.dropped++;
  }

  function dropCapture() {
    if (captureNode) captureNode.disconnect();
    if (capture) for (const track of capture.getTracks()) track.stop();
    capture = captureNode = null;
  }

  async function openCapture() {
    capture = await navigator.mediaDevices.getUserMedia({
      audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
      video: false,
    });
    const track = capture.getAudioTracks()[0];
    return `The microphone${track && track.label ? " (" + track.label + ")" : ""}: its left ` +
      "channel is the codec's left.";
  }

  function connectCapture() {
    if (!context || !capture || captureNode) return;
    captureNode = context.createMediaStreamSource(capture);
    captureNode.connect(node);
  }

  // The chosen input to the running board.
  function applyInput() {
    if (choice.kind === "mic") {
      connectCapture();
      post({ type: "input", kind: "capture" });
    } else if (choice.kind === "file") {
      if (!node) return; // the board takes them at power-on
      const codes = fileInput.slice();
      post({ type: "input", kind: "codes", codes }, [codes.buffer]);
    } else {
      post({ type: "input", kind: "demo" });
    }
  }

  function awaitRecording() {
    return new Promise((resolve) => {
      recordingDone = resolve;
    });
  }

  // Runs the worklet in an OfflineAudioContext for `frames` frames, as fast as it can:
  // input "demo", "file" (the file chosen in the page) or interleaved codes; script
  // {type: [[t, text]], press: [[t, hold]]}. -> the recording, with the output and input as
  // base64 WAVs (wavFromCodes) for a test to compare.
  async function renderOffline({ input = "demo", frames, script = {} }) {
    const offline = new OfflineAudioContext({ numberOfChannels: 2, length: frames, sampleRate: SAMPLE_RATE });
    await offline.audioWorklet.addModule("board-worklet.js");
    const codes = input === "demo" ? undefined : input === "file" ? fileInput : Int32Array.from(input);
    const n = new AudioWorkletNode(offline, PROCESSOR, {
      numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2],
      processorOptions: { module: await module, input: codes, frames, record: true, recordInput: true, script },
    });
    const done = new Promise((resolve) => {
      n.port.onmessage = (e) => {
        if (e.data.type === "recording") resolve(e.data);
      };
    });
    n.connect(offline.destination);
    const started = performance.now();
    const sound = await offline.startRendering();
    const wall = performance.now() - started;
    const r = await done;
    // What reached the speakers: the output's left channel on both, as floats of its codes.
    let speakerMismatches = 0;
    for (let c = 0; c < 2; c++) {
      const ch = sound.getChannelData(c);
      for (let i = 0; i < frames; i++) if (ch[i] !== r.output[2 * i] / 8388608) speakerMismatches++;
    }
    return encode(r, { wallMs: wall, speakerMismatches });
  }

  function encode(r, extra = {}) {
    return Object.assign({
      first: r.first, frames: r.frames, console: r.console, events: r.events, keys: r.keys, sw1: r.sw1,
      output: base64(wavFromCodes(r.output, r.frames)),
      input: r.input ? base64(wavFromCodes(r.input, r.frames)) : null,
    }, extra);
  }

  const hook = (window.korvaBoard = {
    renderOffline, timing, lastRecording: null, recordWithInput: false,
    stall: (ms) => post({ type: "stall", ms }), // the audio thread busy for ms, for tests
    recordLimit: undefined, // frames a recording stops at, if set before Start (for tests)
    encodedRecording: () => (hook.lastRecording ? encode(hook.lastRecording) : null),
    get late() {
      return window.korvaPanel ? window.korvaPanel.late : 0;
    },
    get sampleRate() {
      return context ? context.sampleRate : 0;
    },
  });

  return {
    kind: "inpage",
    features: { power: true, cycle: true, input: true, record: true, late: true, trace: true },
    traceSeconds: TRACE_SECONDS,
    inputLimits: INPUT_LIMITS,

    start(handlers) {
      ui = handlers;
      ui.link("Loading the board\u2026", false);
      module.then(
        () => ui.link("Ready: press Start to power the board on. Browsers let a page make sound only after a click.", false),
        (e) => ui.link(`The board could not be loaded (${e.message}).`, false));
      keepOffline();
    },

    async power() {
      context = new AudioContext({ sampleRate: SAMPLE_RATE, latencyHint: "interactive" });
      if (context.sampleRate !== SAMPLE_RATE) {
        throw new Error(`the sound device runs at ${context.sampleRate} Hz, not 48000 Hz`);
      }
      await context.audioWorklet.addModule("board-worklet.js");
      const options = {
        module: await module, record: armed, recordInput: hook.recordWithInput,
        periodMs: 1000 * (context.baseLatency || 0.01), recordLimit: hook.recordLimit,
        traceSeconds: TRACE_SECONDS,
      };
      if (choice.kind === "file") options.input = fileInput;
      node = new AudioWorkletNode(context, PROCESSOR, {
        numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [2], processorOptions: options,
      });
      node.port.onmessage = (e) => onMessage(e.data);
      gain = context.createGain();
      gain.gain.value = soundOn ? 1 : 0;
      node.connect(gain).connect(context.destination);
      if (choice.kind === "mic") applyInput();
      await context.resume();
      ui.link("The board is running.", true);
    },

    async setInput(c) {
      let line;
      if (c.kind === "file") {
        const read = await readAudioFile(c.file);
        fileInput = read.codes;
        line = read.line;
      } else if (c.kind === "mic") {
        if (!capture) line = await openCapture();
        else line = "The microphone: its left channel is the codec's left.";
      } else {
        line = "The built-in demo signal (8 s, in a loop).";
      }
      if (c.kind !== "mic") dropCapture();
      choice = { kind: c.kind };
      applyInput();
      return line;
    },

    // `at`: when the person made it, the event's timeStamp (ms).
    key(byte, at) {
      if (!node) ui.link("The board is off: press Start first.", false);
      queueKey(byte, at);
    },

    sw1(down, at) {
      post({ type: "sw1", down, at });
    },

    // A timer of the page was due at `at` (ms): how late the main thread runs.
    tick(at) {
      post({ type: "tick", at });
    },

    // A power cycle: a fresh board, every setting at its power-up value.
    async cycle() {
      post({ type: "power-cycle" });
    },

    async sound(on) {
      soundOn = on;
      if (gain) gain.gain.value = on ? 1 : 0;
    },

    // The pins' trace the board has kept, as a file to download (null while it is off).
    async trace() {
      if (!node) return null;
      const m = await new Promise((resolve) => {
        tracesAsked.push(resolve);
        post({ type: "trace" });
      });
      const url = URL.createObjectURL(new Blob([m.vcd], { type: "text/plain" }));
      return { url, name: `korva-pins-${fileStamp()}.vcd`, bytes: m.vcd.length, t: m.t,
        seconds: Math.min(m.t, TRACE_SECONDS) };
    },

    async record(on) {
      if (!node) {
        armed = on;
        return null;
      }
      if (on) {
        post({ type: "record", on: true, withInput: hook.recordWithInput });
        return null;
      }
      const done = awaitRecording();
      post({ type: "record", on: false });
      return offer(await done);
    },
  };
}
