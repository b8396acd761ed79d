// What each of the firmware's three parameters (Volume1 to Volume3, 0 .. 4095, 2048 at
// power-up) does in each mode, as the effects in src/sound_effect/ use them: one table,
// indexed by mode, of the three roles (null: not used in that mode). A role's value is the
// parameter over 4096 times `full` (in `unit`; `sign` "±" for a swing either side of a
// centre). The modes' names are not here: the page takes them from the firmware's own mode
// table. docs/browser_page.md shows this table as roleText gives it (a test compares the two).
//
// Context: any (a page, node); no DOM.

export const PARAMETER_FULL_SCALE = 4096;

// The console keys that step each parameter down and up by 100, 10 and 1, as the firmware's
// key table (src/hal_entry/hal_entry.cpp) and its help text give them.
export const PARAMETER_KEYS = [
  { down: ["q", "a", "z"], up: ["w", "s", "x"] },
  { down: ["e", "d", "c"], up: ["r", "f", "v"] },
  { down: ["t", "g", "b"], up: ["y", "h", "n"] },
];

const rate = (full) => ({ what: "swing rate", full, unit: "Hz" });

export const PARAMETER_ROLES = [
  /* 0 */ [null, null, null],
  /* 1 */ [{ what: "echo delay", full: 1, unit: "s" }, { what: "echo gain", full: 1 }, null],
  /* 2 */ [{ what: "spacing of the ten echoes", full: 100, unit: "ms" },
    { what: "gain of the first echo (echo i: its i-th power)", full: 1 }, null],
  /* 3 */ [{ what: "input gain before clipping at ±1", full: 100 }, { what: "output level", full: 1 }, null],
  /* 4 */ [{ what: "swing of the band-pass centre around 1000 Hz", full: 800, unit: "Hz", sign: "±" },
    rate(2), null],
  /* 5 */ [{ what: "swing of the gain around 1", full: 1, sign: "±" }, rate(10), null],
  /* 6 */ [{ what: "swing of the delay around 2 ms", full: 2, unit: "ms", sign: "±" }, rate(10), null],
  /* 7 */ [{ what: "swing of the delay around 25 ms", full: 25, unit: "ms", sign: "±" }, rate(1), null],
  /* 8 */ [{ what: "swing of the delay around 3 ms (fed back at 0.7)", full: 2, unit: "ms", sign: "±" },
    rate(1), null],
  /* 9 */ [null, null, null],
];

function withUnit(number, role) {
  return `${role.sign || ""}${number}${role.unit ? " " + role.unit : ""}`;
}

// A role as the docs' table gives it: "echo delay, 0 to 1 s"; "not used" for none.
export function roleText(role) {
  return role ? `${role.what}, 0 to ${withUnit(role.full, role)}` : "not used";
}

// The role's value at parameter `value`, three significant digits: "echo delay: 0.500 s".
export function roleValue(role, value) {
  if (!role) return "not used";
  const x = (value / PARAMETER_FULL_SCALE) * role.full;
  return `${role.what}: ${withUnit(x.toPrecision(3), role)}`;
}
