// The in-page board's trace of its pins against korva_sim --trace: with a window longer than
// the run the module's Value Change Dump is korva_sim's, line for line, up to where the module's
// run ended; with a window of half a second it starts at the window's start with every pin's
// level there as korva_sim's trace has it, holds exactly korva_sim's changes from then on, and
// stays the size of its window. The script has keys, an SW1 press and a stream stop.
//
// Run by CTest of the wasm preset (board_wasm/CMakeLists.txt), which passes KORVA_SIM (a host
// build's korva_sim), KORVA_SITE (build/wasm/site) and KORVA_SCRATCH (a folder of its own).
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

const SIM = process.env.KORVA_SIM;
const SITE = process.env.KORVA_SITE;
const core = await import(path.join(SITE, 'board-core.js'));
const module = new WebAssembly.Module(fs.readFileSync(path.join(SITE, 'korva.wasm')));

const SECONDS = 2;
const TYPED = [[0.3, '4'], [0.6, 'wwp'], [1.55, 'p']];
const PRESS = [1.0, 0.2];
const STOP = 1.3;

let scratch;
before(() => {
  fs.mkdirSync(process.env.KORVA_SCRATCH, { recursive: true });
  scratch = fs.mkdtempSync(path.join(process.env.KORVA_SCRATCH, 'trace-'));
});
after(() => fs.rmSync(scratch, { recursive: true, force: true }));

// korva_sim's trace of the script, as text.
function simTrace(frameClock) {
  const file = path.join(scratch, `sim-${frameClock}.vcd`);
  const args = ['--seconds', String(SECONDS), '--console', '/dev/null', '--trace', file,
    '--press', `${PRESS[0]}:${PRESS[1]}`, '--fault', `ssi-stop@${STOP}`];
  for (const [t, text] of TYPED) {
    args.push('--type', `${t}=${text}`);
  }
  if (!frameClock) {
    args.push('--no-frame-clock');
  }
  const r = spawnSync(SIM, args, { encoding: 'latin1' });
  assert.equal(r.status, 0, `korva_sim: ${r.error ?? ''} ${r.stderr}`);
  return fs.readFileSync(file, 'latin1');
}

// The module's trace of the same script over `window` seconds, rendered a quantum at a time
// as a page does, and the simulated time its run reached.
function moduleTrace(window, frameClock) {
  const board = new core.Board(module);
  board.trace(window, frameClock);
  for (const [t, text] of TYPED) {
    board.typeAt(t, text);
  }
  board.pressAt(...PRESS);
  board.fault('ssi-stop', STOP);
  for (let f = 0; f < SECONDS * core.SAMPLE_RATE; f += core.QUANTUM) {
    board.render(core.demoSignal(board, f, core.QUANTUM), core.QUANTUM);
  }
  return { vcd: Buffer.from(board.traceVcd()).toString('latin1'), end: board.nowSeconds * 1e9 };
}

// A trace read plainly: its header, the time and levels of its $dumpvars block, and its
// changes after it as [time, line].
function parse(text) {
  const lines = text.split('\n');
  const defs = lines.indexOf('$enddefinitions $end');
  const dumpAt = Number(lines[defs + 1].slice(1));
  assert.equal(lines[defs + 2], '$dumpvars');
  const dumpEnd = lines.indexOf('$end', defs);
  const levels = new Map();
  for (const l of lines.slice(defs + 3, dumpEnd)) {
    levels.set(l.slice(1), l[0]);
  }
  const changes = [];
  let t = dumpAt;
  for (const l of lines.slice(dumpEnd + 1)) {
    if (l.startsWith('#')) {
      assert.ok(Number(l.slice(1)) > t, `time ${l} after #${t}`);
      t = Number(l.slice(1));
    } else if (l !== '') {
      changes.push([t, l]);
    }
  }
  return { header: lines.slice(0, defs + 1).join('\n'), dumpAt, levels, changes };
}

// Every code's level after all changes up to `t`.
function levelsAt(trace, t) {
  const levels = new Map(trace.levels);
  for (const [ct, l] of trace.changes) {
    if (ct <= t) {
      levels.set(l.slice(1), l[0]);
    }
  }
  return levels;
}

// The changes from `from` up to (not including) `to`.
function between(trace, from, to) {
  return trace.changes.filter(([t]) => t >= from && t < to);
}

for (const frameClock of [true, false]) {
  const name = frameClock ? 'with the word select' : 'without the word select';

  test(`a window longer than the run is korva_sim's trace (${name})`, () => {
    const sim = parse(simTrace(frameClock));
    const { vcd, end } = moduleTrace(60, frameClock);
    const mod = parse(vcd);
    assert.equal(mod.header, sim.header);
    assert.equal(mod.dumpAt, 0);
    assert.deepEqual(mod.levels, sim.levels);
    // Up to where both runs reached, less a pair of frames (clocked as the pair ends) and a
    // character (given as it has arrived).
    const until = Math.min(end, SECONDS * 1e9) - 1e6;
    assert.ok(between(sim, 0, until).length > 1000);
    assert.deepEqual(between(mod, 0, until), between(sim, 0, until));
  });

  test(`a window of half a second holds its last half second (${name})`, () => {
    const full = moduleTrace(60, frameClock);
    const { vcd, end } = moduleTrace(0.5, frameClock);
    assert.equal(end, full.end);
    const sim = parse(simTrace(frameClock));
    const mod = parse(vcd);
    const start = end - 0.5e9;
    assert.ok(Math.abs(mod.dumpAt - start) < 1, `starts at ${mod.dumpAt}, not ${start}`);
    assert.deepEqual(mod.levels, levelsAt(sim, mod.dumpAt));
    const until = Math.min(end, SECONDS * 1e9) - 1e6;
    assert.deepEqual(between(mod, mod.dumpAt + 1, until), between(sim, mod.dumpAt + 1, until));
    // Bounded by its window: a quarter of the whole run's trace, give or take.
    assert.ok(vcd.length < full.vcd.length * 0.35, `${vcd.length} of ${full.vcd.length}`);
  });
}
