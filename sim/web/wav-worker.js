// The page's audio files, read off its main thread so that the page stays responsive however
// large the file: a WAV read as korva_sim reads it (wav-file.js), or the channels the
// browser decoded turned into codes as korva_sim turns float samples into codes.
//
// Messages in: {id, type: "read", file (a File or Blob)}, {id, type: "codes", left, right
// (Float32Arrays, right possibly null)}. Out: {id, exact | refused | other | codes | error}
// (see readWav in wav-file.js); codes are Int32Arrays of interleaved left and right,
// transferred.
//
// Context: a dedicated module worker of the page.
import { codeOfFloat } from "./board-core.js";
import { MAX_FILE_BYTES, MAX_FRAMES, readWav } from "./wav-file.js";

function codesOf(left, right) {
  const n = Math.min(left.length, MAX_FRAMES);
  const codes = new Int32Array(2 * n);
  for (let i = 0; i < n; i++) {
    codes[2 * i] = codeOfFloat(left[i]);
    codes[2 * i + 1] = right ? codeOfFloat(right[i]) : 0;
  }
  return codes;
}

self.onmessage = async (e) => {
  const { id, type } = e.data;
  try {
    if (type === "read") {
      const file = e.data.file;
      if (file.size > MAX_FILE_BYTES) {
        self.postMessage({ id, error: "too large" });
        return;
      }
      const r = readWav(await file.arrayBuffer(), MAX_FRAMES);
      self.postMessage(Object.assign({ id }, r), r.exact ? [r.exact.codes.buffer] : []);
    } else if (type === "codes") {
      const codes = codesOf(e.data.left, e.data.right);
      self.postMessage({ id, codes, frames: e.data.left.length }, [codes.buffer]);
    }
  } catch (err) {
    self.postMessage({ id, error: String(err && err.message ? err.message : err) });
  }
};
