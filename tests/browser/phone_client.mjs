// The phone web client (web/index.html, web/ios.html) in headless Chromium with a phone's
// screen and user agent, against `meridoka --console` on loopback. The browser's traffic reaches
// the program through a relay from 127.0.0.2, so the program sees a phone.
// Arguments: --bin <meridoka> --src <source folder> --out <folder for screenshots and logs>
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as H from './harness.mjs';

const { A, SRC, OUT, pw, WORK, makeFile } = H.setup('meridoka-browser-artifacts', 'meridoka-phone-files-');
const { check, eq, sha } = H;

function fileSha(p) { return sha(fs.readFileSync(p)); }
const shot = (page, name) => H.screenshot(page, path.join(OUT, name + '.png'));

// The page's texts and tables, read from the file itself.
function pageTables(file) {
  const html = fs.readFileSync(path.join(SRC, 'web', file), 'utf8');
  const a = html.indexOf('var TR = ');
  const b = html.indexOf('\n};\n', a);
  const TR = Function('return ' + html.slice(a + 9, b + 2))();
  return { html, TR };
}

const main = new H.Meridoka(A.bin);
const off = new H.Meridoka(A.bin, { prefs: { mod_recv: false } });
let relay, offRelay, B, phone, page;
const contexts = [];

async function newPhone(opts) {
  const ctx = await B.newPhone(opts);
  contexts.push(ctx);
  return ctx;
}
async function pairedPage(ctx, origin = relay.origin, where = '/') {
  const p = await ctx.newPage();
  p.on('pageerror', (e) => console.log('page error:', e.message));
  await p.goto(origin + '/s/' + H.TEST_PAIR);
  if (where !== '/') await p.goto(origin + where);
  await H.until('the page to reach the PC', async () => (await p.getAttribute('#dot', 'class')) === 'dot on');
  return p;
}
async function jobState(p, name) {
  return p.getAttribute(`.job[data-name="${name}"]`, 'data-state').catch(() => null);
}
async function waitJob(p, name, state = 'done', timeout = 60000) {
  await H.until(`"${name}" to be ${state}`, async () => {
    const s = await jobState(p, name);
    if (s === 'error' && state !== 'error') throw new Error(await p.textContent(`.job[data-name="${name}"] .meta`));
    return s === state;
  }, timeout, 100);
  return p.textContent(`.job[data-name="${name}"] .meta`);
}
// The PC's own view of the shared list (no device filter).
async function pcList() {
  const r = await H.request(main.port, 'GET', '/api/list', { from: H.PC_IP });
  return r.json.items;
}
// The offsets of the pieces the page sends from `at` to the end of a file of `size` bytes.
const PIECE = 8 * 1024 * 1024;
function pieceOffsets(at, size) {
  const out = [];
  for (let o = at; o < size; o += PIECE) out.push(o);
  return out;
}
function putRequests(p) {
  const seen = [];
  p.on('request', (r) => {
    if (r.method() === 'PUT') seen.push(new URL(r.url()).searchParams);
  });
  return seen;
}

const cases = [
  ['an unpaired phone gets the pairing page, and the code form pairs it', async () => {
    const ctx = await newPhone();
    const p = await ctx.newPage();
    await p.goto(relay.origin + '/');
    check(await p.locator('form[action="/pair"]').count() === 1, 'no pairing form');
    await shot(p, '00-pairing');
    await p.fill('input[name=code]', H.TEST_CODE);
    await Promise.all([p.waitForNavigation(), p.click('form button[type=submit], form input[type=submit]')]);
    await H.until('the phone page', async () => (await p.getAttribute('#dot', 'class')) === 'dot on');
    await ctx.close();
  }],

  ['pairs through the scan link and shows the PC and this phone', async () => {
    phone = await newPhone();
    page = await pairedPage(phone);
    eq(new URL(page.url()).pathname, '/', 'page after the scan link');
    eq(await page.textContent('#pcName'), os.hostname(), 'PC name');
    check((await page.textContent('#status')).startsWith('已连接'), 'status line: ' + await page.textContent('#status'));
    eq(await page.textContent('#ver'), String(Math.floor(fs.statSync(path.join(A.bin, '..', 'web', 'index.html')).mtimeMs / 1000)), 'version marker');
    await shot(page, '01-paired');
  }],

  ['sends a 50 MB file that arrives byte for byte, with progress and checksum', async () => {
    const src = makeFile('big-one.bin', 50 * 1024 * 1024);
    const puts = putRequests(page);
    await page.setInputFiles('#fileIn', src);
    await H.until('the upload to be under way', async () => ['hashing', 'sending'].includes(await jobState(page, 'big-one.bin')), 20000, 20);
    await shot(page, '02-sending');
    const meta = await waitJob(page, 'big-one.bin');
    check(meta.startsWith('已送达'), 'meta: ' + meta);
    eq(fileSha(path.join(main.recv, 'big-one.bin')), fileSha(src), 'received bytes');
    const it = (await pcList()).find((x) => x.name === 'big-one.bin');
    eq(it.sha_ok, true, 'checksum announced by the page');
    eq(it.size, 50 * 1024 * 1024, 'size');
    // Pieces of 8 MiB one after the other, each at its offset, with one upload id and size; the
    // checksum, taken while sending, goes with the last.
    eq(JSON.stringify(puts.map((q) => Number(q.get('offset')))), JSON.stringify(pieceOffsets(0, 50 * 1024 * 1024)), 'offsets');
    check(puts.every((q) => q.get('total') === String(50 * 1024 * 1024)), 'total');
    check(/^[0-9a-f]{24}$/.test(puts[0].get('uid')), 'upload id ' + puts[0].get('uid'));
    check(puts.every((q) => q.get('uid') === puts[0].get('uid')), 'one upload id');
    eq(puts[puts.length - 1].get('sha256'), fileSha(src), 'checksum in the last piece');
    check(puts.slice(0, -1).every((q) => !q.get('sha256')), 'checksum before the last piece');
    await shot(page, '03-sent');
  }],

  ['a cut connection is resumed from the byte the PC holds', async () => {
    const src = makeFile('cut-mid-way.bin', 50 * 1024 * 1024);
    const puts = putRequests(page);
    relay.arm(20 * 1024 * 1024, () => { relay.down = true; setTimeout(() => { relay.down = false; }, 1500); });
    await page.setInputFiles('#fileIn', src);
    await H.until('the retry after the cut', async () => (await jobState(page, 'cut-mid-way.bin')) === 'retrying', 30000, 20);
    await shot(page, '04-retrying');
    await waitJob(page, 'cut-mid-way.bin');
    eq(fileSha(path.join(main.recv, 'cut-mid-way.bin')), fileSha(src), 'received bytes');
    eq(puts[0].get('offset'), '0', 'first request');
    const resumed = puts.slice(1).map((q) => Number(q.get('offset')));
    check(resumed.length >= 1 && resumed[resumed.length - 1] > 1024 * 1024, 'resumed offsets ' + JSON.stringify(resumed));
    check(puts.every((q) => q.get('uid') === puts[0].get('uid')), 'one upload id throughout');
    check(!fs.readdirSync(main.recv).some((n) => n.endsWith('.part')), 'part file left behind');
  }],

  ['an upload cut off by a closed page continues after the page is opened again', async () => {
    const src = makeFile('reopened.bin', 40 * 1024 * 1024);
    const p1 = await pairedPage(phone);
    let closed = null;
    relay.arm(15 * 1024 * 1024, () => { relay.down = true; closed = p1.close(); });
    try {
      await p1.setInputFiles('#fileIn', src);
      await H.until('the cut', () => closed !== null, 30000, 20);
      await closed;
    } finally {
      relay.down = false;
      relay.cutAfter = 0;
    }
    const probe = await H.request(main.port, 'GET', '/api/list', { from: H.PC_IP });
    check(!probe.json.items.some((x) => x.name === 'reopened.bin'), 'listed before it was complete');
    const p2 = await pairedPage(phone);
    const puts = putRequests(p2);
    await p2.setInputFiles('#fileIn', src);
    await waitJob(p2, 'reopened.bin');
    eq(fileSha(path.join(main.recv, 'reopened.bin')), fileSha(src), 'received bytes');
    const at = Number(puts[0].get('offset'));
    check(at > 1024 * 1024, 'continued at ' + at);
    eq(JSON.stringify(puts.map((q) => Number(q.get('offset')))), JSON.stringify(pieceOffsets(at, 40 * 1024 * 1024)), 'pieces after the reload');
    await p2.close();
  }],

  ['sends a folder with its relative paths', async () => {
    const dir = path.join(WORK, '相册');
    const files = ['2024/海边 #1.jpg', '2024/细节/a&b.png', 'notes.txt'];
    for (const f of files) { const p = path.join(dir, f); fs.mkdirSync(path.dirname(p), { recursive: true }); fs.writeFileSync(p, crypto.randomBytes(3000 + f.length)); }
    await page.setInputFiles('#folderIn', dir);
    for (const f of files) await waitJob(page, '相册/' + f);
    for (const f of files) eq(fileSha(path.join(main.recv, '相册', f)), fileSha(path.join(dir, f)), 'bytes of ' + f);
    const rels = (await pcList()).filter((x) => x.rel).map((x) => x.rel).sort();
    eq(JSON.stringify(rels), JSON.stringify(files.map((f) => '相册/' + f).sort()), 'relative paths');
    await page.click('#clearDone');
    eq(await page.locator('.job[data-state=done]').count(), 0, 'finished rows after clearing');
    check(await page.locator('#clearDone').isHidden(), 'clear button still shown');
  }],

  ['sends a text, shown as plain text', async () => {
    const text = '  <b>不是粗体</b> & <img src=x onerror=alert(1)>\n第二行  ';
    await page.fill('#textIn', text);
    await page.click('#sendText');
    await H.until('the note', async () => (await page.textContent('#textNote')) === '文字已发送');
    eq(await page.inputValue('#textIn'), '', 'box emptied');
    const it = (await pcList()).find((x) => x.kind === 'text');
    eq(it.text, text.trim(), 'text on the PC');
    eq(it.sender, '手机', 'sender');
    const row = page.locator(`#mineList .item[data-id="${it.id}"]`);
    await row.waitFor();
    eq(await row.locator('.txt').textContent(), text.trim(), 'text on the phone');
    eq(await row.locator('.txt b, .txt img').count(), 0, 'markup taken as markup');
    const before = (await pcList()).length;
    for (const [body, note] of [
      ['   \n ', '内容为空'],
      ['字'.repeat(19999) + '𠀀𠀀', '文字太长，最多 20000 字，请分几次发送'],
    ]) {
      await page.fill('#textIn', body);
      await page.click('#sendText');
      await H.until(`the refusal "${note}"`, async () => (await page.textContent('#textNote')) === note);
    }
    eq((await pcList()).length, before, 'items after the refusals');
    await page.fill('#textIn', '字'.repeat(19999) + '𠀀');
    await page.click('#sendText');
    await H.until('the longest text', async () => (await page.textContent('#textNote')) === '文字已发送');
    eq((await pcList()).find((x) => x.kind === 'text').text, '字'.repeat(19999) + '𠀀', 'longest text kept whole');
  }],

  ['a duplicate asks before sending again', async () => {
    const src = makeFile('twice.txt', 1234);
    await page.setInputFiles('#fileIn', src);
    await waitJob(page, 'twice.txt');
    for (const [accept, state, expect] of [[false, 'skipped', '已跳过'], [true, 'done', '已送达，电脑上另存为 twice(2).txt']]) {
      let asked = '';
      const onDialog = (d) => { asked = d.message(); accept ? d.accept() : d.dismiss(); };
      page.on('dialog', onDialog);
      await page.evaluate(() => { for (const j of document.querySelectorAll('.job[data-name="twice.txt"]')) j.remove(); });
      await page.setInputFiles('#fileIn', src);
      const meta = await waitJob(page, 'twice.txt', state);
      page.off('dialog', onDialog);
      eq(asked, '「twice.txt」刚刚已经发送过，还要再发一次吗？', 'question');
      check(meta.startsWith(expect), 'meta: ' + meta);
    }
    check(fs.existsSync(path.join(main.recv, 'twice(2).txt')), 'second copy');
    check(!fs.existsSync(path.join(main.recv, 'twice(3).txt')), 'a skipped copy was stored');
  }],

  ['an empty file is refused by the page', async () => {
    const src = path.join(WORK, 'empty.txt');
    fs.writeFileSync(src, '');
    await page.setInputFiles('#fileIn', src);
    const meta = await waitJob(page, 'empty.txt', 'error');
    eq(meta, '空文件无法发送', 'meta');
  }],

  ['downloads a PC file and its text, and the file counts as taken', async () => {
    const name = 'report <&> "终稿".pdf';
    const bytes = crypto.randomBytes(3 * 1024 * 1024 + 17);
    const q = new URLSearchParams({ name, sender: '电脑' });
    const up = await H.request(main.port, 'PUT', '/api/upload?' + q, { body: bytes, from: H.PC_IP });
    eq(up.status, 200, 'PC upload');
    const id = up.json.item.id;
    const shown = up.json.item.name;
    const tx = await H.request(main.port, 'POST', '/api/text', { body: { text: 'PC says <i>hi</i>', sender: '电脑' }, from: H.PC_IP, headers: { 'Content-Type': 'application/json' } });
    eq(tx.status, 200, 'PC text');
    const row = page.locator(`#inList .item[data-id="${id}"]`);
    await row.waitFor({ timeout: 10000 });
    eq(await row.locator('.nm').evaluate((e) => e.firstChild.textContent), shown, 'name as text');
    const [dl] = await Promise.all([page.waitForEvent('download'), row.locator('a.dl').click()]);
    const saved = path.join(WORK, 'downloaded.pdf');
    await dl.saveAs(saved);
    eq(sha(fs.readFileSync(saved)), sha(bytes), 'downloaded bytes');
    check(dl.suggestedFilename().endsWith('终稿_.pdf'), 'download name ' + dl.suggestedFilename());
    await H.until('the taken mark', async () => (await row.locator('.tag').count()) === 1 && (await row.locator('.tag').textContent()) === '已取', 15000);
    const trow = page.locator(`#inList .item[data-id="${tx.json.item.id}"]`);
    await trow.waitFor();
    eq(await trow.locator('.txt').textContent(), 'PC says <i>hi</i>', 'PC text on the phone');
    await trow.locator('button.copy').click();
    await H.until('the copy toast', async () => ['已复制', '复制失败，请长按文字手动复制'].includes(await page.textContent('#toast')));
    if ((await page.textContent('#toast')) === '已复制') {
      await H.until('the copied text to count as taken', async () => (await trow.locator('.tag').textContent().catch(() => '')) === '已取', 10000);
      const did = await page.evaluate(() => localStorage.getItem('qw_did'));
      const view = await H.request(main.port, 'GET', '/api/list?d=' + did, { from: H.PC_IP });
      const t = view.json.items.find((x) => x.id === tx.json.item.id);
      check(Number(t.got) > 0, 'mark on the PC: ' + JSON.stringify(t));
    }
    await shot(page, '05-from-pc');
  }],

  ['dismisses a PC file and packs a risky one', async () => {
    const q = new URLSearchParams({ name: 'tool.apk', sender: '电脑' });
    const bytes = crypto.randomBytes(70000);
    const up = await H.request(main.port, 'PUT', '/api/upload?' + q, { body: bytes, from: H.PC_IP });
    const id = up.json.item.id;
    const row = page.locator(`#inList .item[data-id="${id}"]`);
    await row.waitFor({ timeout: 10000 });
    // The phone's cookie names the phone: its links carry no d.
    eq(await row.locator('a.zip').getAttribute('href'), `/zip/${id}`, 'zip link');
    const [dl] = await Promise.all([page.waitForEvent('download'), row.locator('a.zip').click()]);
    eq(dl.suggestedFilename(), 'tool.apk.zip', 'packed name');
    const up2 = await H.request(main.port, 'PUT', '/api/upload?' + new URLSearchParams({ name: 'not-wanted.mp4', sender: '电脑' }), { body: bytes, from: H.PC_IP });
    const row2 = page.locator(`#inList .item[data-id="${up2.json.item.id}"]`);
    await row2.waitFor({ timeout: 10000 });
    await row2.locator('button.dismiss').click();
    await H.until('the dismissed mark', async () => (await row2.locator('.tag').textContent().catch(() => '')) === '已忽略', 15000);
    const it = (await pcList()).find((x) => x.id === up2.json.item.id);
    check(it && Number(it.dropped) > 0, 'dismissed on the PC: ' + JSON.stringify(it));
  }],

  ['recalls its own file within the recall time', async () => {
    const src = makeFile('oops.jpg', 5000);
    await page.setInputFiles('#fileIn', src);
    await waitJob(page, 'oops.jpg');
    const it = (await pcList()).find((x) => x.name === 'oops.jpg');
    const btn = page.locator(`#mineList [data-recall="${it.id}"]`);
    await btn.waitFor({ timeout: 10000 });
    check(/^撤回（1[01]\d 秒）$/.test(await btn.textContent()), 'button: ' + await btn.textContent());
    page.once('dialog', (d) => d.accept());
    await btn.click();
    await H.until('the toast', async () => (await page.textContent('#toast')) === '已撤回');
    await H.until('the item to go', async () => !(await pcList()).some((x) => x.id === it.id));
    check(!fs.existsSync(path.join(main.recv, 'oops.jpg')), 'file still in the received folder');
    await H.until('the row to go', async () => (await page.locator(`#mineList .item[data-id="${it.id}"]`).count()) === 0);
  }],

  ['renames the device, with the registry refusals shown', async () => {
    // Another phone (paired by the scan link, with a session of its own) holds a name first.
    const paired = await H.request(main.port, 'GET', '/s/' + H.TEST_PAIR, { from: '127.0.0.3' });
    const cookie = String(paired.headers['set-cookie'] || '').split(';')[0];
    check(/^qw_sid=[0-9a-f]{32}$/.test(cookie), 'the other phone\'s cookie: ' + cookie);
    const other = await H.request(main.port, 'POST', '/api/devname?d=ffff0000ffff0000', {
      body: { d: 'ffff0000ffff0000', name: '小明的手机' }, from: '127.0.0.3',
      headers: { 'Content-Type': 'application/json', Cookie: cookie },
    });
    eq(other.status, 200, 'the other phone\'s claim');
    const did = await page.evaluate(() => localStorage.getItem('qw_did'));
    for (const [name, note] of [
      ['小明的手机', '这个名字已经有别的手机在用了，换一个吧'],
      ['', '名字太短或电脑端认不出来（例如「小明的手机」）'],
      ['测试 手机', '名称已保存'],
    ]) {
      await page.fill('#nameIn', name);
      await page.click('#saveName');
      await H.until(`the note for "${name}"`, async () => (await page.textContent('#nameNote')) === note, 10000);
    }
    const info = await H.request(main.port, 'GET', '/api/info?d=' + did, { from: H.PC_IP });
    eq(info.json.devname, '测试 手机', 'name on the PC');
    eq(await page.textContent('#status'), '已连接 · 本机：测试 手机', 'status line');
    await shot(page, '06-named');
  }],

  ['a second phone pairs with a session of its own and sees nothing of the first', async () => {
    const ctx = await newPhone();
    const p2 = await pairedPage(ctx);
    const sid = async (c) => (await c.cookies()).find((c2) => c2.name === 'qw_sid');
    const first = await sid(phone), second = await sid(ctx);
    check(first && second && /^[0-9a-f]{32}$/.test(second.value), 'session cookies');
    check(first.value !== second.value, 'both phones hold the same session');
    check(second.httpOnly, 'the cookie can be read by scripts');
    const did1 = await page.evaluate(() => localStorage.getItem('qw_did'));
    const did2 = await p2.evaluate(() => localStorage.getItem('qw_did'));
    check(did1 !== did2, 'both phones have the same id');
    const own = (await pcList()).filter((x) => String(x.devid || '') === did1);
    check(own.length > 0, 'the first phone has sent nothing');
    const seen = await p2.evaluate(async (ids) => {
      const mine = await (await fetch('/api/list?d=' + localStorage.getItem('qw_did'))).json();
      const named = await fetch('/api/list?d=' + ids.did1);
      return { ids: mine.items.map((x) => x.id), named: named.status };
    }, { did1 });
    check(!own.some((x) => seen.ids.includes(x.id)), 'the second phone lists the first one\'s items');
    eq(seen.named, 401, 'the second phone naming the first one\'s id');
    // The first phone goes on as before.
    const again = await page.evaluate(async () => (await fetch('/api/list?d=' + localStorage.getItem('qw_did'))).json());
    check(own.every((x) => again.items.some((y) => y.id === x.id)), 'the first phone lost its own items');
    await ctx.close();
  }],

  ['the iOS page: links open in a new tab, no folder picker', async () => {
    const ctx = await newPhone({ ua: H.IOS_UA });
    const p = await pairedPage(ctx, relay.origin, '/ios');
    eq(await p.getAttribute('html', 'data-client'), 'ios', 'page');
    check(await p.locator('#pickFolder').isHidden(), 'folder picker shown');
    const a = p.locator('#inList a.dl').first();
    await a.waitFor({ timeout: 10000 });
    eq(await a.getAttribute('target'), '_blank', 'download link target');
    const src = makeFile('from-iphone.heic', 20000);
    await p.setInputFiles('#fileIn', src);
    await waitJob(p, 'from-iphone.heic');
    eq(fileSha(path.join(main.recv, 'from-iphone.heic')), fileSha(src), 'bytes');
    await shot(p, '07-ios');
    await ctx.close();
  }],

  ['shows the refusal when receiving from phones is off on the PC', async () => {
    const ctx = await newPhone();
    const p = await pairedPage(ctx, offRelay.origin);
    check(await p.locator('#recvOff').isVisible(), 'notice hidden');
    eq(await p.textContent('#recvOff'), '电脑端已关闭「来自手机」', 'notice');
    check(await p.locator('#pickFiles').isDisabled(), 'picker enabled');
    await p.setInputFiles('#fileIn', makeFile('refused.txt', 100));
    eq(await waitJob(p, 'refused.txt', 'error'), '电脑端已关闭「来自手机」', 'refusal');
    check(!fs.existsSync(path.join(off.recv, 'refused.txt')), 'stored anyway');
    check(await p.locator('#sendText').isEnabled(), 'texts still on');
    await shot(p, '08-recv-off');
    await ctx.close();
  }],

  ['a phone whose session is gone is told so and led back to pairing', async () => {
    const ctx = await newPhone();
    const p = await pairedPage(ctx);
    await ctx.clearCookies();
    await H.until('the unpaired state', async () => (await p.textContent('#status')) === '未配对，请重新扫码', 10000);
    eq(await p.getAttribute('#dot', 'class'), 'dot bad', 'status dot');
    await p.setInputFiles('#fileIn', makeFile('unpaired.txt', 10));
    eq(await waitJob(p, 'unpaired.txt', 'error'), '未配对，请重新扫码', 'upload refusal');
    await Promise.all([p.waitForNavigation(), p.click('#reconnect')]);
    check(await p.locator('form[action="/pair"]').count() === 1, 'no pairing form after reconnecting');
    await ctx.close();
  }],

  ['speaks the phone\'s language', async () => {
    for (const [locale, heading, button] of [
      ['en-US', 'Send to the PC', 'Choose files'],
      ['de-DE', 'An den PC senden', 'Dateien wählen'],
      ['zh-HK', '傳送到電腦', '選擇檔案'],
      ['ko-KR', 'PC로 보내기', '파일 선택'],
      ['pt-BR', 'Send to the PC', 'Choose files'],
      ['zh-SG', '发送到电脑', '选择文件'],
    ]) {
      const ctx = await newPhone({ locale });
      const p = await pairedPage(ctx);
      eq(await p.textContent('#sendCard h2'), heading, locale + ' heading');
      eq(await p.textContent('#pickFiles'), button, locale + ' button');
      if (locale === 'en-US') await shot(p, '09-english');
      await ctx.close();
    }
  }],

  ['every language has every text of the pages, with the same placeholders', async () => {
    const { html, TR } = pageTables('index.html');
    const langs = Object.keys(TR).sort();
    eq(JSON.stringify(langs), JSON.stringify(['de', 'en', 'es', 'fr', 'ja', 'ko', 'ru', 'zh-TW']), 'languages');
    const used = new Set();
    for (const m of html.matchAll(/data-i18n="([^"]+)"/g)) used.add(m[1]);
    for (const m of html.matchAll(/"placeholder":"([^"]+)"/g)) used.add(m[1]);
    for (const m of html.matchAll(/\btr\('([^']+)'/g)) used.add(m[1]);
    const keys = Object.keys(TR.en);
    for (const k of used) check(keys.includes(k), 'no translation for ' + k);
    const ph = (s) => JSON.stringify((s.match(/\{[a-z]+\}/g) || []).sort());
    for (const l of langs) {
      eq(JSON.stringify(Object.keys(TR[l])), JSON.stringify(keys), l + ' keys');
      for (const k of keys) {
        eq(ph(TR[l][k]), ph(k), `${l} placeholders of ${k}`);
        check(TR[l][k].includes('MERIDOKA') === k.includes('MERIDOKA'), `${l} product name in ${k}`);
      }
    }
    const ios = fs.readFileSync(path.join(path.dirname(A.bin), 'web', 'ios.html'), 'utf8');
    eq(ios, html.replace('data-client="web"', 'data-client="ios"'), 'ios.html differs from index.html beyond its marker');
  }],

  ['no request left for any host but the PC', async () => {
    const origins = new Set([relay.origin, offRelay.origin]);
    for (const ctx of contexts) {
      for (const u of ctx.seen) {
        if (/^(data|blob|about):/.test(u)) continue;
        check(origins.has(new URL(u).origin), 'request to ' + u);
      }
    }
  }],
];

await H.runAll(cases, { A, OUT, WORK }, async () => {
  await main.start();
  await off.start();
  relay = await new H.Relay(main.port).start();
  offRelay = await new H.Relay(off.port).start();
  B = await H.phoneBrowser(pw);
}, async (failed) => {
  if (B) await B.browser.close().catch(() => {});
  if (relay) await relay.stop();
  if (offRelay) await offRelay.stop();
  await main.stop();
  await off.stop();
  main.cleanup(failed ? path.join(OUT, 'main') : null);
  off.cleanup(failed ? path.join(OUT, 'recv-off') : null);
});
