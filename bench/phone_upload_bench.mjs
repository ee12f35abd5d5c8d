// The phone page's upload speed on loopback: headless Chromium sends a large file (default
// 200 MiB) to `meridoka --console`, once as the page sends files (pieces of 8 MiB, each at its
// offset, the SHA-256 taken while they go out, the last piece carrying it) and once as one
// whole-file PUT from the same page without any digest. Each way runs several times, taking
// turns; the medians are printed with their ratio.
//
//   node bench/phone_upload_bench.mjs [--bin build/bin/meridoka] [--mib 200] [--runs 3]
//
// The program treats the browser as a phone (TALVERNIX_FAKE_REMOTE), so both ways take the
// phone's road through the program: session, live progress, risk check, listing.
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as H from '../tests/browser/harness.mjs';

const A = H.args();
const SRC = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const BIN = A.bin || path.join(SRC, 'build', 'bin', 'meridoka');
const MIB = Number(A.mib || 200);
const RUNS = Number(A.runs || 3);
const size = MIB * 1024 * 1024;

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'meridoka-phone-bench-'));
const src = path.join(work, 'source.bin');
{
  const fd = fs.openSync(src, 'w');
  const block = crypto.randomBytes(8 * 1024 * 1024);
  for (let at = 0; at < size; at += block.length) fs.writeSync(fd, block, 0, Math.min(block.length, size - at));
  fs.closeSync(fd);
}
const want = crypto.createHash('sha256').update(fs.readFileSync(src)).digest('hex');

const prog = await new H.Meridoka(BIN, { env: { TALVERNIX_FAKE_REMOTE: '1' } }).start();
const B = await H.phoneBrowser(H.playwright(SRC));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const clean = () => {
  for (const n of fs.readdirSync(prog.recv)) if (n.startsWith('bench-')) fs.rmSync(path.join(prog.recv, n), { force: true });
};
let failed = false;
try {
  const ctx = await B.newPhone();
  const page = await ctx.newPage();
  const origin = 'http://127.0.0.1:' + prog.port;
  await page.goto(origin + '/s/' + H.TEST_PAIR);
  await H.until('the page to reach the PC', async () => (await page.getAttribute('#dot', 'class')) === 'dot on');
  // A second input, outside the page's own, for the plain PUT.
  await page.evaluate(() => {
    const i = document.createElement('input');
    i.type = 'file';
    i.id = 'benchIn';
    i.hidden = true;
    document.body.appendChild(i);
  });

  const pieces = [], whole = [];
  for (let run = 0; run < RUNS; run++) {
    // The page's engine: from the file being chosen to its row saying delivered.
    const name = `bench-pieces-${run}.bin`;
    fs.linkSync(src, path.join(work, name));
    await page.evaluate((n) => {
      window.__bench = { t0: 0, t1: 0, state: '' };
      addEventListener('change', () => { window.__bench.t0 = performance.now(); }, { capture: true, once: true });
      const obs = new MutationObserver(() => {
        const r = document.querySelector(`.job[data-name="${n}"]`);
        const s = r && r.getAttribute('data-state');
        if (s === 'done' || s === 'error') { window.__bench.t1 = performance.now(); window.__bench.state = s; obs.disconnect(); }
      });
      obs.observe(document.getElementById('queue'), { subtree: true, attributes: true, childList: true });
    }, name);
    await page.setInputFiles('#fileIn', path.join(work, name));
    const p = await H.until('the page to finish ' + name, () => page.evaluate(() => (window.__bench.t1 ? window.__bench : null)), 600000, 50);
    if (p.state !== 'done') throw new Error(name + ': ' + await page.textContent(`.job[data-name="${name}"] .meta`));
    const got = crypto.createHash('sha256').update(fs.readFileSync(path.join(prog.recv, name))).digest('hex');
    if (got !== want) throw new Error(name + ' arrived with other bytes');
    pieces.push((p.t1 - p.t0) / 1000);

    // One PUT of the whole file, no digest.
    const wname = `bench-whole-${run}.bin`;
    fs.linkSync(src, path.join(work, wname));
    await page.setInputFiles('#benchIn', path.join(work, wname));
    const w = await page.evaluate(() => new Promise((resolve) => {
      const f = document.getElementById('benchIn').files[0];
      const uid = Math.random().toString(16).slice(2, 14);
      const did = localStorage.getItem('qw_did');
      const x = new XMLHttpRequest();
      const t0 = performance.now();
      x.open('PUT', '/api/upload?' + new URLSearchParams({ d: did, name: f.name, uid, offset: '0', total: String(f.size) }));
      x.onload = () => resolve({ s: (performance.now() - t0) / 1000, status: x.status });
      x.onerror = () => resolve({ s: 0, status: 0 });
      x.send(f);
    }));
    if (w.status !== 200) throw new Error('whole-file PUT answered ' + w.status);
    whole.push(w.s);
    clean();
  }
  const mb = size / 1e6;
  const mp = median(pieces), mw = median(whole);
  console.log(`file: ${MIB} MiB, runs: ${RUNS}`);
  console.log(`pieces of 8 MiB, hashed while sending: ${mp.toFixed(2)} s  ${(mb / mp).toFixed(0)} MB/s  (runs: ${pieces.map((s) => s.toFixed(2)).join(', ')})`);
  console.log(`one whole-file PUT, no digest:        ${mw.toFixed(2)} s  ${(mb / mw).toFixed(0)} MB/s  (runs: ${whole.map((s) => s.toFixed(2)).join(', ')})`);
  console.log(`ratio (pieces / whole): ${(mp / mw).toFixed(3)}`);
} catch (e) {
  failed = true;
  console.log('bench failed: ' + (e.stack || e));
} finally {
  await B.browser.close().catch(() => {});
  await prog.stop();
  prog.cleanup(null);
  fs.rmSync(work, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
