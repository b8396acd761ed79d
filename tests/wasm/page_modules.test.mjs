// The page's own modules against the firmware and the docs:
// - parameters.js: its table of what each parameter does in each mode says "not used" exactly
//   where the firmware's output does not change with that parameter (the module run with it
//   at 2048 and lowered by 1000), its console keys step the parameter they name by 100, 10 and
//   1, it has a row per mode of the firmware's table, and docs/browser_page.md shows it as it
//   is;
// - timing.js: PageClock places the cases of tests/panel/page_clock_cases.txt where the front
//   panel's clock does (the same table), and QuantumClock counts the quanta that began late
//   against the audio clock: none for a steady device nor one slower than the wall clock, one
//   for each stall, each late burst of a starved thread;
// - board-core.js: SW1 given ahead of time (sw1(down, t)) holds it as a scripted press does.
// The firmware's output is probed with a tone of two sines (the demo signal has stretches of
// near silence, where a distortion's gain makes no difference).
//
// Run by CTest of the wasm preset with KORVA_SITE (build/wasm/site).
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, test } from 'node:test';

const SITE = process.env.KORVA_SITE;
const ROOT = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const core = await import(path.join(SITE, 'board-core.js'));
const params = await import(path.join(SITE, 'parameters.js'));
const timing = await import(path.join(SITE, 'timing.js'));
const module = new WebAssembly.Module(fs.readFileSync(path.join(SITE, 'korva.wasm')));
const RATE = core.SAMPLE_RATE;

// A tone of two sines (441 Hz at 0.25 of full scale, 3100 Hz at 0.05), left and right: every
// effect changes it with each of its parameters.
function tone(frames) {
  const codes = new Int32Array(2 * frames);
  for (let k = 0; k < frames; k++) {
    const x = 0.25 * Math.sin((2 * Math.PI * 441 * k) / RATE) + 0.05 * Math.sin((2 * Math.PI * 3100 * k) / RATE);
    codes[2 * k] = codes[2 * k + 1] = core.codeOfFloat(x);
  }
  return codes;
}

// A board's output codes (left) for `seconds` of the tone with keys typed at times.
function run(typed, seconds, setup = () => {}) {
  const board = new core.Board(module);
  for (const [t, text] of typed) board.typeAt(t, text);
  setup(board);
  const frames = Math.ceil((seconds * RATE) / core.QUANTUM) * core.QUANTUM;
  const input = tone(frames);
  const out = [];
  for (let done = 0; done < frames; done += core.QUANTUM) {
    const o = board.render(input.subarray(2 * done, 2 * (done + core.QUANTUM)), core.QUANTUM);
    for (let i = 0; i < core.QUANTUM; i++) out.push(o[2 * i]);
  }
  return { board, out };
}

describe('parameters.js', () => {
  const names = new core.Board(module).modeNames;

  test('has a row of three roles for each mode of the firmware', () => {
    assert.equal(params.PARAMETER_ROLES.length, names.length);
    for (const row of params.PARAMETER_ROLES) assert.equal(row.length, 3);
  });

  test('says "not used" exactly where the parameter leaves the output as it is', () => {
    const wrong = [];
    for (let mode = 0; mode < names.length; mode++) {
      const base = run([[0.02, String(mode)]], 0.8).out;
      for (let i = 0; i < 3; i++) {
        const lower = params.PARAMETER_KEYS[i].down[0].repeat(10); // 2048 - 1000
        const { board, out } = run([[0.02, String(mode)], [0.05, lower]], 0.8);
        assert.equal(board.params[i], 1048, `mode ${mode}: Volume${i + 1} not lowered`);
        const from = Math.round(0.3 * RATE); // after the keys, and past a delay's first echo
        const changes = out.slice(from).some((v, k) => v !== base[from + k]);
        const role = params.PARAMETER_ROLES[mode][i];
        if (changes !== (role !== null)) {
          wrong.push(`mode ${mode} ${names[mode]} Volume${i + 1}: the table says ` +
            `${role ? role.what : 'not used'}, the output ${changes ? 'changes' : 'does not change'}`);
        }
      }
    }
    assert.deepEqual(wrong, []);
  });

  test('its keys step the parameter they name by 100, 10 and 1', () => {
    for (let i = 0; i < 3; i++) {
      const { up, down } = params.PARAMETER_KEYS[i];
      [100, 10, 1].forEach((step, k) => {
        for (const [keys, sign] of [[up, 1], [down, -1]]) {
          const { board } = run([[0.02, keys[k]]], 0.1);
          const expected = [2048, 2048, 2048];
          expected[i] += sign * step;
          assert.deepEqual(board.params, expected, `key ${keys[k]}`);
        }
      });
    }
  });

  test('is the table docs/browser_page.md shows', () => {
    const doc = fs.readFileSync(path.join(ROOT, 'docs', 'browser_page.md'), 'utf8').split('\n');
    const head = doc.findIndex((l) => l.startsWith('| mode | Volume1 | Volume2 | Volume3 |'));
    assert.ok(head >= 0, 'no parameter table in docs/browser_page.md');
    const rows = [];
    for (let k = head + 2; k < doc.length && doc[k].startsWith('|'); k++) {
      rows.push(doc[k].split('|').slice(1, -1).map((c) => c.trim()));
    }
    assert.deepEqual(rows, params.PARAMETER_ROLES.map((roles, mode) =>
      [`${mode} ${names[mode]}`, ...roles.map(params.roleText)]));
  });
});

describe('timing.js', () => {
  test('PageClock places each case of page_clock_cases.txt', () => {
    const text = fs.readFileSync(path.join(ROOT, 'tests', 'panel', 'page_clock_cases.txt'), 'utf8');
    let cases = 0;
    for (const line of text.split('\n')) {
      if (line === '' || line.startsWith('#')) continue;
      const [name, events] = line.split(':');
      const clock = new timing.PageClock();
      const ns = (ms) => Math.round(Number(ms) * 1e6);
      events.split(';').forEach((event, k) => {
        const [what, page, arrival, expected] = event.trim().split(/\s+/);
        const p = page === '-' ? null : ns(page);
        if (what === 'tick') {
          clock.tick(p, ns(arrival));
          return;
        }
        const at = what === 'key' ? clock.key(p, ns(arrival)) : clock.sw1(what === 'down', p, ns(arrival));
        assert.equal(at, ns(expected), `${name}, event ${k}`);
      });
      cases++;
    }
    assert.ok(cases >= 10, `only ${cases} cases read`);
  });

  // Quanta as a device with a 10 ms period asks for them: bursts of 4 quanta (2.67 ms of audio
  // each) every 10.67 ms of the wall clock, each burst's quanta 0.05 ms apart; `late(burst)`
  // delays a burst and all after it by that many ms (a stall: the audio clock stays behind),
  // `jitter(burst)` that burst alone; `rate` is the device's speed against the wall clock.
  function device(bursts, { late = () => 0, jitter = () => 0, rate = 1 } = {}) {
    const clock = new timing.QuantumClock(10 + 2.667);
    let shift = 0;
    for (let b = 0; b < bursts; b++) {
      shift += late(b);
      for (let q = 0; q < 4; q++) {
        const audioMs = (4 * b + q) * (1000 * 128 / RATE);
        const wallMs = 1e6 + (4 * b * (1000 * 128 / RATE)) / rate + shift + jitter(b) + 0.05 * q;
        clock.begin(Math.floor(wallMs), audioMs); // Date.now()'s 1 ms steps
      }
    }
    return clock;
  }

  test('QuantumClock counts no late quantum of a steady device, nor of a slow one', () => {
    assert.equal(device(30000).late, 0);
    assert.equal(device(30000, { rate: 0.9995 }).late, 0, 'a device 500 ppm slow');
    assert.equal(device(30000, { jitter: (b) => (b % 7 === 3 ? 4 : 0) }).late, 0,
      'a burst 4 ms late now and then is within the slack');
    assert.equal(device(30000, { jitter: (b) => (b % 700 === 3 ? 14 : 0) }).late, 43,
      'a burst more than a period late is late');
  });

  test('QuantumClock counts each stall once, and each late burst of a starved thread', () => {
    const stalls = device(30000, { late: (b) => (b % 5000 === 2500 ? 60 : 0) });
    assert.equal(stalls.late, 6);
    assert.equal(stalls.quanta, 120000);
    const starved = device(3000, { late: (b) => (b >= 1000 && b < 1300 ? 15 : 0) });
    assert.equal(starved.late, 300);
  });
});

describe('board-core.js', () => {
  test('SW1 given ahead of time holds it as a scripted press does', () => {
    const scripted = run([[0.02, '1']], 1, (b) => b.pressAt(0.5, 0.1));
    const ahead = run([[0.02, '1']], 1, (b) => {
      b.sw1(true, 0.5);
      b.sw1(false, 0.6);
    });
    assert.equal(ahead.board.mode, 2);
    assert.deepEqual(ahead.out, scripted.out);
    assert.deepEqual(ahead.board.takeEvents(), scripted.board.takeEvents());
  });
});
