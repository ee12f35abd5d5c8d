// The embedded pages in headless Chromium: the pairing page and the scan-to-receive page in
// Simplified Chinese and through the translation script in other languages, the scan window's
// hints, the photo scan, and a hostile file name shown as text.
//
// Starts the built program on loopback with a temporary data root. Every request the browser
// makes to another host (the links of the scan-to-receive page name the PC's LAN address) is
// stopped inside the browser and only recorded. Screenshots go to MERIDOKA_ARTIFACTS.
'use strict';

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { chromium } = require('playwright-core');

const BIN = process.env.MERIDOKA_BIN;
const ARTIFACTS = process.env.MERIDOKA_ARTIFACTS || path.join(os.tmpdir(), 'meridoka-browser');
const CHROMIUM = process.env.CHROMIUM || '/usr/bin/chromium';
const PAIR = 'BrowserPairToken_77';
const HOSTILE = '<img src=x onerror=alert(1)>.apk';

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// One GET from the phone's address; resolves with status, headers and body bytes.
function get(port, target, headers = {}) {
  return new Promise((resolve, reject) => {
    const req = http.get({ host: '127.0.0.1', port, path: target, localAddress: '127.0.0.2', headers }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
  });
}

async function startProgram() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'meridoka-browser-'));
  // The HTTP port and the ten after it (HTTPS) must be free; take a base far from the others.
  let port = 0;
  for (let i = 0; i < 20 && !port; i++) {
    // Below the kernel's ephemeral range (from 32768): client connections never take these.
    const p = 10000 + Math.floor(Math.random() * 21000);
    const ok = await Promise.all([...Array(11).keys()].map((k) => new Promise((res) => {
      const s = net.createServer();
      s.once('error', () => res(false));
      s.listen(p + k, '0.0.0.0', () => s.close(() => res(true)));
    })));
    if (ok.every(Boolean)) port = p;
  }
  const lockPort = await freePort();
  const env = {
    ...process.env,
    TALVERNIX_HOME: home,
    TALVERNIX_PORT: String(port),
    TALVERNIX_LOCK_PORT: String(lockPort),
    TALVERNIX_PAIR: PAIR,
    TALVERNIX_CODE: '135790',
    // The browser runs on the PC's own address: make it count as a phone.
    TALVERNIX_FAKE_REMOTE: '1',
    QW_UPDATE_URL: 'http://127.0.0.1:9/meridokadownload/version.json',
  };
  const child = spawn(BIN, ['--console'], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let output = '';
  child.stdout.on('data', (d) => { output += d; });
  child.stderr.on('data', (d) => { output += d; });
  for (let i = 0; i < 150; i++) {
    try {
      const r = await get(port, '/health');
      if (r.status === 200) break;
    } catch (e) { /* not up yet */ }
    await new Promise((r) => setTimeout(r, 100));
  }
  const s = await get(port, `/s/${PAIR}`);
  const token = String(s.headers['set-cookie'] || '').slice(7, 39);
  assert.match(token, /^[0-9a-f]{32}$/, `program did not pair; output:\n${output}`);
  return { home, port, token, child, output: () => output };
}

function setItems(prog, files) {
  const items = files.map((f, i) => {
    const src = path.join(prog.home, 'pc', `${i}-${f.name.replace(/[^A-Za-z0-9.]/g, '_')}`);
    fs.mkdirSync(path.dirname(src), { recursive: true });
    fs.writeFileSync(src, 'x'.repeat(f.size || 10));
    return { id: f.id, kind: 'file', name: f.name, size: f.size || 10, sender: '电脑', src, got: 0, ts: Date.now() / 1000 };
  });
  fs.writeFileSync(path.join(prog.home, 'data', 'state.json'), JSON.stringify({ files: items }));
}

async function main() {
  assert.ok(BIN, 'MERIDOKA_BIN names the program');
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  const prog = await startProgram();
  const base = `http://127.0.0.1:${prog.port}`;
  // Anything not for loopback goes to a dead proxy on loopback, so not even a speculative
  // connection reaches the LAN address that the page links name.
  const browser = await chromium.launch({
    executablePath: CHROMIUM,
    args: ['--no-sandbox'],
    proxy: { server: 'http://127.0.0.1:9', bypass: '127.0.0.1' },
  });
  const results = [];
  const test = async (name, fn) => {
    try {
      await fn();
      results.push([name, null]);
    } catch (e) {
      results.push([name, e]);
    }
  };

  // A page in a fresh context; foreign hosts are recorded, never reached.
  const open = async ({ locale = 'en-US', userAgent, language, init } = {}) => {
    const context = await browser.newContext({ locale, userAgent, acceptDownloads: false });
    if (language !== undefined) {
      await context.addInitScript((lang) => {
        Object.defineProperty(Navigator.prototype, 'language', { get: () => lang });
      }, language);
    }
    if (init) await context.addInitScript(init);
    const page = await context.newPage();
    page.foreign = [];
    page.dialogs = [];
    page.on('dialog', (d) => { page.dialogs.push(d.message()); d.dismiss().catch(() => {}); });
    await page.route('**/*', (route) => {
      const u = new URL(route.request().url());
      if (u.hostname === '127.0.0.1') return route.continue();
      page.foreign.push(u.pathname + u.search);
      // A file link answers as a download would, so the page stays where it is.
      if (u.pathname.startsWith('/f/') && u.search.includes('dl=1')) {
        return route.fulfill({ status: 200, headers: { 'Content-Disposition': 'attachment' }, body: 'x' });
      }
      return route.abort();
    });
    return { context, page };
  };
  const shot = (page, name) => page.screenshot({ path: path.join(ARTIFACTS, `${name}.png`), fullPage: true });

  await test('pairing page stays Chinese for zh, zh-CN and zh-SG', async () => {
    for (const locale of ['zh-CN', 'zh', 'zh-SG']) {
      const { context, page } = await open({ locale });
      await page.goto(`${base}/`);
      assert.equal(await page.title(), '配对接入 · MERIDOKA');
      assert.equal(await page.textContent('h1'), '连接电脑');
      assert.equal(await page.getAttribute('input[name=code]', 'placeholder'), '或输入 6 位码');
      assert.equal(await page.evaluate(() => window.__QWT('取消')), '取消');
      assert.equal(await page.getAttribute('html', 'lang'), 'zh-CN', locale);
      if (locale === 'zh-CN') await shot(page, 'pair-zh-CN');
      await context.close();
    }
  });

  await test('pairing page in other languages', async () => {
    // The last column: the language the page is tagged with once it shows its texts.
    const cases = [
      ['en-US', 'Pair · MERIDOKA', 'Connect to the PC', 'or enter the 6-digit code', 'en'],
      ['en-GB', 'Pair · MERIDOKA', 'Connect to the PC', 'or enter the 6-digit code', 'en'],
      ['zh-HK', '配對連線 · MERIDOKA', '連線電腦', '或輸入 6 位碼', 'zh-TW'],
      ['zh-MO', '配對連線 · MERIDOKA', '連線電腦', '或輸入 6 位碼', 'zh-TW'],
      ['ko-KR', '페어링 · MERIDOKA', 'PC에 연결', '또는 6자리 코드 입력', 'ko'],
      ['de-DE', 'Koppeln · MERIDOKA', 'Mit dem PC verbinden', 'oder 6-stelligen Code eingeben', 'de'],
      ['pt-BR', 'Pair · MERIDOKA', 'Connect to the PC', 'or enter the 6-digit code', 'en'],
    ];
    for (const [locale, title, heading, placeholder, lang] of cases) {
      const { context, page } = await open({ locale });
      await page.goto(`${base}/index.html`);
      assert.equal(await page.getAttribute('html', 'lang'), lang, locale);
      assert.equal(await page.title(), title, locale);
      assert.equal(await page.textContent('h1'), heading, locale);
      assert.equal(await page.textContent('button[type=submit]'), heading, locale);
      assert.equal(await page.getAttribute('input[name=code]', 'placeholder'), placeholder, locale);
      assert.equal((await page.textContent('#err')).trim(), '', locale);
      const h = await page.evaluate(() => document.getElementById('err').getBoundingClientRect().height);
      assert.ok(h > 0, 'the empty error line keeps its height');
      if (locale === 'en-US') await shot(page, 'pair-en-US');
      await context.close();
    }
    for (const [language, heading] of [['', 'Connect to the PC'], ['zh-Hant-CN', '連線電腦']]) {
      const { context, page } = await open({ language });
      await page.goto(`${base}/`);
      assert.equal(await page.textContent('h1'), heading, `language "${language}"`);
      await context.close();
    }
  });

  await test('refused pairing link shows its reason in the phone language', async () => {
    const { context, page } = await open({ locale: 'en-US' });
    const res = await page.goto(`${base}/s/not-the-token-000`);
    assert.equal(res.status(), 403);
    assert.equal(await page.textContent('#err'),
      'The connection code is invalid or has expired. Scan the QR code on the PC again');
    await shot(page, 'pair-refused-en');
    await context.close();
  });

  await test('scan-to-receive page, hostile name shown as text', async () => {
    setItems(prog, [
      { id: 'aaaaaaaaaaa3', name: 'notes.txt' },
      { id: 'aaaaaaaaaaa2', name: 'photo.jpg', size: 5000 },
      { id: 'aaaaaaaaaaa1', name: HOSTILE, size: 2048 },
    ]);
    const zh = await open({ locale: 'zh-CN' });
    await zh.page.goto(`${base}/x/${PAIR}`);
    assert.equal(await zh.page.textContent('h1'), '正在接收 3 个文件');
    await shot(zh.page, 'receive-zh-CN');
    await zh.context.close();

    const { context, page } = await open({ locale: 'en-US' });
    await page.goto(`${base}/x/${PAIR}`);
    assert.equal(await page.textContent('h1'), 'Receiving 3 files');
    const names = await page.$$eval('.row .nm', (els) => els.map((e) => e.textContent));
    assert.deepEqual(names, ['notes.txt', 'photo.jpg', HOSTILE]);
    assert.equal(await page.$$eval('.card img', (els) => els.length), 0);
    assert.equal(await page.evaluate(() => typeof window.__QWT), 'function');
    // The newest file starts by itself, 650 ms after the page was read.
    await page.waitForTimeout(1200);
    // The link carries this phone's own session, the one its cookie holds.
    const sid = (await context.cookies()).find((c) => c.name === 'qw_sid');
    assert.ok(sid && /^[0-9a-f]{32}$/.test(sid.value), 'no session cookie');
    assert.ok(page.foreign.some((u) => u === `/f/aaaaaaaaaaa3/notes.txt?k=${sid.value}&dl=1`), page.foreign.join(' '));
    assert.ok(page.foreign.every((u) => !u.startsWith('/f/aaaaaaaaaaa1')));
    assert.deepEqual(page.dialogs, []);
    assert.equal(await page.textContent('h1'), 'Receiving 3 files');
    await shot(page, 'receive-en-US');
    await context.close();

    setItems(prog, [{ id: 'aaaaaaaaaab1', name: 'one.pdf' }, { id: 'aaaaaaaaaab2', name: HOSTILE }]);
    const wx = await open({ locale: 'en-US', userAgent: 'Mozilla/5.0 (Linux; Android 14) MicroMessenger/8.0.47' });
    await wx.page.goto(`${base}/x/${PAIR}`);
    assert.equal(await wx.page.textContent('h1'), 'The PC sent 2 files');
    assert.equal(await wx.page.$$eval('.fig', (els) => els.length), 0);
    assert.deepEqual(await wx.page.$$eval('.row .nm', (els) => els.map((e) => e.textContent)), ['one.pdf', HOSTILE]);
    assert.deepEqual(wx.page.dialogs, []);
    await shot(wx.page, 'receive-wechat-en');
    await wx.context.close();

    const one = await open({ locale: 'en-US', userAgent: 'Mozilla/5.0 (Linux; Android 14) MicroMessenger/8.0.47' });
    setItems(prog, [{ id: 'aaaaaaaaaac1', name: 'a.txt' }]);
    await one.page.goto(`${base}/x/${PAIR}`);
    assert.equal(await one.page.textContent('h1'), 'The PC sent 1 file');
    const de = await open({ locale: 'de-DE', userAgent: 'MicroMessenger' });
    await de.page.goto(`${base}/x/${PAIR}`);
    assert.equal(await de.page.textContent('h1'), 'Der PC hat 1 Datei(en) gesendet');
    await one.context.close();
    await de.context.close();
  });

  await test('scan window: missing scanner library is remembered', async () => {
    const { context, page } = await open({ locale: 'en-US' });
    let loads = 0;
    await page.route('**/jsqr.js', (route) => { loads++; return route.abort(); });
    await page.goto(`${base}/`);
    assert.equal(await page.isVisible('#scanOv'), false);
    await page.click('#scanLoginBtn');
    await page.waitForFunction(() => document.getElementById('scanHint').textContent.length > 0);
    const missing = 'The scanner component is missing. Reload the page and try again';
    assert.equal(await page.textContent('#scanHint'), missing);
    await shot(page, 'scan-missing-lib-en');
    await page.click('#scanCloseBtn');
    assert.equal(await page.isVisible('#scanOv'), false);
    await page.evaluate(() => { document.getElementById('scanHint').textContent = ''; });
    await page.click('#scanLoginBtn');
    assert.equal(await page.textContent('#scanHint'), missing);
    assert.equal(loads, 1);
    await context.close();
  });

  await test('scan window: without a camera it points to the photo scan', async () => {
    const { context, page } = await open({ locale: 'en-US' });
    await page.goto(`${base}/`);
    await page.click('#scanLoginBtn');
    const noCam = "This browser can't use the camera in a web page. Tap “Scan a photo”";
    await page.waitForFunction((t) => document.getElementById('scanHint').textContent === t, noCam, { timeout: 10000 });
    assert.equal(await page.textContent('#scanPhotoBtn'), 'Scan a photo');
    assert.equal(await page.textContent('#scanCloseBtn'), 'Cancel');
    await shot(page, 'scan-window-en');
    await context.close();
  });

  await test('companion app scans natively', async () => {
    const { context, page } = await open({
      init: () => { window.QWNative = { openScanPage() { window.__nativeScans = (window.__nativeScans || 0) + 1; } }; },
    });
    await page.goto(`${base}/`);
    await page.click('#scanLoginBtn');
    assert.equal(await page.evaluate(() => window.__nativeScans), 1);
    assert.equal(await page.isVisible('#scanOv'), false);
    await context.close();
  });

  await test('photo scan refuses a foreign code and pairs with the PC code', async () => {
    // A QR image is drawn for a paired phone's cookie (a link's key opens no image).
    const qr = async (data) => (await get(prog.port, `/qr.png?data=${encodeURIComponent(data)}`, { Cookie: `qw_sid=${prog.token}` })).body;
    const { context, page } = await open({ locale: 'en-US' });
    await page.goto(`${base}/`);
    await page.click('#scanLoginBtn');
    await page.setInputFiles('#scanPhotoIn', { name: 'a.png', mimeType: 'image/png', buffer: await qr('https://example.com/other') });
    const foreign = 'No MERIDOKA QR code in the photo. You can tap “Scan a photo” again';
    await page.waitForFunction((t) => document.getElementById('scanHint').textContent === t, foreign);
    await page.setInputFiles('#scanPhotoIn', { name: 'b.png', mimeType: 'image/png', buffer: Buffer.from('not a picture') });
    await page.waitForFunction(() => document.getElementById('scanHint').textContent.startsWith('No QR code was found'));
    await page.setInputFiles('#scanPhotoIn', { name: 'c.png', mimeType: 'image/png', buffer: await qr(`${base}/s/${PAIR}`) });
    await page.waitForURL(`${base}/`, { timeout: 10000 });
    await page.waitForFunction(() => !document.getElementById('scanLoginBtn'));
    // Paired: the phone page itself (web/index.html) now answers "/".
    assert.equal(await page.getAttribute('html', 'data-client'), 'web');
    await context.close();
  });

  await browser.close();
  prog.child.kill('SIGKILL');
  let failed = 0;
  for (const [name, err] of results) {
    if (err) {
      failed++;
      console.log(`FAIL ${name}\n  ${err.stack || err}`);
    } else {
      console.log(`ok   ${name}`);
    }
  }
  if (failed) {
    console.log(`program output:\n${prog.output()}`);
  } else {
    fs.rmSync(prog.home, { recursive: true, force: true });
  }
  console.log(`screenshots: ${ARTIFACTS}`);
  process.exit(failed ? 1 : 0);
}

main().catch((e) => {
  console.error(e.stack || e);
  process.exit(1);
});
