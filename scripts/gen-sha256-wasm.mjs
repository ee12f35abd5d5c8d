// Writes the SHA-256 block function that the phone page runs as WebAssembly (a native rotate
// and no bounds checks make it about twice as fast as the page's script), as base64 on one line.
//   node scripts/gen-sha256-wasm.mjs        prints it
// The page keeps the printed text between its "sha256-wasm:" markers; the browser tests check
// that the two agree.
//
// Module: memory "mem" (66 pages); "compress"(p, n) runs the compression over n 64-byte blocks
// from address p. The state (eight words, native order) is at 0; a caller puts its bytes at 64
// or later.
const K = [
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
  0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
  0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
  0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
  0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
  0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
];

const uleb = (v) => { const o = []; do { let b = v & 0x7f; v >>>= 7; if (v) b |= 0x80; o.push(b); } while (v); return o; };
const sleb = (v) => {
  const o = [];
  v |= 0;
  for (;;) {
    const b = v & 0x7f;
    v >>= 7;
    if ((v === 0 && !(b & 0x40)) || (v === -1 && (b & 0x40))) { o.push(b); return o; }
    o.push(b | 0x80);
  }
};
const vec = (items) => [...uleb(items.length), ...items.flat()];
const section = (id, body) => [id, ...uleb(body.length), ...body];
const name = (s) => [...uleb(s.length), ...Buffer.from(s)];

// Instructions.
const get = (l) => [0x20, ...uleb(l)], set = (l) => [0x21, ...uleb(l)], tee = (l) => [0x22, ...uleb(l)];
const c = (v) => [0x41, ...sleb(v)];
const load = (off = 0) => [0x28, 2, ...uleb(off)], store = (off = 0) => [0x36, 2, ...uleb(off)];
const add = [0x6a], sub = [0x6b], and = [0x71], or = [0x72], xor = [0x73], shru = [0x76], rotl = [0x77], rotr = [0x78];
const eqz = [0x45];

// Locals: 0 p, 1 n, 2..9 a..h, 10 t1, 11 t2, 12 (unused), 13 x, 14..29 the message schedule.
const P = 0, N = 1, T1 = 10, T2 = 11, X = 13;
const S = (k) => 2 + k, W = (k) => 14 + k;
const code = [];
const emit = (...xs) => { for (const x of xs) code.push(...x); };
// x (on the stack) rotated right by r, three times, xored: helper for the sigma functions.
const sig = (l, r1, r2, r3, shift) => [
  ...get(l), ...c(r1), ...rotr, ...get(l), ...c(r2), ...rotr, ...xor,
  ...get(l), ...c(r3), ...(shift ? shru : rotr), ...xor,
];

emit([0x02, 0x40], [0x03, 0x40]);                 // block, loop
emit(get(N), eqz, [0x0d, 1]);                       // no block left: out
// a..h from the state.
for (let k = 0; k < 8; k++) emit(c(0), load(4 * k), set(S(k)));
// 64 rounds written out, the message schedule in sixteen turning locals and the names of a..h
// turning instead of their values.
let v = [0, 1, 2, 3, 4, 5, 6, 7].map(S);
for (let r = 0; r < 64; r++) {
  const [a, b, cc, d, e, f, g, h] = v;
  const w = W(r % 16);
  if (r < 16) {
    // The block's word, big-endian.
    emit(get(P), load(4 * r), tee(X), c(0xff00ff00 | 0), and, c(8), rotr,
      get(X), c(0x00ff00ff), and, c(8), rotl, or, c(16), rotr, set(w));
  } else {
    // w[r] = s1(w[r-2]) + w[r-7] + s0(w[r-15]) + w[r-16]
    emit(sig(W((r - 2) % 16), 17, 19, 10, true), get(W((r - 7) % 16)), add,
      sig(W((r - 15) % 16), 7, 18, 3, true), add, get(w), add, set(w));
  }
  // t1 = h + S1(e) + ch(e, f, g) + K[r] + w[r]
  emit(get(h), sig(e, 6, 11, 25, false), add);
  emit(get(g), get(e), get(f), get(g), xor, and, xor, add);
  emit(c(K[r] | 0), add, get(w), add, set(T1));
  // t2 = S0(a) + maj(a, b, c)
  emit(sig(a, 2, 13, 22, false), get(a), get(b), and, get(cc), get(a), get(b), or, and, or, add, set(T2));
  emit(get(d), get(T1), add, set(d));
  emit(get(T1), get(T2), add, set(h));
  v = [h, a, b, cc, d, e, f, g];
}
// The state grows by a..h (after 64 rounds the names are back in their places).
for (let k = 0; k < 8; k++) emit(c(0), c(0), load(4 * k), get(S(k)), add, store(4 * k));
emit(get(P), c(64), add, set(P), get(N), c(1), sub, set(N), [0x0c, 0]); // next block
emit([0x0b], [0x0b]);                              // end loop, end block
emit([0x0b]);                                      // end of the function

const body = [...vec([[...uleb(28), 0x7f]]), ...code];
const wasm = Buffer.from([
  0x00, 0x61, 0x73, 0x6d, 0x01, 0x00, 0x00, 0x00,
  ...section(1, vec([[0x60, 2, 0x7f, 0x7f, 0]])),
  ...section(3, vec([[0]])),
  ...section(5, vec([[0, ...uleb(66)]])),
  ...section(7, vec([[...name('mem'), 2, 0], [...name('compress'), 0, 0]])),
  ...section(10, vec([[...uleb(body.length), ...body]])),
]);
process.stdout.write(wasm.toString('base64') + '\n');
