// The module as the page receives it: it imports only the few system functions board-core.js
// provides, no float-to-int conversion in it can trap (each saturates, as the board's VCVT
// does), and the WAV conversions (board-core's, wav-file's) keep korva_sim's rules at their edges.
//
// Run by CTest of the wasm preset with KORVA_SITE (build/wasm/site) and KORVA_WASM_DIS
// (binaryen's disassembler).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { describe, test } from 'node:test';

const SITE = process.env.KORVA_SITE;
const core = await import(path.join(SITE, 'board-core.js'));
const { parseWav } = await import(path.join(SITE, 'wav-file.js'));
const wasmPath = path.join(SITE, 'korva.wasm');
const module = new WebAssembly.Module(fs.readFileSync(wasmPath));

describe('the module', () => {
  test('imports only what board-core.js provides', () => {
    const imports = WebAssembly.Module.imports(module).map((i) => `${i.module}.${i.name}`);
    for (const name of imports) {
      assert.match(name, /^wasi_snapshot_preview1\.(fd_write|fd_close|fd_seek|proc_exit)$/);
    }
  });

  test('has no float-to-int conversion that traps', () => {
    const text = execFileSync(process.env.KORVA_WASM_DIS, [wasmPath],
      { encoding: 'utf8', maxBuffer: 1 << 28 });
    const trapping = text.match(/i(32|64)\.trunc_f(32|64)_[su]/g) ?? [];
    assert.deepEqual(trapping, []);
    assert.match(text, /trunc_sat_f32_s/, 'the firmware converts floats with saturation');
  });

  test('says its demo signal is DEMO_FRAMES long and starts as documented', () => {
    const board = new core.Board(module);
    assert.equal(board._x.korva_demo_frames(), core.DEMO_FRAMES);
    const codes = core.demoSignal(module, 2399, 3);
    // 0.050 s: one impulse of +0.5 on the left, the right silent.
    assert.deepEqual(Array.from(codes), [0, 0, 4194304, 0, 0, 0]);
    assert.deepEqual(Array.from(core.demoSignal(module, core.DEMO_FRAMES - 1, 2)), [0, 0, 0, 0]);
  });
});

describe('codeOfFloat', () => {
  const cases = [
    ['zero', 0, 0],
    ['full scale saturates', 1, 8388607],
    ['minus full scale', -1, -8388608],
    ['far beyond', 7.5, 8388607],
    ['a half rounds away from zero', 0.5 / 8388608, 1],
    ['a negative half too', -1.5 / 8388608, -2],
    ['just below a half', 0.49999999 / 8388608, 0],
    ['NaN is silence', NaN, 0],
  ];
  for (const [name, x, code] of cases) {
    test(name, () => assert.equal(core.codeOfFloat(x), code));
  }
});

describe('parseWav and wavFromCodes', () => {
  test('a 24-bit file of codes reads back as the same codes', () => {
    const codes = Int32Array.from([0, -1, 8388607, -8388608, 12345, -54321]);
    const wav = parseWav(core.wavFromCodes(codes, 3));
    assert.equal(wav.rate, 48000);
    assert.equal(wav.channels, 2);
    assert.equal(wav.exact, true);
    assert.deepEqual(Array.from(wav.codes), Array.from(codes));
  });

  test('refuses what is not PCM or float WAV in one line', () => {
    const bytes = new Uint8Array(core.wavFromCodes(Int32Array.from([1, 2]), 1));
    new DataView(bytes.buffer).setUint16(20, 2, true); // ADPCM
    assert.throws(() => parseWav(bytes.buffer), /^Error: WAV: its samples are in format 2/);
    assert.throws(() => parseWav(new ArrayBuffer(8)), /not a RIFF WAVE file/);
  });
});
