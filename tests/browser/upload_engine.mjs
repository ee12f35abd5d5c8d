// The phone page's upload engine in headless Chromium, against `meridoka --console` on loopback,
// behind the harness's relay (the phone at 127.0.0.2), which resets, stalls, slows and alters real
// TCP connections: pieces and their re-sends, the digest taken while sending, the header's
// connection state, unfinished uploads after a reload, and the message after a restart of the PC.
// Arguments: --bin <meridoka> --src <source folder> --out <folder for screenshots and logs> [--only <case>]
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as H from './harness.mjs';

const { A, SRC, OUT, pw, WORK, makeFile } = H.setup('meridoka-upload-engine', 'meridoka-engine-files-');
const { check, eq, sha } = H;

const MiB = 1024 * 1024;
const PIECE = 8 * MiB;
// What a relay carries beside the file's bytes: request heads and the page's polls.
const SLACK = 1 * MiB;
const LOST = '连接中断，正在重试…';
const RESTARTED = '电脑端已重新启动，请重新扫描电脑上的二维码';

// Screenshots in the light and the dark scheme.
async function shots(page, name) {
  for (const scheme of ['light', 'dark']) {
    await page.emulateMedia({ colorScheme: scheme });
    await page.screenshot({ path: path.join(OUT, `${name}-${scheme}.png`), fullPage: true });
  }
  await page.emulateMedia({ colorScheme: null });
}
// Every file under the received folder, relative, sorted.
function received(prog) {
  const out = [];
  const walk = (d) => {
    for (const e of fs.readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p); else out.push(path.relative(prog.recv, p));
    }
  };
  if (fs.existsSync(prog.recv)) walk(prog.recv);
  return out.sort();
}
// One byte-identical file under its own name: no numbered copy, no part file left.
function expectOneFile(prog, name, src) {
  eq(JSON.stringify(received(prog).filter((n) => !n.startsWith('_'))), JSON.stringify([name]), 'received folder');
  eq(sha(fs.readFileSync(path.join(prog.recv, name))), sha(fs.readFileSync(src)), 'received bytes');
}

let B;
const progs = [], relays = [];
async function program() {
  const p = await new H.Meridoka(A.bin).start();
  progs.push(p);
  const r = await new H.Relay(p.port).start();
  relays.push(r);
  return { prog: p, relay: r };
}
async function pairedPage(relay, opts) {
  const ctx = await B.newPhone(opts);
  const p = await ctx.newPage();
  p.on('pageerror', (e) => console.log('page error:', e.message));
  // A page left while it sends asks first; the tests leave it.
  p.on('dialog', (d) => d.accept());
  await p.goto(relay.origin + '/s/' + H.TEST_PAIR);
  await H.until('the page to reach the PC', async () => (await p.getAttribute('#dot', 'class')) === 'dot on');
  return p;
}
const row = (name) => `#queue .job[data-name="${name}"]`;
async function jobState(p, name) { return p.getAttribute(row(name), 'data-state').catch(() => null); }
async function waitJob(p, name, state = 'done', timeout = 60000) {
  await H.until(`"${name}" to be ${state}`, async () => {
    const s = await jobState(p, name);
    if (s === 'error' && state !== 'error') throw new Error(await p.textContent(row(name) + ' .meta'));
    return s === state;
  }, timeout, 100);
  return p.textContent(row(name) + ' .meta');
}
function putRequests(p) {
  const seen = [];
  p.on('request', (r) => { if (r.method() === 'PUT') seen.push(new URL(r.url()).searchParams); });
  return seen;
}
// The upload id the page keeps for a file, and what the PC holds of it.
async function uploadId(p, name) {
  return p.evaluate((n) => {
    const m = JSON.parse(localStorage.getItem('qw_parts') || '{}');
    const k = Object.keys(m).find((x) => m[x].name === n);
    return k ? m[k].uid : null;
  }, name);
}
async function held(prog, uid) {
  const r = await H.request(prog.port, 'GET', '/api/upload?uid=' + uid, { from: H.PC_IP });
  return r.json;
}

const cases = [
  ['the page\'s SHA-256 gives the known digests, fed in any pieces', async () => {
    const { relay } = await program();
    const p = await pairedPage(relay);
    const big = crypto.randomBytes(5 * MiB + 13);
    const got = await p.evaluate((bigB64) => {
      const S = window.__qwSha256;
      const bytes = (s) => new TextEncoder().encode(s);
      const inPieces = (data, sizes) => {
        const h = new S();
        let at = 0, i = 0;
        while (at < data.length) { const n = sizes[i++ % sizes.length]; h.update(data.subarray(at, at + n)); at += n; }
        return h.hex();
      };
      const raw = atob(bigB64), big = new Uint8Array(raw.length);
      for (let i = 0; i < raw.length; i++) big[i] = raw.charCodeAt(i);
      const a = new Uint8Array(1000000).fill(0x61);
      const out = {
        empty: new S().hex(),
        abc: new S().update(bytes('abc')).hex(),
        two: new S().update(bytes('abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq')).hex(),
        million: inPieces(a, [1, 997, 63, 64, 65, 4096]),
        big: inPieces(big, [1 << 20, 7, 55, 56, 57, 64 * 1024 + 3]),
      };
      for (const n of [55, 56, 63, 64, 65, 119, 120]) out['len' + n] = new S().update(big.subarray(0, n)).hex();
      return out;
    }, big.toString('base64'));
    eq(got.empty, 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855', 'empty');
    eq(got.abc, 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad', 'abc');
    eq(got.two, '248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1', 'two blocks');
    eq(got.million, 'cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0', 'a million a');
    eq(got.big, sha(big), '5 MiB of random bytes');
    for (const n of [55, 56, 63, 64, 65, 119, 120]) eq(got['len' + n], sha(big.subarray(0, n)), n + ' bytes');
    // The road an upload takes: a worker reading the file in slices, with the WebAssembly block
    // function; sizes around the slice and block bounds.
    const SLICE = 16 * MiB;
    for (const n of [0, 3, 64, 1000, SLICE - 1, SLICE, SLICE + 65, 2 * SLICE + 7]) {
      const bytes = n <= big.length ? big.subarray(0, n) : Buffer.concat([big, big, big, big, big, big, big]).subarray(0, n);
      const f = path.join(WORK, 'hash-' + n + '.bin');
      fs.writeFileSync(f, bytes);
      await p.evaluate(() => { if (!document.getElementById('hashIn')) { const i = document.createElement('input'); i.type = 'file'; i.id = 'hashIn'; i.hidden = true; document.body.appendChild(i); } });
      await p.setInputFiles('#hashIn', f);
      eq(await p.evaluate(() => window.__qwHashBlob(document.getElementById('hashIn').files[0])), sha(bytes), 'worker digest of ' + n + ' bytes');
    }
    // The module in the page is the one the generator writes.
    const html = fs.readFileSync(path.join(SRC, 'web', 'index.html'), 'utf8');
    const inPage = /\/\* sha256-wasm: \*\/'([^']*)'/.exec(html)[1];
    const { execFileSync } = await import('node:child_process');
    eq(inPage, execFileSync(process.execPath, [path.join(SRC, 'scripts', 'gen-sha256-wasm.mjs')]).toString().trim(), 'module in the page');
    await p.context().close();
  }],

  ['a connection reset at 30 % costs at most one piece and leaves one whole file', async () => {
    const { prog, relay } = await program();
    const p = await pairedPage(relay);
    const size = 60 * MiB + 12345, src = makeFile('reset-at-30.bin', size);
    const puts = putRequests(p);
    const start = relay.up;
    let cut = false;
    relay.at(Math.floor(size * 0.3), () => { cut = true; relay.cut(); });
    await p.setInputFiles('#fileIn', src);
    const meta = await waitJob(p, 'reset-at-30.bin', 'done', 90000);
    check(cut, 'the relay never cut');
    check(meta.startsWith('已送达'), 'meta: ' + meta);
    expectOneFile(prog, 'reset-at-30.bin', src);
    const carried = relay.up - start;
    check(carried <= size + PIECE + SLACK, `carried ${carried} bytes for a file of ${size}`);
    check(puts.every((q) => q.get('uid') === puts[0].get('uid') && q.get('total') === String(size)), 'one upload id and size');
    const item = (await H.request(prog.port, 'GET', '/api/list', { from: H.PC_IP })).json.items.find((x) => x.name === 'reset-at-30.bin');
    eq(item.sha_ok, true, 'the digest taken while sending, checked by the PC');
    eq(Object.keys(JSON.parse(await p.evaluate(() => localStorage.getItem('qw_parts')))).length, 0, 'the finished upload forgotten');
    await p.context().close();
  }, 150000],

  ['a 45 s stall: the header says the connection is lost and back, and one whole file arrives', async () => {
    const { prog, relay } = await program();
    const p = await pairedPage(relay);
    const size = 40 * MiB + 777, src = makeFile('stalled.bin', size);
    const start = relay.up;
    let stalledAt = 0;
    relay.rate = 16 * MiB;  // so that the stall comes while the file is going out
    relay.at(Math.floor(size * 0.3), () => { stalledAt = Date.now(); relay.stall(45000); });
    await p.setInputFiles('#fileIn', src);
    await H.until('the stall', () => stalledAt > 0, 30000, 20);
    await H.until('the header to say the connection is lost', async () => (await p.textContent('#status')) === LOST, 10000, 100);
    const lostAfter = Date.now() - stalledAt;
    check(lostAfter < 9000, 'lost shown after ' + lostAfter + ' ms');
    await shots(p, 'stall-lost');
    await H.until('the stall to end', () => Date.now() > stalledAt + 45000, 60000, 200);
    relay.rate = 0;
    await H.until('the header to say connected again', async () => (await p.textContent('#status')).startsWith('已连接'), 15000, 100);
    const meta = await waitJob(p, 'stalled.bin', 'done', 90000);
    check(meta.startsWith('已送达'), 'meta: ' + meta);
    expectOneFile(prog, 'stalled.bin', src);
    const carried = relay.up - start;
    check(carried <= size + PIECE + SLACK, `carried ${carried} bytes for a file of ${size}`);
    await shots(p, 'stall-recovered');
    await p.context().close();
  }, 200000],

  ['after a reload the unfinished file is listed, and choosing it again continues it', async () => {
    const { prog, relay } = await program();
    const p = await pairedPage(relay);
    const size = 48 * MiB + 99, src = makeFile('reloaded.bin', size);
    relay.rate = 6 * MiB;
    await p.setInputFiles('#fileIn', src);
    const uid = await H.until('an upload id', () => uploadId(p, 'reloaded.bin'), 10000, 50);
    // Read from the disk: asking the PC would wait for the request that is writing.
    const part = path.join(prog.recv, 'reloaded.bin.part');
    await H.until('a third of the file on the PC', () => fs.existsSync(part) && fs.statSync(part).size > size / 3, 30000, 50);
    await p.reload();
    await H.until('the page to reach the PC again', async () => (await p.getAttribute('#dot', 'class')) === 'dot on');
    relay.rate = 0;
    const listed = '#unfinished .job[data-name="reloaded.bin"]';
    await p.waitForSelector(listed, { timeout: 10000 });
    eq(await p.textContent('#unfinished .note'), '未传完的文件：重新选择同一个文件即可接着传', 'line under the list');
    const have = (await held(prog, uid)).have;
    check(have > size / 3 && have < size, 'the PC holds ' + have);
    await H.until('what the PC holds in the row', async () => (await p.textContent(listed + ' .meta')).includes(' / '), 15000, 100);
    check((await p.textContent(listed + ' .meta')).startsWith('未传完'), 'row: ' + await p.textContent(listed + ' .meta'));
    await shots(p, 'unfinished-after-reload');
    const puts = putRequests(p);
    const start = relay.up;
    await p.setInputFiles('#fileIn', src);
    await waitJob(p, 'reloaded.bin', 'done', 60000);
    eq(await p.locator(listed).count(), 0, 'the listed row once the file was chosen again');
    eq(puts[0].get('uid'), uid, 'the same upload');
    eq(Number(puts[0].get('offset')), have, 'first piece after the reload starts at what the PC held');
    const carried = relay.up - start;
    check(carried <= size - have + SLACK, `carried ${carried} bytes for the ${size - have} left`);
    expectOneFile(prog, 'reloaded.bin', src);
    await p.context().close();
  }, 150000],

  ['after the PC restarts the page says so, in the phone\'s language', async () => {
    const { prog, relay } = await program();
    const zh = await pairedPage(relay);
    const en = await pairedPage(relay, { locale: 'en-US' });
    for (const p of [zh, en]) {
      await H.until('the PC remembered', () => p.evaluate(() => !!localStorage.getItem('qw_pc')), 10000, 50);
    }
    await prog.restart();
    await H.until('the restart message', async () => (await zh.textContent('#status')) === RESTARTED, 15000, 100);
    await H.until('the English restart message', async () => (await en.textContent('#status')) === 'The PC was restarted; scan its code again', 15000, 100);
    eq(await zh.getAttribute('#dot', 'class'), 'dot bad', 'status dot');
    // Said in full where the header has to cut it short.
    eq(await zh.textContent('#linkNote'), RESTARTED, 'notice above the cards');
    eq(await en.textContent('#linkNote'), 'The PC was restarted; scan its code again', 'English notice');
    check(await en.locator('#linkNote').isVisible(), 'notice hidden');
    check(await zh.locator('#reconnect').isVisible(), 'no way back to pairing');
    await zh.setInputFiles('#fileIn', makeFile('after-restart.txt', 100));
    eq(await waitJob(zh, 'after-restart.txt', 'error'), RESTARTED, 'upload row');
    await shots(zh, 'pc-restarted');
    await shots(en, 'pc-restarted-en');
    // A page whose session is gone while the PC ran on is not told of a restart.
    const other = await pairedPage(relay);
    await other.context().clearCookies();
    await H.until('the unpaired state', async () => (await other.textContent('#status')) === '未配对，请重新扫码', 10000, 100);
    eq(await other.textContent('#linkNote'), '未配对，请重新扫码', 'notice of the unpaired page');
    for (const p of [zh, en, other]) await p.context().close();
  }],

  ['a digest in the PC\'s answer that differs from the page\'s own is shown as a mismatch', async () => {
    const { prog, relay } = await program();
    const p = await pairedPage(relay);
    const src = makeFile('altered.bin', 3 * MiB + 5);
    // The completing answer's digest loses its first digit on the way back.
    const key = Buffer.from('"sha256": "');
    relay.mapReply = (d) => {
      const i = d.indexOf(key);
      if (i < 0) return d;
      const out = Buffer.from(d);
      out[i + key.length] = out[i + key.length] === 0x30 ? 0x31 : 0x30;
      relay.mapReply = null;
      return out;
    };
    await p.setInputFiles('#fileIn', src);
    const meta = await waitJob(p, 'altered.bin', 'error');
    check(meta.startsWith('已送达，但校验不一致，请重新发送'), 'meta: ' + meta);
    // The file itself arrived whole: the PC's own check agreed.
    const item = (await H.request(prog.port, 'GET', '/api/list', { from: H.PC_IP })).json.items.find((x) => x.name === 'altered.bin');
    eq(item.sha_ok, true, 'the PC\'s check');
    await shots(p, 'digest-mismatch');
    await p.context().close();
  }],
];

await H.runAll(cases, { A, OUT, WORK }, async () => {
  B = await H.phoneBrowser(pw);
}, async (failed) => {
  if (B) await B.browser.close().catch(() => {});
  for (const r of relays) await r.stop();
  for (const p of progs) await p.stop();
  progs.forEach((p, i) => p.cleanup(failed ? path.join(OUT, 'program-' + i) : null));
});
