// The page's WAV reader (wav-file.js) against korva_sim --in, on a table of crafted files and
// on a few hundred random chunk layouts: where the reader says a file is read word for word,
// korva_sim reads it and hears the same codes, left and right, frame for frame and no more;
// where the reader refuses a file, korva_sim refuses it with the same message; the rest the
// reader leaves to the browser's decoder. The files the page once took but korva_sim refuses
// (too many channels, 'data' before 'fmt ', duplicate chunks, an extensible GUID that only
// starts as PCM's, thousands of empty chunks) are never read word for word.
//
// korva_sim's codes of a file it reads come from its tour's input.wav: the input as korva_sim
// read it, both channels.
//
// Run by CTest of the wasm preset with KORVA_SIM, KORVA_SITE and KORVA_SCRATCH.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

const SIM = process.env.KORVA_SIM;
const SITE = process.env.KORVA_SITE;
const wav = await import(path.join(SITE, 'wav-file.js'));

let scratch;
before(() => {
  fs.mkdirSync(process.env.KORVA_SCRATCH, { recursive: true });
  scratch = fs.mkdtempSync(path.join(process.env.KORVA_SCRATCH, 'wav-'));
});
after(() => fs.rmSync(scratch, { recursive: true, force: true }));

// ---- Files, written here byte by byte ------------------------------------------------------

const u16 = (v) => Buffer.from([v & 0xff, (v >> 8) & 0xff]);
const u32 = (v) => { const b = Buffer.alloc(4); b.writeUInt32LE(v >>> 0); return b; };
const text = (s) => Buffer.from(s, 'latin1');

// A chunk: name, size (the body's length unless given), body and its pad byte.
function chunk(name, body, size = body.length) {
  return Buffer.concat([text(name), u32(size), body, body.length & 1 ? Buffer.from([0]) : Buffer.alloc(0)]);
}
function riff(chunks, size) {
  const body = Buffer.concat([text('WAVE'), ...chunks]);
  return Buffer.concat([text('RIFF'), u32(size ?? body.length), body]);
}
const PCM_GUID = Buffer.from('0100000000001000800000aa00389b71', 'hex');
function fmt({ tag = 1, channels = 1, rate = 48000, bits = 16, block, guid, extra } = {}) {
  const width = Math.ceil(bits / 8);
  const align = block ?? width * channels;
  let body = Buffer.concat([u16(tag), u16(channels), u32(rate), u32(rate * align), u16(align), u16(bits)]);
  if (guid) body = Buffer.concat([body, u16(22), u16(bits), u32(channels === 2 ? 3 : 4), guid]);
  if (extra) body = Buffer.concat([body, extra]);
  return chunk('fmt ', body);
}
// Samples of n frames: distinct, never zero, in each format's range.
function samples(n, channels, kind) {
  const out = [];
  for (let k = 0; k < n; k++) {
    for (let c = 0; c < channels; c++) {
      const ch = c;
      const x = ((k * 7919 + ch * 104729) % 20011) / 20011; // 0 .. 1
      const s = 2 * x - 1 || 0.5;
      switch (kind) {
        case 'u8': out.push(Buffer.from([1 + Math.floor(254 * x)])); break;
        case 's16': out.push(u16(Math.round(s * 32000) || 1)); break;
        case 's24': { const v = Math.round(s * 8000000) || 1; out.push(Buffer.from([v & 0xff, (v >> 8) & 0xff, (v >> 16) & 0xff])); break; }
        case 's32': { const b = Buffer.alloc(4); b.writeInt32LE(Math.round(s * 2000000000) || 257); out.push(b); break; }
        case 'f32': { const b = Buffer.alloc(4); b.writeFloatLE(1.2 * s); out.push(b); break; }
        case 'f64': { const b = Buffer.alloc(8); b.writeDoubleLE(0.9 * s); out.push(b); break; }
      }
    }
  }
  return Buffer.concat(out);
}
const KIND_BITS = { u8: 8, s16: 16, s24: 24, s32: 32, f32: 32, f64: 64 };
const data = (n = 300, channels = 1, kind = 's16') => chunk('data', samples(n, channels, kind));
const empties = (n, name = 'junk') => Array.from({ length: n }, () => chunk(name, Buffer.alloc(0)));
const info = chunk('LIST', Buffer.concat([text('INFO'), chunk('ISFT', text('Lavf58.76.100\0'))]));
const peak = (channels) => chunk('PEAK', Buffer.alloc(8 + 8 * channels, 1));

// (name, bytes builder, the outcome it must have: exact, refused, other, or
// "not exact" for those of the files above that the page once read)
const table = [
  ['16-bit mono', () => riff([fmt(), data(300, 1, 's16')]), 'exact'],
  ['8-bit stereo', () => riff([fmt({ bits: 8, channels: 2 }), data(301, 2, 'u8')]), 'exact'],
  ['24-bit stereo', () => riff([fmt({ bits: 24, channels: 2 }), data(300, 2, 's24')]), 'exact'],
  ['32-bit stereo', () => riff([fmt({ bits: 32, channels: 2 }), data(300, 2, 's32')]), 'exact'],
  ['float stereo beyond full scale', () => riff([fmt({ tag: 3, bits: 32, channels: 2 }), peak(2), data(300, 2, 'f32')]), 'exact'],
  ['double, three channels', () => riff([fmt({ tag: 3, bits: 64, channels: 3 }), data(300, 3, 'f64')]), 'exact'],
  ['extensible PCM 24-bit stereo', () => riff([fmt({ tag: 0xfffe, bits: 24, channels: 2, guid: PCM_GUID }), data(300, 2, 's24')]), 'exact'],
  ['extensible float', () => riff([fmt({ tag: 0xfffe, bits: 32, channels: 2, guid: Buffer.from('0300000000001000800000aa00389b71', 'hex') }), data(300, 2, 'f32')]), 'exact'],
  ['64 channels', () => riff([fmt({ channels: 64 }), data(40, 64, 's16')]), 'exact'],
  ['a fmt chunk of 18 bytes', () => riff([fmt({ extra: u16(0) }), data(300, 1, 's16')]), 'exact'],
  ['8-bit, an odd count with its pad byte', () => riff([fmt({ bits: 8 }), data(301, 1, 'u8')]), 'exact'],
  ['8-bit, an odd count without a pad byte', () => Buffer.concat([riff([fmt({ bits: 8 })]), text('data'), u32(301), samples(301, 1, 'u8')]), 'exact'],
  ['a data size past the end', () => riff([fmt(), chunk('data', samples(300, 1, 's16'), 100000)]), 'exact'],
  ['a stream header (sizes unknown)', () => riff([fmt(), chunk('data', samples(300, 1, 's16'), 0xffffffff)], 0xffffffff), 'exact'],
  ['a header never finished', () => Buffer.concat([riff([fmt(), chunk('data', Buffer.alloc(0))], 8), samples(300, 1, 's16')]), 'exact'],
  ['LIST INFO before and after the data', () => riff([fmt(), info, data(), info]), 'exact'],
  ['skipped chunks', () => riff([chunk('JUNK', Buffer.alloc(28)), fmt(), chunk('FLLR', Buffer.alloc(3)), chunk('id3 ', text('ID3\x03xyz')), chunk('fact', u32(300)), data(), chunk('iXML', text('<x/>'))]), 'exact'],
  ['a broadcast extension of 602 bytes, and one of 100', () => riff([chunk('bext', Buffer.alloc(602, 65)), fmt(), chunk('bext', Buffer.alloc(100, 66)), data()]), 'exact'],
  ['trailing zeros', () => Buffer.concat([riff([fmt(), data()]), Buffer.alloc(40)]), 'exact'],
  ['8184 empty chunks, the last that fit', () => riff([fmt(), ...empties(8184), data()]), 'exact'],

  ['65 channels', () => riff([fmt({ channels: 65 }), data(40, 65)]), 'not exact'],
  ['100 channels', () => riff([fmt({ channels: 100 }), data(40, 100)]), 'not exact'],
  ['1024 channels', () => riff([fmt({ channels: 1024 }), data(4, 1024)]), 'refused'],
  ['1025 channels', () => riff([fmt({ channels: 1025 }), data(4, 1025)]), 'refused'],
  ['65535 channels', () => riff([fmt({ channels: 65535, block: 0xfffe }), data(2, 65535)]), 'not exact'],
  ['no channels', () => riff([fmt({ channels: 0, block: 0 }), data()]), 'refused'],
  ["'data' before 'fmt '", () => riff([data(), fmt()]), 'not exact'],
  ["no 'data'", () => riff([fmt()]), 'refused'],
  ["no 'fmt '", () => riff([data()]), 'refused'],
  ["a 'fmt ' chunk of 12 bytes", () => riff([chunk('fmt ', Buffer.alloc(12, 1)), data()]), 'refused'],
  ["two 'fmt ' chunks", () => riff([fmt(), fmt({ channels: 2 }), data()]), 'not exact'],
  ["a second 'fmt ' after the data", () => riff([fmt(), data(), fmt({ channels: 2 })]), 'not exact'],
  ["two 'data' chunks", () => riff([fmt(), data(300), data(200)]), 'not exact'],
  ['an extensible GUID only starting as PCM', () => riff([fmt({ tag: 0xfffe, guid: Buffer.concat([PCM_GUID.subarray(0, 4), Buffer.alloc(12)]) }), data()]), 'not exact'],
  ['an extensible GUID of no known format', () => riff([fmt({ tag: 0xfffe, guid: Buffer.from('0500000000001000800000aa00389b71', 'hex') }), data()]), 'refused'],
  ['10000 empty chunks before the data', () => riff([fmt(), ...empties(10000), data()]), 'not exact'],
  ['10000 empty chunks before the fmt', () => riff([...empties(10000), fmt(), data()]), 'not exact'],
  ['8185 empty chunks: the size read no more', () => riff([fmt(), ...empties(8185, 'JUNK'), data()]), 'refused'],
  ['4093 chunks of 8 bytes', () => riff([fmt(), ...Array.from({ length: 4093 }, () => chunk('pads', Buffer.alloc(8))), data()]), 'refused'],
  ['a chunk longer than the file before the data', () => riff([fmt(), chunk('JUNK', Buffer.alloc(0), 0x7fffffff), data()]), 'refused'],
  ['no frames', () => riff([fmt(), chunk('data', Buffer.alloc(0))]), 'refused'],
  ['half a frame', () => riff([fmt({ channels: 2 }), chunk('data', Buffer.alloc(2, 9))]), 'refused'],
  ['rate 0', () => riff([fmt({ rate: 0 }), data()]), 'refused'],
  ['WavPack samples', () => riff([fmt(), chunk('data', Buffer.concat([text('wvpk'), samples(100, 1, 's16')]))]), 'refused'],
  ['PEAK before fmt', () => riff([peak(1), fmt(), data()]), 'refused'],
  ['a PEAK chunk for other channels', () => riff([fmt(), peak(2), data()]), 'refused'],
  ['a bad PEAK chunk after the data', () => riff([fmt(), data(), peak(3)]), 'refused'],
  ['a second RIFF', () => riff([fmt(), chunk('RIFF', text('WAVE')), data()]), 'refused'],

  ['44.1 kHz', () => riff([fmt({ rate: 44100 }), data()]), 'other'],
  ['A-law', () => riff([fmt({ tag: 6, bits: 8 }), data(300, 1, 'u8')]), 'other'],
  ['24-bit samples in 4-byte blocks', () => riff([fmt({ bits: 24, block: 4 }), chunk('data', Buffer.alloc(400, 3))]), 'other'],
  ['big-endian RIFX', () => Buffer.concat([text('RIFX'), riff([fmt(), data()]).subarray(4)]), 'other'],
  ['not a WAV', () => text('fLaC not really a FLAC file, nor anything else'), 'other'],
];

// ---- Random layouts --------------------------------------------------------------------------

function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

function randomLayout(rnd) {
  const pick = (list) => list[Math.floor(rnd() * list.length)];
  const kind = pick(['u8', 's16', 's24', 's32', 'f32', 'f64']);
  const channels = rnd() < 0.9 ? pick([1, 2, 3]) : pick([0, 65, 1025]);
  const tag = kind.startsWith('f') ? pick([3, 3, 0xfffe]) : pick([1, 1, 0xfffe]);
  const guid = tag === 0xfffe ? Buffer.from(kind.startsWith('f') ? '0300000000001000800000aa00389b71' : '0100000000001000800000aa00389b71', 'hex') : undefined;
  const format = fmt({ tag, channels, bits: KIND_BITS[kind], rate: rnd() < 0.95 ? 48000 : pick([0, 44100]), guid,
    extra: rnd() < 0.2 ? u16(0) : undefined });
  const frames = rnd() < 0.05 ? 0 : 1 + Math.floor(rnd() * 200);
  let body = samples(frames, Math.max(channels, 1) > 64 ? 1 : Math.max(channels, 1), kind);
  if (rnd() < 0.2) body = body.subarray(0, Math.max(0, body.length - Math.floor(rnd() * 5)));
  const samplesChunk = rnd() < 0.1 ? chunk('data', body, body.length + Math.floor(rnd() * 1000)) : chunk('data', body);
  const names = ['JUNK', 'junk', 'PAD ', 'FLLR', 'id3 ', 'iXML', 'abcd', 'LIST', 'fact', 'PEAK', 'bext', 'cue ', '\x01\x02ab', '\0\0\0\0'];
  const other = () => {
    const name = pick(names);
    if (name === 'LIST') return rnd() < 0.7 ? info : chunk('LIST', Buffer.concat([text('INFO'), chunk('ICMT', text('x'), 40)]));
    if (name === 'PEAK') return peak(rnd() < 0.7 ? channels : channels + 1);
    if (name === 'fact') return chunk('fact', Buffer.alloc(rnd() < 0.8 ? 4 : pick([2, 8])));
    return chunk(name, Buffer.alloc(Math.floor(rnd() * (rnd() < 0.1 ? 40000 : 60)), 7), undefined);
  };
  const before = [];
  if (rnd() < 0.15) before.push(...empties(8150 + Math.floor(rnd() * 60), pick(['junk', 'JUNK'])));
  const n = Math.floor(rnd() * 4);
  for (let i = 0; i < n; i++) before.push(other());
  const chunks = [...before];
  const order = rnd();
  if (order < 0.85) chunks.splice(Math.floor(rnd() * (chunks.length + 1)), 0, format), chunks.push(samplesChunk);
  else if (order < 0.92) chunks.push(samplesChunk, format);
  else chunks.push(format, samplesChunk, rnd() < 0.5 ? format : samplesChunk);
  const m = Math.floor(rnd() * 3);
  for (let i = 0; i < m; i++) chunks.push(other());
  return riff(chunks);
}

// ---- korva_sim ------------------------------------------------------------------------------

function run(args) {
  return new Promise((resolve) => {
    execFile(SIM, args, { encoding: 'latin1', env: { ...process.env, PATH: '/nonexistent' } },
      (error, stdout, stderr) => resolve({ error, stderr }));
  });
}

// korva_sim --in FILE: -> { ok, message (its stderr line after "korva_sim: FILE: "), stderr,
// codes (interleaved, as the codec hears them) }. The codes come from the tour's input.wav,
// the input as korva_sim read it (the tour's runs cut to 10 ms; without sox on PATH, no
// pictures).
async function korvaSim(file) {
  const prefix = `korva_sim: ${file}: `;
  const plain = await run(['--batch', '--seconds', '0.01', '--in', file, '--console', '/dev/null']);
  if (plain.error) {
    const line = plain.stderr.split('\n').find((l) => l.startsWith(prefix));
    return { ok: false, message: line ? line.slice(prefix.length) : null, stderr: plain.stderr };
  }
  const dir = `${file}.tour`;
  const tour = await run(['--tour', dir, '--seconds', '0.01', '--in', file]);
  assert.ok(!tour.error, `the tour of ${file}: ${tour.stderr}`);
  const codes = inputCodes(fs.readFileSync(path.join(dir, 'input.wav')));
  fs.rmSync(dir, { recursive: true, force: true });
  return { ok: true, codes, stderr: plain.stderr };
}

// The codes of the tour's input.wav (24-bit stereo), read here without the code under test.
function inputCodes(bytes) {
  let at = 12;
  while (bytes.toString('latin1', at, at + 4) !== 'data') at += 8 + bytes.readUInt32LE(at + 4);
  const start = at + 8, n = Math.floor((bytes.readUInt32LE(at + 4)) / 3);
  const codes = new Int32Array(n);
  for (let i = 0; i < n; i++) codes[i] = bytes.readIntLE(start + 3 * i, 3);
  return codes;
}

// Runs `work` over the items, `width` at a time; every item finishes before this returns.
// (Each tour runs its 15 runs in parallel of its own.)
async function inPool(items, work, width = 4) {
  const results = new Array(items.length);
  let next = 0;
  await Promise.all(Array.from({ length: width }, async () => {
    while (next < items.length) {
      const i = next++;
      try {
        results[i] = { kind: await work(items[i], i) };
      } catch (e) {
        results[i] = { error: e.message };
      }
    }
  }));
  return results;
}

// The reader's verdict on one file against korva_sim's; -> the verdict's kind.
async function check(name, bytes) {
  const file = path.join(scratch, `${name.replace(/[^a-z0-9]+/gi, '_').slice(0, 60)}.wav`);
  fs.writeFileSync(file, bytes);
  const page = wav.readWav(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length));
  const sim = await korvaSim(file);
  const what = `${name}: the page ${JSON.stringify(page.refused ?? page.other ?? 'reads it word for word')}, ` +
    `korva_sim ${sim.ok ? 'reads it' : `refuses it (${sim.message ?? sim.stderr.trim()})`}`;
  if (page.refused !== undefined) {
    assert.equal(sim.ok, false, what);
    assert.equal(sim.message, page.refused, what);
    return 'refused';
  }
  if (page.other !== undefined) return 'other';
  assert.ok(sim.ok, what);
  const { codes } = page.exact;
  assert.equal(codes.length / 2, sim.codes.length / 2, `${what}: frames`);
  for (let i = 0; i < codes.length; i++) {
    if (codes[i] !== sim.codes[i]) {
      assert.fail(`${what}; frame ${i >> 1} ${i & 1 ? 'right' : 'left'}: korva_sim hears ${sim.codes[i]}, the page ${codes[i]}`);
    }
  }
  return 'exact';
}

describe('the page reads a WAV file as korva_sim --in does', () => {
  if (!SIM || !fs.existsSync(SIM)) throw new Error(`no korva_sim at ${SIM}: build the host preset first`);

  test('a table of crafted files', async () => {
    const results = await inPool(table, ([name, build]) => check(name, build()));
    const wrong = [];
    table.forEach(([name, , expected], i) => {
      const { kind, error } = results[i];
      if (error) wrong.push(error);
      else if (expected === 'not exact' ? kind === 'exact' : kind !== expected) wrong.push(`${name}: ${kind}, not ${expected}`);
    });
    assert.deepEqual(wrong, []);
  });

  test('random chunk layouts', async (t) => {
    const rnd = random(20260102);
    const layouts = Array.from({ length: 300 }, () => randomLayout(rnd));
    const results = await inPool(layouts, (bytes, i) => check(`random ${i}`, bytes));
    assert.deepEqual(results.filter((r) => r.error).map((r) => r.error), []);
    const kinds = results.map((r) => r.kind);
    const count = (k) => kinds.filter((x) => x === k).length;
    t.diagnostic(`exact ${count('exact')}, refused ${count('refused')}, other ${count('other')}`);
    // Enough of each for the comparison to mean something.
    assert.ok(count('exact') >= 80 && count('refused') >= 40, `exact ${count('exact')}, refused ${count('refused')}`);
  });

  test('a long file is cut at maxFrames, with its length told', () => {
    const bytes = riff([fmt(), data(1000)]);
    const r = wav.readWav(bytes, 100);
    assert.equal(r.exact.frames, 100);
    assert.equal(r.exact.totalFrames, 1000);
    assert.equal(r.exact.codes.length, 200);
  });
});
