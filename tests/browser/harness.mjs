// Browser-test harness: starts `meridoka --console` on a temporary data root and free loopback
// ports, puts a small TCP relay in front of it so that the browser's traffic reaches the program
// from 127.0.0.2 (a phone on the LAN), and drives Debian's Chromium through playwright-core.
// The relay can also cut every connection at a chosen point and refuse new ones for a while.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);

export const PHONE_IP = '127.0.0.2';
export const PC_IP = '127.0.0.1';
export const TEST_CODE = '246810';
export const TEST_PAIR = 'browserPairToken_0123';
export const MOBILE_UA =
  'Mozilla/5.0 (Linux; Android 13; Pixel 7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Mobile Safari/537.36';
export const IOS_UA =
  'Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Mobile/15E148 Safari/604.1';

export function args() {
  const out = {};
  const a = process.argv.slice(2);
  for (let i = 0; i < a.length; i++) if (a[i].startsWith('--')) out[a[i].slice(2)] = a[i + 1], i++;
  return out;
}

export function playwright(sourceDir) {
  const tries = [path.join(sourceDir, 'node_modules', 'playwright-core'), 'playwright-core'];
  for (const t of tries) {
    try { return require(t); } catch (e) { /* next */ }
  }
  throw new Error('playwright-core is not installed (run npm ci in the source tree)');
}

export function check(cond, msg) { if (!cond) throw new Error(msg); }
export function eq(a, b, msg) { if (a !== b) throw new Error(`${msg}: expected ${JSON.stringify(b)}, got ${JSON.stringify(a)}`); }
export function sha(buf) { return crypto.createHash('sha256').update(buf).digest('hex'); }

// What a browser test script starts with: its arguments (A), the source folder (SRC), an emptied
// folder for its screenshots and logs (OUT, default os.tmpdir()/outName), playwright (pw), a
// temporary folder for the files it sends (WORK), and makeFile(name, size), which writes a file
// of random bytes there (making its folders) and gives its path.
export function setup(outName, workPrefix) {
  const A = args();
  const SRC = A.src || path.resolve(path.dirname(new URL(import.meta.url).pathname), '..', '..');
  const OUT = A.out || path.join(os.tmpdir(), outName);
  fs.rmSync(OUT, { recursive: true, force: true });
  fs.mkdirSync(OUT, { recursive: true });
  const pw = playwright(SRC);
  const WORK = fs.mkdtempSync(path.join(os.tmpdir(), workPrefix));
  const makeFile = (name, size) => {
    const p = path.join(WORK, name);
    fs.mkdirSync(path.dirname(p), { recursive: true });
    fs.writeFileSync(p, crypto.randomBytes(size));
    return p;
  };
  return { A, SRC, OUT, pw, WORK, makeFile };
}

function portFree(port, host) {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.once('error', () => resolve(false));
    s.listen({ port, host, exclusive: true }, () => s.close(() => resolve(true)));
  });
}

// A base port p such that p .. p+span-1 are free on every interface.
export async function freePortRange(span) {
  for (let round = 0; round < 200; round++) {
    // Below the kernel's ephemeral range (from 32768): client connections never take these.
    const base = 10000 + Math.floor(Math.random() * (32000 - 10000 - span));
    let ok = true;
    for (let p = base; p < base + span && ok; p++) ok = await portFree(p, '0.0.0.0');
    if (ok) return base;
  }
  throw new Error('no free port range');
}

export function sleep(ms) { return new Promise((r) => setTimeout(r, ms)); }

// A screenshot kept beside a case's log. It is a record, not a check: Chromium now and then
// cannot capture a page while the machine is busy, so it is tried again, then as the visible
// part only, and a shot that still cannot be taken is noted rather than failing the case.
export async function screenshot(page, file, fullPage = true) {
  for (const whole of fullPage ? [true, true, false] : [false, false]) {
    try {
      await page.screenshot({ path: file, fullPage: whole });
      return true;
    } catch (e) {
      if (page.isClosed()) throw e;
      await sleep(200);
    }
  }
  console.log(`note: screenshot ${path.basename(file)} could not be taken`);
  return false;
}

export async function until(what, fn, timeout = 20000, step = 100) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try { last = await fn(); if (last) return last; } catch (e) { last = e; }
    await sleep(step);
  }
  throw new Error('timed out waiting for ' + what + (last instanceof Error ? ': ' + last.message : ''));
}

// One HTTP request to the program straight from a loopback address; resolves {status, headers, body}.
export function request(port, method, target, { body, headers = {}, from = PHONE_IP } = {}) {
  return new Promise((resolve, reject) => {
    const data = body == null ? null : Buffer.isBuffer(body) ? body : Buffer.from(typeof body === 'string' ? body : JSON.stringify(body));
    const h = { ...headers };
    if (data) h['Content-Length'] = String(data.length);
    const req = http.request({ host: '127.0.0.1', port, method, path: target, headers: h, localAddress: from, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => {
        const buf = Buffer.concat(chunks);
        let json = null;
        try { json = JSON.parse(buf.toString('utf8')); } catch (e) { json = null; }
        resolve({ status: res.statusCode, headers: res.headers, body: buf, json });
      });
    });
    req.on('error', reject);
    if (data) req.write(data);
    req.end();
  });
}

export class Meridoka {
  constructor(bin, { env = {}, prefs = null } = {}) {
    this.bin = bin;
    this.extraEnv = env;
    this.prefs = prefs;
  }

  async start() {
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), 'meridoka-browser-'));
    this.data = path.join(this.home, 'data');
    this.recv = path.join(this.home, 'received');
    if (this.prefs) {
      fs.mkdirSync(this.data, { recursive: true });
      fs.writeFileSync(path.join(this.data, 'prefs.json'), JSON.stringify(this.prefs));
    }
    this.port = await freePortRange(21);
    this.lockPort = await freePortRange(1);
    return this.launch();
  }

  // Ends the program and starts it again on the same data root and ports (a new run: new
  // session token, no part records).
  async restart() {
    await this.stop();
    return this.launch();
  }

  async launch() {
    const env = { ...process.env };
    for (const k of ['TALVERNIX_ALLOW_MULTI', 'TALVERNIX_FAKE_REMOTE', 'QW_RESTART']) delete env[k];
    Object.assign(env, {
      TALVERNIX_HOME: this.home,
      TALVERNIX_PORT: String(this.port),
      TALVERNIX_LOCK_PORT: String(this.lockPort),
      TALVERNIX_CODE: TEST_CODE,
      TALVERNIX_PAIR: TEST_PAIR,
      // Nothing listens on the discard port: an update check fails at once, on loopback.
      QW_UPDATE_URL: 'http://127.0.0.1:9/meridokadownload/version.json',
      ...this.extraEnv,
    });
    this.outFile = this.home + '.out';
    const out = fs.openSync(this.outFile, 'a');
    this.proc = spawn(this.bin, ['--console'], { env, stdio: ['ignore', out, out] });
    fs.closeSync(out);
    this.exited = false;
    this.proc.on('exit', () => { this.exited = true; });
    await until('the program to answer /health', async () => {
      if (this.exited) throw new Error('meridoka exited:\n' + this.output());
      const r = await request(this.port, 'GET', '/health');
      return r.status === 200;
    }, 20000, 150);
    return this;
  }

  output() { try { return fs.readFileSync(this.outFile, 'utf8'); } catch (e) { return ''; } }

  async stop() {
    if (this.proc && !this.exited) {
      this.proc.kill('SIGINT');
      const t = Date.now();
      while (!this.exited && Date.now() - t < 5000) await sleep(50);
      if (!this.exited) this.proc.kill('SIGKILL');
    }
  }

  // Keeps the program's log beside the artifacts, then removes the temporary data root.
  cleanup(keepDir) {
    try {
      if (keepDir) {
        fs.mkdirSync(keepDir, { recursive: true });
        fs.writeFileSync(path.join(keepDir, 'meridoka.out'), this.output());
        const log = path.join(this.data, 'app.log');
        if (fs.existsSync(log)) fs.copyFileSync(log, path.join(keepDir, 'app.log'));
      }
    } catch (e) { /* best effort */ }
    fs.rmSync(this.home, { recursive: true, force: true });
    fs.rmSync(this.outFile, { force: true });
  }
}

// TCP relay: the browser connects to 127.0.0.1:<port>; each connection is carried on to the
// program from 127.0.0.2 (or the address `from`), so the program sees a phone.
export class Relay {
  constructor(target, { from = PHONE_IP } = {}) {
    this.target = target;
    this.from = from;
    this.pairs = new Set();
    this.down = false;
    this.cutAfter = 0;     // when above 0: cut every connection once one has carried this many bytes
    this.onCut = null;
    this.up = 0;           // bytes passed on from the browser to the program, over all connections
    this.stallUntil = 0;   // while Date.now() is below: new connections are held without an answer
    this.trigger = null;   // {at, fn}: fn runs once `up` reaches at
    this.rate = 0;         // when above 0: bytes per second each connection may carry to the program
    this.mapReply = null;  // when set: each piece of the program's answers passes through it
  }

  start() {
    this.server = net.createServer((client) => {
      if (this.down) { client.destroy(); return; }
      if (Date.now() < this.stallUntil) {
        // A stalled network: the connection is taken and never carried anywhere.
        client.pause();
        client.on('error', () => {});
        this.held = this.held || new Set();
        this.held.add(client);
        client.on('close', () => this.held.delete(client));
        return;
      }
      const upstream = net.connect({ host: '127.0.0.1', port: this.target, localAddress: this.from });
      const pair = { client, upstream, sent: 0 };
      this.pairs.add(pair);
      const end = () => { client.destroy(); upstream.destroy(); this.pairs.delete(pair); };
      client.on('error', end);
      upstream.on('error', end);
      client.on('close', end);
      upstream.on('close', end);
      upstream.on('data', (d) => {
        if (this.mapReply) d = this.mapReply(d);
        if (!client.write(d)) { upstream.pause(); client.once('drain', () => upstream.resume()); }
      });
      let budget = 0, tick = null;
      client.on('close', () => clearInterval(tick));
      client.on('data', (d) => {
        if (pair.frozen) return;
        if (this.rate > 0) {
          if (!tick) tick = setInterval(() => { budget = this.rate / 10; if (!pair.frozen) client.resume(); }, 100);
          budget -= d.length;
          if (budget <= 0) client.pause();
        }
        if (this.trigger && this.up + d.length >= this.trigger.at) { const f = this.trigger.fn; this.trigger = null; f(); }
        if (pair.frozen || !this.pairs.has(pair)) return;
        this.up += d.length;
        if (this.cutAfter > 0 && pair.sent + d.length > this.cutAfter) {
          const keep = this.cutAfter - pair.sent;
          if (keep > 0) upstream.write(d.subarray(0, keep));
          pair.sent += Math.max(0, keep);
          this.cut();
          return;
        }
        pair.sent += d.length;
        if (!upstream.write(d)) { client.pause(); upstream.once('drain', () => client.resume()); }
      });
    });
    return new Promise((resolve) => this.server.listen(0, '127.0.0.1', () => {
      this.port = this.server.address().port;
      this.origin = 'http://127.0.0.1:' + this.port;
      resolve(this);
    }));
  }

  // Runs fn once `bytes` more have passed from the browser to the program, over all connections.
  at(bytes, fn) { this.trigger = { at: this.up + bytes, fn }; }

  // A network that stops carrying anything for `ms`: every open connection freezes for good (no
  // byte either way; the program's side stays open, as behind a half-open link, until the
  // program ends it), and connections opened meanwhile are held unanswered. Later connections
  // pass again.
  stall(ms) {
    this.stallUntil = Date.now() + ms;
    for (const p of this.pairs) {
      p.frozen = true;
      p.client.pause();
      p.upstream.pause();
      p.client.removeAllListeners('close');
      p.client.removeAllListeners('error');
      p.client.on('error', () => {});
      p.upstream.removeAllListeners('data');
    }
  }

  // Cuts every connection once one of them has carried `bytes` more from the browser.
  arm(bytes, onCut) {
    for (const p of this.pairs) p.sent = 0;
    this.cutAfter = bytes;
    this.onCut = onCut;
  }

  // Cuts every open connection at once (both directions, no goodbye on either side).
  cut() {
    const n = this.pairs.size;
    this.cutAfter = 0;
    for (const p of [...this.pairs]) { p.client.resetAndDestroy ? p.client.resetAndDestroy() : p.client.destroy(); p.upstream.destroy(); }
    this.pairs.clear();
    if (this.onCut) { const f = this.onCut; this.onCut = null; f(n); }
  }

  stop() {
    for (const c of this.held || []) c.destroy();
    this.cut();
    return new Promise((resolve) => this.server.close(() => resolve()));
  }
}

// Chromium with a phone's screen and user agent. Every request the pages make is recorded, so a
// test can check that none left for another host.
// extraArgs: more Chromium switches (a host name mapped to loopback, say).
export async function phoneBrowser(pw, { ua = MOBILE_UA, locale = 'zh-CN', extraArgs = [] } = {}) {
  const browser = await pw.chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--no-proxy-server', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-features=Translate,MediaRouter',
      ...extraArgs],
  });
  const newPhone = async (opts = {}) => {
    const context = await browser.newContext({
      viewport: { width: 360, height: 740 },
      deviceScaleFactor: 2,
      isMobile: true,
      hasTouch: true,
      userAgent: opts.ua || ua,
      locale: opts.locale || locale,
      acceptDownloads: true,
      ignoreHTTPSErrors: !!opts.ignoreHTTPSErrors,
    });
    const seen = [];
    context.on('request', (r) => seen.push(r.url()));
    context.seen = seen;
    return context;
  };
  return { browser, newPhone };
}

// A tiny runner: named cases in order, each with its own timeout; failures are listed at the end.
export async function run(cases, { only } = {}) {
  let failed = 0;
  for (const [name, fn, timeout = 120000] of cases) {
    if (only && !name.includes(only)) continue;
    const t0 = Date.now();
    let timer;
    try {
      await Promise.race([fn(), new Promise((_, rej) => { timer = setTimeout(() => rej(new Error('case timed out')), timeout); })]);
      console.log(`ok   ${name} (${Date.now() - t0} ms)`);
    } catch (e) {
      failed++;
      console.log(`FAIL ${name}: ${e && e.stack ? e.stack : e}`);
    } finally {
      clearTimeout(timer);
    }
  }
  return failed;
}

// A script's whole run, with what setup gave it: start, the cases (only those named by --only),
// then stop, even after a failed start; the work folder is removed, the outcome is printed with
// the folder of screenshots, and the process ends with 1 when a case or the set-up failed.
// stop(failed) ends what start began, keeping the programs' files when anything failed.
export async function runAll(cases, { A, OUT, WORK }, start, stop) {
  let failed = 1;
  try {
    await start();
    failed = await run(cases, { only: A.only });
  } catch (e) {
    console.log('FAIL setup: ' + (e.stack || e));
  } finally {
    await stop(failed);
    fs.rmSync(WORK, { recursive: true, force: true });
  }
  console.log(failed ? `${failed} case(s) failed; artifacts in ${OUT}` : `all cases passed; screenshots in ${OUT}`);
  process.exit(failed ? 1 : 0);
}
