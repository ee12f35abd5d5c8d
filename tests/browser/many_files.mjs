// Many files chosen at once on the phone page, in headless Chromium against `meridoka --console`
// behind the harness's relay (the phone at 127.0.0.2): they go several at a time, all hashed by
// one worker (the smallest on the page itself), without asking the PC about upload ids the page
// has just drawn; each arrives whole under its own name, the overall line never goes back and
// ends exact, and a file the PC refuses stops none of the others.
// Arguments: --bin <meridoka> --src <source folder> --out <folder for screenshots and logs> [--only <case>]
import fs from 'node:fs';
import path from 'node:path';
import * as H from './harness.mjs';

const { A, OUT, pw, WORK, makeFile } = H.setup('meridoka-many-files', 'meridoka-many-files-');
const { check, eq, sha } = H;

const KB = 1000;
let B, prog, relay;

// A paired page that counts the workers it makes and the upload requests it sends; `before`
// runs in the page ahead of its own script.
async function pairedPage(before) {
  const ctx = await B.newPhone();
  await ctx.addInitScript(() => {
    // Upload PUTs in flight as the page has them, from its send to the request being done. (The
    // browser's network events may report a request's end after the page has started the next.)
    // A small file is put by the worker: from the page's message to the worker's answer.
    window.__puts = { on: 0, most: 0 };
    const Real = window.Worker;
    window.__workersMade = 0;
    window.Worker = function (url, opts) {
      window.__workersMade++;
      const w = new Real(url, opts), post = w.postMessage.bind(w), c = window.__puts;
      w.postMessage = (m, ...rest) => {
        if (m && m.put) c.most = Math.max(c.most, ++c.on);
        return post(m, ...rest);
      };
      // Heard before the page's own handler, which may start the next file.
      w.addEventListener('message', (ev) => { if (ev.data && ev.data.sent) c.on--; });
      return w;
    };
    window.Worker.prototype = Real.prototype;
    const open = XMLHttpRequest.prototype.open, send = XMLHttpRequest.prototype.send;
    XMLHttpRequest.prototype.open = function (method, url, ...rest) {
      this.__upload = method === 'PUT' && new URL(url, location.href).pathname === '/api/upload';
      return open.call(this, method, url, ...rest);
    };
    XMLHttpRequest.prototype.send = function (body) {
      if (this.__upload) {
        const c = window.__puts;
        c.most = Math.max(c.most, ++c.on);
        // Done (readyState 4) comes before the load event, whose handler may start the next.
        const done = () => { if (this.readyState === 4) { c.on--; this.removeEventListener('readystatechange', done); } };
        this.addEventListener('readystatechange', done);
      }
      return send.call(this, body);
    };
  });
  if (before) await ctx.addInitScript(before);
  const p = await ctx.newPage();
  p.on('pageerror', (e) => console.log('page error:', e.message));
  p.on('dialog', (d) => d.accept());
  const net = { puts: 0, probes: [], digests: {} };
  const upload = (r) => new URL(r.url()).pathname === '/api/upload';
  p.on('request', (r) => {
    if (!upload(r)) return;
    const q = new URL(r.url()).searchParams;
    if (r.method() === 'GET') net.probes.push(q.get('uid'));
    if (r.method() !== 'PUT') return;
    net.puts++;
    if (q.get('sha256')) net.digests[q.get('name')] = q.get('sha256');
  });
  await p.goto(relay.origin + '/s/' + H.TEST_PAIR);
  await H.until('the page to reach the PC', async () => (await p.getAttribute('#dot', 'class')) === 'dot on');
  return { p, net };
}

const row = (name) => `#queue .job[data-name="${name}"]`;
async function states(p, names) {
  return p.evaluate((ns) => ns.map((n) => {
    const r = document.querySelector(`#queue .job[data-name="${n}"]`);
    return r ? r.getAttribute('data-state') : null;
  }), names);
}
// Samples the overall line until every named row has ended (done or error); gives the samples.
async function watchOverall(p, names) {
  const seen = [];
  await H.until('every file to end', async () => {
    seen.push(await p.evaluate(() => ({
      text: document.getElementById('overallText').textContent,
      now: Number(document.getElementById('overallBar').getAttribute('aria-valuenow')),
    })));
    const s = await states(p, names);
    return s.every((x) => x === 'done' || x === 'error');
  }, 120000, 25);
  return seen;
}
// "3 / 60 个文件 · 120 KB / 1.5 MB" -> [3, 60, '120 KB', '1.5 MB'] with the bytes as numbers too.
function parseOverall(text) {
  const m = /^(\d+) \/ (\d+) 个文件 · ([\d.]+)\u00a0(B|KB|MB) \/ ([\d.]+)\u00a0(B|KB|MB)/.exec(text);
  check(m, 'overall line: ' + text);
  const unit = { B: 1, KB: 1e3, MB: 1e6 };
  return { done: Number(m[1]), all: Number(m[2]), have: Number(m[3]) * unit[m[4]], total: Number(m[5]) * unit[m[6]], haveText: m[3] + m[4], totalText: m[5] + m[6] };
}
function expectArrived(files) {
  for (const f of files) {
    const at = path.join(prog.recv, f.name);
    check(fs.existsSync(at), f.name + ' did not arrive');
    eq(sha(fs.readFileSync(at)), sha(fs.readFileSync(f.path)), f.name + ' bytes');
  }
}
// Each file's last PUT carried the file's own digest, and the PC's check of it passed.
async function expectChecked(files, net) {
  const items = (await H.request(prog.port, 'GET', '/api/list', { from: H.PC_IP })).json.items;
  for (const f of files) {
    eq(net.digests[f.name], sha(fs.readFileSync(f.path)), f.name + ': digest sent');
    const it = items.find((x) => x.name === f.name);
    check(it, f.name + ' is not listed');
    eq(it.sha_ok, true, f.name + ': the PC\'s check');
  }
}

const cases = [
  ['many files at once: several go together, one hashing worker, no probe of a new id, each arrives whole, the overall line ends exact', async () => {
    const { p, net } = await pairedPage();
    const files = [];
    // Files hashed on the page (up to 64 KiB) and by the worker, all sent several at a time.
    for (let i = 0; i < 48; i++) files.push({ name: `tiny-${i}.bin`, size: 1 * KB + ((i * 7919) % 32) * KB + i });
    for (let i = 0; i < 8; i++) files.push({ name: `mid-${i}.bin`, size: 70 * KB + i * 110 * KB + 3 });
    files.push({ name: '照片 2026-12-27 (1).jpg', size: 20 * KB + 1 });
    for (const f of files) f.path = makeFile(path.join('many', f.name), f.size);
    const names = files.map((f) => f.name);
    await p.setInputFiles('#fileIn', files.map((f) => f.path));
    const seen = await watchOverall(p, names);
    eq(JSON.stringify(await states(p, names)), JSON.stringify(names.map(() => 'done')), 'rows');
    expectArrived(files);
    eq(fs.readdirSync(prog.recv).filter((n) => !n.startsWith('_')).length, files.length, 'files in the received folder');
    eq(await p.evaluate(() => window.__workersMade), 1, 'hashing workers made');
    eq(JSON.stringify(net.probes), '[]', 'probes of upload ids');
    eq(net.puts, files.length, 'PUT requests');
    const most = await p.evaluate(() => window.__puts.most);
    check(most >= 2 && most <= 4, 'PUTs in flight at most: ' + most);
    // The overall line never goes back and ends on every file and every byte.
    const lines = seen.map((s) => ({ ...parseOverall(s.text), now: s.now }));
    for (let i = 1; i < lines.length; i++) {
      check(lines[i].done >= lines[i - 1].done && lines[i].have >= lines[i - 1].have && lines[i].now >= lines[i - 1].now,
        'overall line went back: ' + seen[i - 1].text + ' -> ' + seen[i].text);
    }
    const last = parseOverall(await p.textContent('#overallText'));
    eq(last.done + '/' + last.all, files.length + '/' + files.length, 'files on the last overall line');
    eq(last.haveText, last.totalText, 'bytes on the last overall line');
    eq(await p.getAttribute('#overallBar', 'aria-valuenow'), '100', 'overall bar at the end');
    eq(await p.evaluate(() => Object.keys(JSON.parse(localStorage.getItem('qw_parts') || '{}')).length), 0, 'part records left');
    await expectChecked(files, net);
    await p.screenshot({ path: path.join(OUT, 'many-sent.png'), fullPage: true });
    await p.context().close();
  }],

  ['a file the PC refuses stops none of the others; its retry asks the PC about the id it kept', async () => {
    const { p, net } = await pairedPage();
    const files = [];
    for (let i = 0; i < 11; i++) files.push({ name: `batch-${i}.bin`, size: 3 * KB + i * 997 });
    files.splice(4, 0, { name: 'refused-one.bin', size: 9 * KB + 7 });
    for (const f of files) f.path = makeFile(path.join('refused', f.name), f.size);
    const names = files.map((f) => f.name);
    // The PC's disk is full for that one file's first PUT: the answer is made in the browser and
    // the PC never sees the request.
    let refusedUid = null;
    const uploads = (url) => url.pathname === '/api/upload';
    await p.route(uploads, (route) => {
      const u = new URL(route.request().url());
      if (route.request().method() === 'PUT' && u.searchParams.get('name') === 'refused-one.bin' && !refusedUid) {
        refusedUid = u.searchParams.get('uid');
        return route.fulfill({ status: 507, contentType: 'application/json; charset=utf-8', body: '{"ok": false, "error": "磁盘空间不足"}' });
      }
      return route.continue();
    });
    await p.setInputFiles('#fileIn', files.map((f) => f.path));
    await watchOverall(p, names);
    await p.unroute(uploads);
    const s = await states(p, names);
    eq(JSON.stringify(s), JSON.stringify(names.map((n) => (n === 'refused-one.bin' ? 'error' : 'done'))), 'rows');
    check(refusedUid, 'the refused PUT was not seen');
    expectArrived(files.filter((f) => f.name !== 'refused-one.bin'));
    check(!fs.existsSync(path.join(prog.recv, 'refused-one.bin')), 'the refused file arrived');
    const line = await p.textContent('#overallText');
    check(line.startsWith('11 / 12 个文件 · ') && line.includes(' · 1 个失败'), 'overall line: ' + line);
    eq(JSON.stringify(net.probes), '[]', 'probes before the retry');
    // The retry goes on under the id the page kept, after asking the PC what it holds of it.
    await p.click(row('refused-one.bin') + ' .retry');
    await H.until('the retried file to arrive', async () => (await states(p, ['refused-one.bin']))[0] === 'done', 30000, 50);
    eq(JSON.stringify(net.probes), JSON.stringify([refusedUid]), 'probes after the retry');
    expectArrived(files);
    const end = parseOverall(await p.textContent('#overallText'));
    eq(end.done + '/' + end.all, '12/12', 'files on the overall line after the retry');
    eq(end.haveText, end.totalText, 'bytes on the overall line after the retry');
    await p.context().close();
  }],

  ['the worker starts while the file chooser is open, and that one worker sends the files', async () => {
    const { p, net } = await pairedPage();
    const files = [];
    for (let i = 0; i < 6; i++) files.push({ name: `chosen-${i}.bin`, size: 5 * KB + i * 3001 });
    for (const f of files) f.path = makeFile(path.join('chosen', f.name), f.size);
    const [chooser] = await Promise.all([p.waitForEvent('filechooser'), p.click('#pickFiles')]);
    eq(await p.evaluate(() => window.__workersMade), 1, 'workers made while the chooser is open');
    await chooser.setFiles(files.map((f) => f.path));
    await watchOverall(p, files.map((f) => f.name));
    expectArrived(files);
    await expectChecked(files, net);
    eq(await p.evaluate(() => window.__workersMade), 1, 'workers made');
    await p.context().close();
  }],
];

// A small file whose request the network breaks: the page sends it again under its id and it
// arrives as one file, its digest checked. Each fault is armed with the relay as the file goes.
for (const [label, name, size, arm, timeout] of [
  // The browser sends a request cut on a kept-alive connection once more by itself: that one is
  // cut too, so that the page sees the failure.
  ['a small file whose request breaks', 'broken-small.bin', 60 * KB + 9, () => {
    let cut = 0;
    const cutAt = () => relay.at(30 * KB, () => { if (++cut < 2) cutAt(); relay.cut(); });
    cutAt();
    return () => eq(cut, 2, 'cuts');
  }, 60000],
  // The network carries nothing for 30 s from the middle of the file's request on: that request
  // never ends by itself, and only the worker's own time limit gives it up.
  ['a small file on a link that goes silent (given up at its time limit)', 'silent-small.bin', 40 * KB + 3, () => {
    let stalledAt = 0;
    relay.at(20 * KB, () => { stalledAt = Date.now(); relay.stall(30000); });
    return () => check(stalledAt > 0, 'the relay never stalled');
  }, 120000],
]) {
  cases.push([label + ' is sent again under its id and arrives once, its digest checked', async () => {
    const { p, net } = await pairedPage();
    const f = { name, size, path: makeFile(path.join(name + '-dir', name), size) };
    const armed = arm();
    await p.setInputFiles('#fileIn', f.path);
    await H.until('the file to arrive', async () => (await states(p, [f.name]))[0] === 'done', timeout, 50);
    armed();
    check(net.puts >= 2, 'PUT requests: ' + net.puts);
    expectArrived([f]);
    eq(JSON.stringify(fs.readdirSync(prog.recv).filter((n) => n.startsWith(name.split('.')[0]))), JSON.stringify([f.name]), 'copies');
    await expectChecked([f], net);
    await p.context().close();
  }, timeout + 30000]);
}

// Where the page cannot have a worker, or its worker fails to start, the page reads, hashes and
// sends every file itself: nothing is lost and every digest is checked.
for (const [tag, [label, before]] of [
  ['a page without workers', () => { window.Worker = undefined; }],
  ['a page whose worker fails to start', () => {
    const Real = window.Worker;
    window.Worker = function () { return new Real(URL.createObjectURL(new Blob(['throw new Error("no worker here")'], { type: 'text/javascript' }))); };
  }],
].entries()) {
  cases.push([label + ' sends its files itself, each whole and checked', async () => {
    const { p, net } = await pairedPage(before);
    const files = [];
    for (let i = 0; i < 9; i++) files.push({ name: `self-${tag}-${i}.bin`, size: 2 * KB + i * 6007 });
    files.push({ name: `self-${tag}-mid.bin`, size: 300 * KB + 1 });
    for (const f of files) f.path = makeFile(path.join('self-' + tag, f.name), f.size);
    const names = files.map((f) => f.name);
    await p.setInputFiles('#fileIn', files.map((f) => f.path));
    await watchOverall(p, names);
    eq(JSON.stringify(await states(p, names)), JSON.stringify(names.map(() => 'done')), 'rows');
    expectArrived(files);
    await expectChecked(files, net);
    await p.context().close();
  }]);
}

await H.runAll(cases, { A, OUT, WORK }, async () => {
  prog = await new H.Meridoka(A.bin).start();
  relay = await new H.Relay(prog.port).start();
  B = await H.phoneBrowser(pw);
}, async (failed) => {
  if (B) await B.browser.close().catch(() => {});
  if (relay) await relay.stop();
  if (prog) { await prog.stop(); prog.cleanup(failed ? path.join(OUT, 'program') : null); }
});
