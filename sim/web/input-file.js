// The codec's input from a file chosen in the page, for the in-page board: a WAV that korva_sim
// --in reads word for word gives exactly its codes; a file korva_sim refuses is refused for
// korva_sim's reason; anything else is decoded (and resampled to 48 kHz) by the browser, and
// the page says so. The reading and converting run in a worker (wav-worker.js), so that the
// page stays responsive; the browser's decoder runs off the main thread of its own accord.
//
// Context: the page's main thread.
import { SAMPLE_RATE } from "./board-core.js";
import { MAX_FILE_BYTES, MAX_FRAMES } from "./wav-file.js";

// A length of audio for the page: milliseconds below a second ("10 ms"), seconds above.
export function duration(frames) {
  const ms = (1000 * frames) / SAMPLE_RATE;
  if (ms < 1000) return `${Number(ms.toPrecision(ms < 10 ? 2 : 3))} ms`;
  return `${(ms / 1000).toFixed(1)} s`;
}

const MB = 1024 * 1024;
// What the page says of the files it takes.
export const INPUT_LIMITS = `Files of up to ${MAX_FILE_BYTES / MB} MB; the first ` +
  `${MAX_FRAMES / SAMPLE_RATE / 60} minutes of a longer one play.`;

let worker = null, nextId = 1;
const waiting = new Map();

function ask(message, transfer = []) {
  if (!worker) {
    worker = new Worker("wav-worker.js", { type: "module" });
    worker.onmessage = (e) => {
      const done = waiting.get(e.data.id);
      waiting.delete(e.data.id);
      if (done) done(e.data);
    };
  }
  const id = nextId++;
  return new Promise((resolve) => {
    waiting.set(id, resolve);
    worker.postMessage(Object.assign({ id }, message), transfer);
  });
}

function loop(frames, total) {
  return frames < total ? `its first ${duration(frames)} of ${duration(total)} in a loop`
    : `${duration(frames)} in a loop`;
}

// The codes of `file` for the codec's input: -> { codes (interleaved), line (what the page
// says about it) }; throws an Error with a one-line message for a file the page does not take.
export async function readAudioFile(file) {
  const name = file.name;
  if (file.size > MAX_FILE_BYTES) {
    throw new Error(`${name}: ${Math.ceil(file.size / MB)} MB, more than the ${MAX_FILE_BYTES / MB} MB ` +
      "the page reads");
  }
  const read = await ask({ type: "read", file });
  if (read.error) throw new Error(`${name}: cannot be read (${read.error})`);
  if (read.exact) {
    const { frames, totalFrames, codes } = read.exact;
    return {
      codes,
      line: `${name}: a 48 kHz WAV read word for word (the codes korva_sim reads), ${loop(frames, totalFrames)}.`,
    };
  }
  if (read.refused !== undefined) {
    throw new Error(`${name}: refused, as korva_sim --in refuses it: ${read.refused}`);
  }
  let audio;
  try {
    audio = await new OfflineAudioContext(2, 1, SAMPLE_RATE).decodeAudioData(await file.arrayBuffer());
  } catch (e) {
    throw new Error(`${name}: not an audio file this browser can decode (and not a WAV the page ` +
      `reads word for word: ${read.other})`);
  }
  const n = Math.min(audio.length, MAX_FRAMES);
  const left = audio.getChannelData(0).slice(0, n);
  const right = audio.numberOfChannels > 1 ? audio.getChannelData(1).slice(0, n) : null;
  const made = await ask({ type: "codes", left, right }, right ? [left.buffer, right.buffer] : [left.buffer]);
  if (made.error) throw new Error(`${name}: ${made.error}`);
  return {
    codes: made.codes,
    line: `${name}: decoded and resampled to 48 kHz by the browser, not read word for word ` +
      `(${read.other}), so its codes are not exactly those korva_sim reads; ${loop(n, audio.length)}.`,
  };
}
