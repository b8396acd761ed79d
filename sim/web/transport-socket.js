// The front panel's link to a board run by korva_sim --panel: one WebSocket to the program
// that served the page. Commands go out as short text messages ("key HH T", "sw1 down T",
// "sw1 up T", T the time the person made it: the event's timeStamp in ms, which korva_sim
// places on the board's time line), and "tick T" now and then (T the time a timer of the page
// was due: how late the page's main thread runs); the modes' names, the console's history and
// the board's state come back as JSON text messages and its audio as binary messages (a uint32
// frame count n, then n int16 samples of the left input and n of the left output). The history
// also says whether korva_sim serves the in-page board too (--site). The sound is played here
// from those frames, queued a little ahead of the audio clock. While no simulator answers, the
// link is tried again and again, waiting longer each time (up to RETRY_MAX_MS), and a simulator
// that comes back on the same address is taken up as a new board. Implements the transport
// that panel.js drives (see panel.js).
//
// Context: the page's main thread.
const RATE = 48000;
const RETRY_FIRST_MS = 500;
const RETRY_MAX_MS = 8000;

export function createTransport() {
  let ws = null, ui = null, audio = null, next = 0;
  let retryMs = RETRY_FIRST_MS, retryTimer = 0, everOpened = false;

  function send(text) {
    if (ws && ws.readyState === WebSocket.OPEN) ws.send(text);
  }

  // An event's time as the protocol writes it: ms with up to three decimals.
  function stamp(at) {
    return typeof at === "number" && Number.isFinite(at) && at >= 0 ? " " + at.toFixed(3) : "";
  }

  function samples(data, offset, n) {
    const out = new Float32Array(n);
    for (let i = 0; i < n; i++) out[i] = data.getInt16(offset + 2 * i, true) / 32768;
    return out;
  }

  function play(output) {
    const n = output.length;
    if (!audio || audio.state !== "running" || n === 0) return;
    const buf = audio.createBuffer(1, n, RATE);
    buf.getChannelData(0).set(output);
    const src = audio.createBufferSource();
    src.buffer = buf;
    src.connect(audio.destination);
    const now = audio.currentTime;
    if (next < now + 0.05 || next > now + 0.5) next = now + 0.1;
    src.start(next);
    next += n / RATE;
    ui.played(n);
  }

  function onAudio(buffer) {
    if (buffer.byteLength < 4) return;
    const data = new DataView(buffer);
    const n = data.getUint32(0, true);
    if (buffer.byteLength !== 4 + 4 * n) return;
    const output = samples(data, 4 + 2 * n, n);
    ui.audio(samples(data, 4, n), output);
    play(output);
  }

  function connect() {
    let opened = false;
    ws = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/ws");
    ws.binaryType = "arraybuffer";
    ws.onopen = () => {
      opened = everOpened = true;
      retryMs = RETRY_FIRST_MS;
      ui.reset(); // a new run, or the same one again: its history follows
      ui.link("Connected.", true);
    };
    ws.onclose = () => {
      ws = null;
      const seconds = (retryMs / 1000).toFixed(1).replace(/\.0$/, "");
      const why = opened ? "The simulator has gone (the run ended or was stopped)."
        : everOpened ? "No simulator answers yet."
          : "No simulator answers here: this page is served by korva_sim --panel.";
      ui.link(`${why} Trying again in ${seconds} s\u2026`, false);
      clearTimeout(retryTimer);
      retryTimer = setTimeout(connect, retryMs);
      retryMs = Math.min(RETRY_MAX_MS, 2 * retryMs);
    };
    ws.onmessage = (e) => {
      if (typeof e.data !== "string") return onAudio(e.data);
      const m = JSON.parse(e.data);
      if (m.modes !== undefined) ui.modes(m.modes);
      else if (m.history !== undefined) {
        ui.history(m.history);
        if (ui.site) ui.site(m.site === true);
      } else {
        if (m.full_scale !== undefined) m.fullScale = m.full_scale;
        ui.state(m);
      }
    };
  }

  return {
    kind: "socket",
    features: { power: false, cycle: false, input: false, record: false, late: false },

    start(handlers) {
      ui = handlers;
      connect();
    },

    key(byte, at) {
      send("key " + byte.toString(16).padStart(2, "0") + stamp(at));
    },

    sw1(down, at) {
      send((down ? "sw1 down" : "sw1 up") + stamp(at));
    },

    tick(at) {
      if (stamp(at)) send("tick" + stamp(at));
    },

    async sound(on) {
      if (on && !audio) {
        audio = new AudioContext({ sampleRate: RATE });
        next = 0;
      } else if (!on && audio) {
        const closing = audio;
        audio = null;
        await closing.close();
      }
    },
  };
}
