// The phone page's upload speed on loopback, in headless Chromium against `meridoka --console`.
//
// Large file (--mode large): the page sends a large file (default 200 MiB), once as the page
// sends files (pieces of 8 MiB, each at its offset, the SHA-256 taken while they go out, the last
// piece carrying it) and once as one whole-file PUT from the same page without any digest. Each
// way runs several times, taking turns; the medians are printed with their ratio.
//
// Many small files (--mode small): the page sends --files files (default 300) of 1-33 KB, chosen
// at once, from a plain-HTTP page (a host name that is not loopback, so no secure context, as on
// a real LAN), from a secure-context page (http://127.0.0.1) and from an HTTPS page (the
// program's own listener); against them a script sends the same files as one PUT each over one
// kept-alive connection. Each measurement starts on a fresh program with an empty list. Files a
// second are printed as ranges over the runs, with each page's time to the script's.
//
//   node bench/phone_upload_bench.mjs [--bin build/bin/meridoka] [--mode large|small|both]
//        [--mib 200] [--files 300] [--runs 3] [--timeline 1] [--profile 1]
//
// --timeline 1 prints, for each page's run, where its uploads' time went by the page's resource
// timings: a request's time and its set-up, how many were in flight, and the gap from one answer
// to the next request. --profile 1 prints the page's busiest functions by their own time on its
// main thread.
//
// The program treats the browser as a phone (TALVERNIX_FAKE_REMOTE), so both ways take the
// phone's road through the program: session, live progress, risk check, listing.
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import https from 'node:https';
import os from 'node:os';
import path from 'node:path';
import * as H from '../tests/browser/harness.mjs';

const A = H.args();
const SRC = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const BIN = A.bin || path.join(SRC, 'build', 'bin', 'meridoka');
const MIB = Number(A.mib || 200);
const RUNS = Number(A.runs || 3);
const MODE = A.mode || 'both';
const FILES = Number(A.files || 300);
const size = MIB * 1024 * 1024;
const PLAIN_HOST = 'meridoka-pc.test';  // mapped to 127.0.0.1 in the browser: no secure context

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'meridoka-phone-bench-'));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const range = (xs) => `${Math.min(...xs).toFixed(1)}–${Math.max(...xs).toFixed(1)}`;
const shaOf = (buf) => crypto.createHash('sha256').update(buf).digest('hex');

async function pairedPage(B, origin, opts = {}) {
  const ctx = await B.newPhone(opts);
  const page = await ctx.newPage();
  page.on('pageerror', (e) => console.log('page error:', e.message));
  await page.goto(origin + '/s/' + H.TEST_PAIR);
  await H.until('the page at ' + origin + ' to reach the PC', async () => (await page.getAttribute('#dot', 'class', { timeout: 1000 })) === 'dot on');
  return page;
}

// The large file: the page's pieces against one PUT of the whole file from the same page.
async function largeFile(B) {
  const src = path.join(work, 'source.bin');
  {
    const fd = fs.openSync(src, 'w');
    const block = crypto.randomBytes(8 * 1024 * 1024);
    for (let at = 0; at < size; at += block.length) fs.writeSync(fd, block, 0, Math.min(block.length, size - at));
    fs.closeSync(fd);
  }
  const want = shaOf(fs.readFileSync(src));
  const prog = await new H.Meridoka(BIN, { env: { TALVERNIX_FAKE_REMOTE: '1' } }).start();
  const clean = () => {
    for (const n of fs.readdirSync(prog.recv)) if (n.startsWith('bench-')) fs.rmSync(path.join(prog.recv, n), { force: true });
  };
  try {
    const page = await pairedPage(B, 'http://127.0.0.1:' + prog.port);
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
      if (shaOf(fs.readFileSync(path.join(prog.recv, name))) !== want) throw new Error(name + ' arrived with other bytes');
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
    console.log(`pieces of 8 MiB, hashed while sending: ${mp.toFixed(2)} s  ${(mb / mp).toFixed(0)} MB/s  (runs: ${pieces.map((t) => t.toFixed(2)).join(', ')})`);
    console.log(`one whole-file PUT, no digest:        ${mw.toFixed(2)} s  ${(mb / mw).toFixed(0)} MB/s  (runs: ${whole.map((t) => t.toFixed(2)).join(', ')})`);
    console.log(`ratio (pieces / whole): ${(mp / mw).toFixed(3)}`);
  } finally {
    await prog.stop();
    prog.cleanup(null);
  }
}

// The small files' sizes and bytes, the same for every run: 1 KB to 33 KB.
function smallSet() {
  const dir = path.join(work, 'small-base');
  fs.mkdirSync(dir, { recursive: true });
  const out = [];
  let seed = 0x2545f491;
  const next = () => { seed ^= seed << 13; seed ^= seed >>> 17; seed ^= seed << 5; return (seed >>> 0) / 0x100000000; };
  for (let i = 0; i < FILES; i++) {
    const n = 1000 + Math.floor(next() * 32001);
    const bytes = crypto.randomBytes(n);
    const p = path.join(dir, `f${i}`);
    fs.writeFileSync(p, bytes);
    out.push({ path: p, size: n, sha: shaOf(bytes) });
  }
  return out;
}

// The set under names of its own (tag-i.bin), as links in a folder of their own.
function named(set, tag) {
  const dir = path.join(work, tag);
  fs.mkdirSync(dir, { recursive: true });
  return set.map((f, i) => {
    const name = `${tag}-${String(i).padStart(3, '0')}.bin`;
    fs.linkSync(f.path, path.join(dir, name));
    return { ...f, name, at: path.join(dir, name) };
  });
}

// Every file of the set in the received folder with its own bytes.
function checkArrived(prog, files) {
  for (const f of files) {
    const p = path.join(prog.recv, f.name);
    if (!fs.existsSync(p)) throw new Error(f.name + ' did not arrive');
    if (shaOf(fs.readFileSync(p)) !== f.sha) throw new Error(f.name + ' arrived with other bytes');
  }
}

// The page sends the files, chosen at once: seconds from the choice to the last row delivered.
async function pageSends(page, files) {
  await page.evaluate((n) => {
    performance.clearResourceTimings();
    performance.setResourceTimingBufferSize(4 * n + 100);
    window.__bench = { t0: 0, t1: 0, done: 0, failed: [] };
    addEventListener('change', () => { window.__bench.t0 = performance.now(); }, { capture: true, once: true });
    const seen = new Set();
    const obs = new MutationObserver((recs) => {
      for (const r of recs) {
        const s = r.target.getAttribute && r.target.getAttribute('data-state');
        const name = r.target.getAttribute && r.target.getAttribute('data-name');
        if (!name || seen.has(name) || (s !== 'done' && s !== 'error')) continue;
        seen.add(name);
        if (s === 'done') window.__bench.done++; else window.__bench.failed.push(name);
      }
      if (seen.size === n) { window.__bench.t1 = performance.now(); obs.disconnect(); }
    });
    obs.observe(document.getElementById('queue'), { subtree: true, attributes: true, attributeFilter: ['data-state'] });
  }, files.length);
  const cdp = A.profile ? await page.context().newCDPSession(page) : null;
  if (cdp) {
    await cdp.send('Profiler.enable');
    await cdp.send('Profiler.setSamplingInterval', { interval: 100 });
    await cdp.send('Profiler.start');
  }
  await page.setInputFiles('#fileIn', files.map((f) => f.at));
  const r = await H.until('the page to send the files', () => page.evaluate(() => (window.__bench.t1 ? window.__bench : null)), 600000, 50);
  if (cdp) console.log(selfTimes((await cdp.send('Profiler.stop')).profile));
  if (r.failed.length) throw new Error('files failed: ' + r.failed.slice(0, 5).join(', '));
  // The overall line ends exact.
  const total = files.reduce((a, f) => a + f.size, 0);
  const line = await page.textContent('#overallText');
  if (!line.startsWith(`${files.length} / ${files.length} 个文件 · `) || line.split(' · ')[1].split(' / ')[0] !== line.split(' · ')[1].split(' / ')[1]) {
    throw new Error(`overall line at the end: ${line} (${total} bytes)`);
  }
  if ((await page.getAttribute('#overallBar', 'aria-valuenow')) !== '100') throw new Error('overall bar not at 100');
  if (A.timeline) console.log('  ' + await page.evaluate(timeline, [r.t0, await workerTimings(page)]));
  return (r.t1 - r.t0) / 1000;
}

// The page's busiest functions (--profile 1) by their own time in a sampled CPU profile of its
// main thread, from the choice to the last row delivered, with the share of the time it was idle.
function selfTimes(profile) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]));
  const ms = new Map();
  let all = 0;
  profile.samples.forEach((id, i) => {
    const f = byId.get(id).callFrame, dt = (profile.timeDeltas[i] || 0) / 1000;
    const key = (f.functionName || '(anonymous)') + (f.url ? ':' + (f.lineNumber + 1) : '');
    ms.set(key, (ms.get(key) || 0) + dt);
    all += dt;
  });
  const top = [...ms.entries()].sort((a, b) => b[1] - a[1]).slice(0, 25);
  return `  main thread over ${all.toFixed(0)} ms:\n` + top.map(([k, v]) => `    ${v.toFixed(1).padStart(7)} ms  ${(100 * v / all).toFixed(1).padStart(5)} %  ${k}`).join('\n');
}

// The upload timings of the page's workers (which put the small files), on the page's clock.
async function workerTimings(page) {
  const pageOrigin = await page.evaluate(() => performance.timeOrigin);
  const out = [];
  for (const w of page.workers()) {
    const es = await w.evaluate(() => performance.getEntriesByType('resource').filter((e) => e.name.includes('/api/upload'))
      .map((e) => ({ name: e.name, startTime: e.startTime, requestStart: e.requestStart, responseStart: e.responseStart, responseEnd: e.responseEnd, origin: performance.timeOrigin }))).catch(() => []);
    for (const e of es) {
      const d = e.origin - pageOrigin;
      out.push({ name: e.name, startTime: e.startTime + d, requestStart: e.requestStart + d, responseStart: e.responseStart + d, responseEnd: e.responseEnd + d });
    }
  }
  return out;
}

// Where a page's time went (--timeline): the uploads' resource timings in the page and in its
// workers. A request's time from its start to its answer's end; the gap from one answer's end to
// the next request's start in the same lane; how many were in flight on average and at most.
function timeline([t0, fromWorkers]) {
  const es = performance.getEntriesByType('resource').filter((e) => e.name.includes('/api/upload'))
    .concat(fromWorkers).filter((e) => e.startTime >= t0);
  if (!es.length) return 'no upload timings';
  const mean = (xs) => xs.reduce((a, x) => a + x, 0) / Math.max(1, xs.length);
  const ev = [];
  for (const e of es) { ev.push([e.startTime, 1]); ev.push([e.responseEnd, -1]); }
  ev.sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  let on = 0, most = 0, area = 0, last = ev[0][0];
  for (const [t, d] of ev) { area += on * (t - last); last = t; on += d; most = Math.max(most, on); }
  const span = ev[ev.length - 1][0] - ev[0][0];
  const ends = es.map((e) => e.responseEnd).sort((a, b) => a - b), starts = es.map((e) => e.startTime).sort((a, b) => a - b);
  // Each request but the first few starts after some answer: the gap to the latest answer before it.
  const gaps = [];
  for (const s of starts) { let j = -1; for (let i = 0; i < ends.length && ends[i] <= s; i++) j = i; if (j >= 0) gaps.push(s - ends[j]); }
  const setup = es.map((e) => e.requestStart - e.startTime), wait = es.map((e) => e.responseStart - e.requestStart);
  return `${es.length} PUTs over ${(span / 1000).toFixed(2)} s (from choice: first at ${(ev[0][0] - t0).toFixed(0)} ms); ` +
    `per request ${mean(es.map((e) => e.responseEnd - e.startTime)).toFixed(1)} ms (set-up ${mean(setup).toFixed(1)}, ` +
    `to first answer byte ${mean(wait).toFixed(1)}); in flight mean ${(area / span).toFixed(2)}, most ${most}; ` +
    `answer to next request ${mean(gaps).toFixed(1)} ms`;
}

// The script: one PUT a file, one after another, over one kept-alive connection.
async function scriptSends(port, cookie, did, files) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  const put = (f, body) => new Promise((resolve, reject) => {
    const q = new URLSearchParams({ d: did, name: f.name, uid: crypto.randomBytes(6).toString('hex'), offset: '0', total: String(f.size), sha256: f.sha });
    const req = http.request({ host: '127.0.0.1', port, method: 'PUT', path: '/api/upload?' + q, agent, headers: { Cookie: cookie, 'Content-Length': String(body.length) } }, (res) => {
      res.resume();
      res.on('end', () => (res.statusCode === 200 ? resolve() : reject(new Error(f.name + ': ' + res.statusCode))));
    });
    req.on('error', reject);
    req.end(body);
  });
  const bodies = files.map((f) => fs.readFileSync(f.at));
  const t0 = performance.now();
  for (let i = 0; i < files.length; i++) await put(files[i], bodies[i]);
  const s = (performance.now() - t0) / 1000;
  agent.destroy();
  return s;
}

// The HTTPS listener's port (the first free one after the plain port), once it answers.
async function httpsPort(prog) {
  const ask = (p) => new Promise((resolve) => {
    const req = https.get({ host: '127.0.0.1', port: p, path: '/health', rejectUnauthorized: false, timeout: 1000 }, (res) => { res.resume(); resolve(res.statusCode === 200); });
    req.on('error', () => resolve(false));
    req.on('timeout', () => { req.destroy(); resolve(false); });
  });
  return H.until('the HTTPS listener', async () => {
    for (let p = prog.port + 1; p <= prog.port + 10; p++) if (await ask(p)) return p;
    return 0;
  }, 30000, 200);
}

async function smallFiles(B) {
  const set = smallSet();
  const bytes = set.reduce((a, f) => a + f.size, 0);
  const kinds = ['script', 'plain', 'secure', 'https'];
  const times = Object.fromEntries(kinds.map((k) => [k, []]));
  for (let run = 0; run < RUNS; run++) {
    for (const kind of kinds) {
      // A fresh program for each measurement: an empty list, no part records.
      const prog = await new H.Meridoka(BIN, { env: { TALVERNIX_FAKE_REMOTE: '1' } }).start();
      try {
        const files = named(set, `bench-${kind}${run}`);
        let origin = 'http://127.0.0.1:' + prog.port, opts = {};
        if (kind === 'plain') origin = `http://${PLAIN_HOST}:${prog.port}`;
        if (kind === 'https') { origin = 'https://localhost:' + await httpsPort(prog); opts = { ignoreHTTPSErrors: true }; }
        const page = await pairedPage(B, origin, opts);
        const secure = await page.evaluate(() => window.isSecureContext);
        if (secure !== (kind !== 'plain')) throw new Error(`${kind} page: isSecureContext ${secure}`);
        let t;
        if (kind === 'script') {
          const cookie = (await page.context().cookies()).map((c) => c.name + '=' + c.value).join('; ');
          const did = await page.evaluate(() => localStorage.getItem('qw_did'));
          t = await scriptSends(prog.port, cookie, did, files);
        } else {
          t = await pageSends(page, files);
        }
        checkArrived(prog, files);
        times[kind].push(t);
        await page.context().close();
      } finally {
        await prog.stop();
        prog.cleanup(null);
      }
    }
  }
  const rate = (ts) => ts.map((t) => FILES / t);
  console.log(`${FILES} files of 1–33 KB (${(bytes / 1e6).toFixed(1)} MB), runs: ${RUNS}`);
  const label = { script: 'script, one PUT each, one connection', plain: 'plain-HTTP page (no secure context)', secure: 'secure-context page (127.0.0.1)', https: 'HTTPS page (the program\'s listener)' };
  for (const k of kinds) {
    console.log(`${label[k].padEnd(38)} ${range(times[k])} s  ${range(rate(times[k]))} files/s  (runs: ${times[k].map((t) => t.toFixed(2)).join(', ')})`);
  }
  const st = times.script;
  for (const k of kinds.slice(1)) {
    const ratios = times[k].map((t, i) => t / st[i]);
    console.log(`${k} page / script: ${range(ratios)}×`);
  }
}

const B = await H.phoneBrowser(H.playwright(SRC), { extraArgs: [`--host-resolver-rules=MAP ${PLAIN_HOST} 127.0.0.1`] });
let failed = false;
try {
  if (MODE === 'small' || MODE === 'both') await smallFiles(B);
  if (MODE === 'large' || MODE === 'both') await largeFile(B);
} catch (e) {
  failed = true;
  console.log('bench failed: ' + (e.stack || e));
} finally {
  await B.browser.close().catch(() => {});
  fs.rmSync(work, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
