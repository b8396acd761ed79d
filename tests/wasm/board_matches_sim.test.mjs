// The board in WebAssembly against korva_sim: for each of the ten modes, a script of keys (the
// mode's key, parameter steps, 'p' for the status) and an SW1 press, then a key and an SW1 hold
// given interactively between two renders (korva_sim is given them at the times the module
// took them, to the nanosecond), with the demo signal and
// with WAV inputs (24-bit, 16-bit and 32-bit float PCM, the float file with samples beyond full
// scale, halves and NaN), the module's output codes, console bytes and events equal what
// korva_sim writes for the same input and script, over the whole run.
//
// Run by CTest of the wasm preset (board_wasm/CMakeLists.txt), which passes KORVA_SIM (a host
// build's korva_sim), KORVA_SITE (build/wasm/site) and KORVA_SCRATCH (a folder of its own).
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

const SIM = process.env.KORVA_SIM;
const SITE = process.env.KORVA_SITE;
const core = await import(path.join(SITE, 'board-core.js'));
const { parseWav } = await import(path.join(SITE, 'wav-file.js'));
const module = new WebAssembly.Module(fs.readFileSync(path.join(SITE, 'korva.wasm')));

const SECONDS = 2;
if (!SIM || !fs.existsSync(SIM)) {
  throw new Error(`no korva_sim at ${SIM}: build the host preset first, or configure the wasm ` +
    'preset with -DKORVA_SIM_REFERENCE=PATH');
}

// How a korva_sim run of spawnSync ended, for a failure: not started, its signal or its
// status, and its stderr.
function simEnd(r) {
  const how = r.error ? `could not start: ${r.error.message}`
    : r.signal ? `ended by signal ${r.signal}` : `exit ${r.status}`;
  return `korva_sim ${how}: ${r.stderr}`;
}

// A file's bytes as an ArrayBuffer of their own (a small Buffer shares a larger pool).
function fileBuffer(file) {
  const b = fs.readFileSync(file);
  return b.buffer.slice(b.byteOffset, b.byteOffset + b.length);
}
let scratch;

before(() => {
  fs.mkdirSync(process.env.KORVA_SCRATCH, { recursive: true });
  scratch = fs.mkdtempSync(path.join(process.env.KORVA_SCRATCH, 'run-'));
});
after(() => fs.rmSync(scratch, { recursive: true, force: true }));

// A float WAV written here (not by the code under test): a sine at 0.9 of full scale with
// stretches beyond full scale, exact halves of a code, and NaN.
function floatWav(file) {
  const frames = 48000 * 3;
  const samples = new Float32Array(2 * frames);
  for (let k = 0; k < frames; k++) {
    let v = 0.9 * Math.sin((2 * Math.PI * 441 * k) / 48000);
    if (k % 4800 < 480) {
      v *= 1.6; // beyond full scale: saturates
    }
    if (k % 1000 === 7) {
      v = (2 * (k % 9973) + 1) / 16777216; // a half: rounds away from zero
    }
    samples[2 * k] = k % 12000 === 11 ? NaN : v;
    samples[2 * k + 1] = -v / 2;
  }
  const data = Buffer.from(samples.buffer);
  const h = Buffer.alloc(44);
  h.write('RIFF', 0);
  h.writeUInt32LE(36 + data.length, 4);
  h.write('WAVEfmt ', 8);
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(3, 20);
  h.writeUInt16LE(2, 22);
  h.writeUInt32LE(48000, 24);
  h.writeUInt32LE(48000 * 8, 28);
  h.writeUInt16LE(8, 32);
  h.writeUInt16LE(32, 34);
  h.write('data', 36);
  h.writeUInt32LE(data.length, 40);
  fs.writeFileSync(file, Buffer.concat([h, data]));
}

// Inputs: the demo signal, or a file and the codes board-core reads from it.
const inputs = {
  demo: () => null,
  wav24: (file) => {
    execFileSync('sox', ['-n', '-r', '48000', '-b', '24', '-c', '2', file, 'synth', '3',
      'sine', '330', 'sine', '1200', 'gain', '-2']);
    return file;
  },
  wav16: (file) => {
    execFileSync('sox', ['-n', '-r', '48000', '-b', '16', '-c', '1', file, 'synth', '3',
      'pluck', '220', 'gain', '-1']);
    return file;
  },
  float32: (file) => {
    floatWav(file);
    return file;
  },
};

// Further sample formats korva_sim reads, through mode 0 (the input reaches the output as it
// is): 32-bit integers (narrowed with rounding toward negative infinity), 8-bit unsigned, and
// 64-bit float.
function soxInput(args) {
  return (file) => {
    execFileSync('sox', ['-D', '-n', '-r', '48000', ...args, '-c', '2', file, 'synth', '3',
      'sine', '523', 'sine', '97', 'vol', '0.9']);
    return file;
  };
}
const formats = {
  wav32: soxInput(['-e', 'signed-integer', '-b', '32']),
  wav8: soxInput(['-e', 'unsigned-integer', '-b', '8']),
  float64: soxInput(['-e', 'floating-point', '-b', '64']),
};

// Per mode: its key, two parameter steps on each of the three parameters, the status key, and
// a press of SW1 that steps to the next mode.
function script(mode) {
  const params = ['w', 'a', 'r', 'd', 'y', 'h', 'x', 'c', 'n'][mode];
  return {
    typed: [
      [0.3, String(mode)],
      [0.6, `${params}w${params}`],
      [0.9, 'p'],
    ],
    presses: [[1.2, 0.1]],
  };
}

function runSim(dir, mode, inFile, live, passCostNs) {
  const s = script(mode);
  s.typed.push([live.keyAt, 'p']);
  s.presses.push([live.downAt, (live.upAt - live.downAt).toFixed(9)]);
  const args = ['--seconds', String(SECONDS), '--out', path.join(dir, 'out.wav'),
    '--console', path.join(dir, 'console.txt'), '--events', path.join(dir, 'events.txt')];
  for (const [t, text] of s.typed) {
    args.push('--type', `${typeof t === 'number' ? t.toFixed(9) : t}=${text}`);
  }
  for (const [t, hold] of s.presses) {
    args.push('--press', `${t.toFixed(9)}:${hold}`);
  }
  if (inFile) {
    args.push('--in', inFile);
  }
  if (passCostNs) {
    args.push('--pass-cost', String(passCostNs));
  }
  const r = spawnSync(SIM, args, { encoding: 'latin1' });
  assert.equal(r.status, 0, simEnd(r));
  return {
    codes: parseWav(fileBuffer(path.join(dir, 'out.wav'))).codes,
    console: fs.readFileSync(path.join(dir, 'console.txt')),
    events: fs.readFileSync(path.join(dir, 'events.txt'), 'latin1'),
  };
}

function runModule(mode, inFile, frames, passCostNs) {
  const board = new core.Board(module, passCostNs ? { passCostNs } : {});
  const s = script(mode);
  for (const [t, text] of s.typed) {
    board.typeAt(t, text);
  }
  for (const [t, hold] of s.presses) {
    board.pressAt(t, hold);
  }
  const file = inFile ? parseWav(fileBuffer(inFile)) : null;
  const codes = new Int32Array(2 * frames);
  const events = [];
  // What a page does between two quanta: a key typed, SW1 held and let go.
  const live = {};
  const steps = [
    [1.5, () => board.key('p'.charCodeAt(0)), 'keyAt'],
    [1.6, () => board.sw1(true), 'downAt'],
    [1.7, () => {
      assert.equal(board.sw1Pressed, true, 'SW1 reads pressed while held');
      board.sw1(false);
    }, 'upAt'],
  ];
  for (let f = 0; f < frames; f += core.QUANTUM) {
    if (steps.length > 0 && board.nowSeconds >= steps[0][0]) {
      const [, act, name] = steps.shift();
      live[name] = board.nowSeconds;
      act();
    }
    const n = Math.min(core.QUANTUM, frames - f);
    let input;
    if (file) {
      input = new Int32Array(2 * n);
      input.set(file.codes.subarray(2 * f, 2 * (f + n)));
    } else {
      input = core.demoSignal(board, f, n);
    }
    codes.set(board.render(input, n), 2 * f);
    events.push(...board.takeEvents());
  }
  assert.equal(steps.length, 0);
  return { codes, console: Buffer.from(board.takeConsole()), events, end: board.nowSeconds, board,
    live };
}

function firstDifference(a, b) {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) {
    if (a[i] !== b[i]) {
      return i;
    }
  }
  return a.length === b.length ? -1 : n;
}

// The events log as korva_sim writes it, up to the time both runs have reached.
function eventLines(text, until) {
  return text.split('\n').filter((l) => l !== '' && Number(l.split(' ')[0]) <= until);
}

// One case: the table's inputs and modes, and a pass cost (korva_sim's --pass-cost) or the
// default.
function runCase(name, mode, makeInput, passCostNs) {
  test(name, () => {
        const dir = fs.mkdtempSync(path.join(scratch, 'case-'));
        const inFile = makeInput(path.join(dir, 'in.wav'));
        // The module first: korva_sim is given the times it took the interactive inputs at.
        const frames = 734 * core.QUANTUM;
        const mod = runModule(mode, inFile, frames, passCostNs);
        const sim = runSim(dir, mode, inFile, mod.live, passCostNs);
        assert.ok(sim.codes.length >= 2 * frames, `korva_sim clocked only ${sim.codes.length / 2} frames`);
        sim.codes = sim.codes.subarray(0, 2 * frames);
        const at = firstDifference(mod.codes, sim.codes);
        assert.equal(at, -1, `output codes differ from frame ${at >> 1} (${at & 1 ? 'right' : 'left'}): ` +
          `module ${mod.codes[at]}, korva_sim ${sim.codes[at]}`);
        assert.equal(mod.board.framesWithoutInput, 0);
        assert.equal(mod.console.toString('latin1'), sim.console.toString('latin1'));
        const until = Math.min(mod.end, SECONDS);
        const modEvents = mod.events.map((e) => `${e.t.toFixed(9)} ${e.name} ${e.value}`);
        assert.deepEqual(eventLines(modEvents.join('\n'), until), eventLines(sim.events, until));
        assert.equal(mod.board.mode, (mode + 2) % 10, 'the two presses stepped the mode');
      });
}

describe('the module equals korva_sim', () => {
  for (const [inputName, makeInput] of Object.entries(inputs)) {
    for (let mode = 0; mode < 10; mode++) {
      runCase(`mode ${mode}, ${inputName} input`, mode, makeInput);
    }
  }
  for (const [name, makeInput] of Object.entries(formats)) {
    runCase(`mode 0, ${name} input`, 0, makeInput);
  }
  // Main-loop passes slow enough that blocks come late (the option reaches the board).
  runCase('mode 4, demo input, passes of 3 ms', 4, inputs.demo, 3000000);
});

// A stream stopped at 1 s (korva_sim's --fault ssi-stop@1), which the firmware starts again at
// once, part-way through a pair of hand-overs: the codes up to the stop are korva_sim's, no
// frame is ever clocked before its input is given (the codec's pairs no longer end on the
// renders' boundaries), the console is korva_sim's, and simulated time keeps pace with the
// frames asked for.
describe('a stream that stops and starts again', () => {
  test('keeps its input in step and its time with the frames', () => {
    const dir = fs.mkdtempSync(path.join(scratch, 'stop-'));
    const frames = 734 * core.QUANTUM;
    const board = new core.Board(module);
    board.typeAt(0.3, '1');
    board.fault('ssi-stop', 1);
    const codes = new Int32Array(2 * frames);
    for (let f = 0; f < frames; f += core.QUANTUM) {
      codes.set(board.render(core.demoSignal(board, f, core.QUANTUM), core.QUANTUM), 2 * f);
    }
    const args = ['--seconds', '2', '--type', '0.3=1', '--fault', 'ssi-stop@1',
      '--out', path.join(dir, 'out.wav'), '--console', path.join(dir, 'console.txt')];
    const r = spawnSync(SIM, args, { encoding: 'latin1' });
    assert.equal(r.status, 0, simEnd(r));
    const sim = parseWav(fileBuffer(path.join(dir, 'out.wav'))).codes;
    const at = firstDifference(codes, sim.subarray(0, codes.length));
    assert.ok(at < 0 || at >= 2 * (core.SAMPLE_RATE - 64), `codes differ from frame ${at >> 1}`);
    assert.equal(board.framesWithoutInput, 0);
    assert.equal(Buffer.from(board.takeConsole()).toString('latin1'),
      fs.readFileSync(path.join(dir, 'console.txt'), 'latin1'));
    const expected = frames / core.SAMPLE_RATE;
    assert.ok(board.nowSeconds >= expected - 0.001 && board.nowSeconds < expected + 0.003,
      `simulated time ${board.nowSeconds} s after ${expected} s of frames`);
  });
});

// A stream that cannot open (korva_sim's --fail ssi-open): silence throughout, korva_sim's
// console, and simulated time in step with the frames asked for.
describe('a stream that never opens', () => {
  test('is silence in step with time', () => {
    const dir = fs.mkdtempSync(path.join(scratch, 'open-'));
    const frames = 375 * core.QUANTUM; // 1 s
    const board = new core.Board(module);
    board.fault('ssi-open');
    let loud = 0;
    for (let f = 0; f < frames; f += core.QUANTUM) {
      loud += board.render(core.demoSignal(board, f, core.QUANTUM), core.QUANTUM)
        .filter((c) => c !== 0).length;
    }
    assert.equal(loud, 0);
    assert.equal(board.framesClocked, 0);
    const t = board.nowSeconds;
    assert.ok(t >= 1 && t < 1.02, `simulated time ${t} s after 1 s of frames`);
    const r = spawnSync(SIM, ['--seconds', t.toFixed(9), '--fail', 'ssi-open', '--console',
      path.join(dir, 'console.txt')], { encoding: 'latin1' });
    assert.equal(r.status, 0, simEnd(r));
    assert.equal(Buffer.from(board.takeConsole()).toString('latin1'),
      fs.readFileSync(path.join(dir, 'console.txt'), 'latin1'));
  });
});

// A key given at run time (a page's key) while a scripted text is still on the console line,
// and a scripted text given after a later one: the line keeps one queue of bytes for the
// whole run, in the order of their times, so nothing lands on top of anything. The console
// is korva_sim's with the key given as --type at the time the module took it.
describe('the console line under a script and run-time keys', () => {
  test('keeps one queue of bytes in the order of their times', () => {
    const dir = fs.mkdtempSync(path.join(scratch, 'line-'));
    const frames = 375 * core.QUANTUM; // 1 s
    const text = '0'.repeat(3000); // 0.26 s on the line
    const board = new core.Board(module);
    board.typeAt(0.7, 'p');
    board.typeAt(0.3, text);
    let keyAt = null;
    for (let f = 0; f < frames; f += core.QUANTUM) {
      if (keyAt === null && board.nowSeconds >= 0.35) {
        keyAt = board.nowSeconds;
        board.key('5'.charCodeAt(0));
      }
      board.render(core.demoSignal(board, f, core.QUANTUM), core.QUANTUM);
    }
    const console = Buffer.from(board.takeConsole()).toString('latin1');
    assert.ok(console.includes(`>${text}5\r\nOperation mode(5) -> Tremolo\r\n`),
      'the key did not follow the whole text');
    assert.ok(console.includes('p\r\nvolume(0, 1, 2) = (2048, 2048, 2048) sw = 5'),
      'the status typed at 0.7 s is missing');
    const r = spawnSync(SIM, ['--seconds', board.nowSeconds.toFixed(9), '--type', '0.7=p',
      '--type', `0.3=${text}`, '--type', `${keyAt.toFixed(9)}=5`,
      '--console', path.join(dir, 'console.txt')], { encoding: 'latin1' });
    assert.equal(r.status, 0, simEnd(r));
    assert.equal(console, fs.readFileSync(path.join(dir, 'console.txt'), 'latin1'));
  });
});
