// Throughput of the WebAssembly board in node: for each mode, the demo signal rendered in
// render quanta of 128 frames, as the page's audio worklet renders it, timed by the wall clock
// and given in times real time (simulated seconds per wall-clock second). The mode is selected
// by its key before the stream starts, so that every quantum timed runs the mode.
//
// Usage: node bench/wasm_throughput.mjs [SITE] [SECONDS]   (SITE: build/wasm/site; 8 s)
import fs from 'node:fs';
import path from 'node:path';

const site = path.resolve(process.argv[2] ?? 'build/wasm/site');
const seconds = Number(process.argv[3] ?? 8);
const core = await import(path.join(site, 'board-core.js'));
const module = new WebAssembly.Module(fs.readFileSync(path.join(site, 'korva.wasm')));
const frames = Math.round(seconds * core.SAMPLE_RATE);
const input = core.demoSignal(module, 0, frames);

// Warm-up: the engine compiles the module's hot functions in tiers; one untimed run first.
// The modes' names come from the firmware's mode table.
let names;
{
  const board = new core.Board(module);
  names = board.modeNames;
  for (let f = 0; f < core.SAMPLE_RATE; f += core.QUANTUM) {
    board.render(input.subarray(2 * f, 2 * (f + core.QUANTUM)), core.QUANTUM);
  }
}
console.log(`node ${process.version}, ${seconds} s of the demo signal per mode, quanta of ${core.QUANTUM}`);
console.log('mode               x real time   mean us/quantum   worst us/quantum');
for (let mode = 0; mode < names.length; mode++) {
  const board = new core.Board(module);
  board.typeAt(0.001, String(mode));
  let worst = 0;
  const start = performance.now();
  for (let f = 0; f < frames; f += core.QUANTUM) {
    const t = performance.now();
    board.render(input.subarray(2 * f, 2 * (f + core.QUANTUM)), core.QUANTUM);
    worst = Math.max(worst, performance.now() - t);
  }
  const ms = performance.now() - start;
  if (board.mode !== mode) {
    throw new Error(`the board is in mode ${board.mode}, not ${mode}`);
  }
  const quanta = frames / core.QUANTUM;
  console.log(`${mode} ${names[mode].padEnd(12)} ${(seconds * 1000 / ms).toFixed(1).padStart(12)}` +
    `${(ms * 1000 / quanta).toFixed(1).padStart(18)}${(worst * 1000).toFixed(0).padStart(19)}`);
}
