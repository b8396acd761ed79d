// The in-page board's two clocks of its own input and output, for the audio worklet
// (board-worklet.js); no DOM, runs in node too.
//
// PageClock: where a key or an SW1 change the page made at a time of its own clock lands on
// the board's time line, the rule korva_sim's front panel follows (sim/panel/page_clock.h,
// which says why): an event goes at its page time plus the smallest lag (arrival minus page
// time) of the page's events over the last 10 s of arrivals plus twice their spread, so that
// a slow main thread delays them all alike and never stretches a press or swaps two events;
// never before its arrival nor before the page's last event of its kind, never more than
// MAX_INPUT_DELAY_NS after its arrival; while SW1 is held the lag stays as it was at the press. The page's ticks (the times its own timer
// was due) count as events for the lag, so that a main thread that has become slow is known
// before the next press. Times are whole nanoseconds.
//
// QuantumClock: which render quanta began late, measured against the audio clock
// (currentTime) and the wall clock (Date.now(), 1 ms steps): a quantum is late when it began
// more than `slackMs` (the device's period and one quantum) later, against its own place on
// the audio clock, than the earliest any quantum began (that earliest creeping later by
// 1 ms per second of audio, so that a sound device slower than the wall clock is not counted);
// after a late one the measure starts again from it, so that a stall counts once, not once
// for every quantum after it.
//
// Context: any (the audio worklet's global scope, a page, node).

export const MAX_INPUT_DELAY_NS = 1e9;
export const LAG_WINDOW_NS = 10e9;
export const LAG_HEADROOM = 2;
const BUCKETS = 10;
const BUCKET_NS = LAG_WINDOW_NS / BUCKETS;

export class PageClock {
  constructor() {
    this._buckets = Array.from({ length: BUCKETS }, () => ({ index: null, least: 0, most: 0 }));
    this._heldLag = null;
    this._lastKey = -Infinity;
    this._lastSw1 = -Infinity;
  }

  // The board time (ns) of a key the page made at `pageNs` (its clock; null: none given) that
  // arrived at `arrivalNs` (board time).
  key(pageNs, arrivalNs) {
    const at = this._place(pageNs, arrivalNs, this._lastKey);
    this._lastKey = at;
    return at;
  }

  // The same for a change of SW1 (down: a hold begins).
  sw1(down, pageNs, arrivalNs) {
    const at = this._place(pageNs, arrivalNs, this._lastSw1);
    this._lastSw1 = at;
    if (down && pageNs !== null) this._heldLag = at - pageNs;
    else if (!down) this._heldLag = null;
    return at;
  }

  // A tick of the page's timer, due at `pageNs`, that arrived at `arrivalNs`: its lag only.
  tick(pageNs, arrivalNs) {
    this._noteLag(arrivalNs - pageNs, arrivalNs);
  }

  _place(pageNs, arrivalNs, last) {
    let at = arrivalNs;
    if (pageNs !== null) {
      this._noteLag(arrivalNs - pageNs, arrivalNs);
      const lag = this._heldLag !== null ? this._heldLag : this._delayLag(arrivalNs);
      at = Math.min(Math.max(pageNs + lag, arrivalNs), arrivalNs + MAX_INPUT_DELAY_NS);
    }
    return Math.max(at, last);
  }

  _noteLag(lag, arrivalNs) {
    const index = Math.floor(arrivalNs / BUCKET_NS);
    const b = this._buckets[((index % BUCKETS) + BUCKETS) % BUCKETS];
    if (b.index !== index) {
      b.index = index;
      b.least = b.most = lag;
    } else {
      b.least = Math.min(b.least, lag);
      b.most = Math.max(b.most, lag);
    }
  }

  // The window's smallest lag plus LAG_HEADROOM times its spread.
  _delayLag(arrivalNs) {
    const index = Math.floor(arrivalNs / BUCKET_NS);
    let least = Infinity, most = -Infinity;
    for (const b of this._buckets) {
      if (b.index !== null && b.index > index - BUCKETS && b.index <= index) {
        least = Math.min(least, b.least);
        most = Math.max(most, b.most);
      }
    }
    return least + LAG_HEADROOM * (most - least);
  }
}

const CREEP = 1 / 1000; // ms per ms of audio

export class QuantumClock {
  constructor(slackMs) {
    this.slackMs = slackMs;
    this.late = 0;
    this.quanta = 0;
    this._base = Infinity;
    this._lastAudioMs = null;
  }

  // A quantum began at `wallMs` (Date.now()) for audio time `audioMs` (currentTime * 1000);
  // true if it began late.
  begin(wallMs, audioMs) {
    const offset = wallMs - audioMs;
    const elapsed = this._lastAudioMs === null ? 0 : audioMs - this._lastAudioMs;
    this._lastAudioMs = audioMs;
    this.quanta++;
    if (offset > this._base + this.slackMs) {
      this.late++;
      this._base = offset;
      return true;
    }
    this._base = Math.min(this._base + CREEP * elapsed, offset);
    return false;
  }
}
