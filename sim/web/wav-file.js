// korva_sim's reading of a WAV file, in the page: readWav() gives either the very codes
// korva_sim --in reads from the file, or the reason korva_sim gives for refusing it, or says
// that the file is not one this reader can vouch for (another rate, another coding, a layout
// whose reading depends on more than this reader follows), which the page then leaves to the
// browser's decoder and says so.
//
// korva_sim reads WAV files through libsndfile, so this follows libsndfile's walk over the
// chunks as the version korva_sim links reads them: the first 'fmt ' chunk and the first
// 'data' chunk after it, chunks of unknown names skipped, the header read through a buffer
// of at most 64 KiB (a walk that reaches its end before the 'data' chunk finds none), a
// PEAK chunk whose size must fit the channels, a full extensible sub-format GUID; then
// korva_sim's own limit of 64 channels and its "no audio frames".
//
// Runs in node 18+, a page and a worker: no DOM.
import { SAMPLE_RATE, codeOfFloat } from "./board-core.js";

// The largest file the page reads, and the longest stretch of it the board keeps in a loop.
export const MAX_FILE_BYTES = 256 * 1024 * 1024;
export const MAX_FRAMES = 5 * 60 * SAMPLE_RATE;

// korva_sim refuses more channels than this (its own check, after libsndfile's).
const MAX_INPUT_CHANNELS = 64;
// libsndfile refuses more channels than this.
const LIBRARY_MAX_CHANNELS = 1024;
// libsndfile's header buffer: 256 bytes at first, doubled as reads need it, never past
// 100 KiB, and every read of a header field wants 16 bytes of room beyond its start.
const HEADER_FIRST = 256;
const HEADER_MOST = 100 * 1024;
const HEADER_ROOM = 16;
// Chunks before 'data' and the 'fmt ' chunk itself are vouched for only this far into the
// file, where the header buffer can always grow to hold what is read next.
const SAFE_HEADER_BYTES = 51000;

const FORMAT_PCM = 1;
const FORMAT_IEEE_FLOAT = 3;
const FORMAT_EXTENSIBLE = 0xfffe;
// The tail of the sub-format GUIDs that are plain format tags, and the tags whose GUIDs
// libsndfile knows (PCM, MS ADPCM, float, A-law, µ-law).
const GUID_TAIL = [0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71];
const GUID_TAGS = [1, 2, 3, 6, 7];
// The two ambisonic B-format GUIDs' tail (after the tag's 16 bits).
const AMBISONIC_TAIL = [0x00, 0x00, 0x21, 0x07, 0xd3, 0x11, 0x86, 0x44, 0xc8, 0xc1, 0xca, 0x00, 0x00, 0x00];

// Chunks libsndfile reads by their own rules; every other printable name is skipped.
const SPECIAL = new Set(["RIFF", "RIFX", "fmt ", "data", "fact", "PEAK", "cue ", "smpl", "acid",
  "LIST", "INFO", "bext", "cart", "exif", "ds64"]);

const LIBRARY = "not an audio file libsndfile can read";
const NO_DATA = `${LIBRARY} (Error in WAV file. No 'data' chunk marker)`;

class Refused {
  constructor(reason) {
    this.reason = reason;
  }
}
class Unsure {
  constructor(why) {
    this.why = why;
  }
}
const refuse = (reason) => {
  throw new Refused(reason);
};
const unsure = (why) => {
  throw new Unsure(why);
};

function fourcc(bytes, at) {
  return String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
}

function printable(bytes, at) {
  for (let i = 0; i < 4; i++) if (bytes[at + i] < 32 || bytes[at + i] > 126) return false;
  return true;
}

// The file as libsndfile's header parser reads it: a position in the file, and the header
// buffer's length and fill. The parser reads the header sequentially, so the buffer's index
// is always its fill; a skip the buffer cannot hold moves the file position alone.
class HeaderReader {
  constructor(bytes) {
    this.bytes = bytes;
    this.view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
    this.length = bytes.length;
    this.pos = 0; // the file position
    this.index = 0; // the buffer's index (and fill)
    this.size = HEADER_FIRST; // the buffer's length
  }

  // The room every field of a header read asks for: false when the buffer can grow no more,
  // which ends that read with the rest of its fields zero.
  room() {
    if (this.index + HEADER_ROOM < this.size) return true;
    if (2 * this.size > HEADER_MOST) return false;
    this.size *= 2;
    return true;
  }

  // A field of n bytes (1, 2 or 4, little-endian); null when the read ends here. Past the
  // end of the file a field reads as zero.
  field(n) {
    if (!this.room()) return null;
    if (this.pos + n > this.length) {
      this.pos = this.length;
      return 0;
    }
    const v = n === 1 ? this.bytes[this.pos] : n === 2 ? this.view.getUint16(this.pos, true) : this.view.getUint32(this.pos, true);
    this.pos += n;
    this.index += n;
    return v;
  }

  // A forward skip of n bytes; false when the read ends here.
  skip(n) {
    if (!this.room()) return false;
    if (this.index + n >= this.size) {
      const grown = n > this.size ? 2 * Math.max(n, HEADER_FIRST) : 2 * this.size;
      if (grown <= HEADER_MOST) this.size = grown;
    }
    if (this.index >= this.size || this.index + n > this.size) {
      this.pos += n; // skipped in the file, not kept in the buffer
      return true;
    }
    const kept = Math.min(n, Math.max(0, this.length - this.pos));
    this.pos += kept;
    this.index += kept;
    return true;
  }
}

// The 'fmt ' chunk whose body starts at h.pos, read field by field as libsndfile reads it,
// then the rest of it skipped. -> { channels, rate, width (bytes a sample), float }
function readFmt(h, size) {
  if (size < 16) refuse(`${LIBRARY} (Error in WAV/W64/RF64 file. Short 'fmt ' chunk)`);
  if (h.pos + size > Math.min(SAFE_HEADER_BYTES, h.length)) {
    unsure("its 'fmt ' chunk lies far into the file or is cut short");
  }
  const body = h.pos;
  const fields = (widths) => widths.map((n) => h.field(n));
  let [tag, channels, rate, , blockAlign, bits] = fields([2, 2, 4, 4, 2, 2]);
  let read = 16;
  let extensible = false;
  if (tag === FORMAT_EXTENSIBLE) {
    if (size < 40) unsure("its extensible 'fmt ' chunk is too short");
    fields([2, 2, 4, 4, 2, 2, 1, 1, 1, 1, 1, 1, 1, 1]);
    read = 40;
    const guid = Array.from(h.bytes.subarray(body + 24, body + 40));
    const known = GUID_TAGS.find((t) => guid[0] === t && guid.slice(2).every((x, i) => x === GUID_TAIL[i]));
    const ambisonic = (guid[0] === 1 || guid[0] === 3) && guid.slice(2).every((x, i) => x === AMBISONIC_TAIL[i]);
    if (guid[1] !== 0 || (known === undefined && !ambisonic)) {
      refuse(`${LIBRARY} (File contains data in an unimplemented format)`);
    }
    if (ambisonic) unsure("it is an ambisonic B-format file");
    tag = known;
    extensible = true;
  }
  const width = Math.ceil(bits / 8);
  if (tag === FORMAT_PCM) {
    if (bits < 1 || bits > 32) unsure(`it has PCM samples of ${bits} bits`);
    if (!extensible && bits === 24 && blockAlign === 4 * channels) {
      unsure("its header leaves open whether its 24-bit samples come in 32-bit words");
    }
  } else if (tag === FORMAT_IEEE_FLOAT) {
    if (width !== 4 && width !== 8) unsure(`it has float samples of ${bits} bits`);
  } else {
    unsure(`its samples are in format ${tag}, which the page does not decode itself`);
  }
  if (size > read) h.skip(size - read);
  return { channels, rate, width, float: tag === FORMAT_IEEE_FLOAT };
}

// A LIST chunk of INFO texts, each a printable name and a size, exactly filling it: read by
// libsndfile as a whole. Anything else in a LIST is left to the browser.
function plainInfoList(h, size) {
  const b = h.bytes, start = h.pos, end = start + size;
  if (size < 4 || end > h.length || end > SAFE_HEADER_BYTES || fourcc(b, start) !== "INFO") return false;
  let at = start + 4;
  while (at < end) {
    if (at + 8 > end || !printable(b, at)) return false;
    const n = h.view.getUint32(at + 4, true);
    at += 8 + n + (n & 1);
  }
  return at === end;
}

// libsndfile's walk over the chunks. -> { fmt, dataAt, dataBytes } or throws Refused/Unsure.
function walk(h) {
  const b = h.bytes, length = h.length;
  h.pos = h.index = 12; // RIFF, its size and WAVE
  const riffSize = h.view.getUint32(4, true);
  let fmt = null, dataAt = -1, dataBytes = 0;
  let size = 0;
  for (;;) {
    const pad = size & 1;
    size = 0;
    if (!h.skip(pad)) break;
    const at = h.pos;
    const first = h.field(4);
    if (first === null || first === 0) break; // the buffer is full, or a zero name: the end
    const name = fourcc(b, at);
    const read = h.field(4);
    size = read === null ? 0 : read;
    const body = h.pos;
    switch (name) {
      case "RIFF":
      case "RIFX":
        refuse(`${LIBRARY} (Error in WAV file. No 'RIFF' chunk marker)`);
        break;
      case "fmt ":
        if (fmt) unsure("it has two 'fmt ' chunks");
        if (read === null) unsure("its 'fmt ' chunk lies far into the file");
        fmt = readFmt(h, size);
        break;
      case "data": {
        if (!fmt) refuse(NO_DATA);
        if (dataAt >= 0) unsure("it has two 'data' chunks");
        dataAt = body;
        dataBytes = size;
        if (size === 0 && riffSize === 8 && length > 44) dataBytes = length - body;
        dataBytes = Math.min(dataBytes, length - body);
        h.pos += dataBytes + (size & 1); // a seek in the file past the samples and their pad
        size = 0;
        break;
      }
      case "fact":
        if (size !== 4 || body + 4 > SAFE_HEADER_BYTES) unsure("its 'fact' chunk is not of 4 bytes");
        h.skip(4);
        break;
      case "PEAK":
        if (!fmt) refuse(`${LIBRARY} (Error in WAV file. 'PEAK' chunk found before 'fmt ' chunk)`);
        if (size !== 8 + 8 * fmt.channels) refuse(`${LIBRARY} (Error in WAV file. Bad 'PEAK' chunk)`);
        if (body + size > SAFE_HEADER_BYTES) unsure("its 'PEAK' chunk lies far into the file");
        h.skip(size);
        break;
      case "bext": // read whole, whatever its size
        h.skip(size);
        break;
      case "LIST":
        if (!plainInfoList(h, size)) unsure("it has a LIST chunk the page does not follow");
        h.skip(size);
        break;
      default:
        if (SPECIAL.has(name)) unsure(`it has a '${name}' chunk the page does not follow`);
        if (!printable(b, at)) {
          if (size < 0xffff0000 && (h.pos & 3) !== 0) unsure("it has a chunk of an unreadable name");
          return { fmt, dataAt, dataBytes };
        }
        if (size >= 0xffff0000) return { fmt, dataAt, dataBytes };
        if (!h.skip(size)) break;
    }
    if (size >= length || h.pos >= length - 4) break;
  }
  return { fmt, dataAt, dataBytes };
}

function readSamples(bytes, fmt, dataAt, frames) {
  const v = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const { width, channels } = fmt;
  const sample = (at) => {
    if (fmt.float) return codeOfFloat(width === 4 ? v.getFloat32(at, true) : v.getFloat64(at, true));
    switch (width) {
      case 1:
        return (bytes[at] - 128) << 16;
      case 2:
        return v.getInt16(at, true) << 8;
      case 3:
        return ((bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16)) << 8) >> 8;
      default:
        return v.getInt32(at, true) >> 8;
    }
  };
  const codes = new Int32Array(2 * frames);
  const frameBytes = width * channels;
  for (let k = 0, at = dataAt; k < frames; k++, at += frameBytes) {
    codes[2 * k] = sample(at);
    codes[2 * k + 1] = channels >= 2 ? sample(at + width) : 0;
  }
  return codes;
}

// What korva_sim --in makes of the file's bytes (an ArrayBuffer or Uint8Array):
//   { exact: { rate, channels, frames, totalFrames, codes } }: korva_sim's codes, the first
//       channel left and the second right (zeros for a mono file); at most `maxFrames` frames
//       of the file's `totalFrames`;
//   { refused: reason }: korva_sim refuses the file, for this reason (its message after the
//       file's name);
//   { other: why }: not a file this reader vouches for (why, as the end of a sentence
//       "... because ..."); korva_sim may read it, converting or decoding it.
export function readWav(buffer, maxFrames = Infinity) {
  const bytes = buffer instanceof Uint8Array ? buffer : new Uint8Array(buffer);
  if (bytes.length < 12 || fourcc(bytes, 0) !== "RIFF" || fourcc(bytes, 8) !== "WAVE") {
    return { other: "it is not a RIFF WAVE file" };
  }
  try {
    const h = new HeaderReader(bytes);
    const { fmt, dataAt, dataBytes } = walk(h);
    if (dataAt < 0) refuse(NO_DATA);
    const { channels, rate } = fmt;
    if (channels < 1) refuse(`${LIBRARY} (Channel count is zero)`);
    if (channels > LIBRARY_MAX_CHANNELS) refuse(`${LIBRARY} (Too many channels specified)`);
    // (The first word of the samples is read through the header buffer, if it has room.)
    if (h.room() && dataAt + 4 <= bytes.length && ["wvpk", "OggS"].includes(fourcc(bytes, dataAt))) {
      refuse(`${LIBRARY} (Error in WAV file. Data is in WAVPACK format)`);
    }
    if (rate < 1 || rate > 0x7fffffff) refuse(`${LIBRARY} (Internal error : SF_INFO struct incomplete)`);
    if (channels > MAX_INPUT_CHANNELS) refuse(`${channels} channels, more than ${MAX_INPUT_CHANNELS}`);
    const totalFrames = Math.floor(Math.min(dataBytes, bytes.length - dataAt) / (fmt.width * channels));
    if (totalFrames === 0) refuse("no audio frames");
    if (rate !== SAMPLE_RATE) unsure(`it is at ${rate} Hz, which korva_sim converts to 48000 Hz itself`);
    const frames = Math.min(totalFrames, maxFrames);
    return { exact: { rate, channels, frames, totalFrames, codes: readSamples(bytes, fmt, dataAt, frames) } };
  } catch (e) {
    if (e instanceof Refused) return { refused: e.reason };
    if (e instanceof Unsure) return { other: e.why };
    throw e;
  }
}

// The codes of a WAV file korva_sim reads word for word: { rate, channels, frames, codes,
// exact: true }; throws an Error "WAV: ..." with korva_sim's reason for a file it refuses,
// or the reason this reader does not read it.
export function parseWav(buffer) {
  const r = readWav(buffer);
  if (r.exact) return Object.assign(r.exact, { exact: true });
  throw new Error(`WAV: ${r.refused !== undefined ? r.refused : r.other}`);
}
