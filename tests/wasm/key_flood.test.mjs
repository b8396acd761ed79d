// The in-page board's keys under a flood, through the audio worklet's own code
// (board-worklet.js, with the few names of an AudioWorkletGlobalScope it uses stood in for):
// 2000 keys a quantum for 60 simulated seconds leave the board's memory where a run without
// them leaves it, the keys beyond one second of the console line are dropped and counted in
// the state the page shows, and a 'p' typed afterwards is answered within a second of
// simulated time, as the bound promises; keys sent together keep the spacing of the times
// they were typed at; after a power cycle the keys go to the new board at once. Also the bound itself (key-line.js): no key waits longer than a second of the line,
// and the keys go on it back to back, none before the place its page's clock gives it.
//
// Run by CTest of the wasm preset with KORVA_SITE.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

const SITE = process.env.KORVA_SITE;
const module = new WebAssembly.Module(fs.readFileSync(path.join(SITE, 'korva.wasm')));
const { KeyLine, KEY_BACKLOG, BYTE_NS, KEYS_AHEAD_NS } = await import(path.join(SITE, 'key-line.js'));

let Processor = null;
globalThis.AudioWorkletProcessor = class {
  constructor() {
    this.port = { postMessage: (m) => this.posted && this.posted(m), onmessage: null };
  }
};
globalThis.registerProcessor = (name, cls) => {
  Processor = cls;
};
globalThis.currentTime = 0;
await import(path.join(SITE, 'board-worklet.js'));

const QUANTUM = 128;
const QUANTA_PER_S = 48000 / QUANTUM;
const FLOOD_SECONDS = 60;
const FLOOD_PER_QUANTUM = 2000;
const STATUS = 'volume(0, 1, 2) = (';

// A worklet processor as the page makes one, keeping the console text and the state's
// dropped count it posts.
function processor() {
  const p = new Processor({ processorOptions: { module } });
  p.console = '';
  p.dropped = 0;
  p.posted = (m) => {
    if (m.type !== 'state') return;
    p.console += m.console;
    if (m.dropped !== undefined) p.dropped = m.dropped;
  };
  const out = [new Float32Array(QUANTUM), new Float32Array(QUANTUM)];
  p.quantum = () => {
    p.process([[]], [out]);
    globalThis.currentTime += QUANTUM / 48000; // the audio clock, as the render thread's
  };
  p.send = (message) => p.port.onmessage({ data: message });
  return p;
}

// The board's memory: the module's linear memory, which a board holding every key it was
// sent grows without end.
const moduleBytes = (p) => p.board._x.memory.buffer.byteLength;

describe('a key flood on the in-page board', () => {
  test('2000 keys a quantum for 60 s: memory as without them, p answered within 1 s', () => {
    // 'k' is a key the firmware ignores: the flood leaves nothing in the console.
    const burst = new Uint8Array(FLOOD_PER_QUANTUM).fill('k'.charCodeAt(0));
    const runs = {};
    for (const flood of [false, true]) {
      const p = processor();
      for (let q = 0; q < FLOOD_SECONDS * QUANTA_PER_S; q++) {
        if (flood) p.send({ type: 'keys', bytes: burst, dropped: 0 });
        p.quantum();
      }
      // One quantum later, p; then the console is flushed each quantum until it answers.
      p.quantum();
      const typed = p.board.nowSeconds;
      const waiting = p.keys.count + p.keys.onLine(Math.round(typed * 1e9));
      p.send({ type: 'key', byte: 'p'.charCodeAt(0) });
      let echoed = null, answered = null;
      const before = p.console.length;
      while (answered === null && p.board.nowSeconds < typed + 3) {
        p.quantum();
        p.post(true);
        const text = p.console.slice(before);
        if (echoed === null && text.includes('p')) echoed = p.board.nowSeconds - typed;
        const at = text.indexOf(STATUS);
        if (at >= 0 && text.indexOf('\n', at) >= 0) answered = p.board.nowSeconds - typed;
      }
      runs[flood] = { memory: moduleBytes(p), echoed, answered, waiting, dropped: p.dropped, before: p.console.slice(0, before) };
    }
    const quiet = runs[false], loud = runs[true];
    const sent = FLOOD_SECONDS * QUANTA_PER_S * FLOOD_PER_QUANTUM;
    console.log(`module memory ${quiet.memory} B without the flood, ${loud.memory} B with it; ` +
      `${loud.dropped} of ${sent} keys dropped; ${loud.waiting} keys waiting when p was typed; ` +
      `p echoed after ${(1000 * loud.echoed).toFixed(1)} ms and its status printed after ` +
      `${(1000 * loud.answered).toFixed(1)} ms (without the flood ${(1000 * quiet.answered).toFixed(1)} ms)`);
    assert.ok(Math.abs(loud.memory - quiet.memory) <= 2 * 1024 * 1024,
      `module memory ${loud.memory} with the flood, ${quiet.memory} without`);
    assert.ok(loud.echoed !== null && loud.echoed <= 1.0, `p echoed after ${loud.echoed} s`);
    assert.ok(loud.answered !== null && loud.answered <= 1.01, `p's status printed after ${loud.answered} s`);
    // Every key the line could not carry within a second was dropped and told.
    const carried = Math.floor(FLOOD_SECONDS * 1e9 / BYTE_NS);
    assert.ok(loud.dropped >= sent - carried - KEY_BACKLOG && loud.dropped < sent - carried + KEY_BACKLOG,
      `${loud.dropped} dropped of ${sent}, the line carrying ${carried}`);
    assert.equal(quiet.dropped, 0);
    assert.equal(loud.before, quiet.before, 'the flood of ignored keys changed the console');
  });
});

describe('keys sent together with their times', () => {
  test('keep the spacing they were typed with on a page that runs late', () => {
    const p = processor();
    p.recording = null;
    p.send({ type: 'record', on: true });
    // The page's clock reads the board's time plus 5 s, and its ticks come on time for 1 s.
    const pageMs = () => 1000 * p.board.nowSeconds + 5000;
    for (let q = 0; q < QUANTA_PER_S; q++) {
      if (q % 94 === 0) p.send({ type: 'tick', at: pageMs() });
      p.quantum();
    }
    // Three keys typed 30 ms apart reach the worklet together, the first 60 ms after it was
    // made (the page's main thread was busy): the page's clock puts them 30 ms apart, all
    // delayed alike, rather than back to back on their arrival.
    const arrival = p.board.nowSeconds;
    const first = pageMs() - 60;
    p.send({ type: 'keys', bytes: Uint8Array.from([49, 50, 51]), ats: Float64Array.from([first, first + 30, first + 60]), dropped: 0 });
    for (let q = 0; q < QUANTA_PER_S / 2; q++) p.quantum();
    const keys = p.recording.keys;
    assert.deepEqual(keys.map(([, byte]) => byte), [49, 50, 51]);
    // The lag window holds the ticks' lag and the first key's, 60 ms more: the keys go at
    // their page times plus the smallest lag and twice the spread, 60 ms after their arrival.
    keys.forEach(([t], i) => assert.ok(Math.abs(t - (arrival + 0.060 + 0.030 * i)) < 1e-6,
      `key ${i} at ${((t - arrival) * 1000).toFixed(3)} ms after its arrival`));
  });
});

describe('a power cycle of the in-page board', () => {
  test('a key typed after it goes to the new board at once, not at the old board\'s time', () => {
    const p = processor();
    // 3 s on the old board, its console line busy with keys to the end.
    for (let q = 0; q < 3 * QUANTA_PER_S; q++) {
      p.send({ type: 'keys', bytes: new Uint8Array(100).fill('k'.charCodeAt(0)), dropped: 0 });
      p.quantum();
    }
    p.send({ type: 'power-cycle' });
    assert.ok(p.board.nowSeconds < 0.01, `the new board starts at ${p.board.nowSeconds} s`);
    p.console = '';
    p.send({ type: 'key', byte: 'p'.charCodeAt(0) });
    let answered = null;
    while (answered === null && p.board.nowSeconds < 4) {
      p.quantum();
      p.post(true);
      if (p.console.includes(STATUS)) answered = p.board.nowSeconds;
    }
    assert.ok(answered !== null && answered < 0.5, `p answered at ${answered} s of the new board`);
    assert.ok(p.dropped > 0, 'the old board\'s count of dropped keys is kept');
  });
});

describe('the key line', () => {
  test('keys go on the line back to back, never more than 10 ms ahead', () => {
    const line = new KeyLine();
    for (let i = 0; i < 300; i++) assert.ok(line.push(i & 0xff, 0));
    const sent = [];
    for (let now = 0; now < 40e6; now += 2_666_667) line.take(now, (at, byte) => sent.push([now, at, byte]));
    assert.equal(sent.length, 300);
    sent.forEach(([now, at, byte], i) => {
      assert.equal(byte, i & 0xff);
      assert.equal(at, i * BYTE_NS, `key ${i} at ${at}`);
      assert.ok(at < now + KEYS_AHEAD_NS, `key ${i} handed over ${at - now} ns ahead`);
    });
  });

  test('a key placed later by its page time waits for it, and counts as one key on the line', () => {
    const line = new KeyLine();
    const later = 500_000_000; // where the page's clock put the first key: 0.5 s on
    assert.ok(line.push(1, 0, later));
    assert.ok(line.push(2, 0)); // typed after it, given no time: still after it
    const sent = [];
    line.take(0, (at, byte) => sent.push([at, byte]));
    assert.deepEqual(sent, [[later, 1]], 'only the first key is handed over, at its place');
    // The line holds one key, not the half second before it: the rest of a second may wait.
    assert.equal(line.onLine(0), 1);
    let accepted = 0;
    while (line.push(3, 0)) accepted++;
    assert.equal(accepted, KEY_BACKLOG - 2);
    // Nothing more goes until the board is within 10 ms of the line's end; then back to back.
    line.take(later - KEYS_AHEAD_NS - BYTE_NS, (at, byte) => sent.push([at, byte]));
    assert.equal(sent.length, 1);
    line.take(later, (at, byte) => sent.push([at, byte]));
    assert.deepEqual(sent[1], [later + BYTE_NS, 2]);
    sent.forEach(([at], i) => i > 0 && assert.equal(at, later + i * BYTE_NS));
  });

  test('a second of the line waits at most, counting what is on it', () => {
    const line = new KeyLine();
    let accepted = 0;
    for (let i = 0; i < 2 * KEY_BACKLOG; i++) accepted += line.push(1, 0) ? 1 : 0;
    assert.equal(accepted, KEY_BACKLOG);
    assert.equal(line.dropped, KEY_BACKLOG);
    line.take(0, () => {});
    // Keys handed over still count until the line has carried them: no room yet.
    assert.equal(line.push(2, 0), false);
    // One byte's time later there is room for one key.
    assert.equal(line.push(2, BYTE_NS), true);
    assert.equal(line.push(2, BYTE_NS), false);
    // The last key accepted, typed at BYTE_NS, is all on the wire a second of the line later.
    let last = 0;
    for (let now = BYTE_NS; line.count > 0; now += 1_000_000) line.take(now, (at) => { last = at; });
    assert.ok(last + BYTE_NS <= BYTE_NS + KEY_BACKLOG * BYTE_NS, `the last key starts at ${last} ns`);
  });
});
