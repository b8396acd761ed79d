// The front panel's link to a board run by korva_sim --panel: one WebSocket to the program
// that served the page. Commands go out as short text messages ("key HH", "sw1 down",
// "sw1 up"); the board's state comes back as JSON text messages and its audio as binary
// messages (a uint32 frame count n, then n int16 samples of the left input and n of the left
// output). The first JSON message is the console's history, and says whether korva_sim also
// serves the in-page board (--site). The sound is played here from those frames, queued a
// little ahead of the audio clock. Implements the transport that panel.js drives (see
// panel.js).
const RATE = 48000;

export function createTransport() {
  let ws = null, ui = null, audio = null, next = 0;

  function send(text) {
    if (ws && ws.readyState === WebSocket.OPEN) ws.send(text);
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

  return {
    kind: "socket",
    features: { power: false, input: false, record: false, late: false },

    start(handlers) {
      ui = handlers;
      let opened = false;
      ws = new WebSocket((location.protocol === "https:" ? "wss://" : "ws://") + location.host + "/ws");
      ws.binaryType = "arraybuffer";
      ws.onopen = () => {
        opened = true;
        ui.link("Connected.", true);
      };
      ws.onclose = () => {
        ui.link(opened ? "The simulator has gone (the run ended or was stopped)."
          : "No simulator answers here: this page is served by korva_sim --panel.", false);
      };
      ws.onmessage = (e) => {
        if (typeof e.data !== "string") return onAudio(e.data);
        const m = JSON.parse(e.data);
        if (m.history !== undefined) {
          ui.history(m.history);
          if (ui.site) ui.site(m.site === true);
        } else ui.state(m);
      };
    },

    key(byte) {
      send("key " + byte.toString(16).padStart(2, "0"));
    },

    sw1(down) {
      send(down ? "sw1 down" : "sw1 up");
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
