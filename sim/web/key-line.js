// The page's keys on the board's console line, bounded as korva_sim --panel bounds a page's
// keys: the line carries 115200 bit/s, 10 bits a byte, so 11520 bytes a second; at most one
// second of it may wait (the keys queued here and those already handed to the board but not
// yet on the wire), and a key beyond that is dropped and counted. Keys go to the board back
// to back at the line's rate, at most KEYS_AHEAD_NS ahead of the board's time, so that the
// board's schedule holds no more than about a hundred of them however fast they come; a key
// placed later on the board's time line (by the page's clock, timing.js) waits for its time.
//
// Times are whole nanoseconds of simulated time. Runs anywhere (no DOM); the board's audio
// worklet owns one.
const LINE_BIT_RATE = 115200;
const BITS_PER_BYTE = 10;
export const BYTE_NS = Math.trunc((BITS_PER_BYTE * 1e9) / LINE_BIT_RATE);
// What one second of the line carries: the most keys that may wait.
export const KEY_BACKLOG = LINE_BIT_RATE / BITS_PER_BYTE;
export const KEYS_AHEAD_NS = 10_000_000;

export class KeyLine {
  constructor(backlog = KEY_BACKLOG) {
    this.ring = new Uint8Array(backlog);
    this.times = new Float64Array(backlog); // the earliest each key may go on the line
    this.head = 0; // the oldest key waiting
    this.count = 0; // keys waiting here
    this.freeAt = 0; // when the line has carried every key handed to the board
    this.ends = []; // when each key handed to the board and not yet carried will have gone out
    this.dropped = 0; // keys refused since the start
  }

  // Keys handed to the board whose bytes are not all on the wire by `now`.
  onLine(now) {
    let n = 0;
    for (let i = this.ends.length - 1; i >= 0 && this.ends[i] > now; i--) n++;
    return n;
  }

  // A key typed at `now`, to go on the line no earlier than `at` (its place on the board's time
  // line; now if not given): false, and counted, when a second of the line's keys already
  // waits.
  push(byte, now, at = now) {
    if (this.count + this.onLine(now) >= this.ring.length) {
      this.dropped++;
      return false;
    }
    const slot = (this.head + this.count) % this.ring.length;
    this.ring[slot] = byte;
    this.times[slot] = at;
    this.count++;
    return true;
  }

  // Hands the waiting keys to the line as it carries them, up to KEYS_AHEAD_NS ahead of
  // `now`: send(at, byte) for each, `at` the time its first bit goes on the line (after the
  // key before it, and not before the key's own time).
  take(now, send) {
    while (this.ends.length > 0 && this.ends[0] <= now) this.ends.shift();
    while (this.count > 0 && this.freeAt < now + KEYS_AHEAD_NS) {
      const at = Math.max(now, this.freeAt, this.times[this.head]);
      const byte = this.ring[this.head];
      this.head = (this.head + 1) % this.ring.length;
      this.count--;
      this.freeAt = at + BYTE_NS;
      this.ends.push(this.freeAt);
      send(at, byte);
    }
  }
}
