// A phone on a poor network: the phone page in headless Chromium sends a 3 MiB file to
// `meridoka --console` through slow_relay.py, which carries the phone's traffic from 127.0.0.2 at
// 6 KiB/s each way with small socket buffers on both of its sides, so that no kernel buffer
// swallows the body and the bytes reach the program at the paced rate. The file must arrive
// whole, listed once, without a single piece cut or given up on the way. About 9 minutes.
// Arguments: --bin <meridoka> --src <source folder> --out <folder for screenshots and logs>
//            [--rate <bytes a second>] [--size <bytes>]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import * as H from './harness.mjs';

const { A, SRC, OUT, pw, WORK, makeFile } = H.setup('meridoka-slow-upload', 'meridoka-slow-files-');
const { check, eq, sha } = H;

const RATE = Number(A.rate || 6 * 1024);
const SIZE = Number(A.size || 3 * 1024 * 1024);
const NAME = 'slow-phone.bin';

// The relay as a child process; resolves once it listens, with the origin the page opens.
function slowRelay(target) {
  const proc = spawn('python3', [path.join(SRC, 'tests', 'browser', 'slow_relay.py'), '--target', String(target), '--rate', String(RATE)],
    { stdio: ['pipe', 'pipe', fs.openSync(path.join(OUT, 'relay.log'), 'w')] });
  return new Promise((resolve, reject) => {
    let out = '';
    proc.on('exit', (c) => reject(new Error('slow_relay.py ended with ' + c)));
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /port (\d+)/.exec(out);
      if (m) resolve({ proc, origin: 'http://127.0.0.1:' + m[1], stop: () => { proc.stdin.end(); proc.kill('SIGTERM'); } });
    });
  });
}

let B, prog, relay;

const cases = [
  ['a 3 MiB file through a 6 KiB/s network arrives whole, with no piece cut', async () => {
    const ctx = await B.newPhone();
    const p = await ctx.newPage();
    p.on('pageerror', (e) => console.log('page error:', e.message));
    // Every PUT and how it ended: its answer, or the browser giving it up.
    const puts = [];
    p.on('response', (r) => {
      if (r.request().method() === 'PUT') puts.push({ status: r.status(), offset: new URL(r.url()).searchParams.get('offset') });
    });
    p.on('requestfailed', (r) => {
      if (r.method() === 'PUT') puts.push({ status: 'failed: ' + (r.failure() || {}).errorText, offset: new URL(r.url()).searchParams.get('offset') });
    });
    await p.goto(relay.origin + '/s/' + H.TEST_PAIR, { timeout: 120000 });
    await H.until('the page to reach the PC', async () => (await p.getAttribute('#dot', 'class')) === 'dot on', 120000, 200);
    const src = makeFile(NAME, SIZE);
    const t0 = Date.now();
    await p.setInputFiles('#fileIn', src);
    const row = `#queue .job[data-name="${NAME}"]`;
    let last = '';
    await H.until(`"${NAME}" to arrive`, async () => {
      const s = await p.getAttribute(row, 'data-state');
      const meta = await p.textContent(row + ' .meta');
      if (meta !== last && /重试|中断/.test(meta)) console.log(`  ${((Date.now() - t0) / 1000).toFixed(0)} s: ${meta}`);
      last = meta;
      if (s === 'error') throw new Error('the page gave the file up: ' + meta);
      return s === 'done';
    }, 800000, 1000);
    const secs = (Date.now() - t0) / 1000;
    console.log(`  sent in ${secs.toFixed(0)} s (${(SIZE / secs / 1024).toFixed(1)} KiB/s); PUTs: ${JSON.stringify(puts)}`);
    await p.screenshot({ path: path.join(OUT, 'arrived.png'), fullPage: true });
    check((await p.textContent(row + ' .meta')).startsWith('已送达'), 'row: ' + await p.textContent(row + ' .meta'));
    // The relay really held the pace: the file could not have gone faster than the rate.
    check(secs >= SIZE / RATE * 0.9, `the file took only ${secs.toFixed(0)} s`);
    // Not one piece was cut by the PC or given up by the page.
    check(puts.length > 0 && puts.every((x) => x.status === 200), 'PUTs: ' + JSON.stringify(puts));
    const got = path.join(prog.recv, NAME);
    eq(fs.readdirSync(prog.recv).filter((n) => !n.startsWith('_')).join(','), NAME, 'received folder');
    eq(fs.statSync(got).size, SIZE, 'received size');
    eq(sha(fs.readFileSync(got)), sha(fs.readFileSync(src)), 'received SHA-256');
    const items = (await H.request(prog.port, 'GET', '/api/list', { from: H.PC_IP })).json.items.filter((x) => x.name === NAME);
    eq(items.length, 1, 'items listed under the name');
    eq(items[0].sha_ok, true, 'the PC\'s check of the digest');
    await ctx.close();
  }, 840000],
];

await H.runAll(cases, { A, OUT, WORK }, async () => {
  B = await H.phoneBrowser(pw);
  prog = await new H.Meridoka(A.bin).start();
  relay = await slowRelay(prog.port);
}, async (failed) => {
  if (B) await B.browser.close().catch(() => {});
  if (relay) relay.stop();
  if (prog) { await prog.stop(); prog.cleanup(failed ? path.join(OUT, 'program') : null); }
});
