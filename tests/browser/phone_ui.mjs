// The phone page's layout and accessibility, on a 390×844 phone screen in headless Chromium,
// against `meridoka --console` on loopback with the browser's traffic relayed from 127.0.0.2:
// the accessibility tree (names of controls, progress bars, labels), the overall progress line,
// folded finished rows, the announcement of new items from the PC, the recall question, the
// name field, the pairing lock-out's wait, tap-target sizes, text contrast in light and dark,
// sizes kept on one line, and the download-help page on a 390 px screen.
// Arguments: --bin <meridoka> --src <source folder> --out <folder for screenshots and logs>
import crypto from 'node:crypto';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import * as H from './harness.mjs';

const { A, SRC, OUT, pw, WORK, makeFile } = H.setup('meridoka-phone-ui-artifacts', 'meridoka-phone-ui-');
const { check, eq } = H;
const VIEW = { width: 390, height: 844 };

const shot = (page, name, fullPage = false) => H.screenshot(page, path.join(OUT, name + '.png'), fullPage);

// The harness's relay with the phone's uploads held to a rate, so that a send stays in progress
// long enough to watch it.
function slowRelay(target) {
  const relay = { rate: 0 };
  relay.server = net.createServer((client) => {
    const upstream = net.connect({ host: '127.0.0.1', port: target, localAddress: H.PHONE_IP });
    const end = () => { client.destroy(); upstream.destroy(); };
    for (const s of [client, upstream]) { s.on('error', end); s.on('close', end); }
    upstream.on('data', (d) => client.write(d));
    let budget = 0;
    const tick = setInterval(() => { budget = relay.rate / 20; client.resume(); }, 50);
    client.on('close', () => clearInterval(tick));
    client.on('data', (d) => {
      upstream.write(d);
      if (relay.rate > 0) {
        budget -= d.length;
        if (budget <= 0) client.pause();
      }
    });
  });
  return new Promise((resolve) => relay.server.listen(0, '127.0.0.1', () => {
    relay.origin = 'http://127.0.0.1:' + relay.server.address().port;
    resolve(relay);
  }));
}

const main = new H.Meridoka(A.bin);
let relay, browser, page, did;

async function newPhone({ locale = 'zh-CN', ua = H.MOBILE_UA } = {}) {
  return browser.newContext({ viewport: VIEW, deviceScaleFactor: 2, isMobile: true, hasTouch: true, userAgent: ua, locale });
}
async function pairedPage(ctx) {
  const p = await ctx.newPage();
  p.on('pageerror', (e) => console.log('page error:', e.message));
  await p.goto(relay.origin + '/s/' + H.TEST_PAIR);
  await H.until('the page to reach the PC', async () => (await p.getAttribute('#dot', 'class')) === 'dot on');
  return p;
}
async function pcFile(name, size) {
  const q = new URLSearchParams({ name, sender: '电脑' });
  const r = await H.request(main.port, 'PUT', '/api/upload?' + q, { body: crypto.randomBytes(size), from: H.PC_IP });
  eq(r.status, 200, 'PC upload of ' + name);
  return r.json.item;
}
async function pcText(text) {
  const r = await H.request(main.port, 'POST', '/api/text', { body: { text, sender: '电脑' }, from: H.PC_IP, headers: { 'Content-Type': 'application/json' } });
  eq(r.status, 200, 'PC text');
  return r.json.item;
}
async function pcList() {
  return (await H.request(main.port, 'GET', '/api/list', { from: H.PC_IP })).json.items;
}
async function jobState(p, name) {
  return p.getAttribute(`.job[data-name="${name}"]`, 'data-state').catch(() => null);
}
async function waitJob(p, name, state = 'done', timeout = 60000) {
  await H.until(`"${name}" to be ${state}`, async () => (await jobState(p, name)) === state, timeout, 50);
}

// Chromium's own accessibility tree, each node with the DOM facts a check needs: the row it
// sits in and that row's file (or text) name, and for form fields how they are labelled.
async function axTree(p) {
  const cdp = await p.context().newCDPSession(p);
  try {
    await cdp.send('DOM.getDocument', { depth: -1 });
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    const out = [];
    for (const n of nodes) {
      if (n.ignored || !n.role || n.backendDOMNodeId == null) continue;
      const role = n.role.value;
      if (!['button', 'link', 'progressbar', 'textbox', 'checkbox', 'DisclosureTriangle'].includes(role)) continue;
      const props = {};
      for (const pr of n.properties || []) props[pr.name] = pr.value && pr.value.value;
      if (n.value) props.valuenow = n.value.value;
      const { object } = await cdp.send('DOM.resolveNode', { backendNodeId: n.backendDOMNodeId });
      const { result } = await cdp.send('Runtime.callFunctionOn', {
        objectId: object.objectId, returnByValue: true,
        functionDeclaration: `function () {
          var r = this.closest('.item,.job'), file = null;
          if (r && r.classList.contains('job')) file = r.getAttribute('data-name');
          else if (r && r.getAttribute('data-kind') === 'text') file = Array.from(r.querySelector('.txt').textContent.replace(/\\s+/g, ' ').trim()).slice(0, 30).join('');
          else if (r) file = r.querySelector('.nm').firstChild.textContent;
          var labelled = !!(this.labels && this.labels.length) || this.hasAttribute('aria-labelledby') || this.hasAttribute('aria-label');
          return { file: file, labelled: labelled, id: this.id, tag: this.tagName };
        }`,
      });
      out.push({ role, name: (n.name && n.name.value) || '', props, ...result.value });
    }
    return out;
  } finally {
    await cdp.detach();
  }
}
function checkTree(tree, where) {
  const bad = [];
  for (const n of tree) {
    if (!n.name.trim()) bad.push(`${n.role} #${n.id} <${n.tag}> has no name`);
    if ((n.role === 'button' || n.role === 'link') && n.file != null && !n.name.includes(n.file)) bad.push(`${n.role} "${n.name}" does not name "${n.file}"`);
    if (n.role === 'progressbar') {
      for (const k of ['valuenow', 'valuemin', 'valuemax']) if (typeof n.props[k] !== 'number') bad.push(`progressbar "${n.name}" without ${k}`);
      if (n.props.valuenow < n.props.valuemin || n.props.valuenow > n.props.valuemax) bad.push(`progressbar "${n.name}" at ${n.props.valuenow}`);
    }
    if ((n.role === 'textbox' || n.role === 'checkbox') && !n.labelled) bad.push(`${n.role} #${n.id} has no label of its own`);
  }
  check(!bad.length, where + ':\n  ' + bad.join('\n  '));
}

// Every visible text on the page against the colour behind it (backgrounds composited up the
// tree, a gradient counted by its background colour); disabled controls are exempt.
async function contrastFailures(p) {
  return p.evaluate(() => {
    const rgba = (s) => { const m = s.match(/[\d.]+/g) || [0, 0, 0, 0]; return [+m[0], +m[1], +m[2], m[3] == null ? 1 : +m[3]]; };
    const over = (top, under) => { const a = top[3]; return [0, 1, 2].map((i) => top[i] * a + under[i] * (1 - a)).concat(1); };
    const lum = (c) => { const v = c.slice(0, 3).map((x) => { x /= 255; return x <= 0.03928 ? x / 12.92 : Math.pow((x + 0.055) / 1.055, 2.4); }); return 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2]; };
    const ratio = (a, b) => { const x = lum(a), y = lum(b); return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05); };
    const behind = (el) => {
      const chain = [];
      for (let e = el; e; e = e.parentElement) chain.push(e);
      let c = [255, 255, 255, 1];
      const canvas = rgba(getComputedStyle(document.documentElement).backgroundColor);
      if (canvas[3] === 0) { const b = rgba(getComputedStyle(document.body).backgroundColor); if (b[3] > 0) c = over(b, c); } else c = over(canvas, c);
      for (const e of chain.reverse()) c = over(rgba(getComputedStyle(e).backgroundColor), c);
      return c;
    };
    const shown = (el) => {
      for (let e = el; e; e = e.parentElement) {
        const cs = getComputedStyle(e);
        if (cs.display === 'none' || cs.visibility === 'hidden' || +cs.opacity < 0.5) return false;
      }
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.height > 0;
    };
    const out = [];
    let checked = 0;
    const seen = new Set();
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let t = walker.nextNode(); t; t = walker.nextNode()) {
      const el = t.parentElement;
      if (!t.textContent.trim() || seen.has(el) || !shown(el) || el.closest('.sr')) continue;
      seen.add(el);
      if (el.closest('button:disabled,input:disabled,textarea:disabled')) continue;
      const bg = behind(el);
      const fg = over(rgba(getComputedStyle(el).color), bg);
      const r = ratio(fg, bg);
      checked++;
      if (r < 4.5) out.push(`${r.toFixed(2)} "${t.textContent.trim().slice(0, 30)}" <${el.tagName.toLowerCase()} class="${el.className}"> ${getComputedStyle(el).color} on rgb(${bg.slice(0, 3).map(Math.round)})`);
    }
    for (const el of document.querySelectorAll('textarea,input[type=text]')) {
      if (!shown(el) || el.disabled) continue;
      const bg = behind(el), fg = over(rgba(getComputedStyle(el, '::placeholder').color), bg);
      checked++;
      if (ratio(fg, bg) < 4.5) out.push(`${ratio(fg, bg).toFixed(2)} placeholder of #${el.id}`);
    }
    return { failures: out, checked };
  });
}

const cases = [
  ['pairs, and the PC\'s items fill the list', async () => {
    await pcFile('holiday photo.jpg', 5 * 1024 * 1024);
    await pcFile('tool.apk', 70000);
    await pcText('会议改到下午三点，地点在二楼会议室，记得带上投影仪和笔记本电脑。');
    for (let i = 0; i < 4; i++) await pcFile(`scan-${i}.pdf`, 20000 + i);
    const ctx = await newPhone();
    page = await pairedPage(ctx);
    did = await page.evaluate(() => localStorage.getItem('qw_did'));
    await H.until('the PC\'s items', async () => (await page.locator('#inList .item').count()) === 7, 15000);
  }],

  ['a multi-file send: the overall line counts, the send card stays on the first screen, finished rows fold', async () => {
    const names = [0, 1, 2, 3, 4].map((i) => `part-${i}.bin`);
    const files = names.map((n) => makeFile(n, 3 * 1024 * 1024));
    relay.rate = 6 * 1024 * 1024;
    const lines = [];
    let tree = null, firstScreen = null;
    try {
      await page.setInputFiles('#fileIn', files);
      await H.until('the send to be under way', async () => (await jobState(page, names[0])) === 'sending', 20000, 20);
      const end = Date.now() + 60000;
      while (Date.now() < end) {
        const s = await page.evaluate(() => ({
          text: document.getElementById('overallText').textContent,
          now: document.getElementById('overallBar').getAttribute('aria-valuenow'),
          box: document.getElementById('overall').getBoundingClientRect().bottom,
          send: document.getElementById('pickFiles').getBoundingClientRect().bottom,
          y: window.scrollY,
        }));
        lines.push(s);
        if (!tree && (await jobState(page, names[1])) === 'sending') {
          tree = await axTree(page);
          firstScreen = s;
          await shot(page, 'sending-first-screen');
        }
        if (/^5 \/ 5 个文件/.test(s.text)) break;
        await H.sleep(60);
      }
    } finally {
      relay.rate = 0;
    }
    for (const n of names) await waitJob(page, n);
    const texts = lines.map((l) => l.text);
    const counts = texts.map((t) => Number((/^(\d) \/ 5 个文件/.exec(t) || [])[1]));
    check(counts.every((c) => c >= 0 && c <= 5), 'overall lines ' + JSON.stringify(texts.slice(0, 5)));
    for (let i = 1; i < counts.length; i++) check(counts[i] >= counts[i - 1], 'files done went back: ' + JSON.stringify(texts));
    check(new Set(counts).size >= 4, 'counts seen ' + JSON.stringify([...new Set(counts)]));
    check(texts.some((t) => /^[1-4] \/ 5 个文件 · [\d.]+\u00a0(KB|MB) \/ 15\u00a0MB · 剩余 \d/.test(t)), 'no line with bytes and time left: ' + JSON.stringify(texts.slice(0, 8)));
    eq(await page.textContent('#overallText'), '5 / 5 个文件 · 15\u00a0MB / 15\u00a0MB', 'last overall line');
    eq(await page.getAttribute('#overallBar', 'aria-valuenow'), '100', 'overall bar at the end');
    const bars = lines.map((l) => Number(l.now));
    for (let i = 1; i < bars.length; i++) check(bars[i] >= bars[i - 1], 'overall bar went back');
    // On the first screen of a 390×844 phone, with seven items from the PC listed as well.
    for (const l of lines) check(l.y === 0 && l.box <= VIEW.height && l.send <= VIEW.height, 'off the first screen: ' + JSON.stringify(l));
    check(firstScreen, 'no look while the second file was sent');
    checkTree(tree, 'tree while sending');
    const pbars = tree.filter((n) => n.role === 'progressbar');
    check(pbars.some((n) => n.name === '总进度') && pbars.some((n) => n.name === names[1]), 'progress bars ' + JSON.stringify(pbars.map((n) => n.name)));
    // Finished rows folded under one line, opened by a tap.
    eq(await page.locator('#queue > .job').count(), 0, 'rows left unfolded');
    eq(await page.locator('#doneList .job').count(), 5, 'folded rows');
    eq(await page.textContent('#doneSum'), '已完成 5 个', 'fold line');
    check(!(await page.locator('#doneList .job').first().isVisible()), 'folded rows visible');
    await page.click('#doneSum');
    check(await page.locator(`#doneList .job[data-name="${names[4]}"]`).isVisible(), 'rows hidden after opening the fold');
    await shot(page, 'sent-folded-open');
  }],

  ['the accessibility tree: controls name their file, bars carry values, fields are labelled', async () => {
    // A row of each kind: the phone's own file (recall), a failed send (retry), the PC's files and text.
    await page.setInputFiles('#fileIn', makeFile('mine.jpg', 4000));
    await waitJob(page, 'mine.jpg');
    const empty = path.join(WORK, 'empty.txt');
    fs.writeFileSync(empty, '');
    await page.setInputFiles('#fileIn', empty);
    await waitJob(page, 'empty.txt', 'error');
    await page.locator('#mineList [data-recall]').first().waitFor({ timeout: 10000 });
    await page.evaluate(() => { document.getElementById('doneFold').open = true; });
    const tree = await axTree(page);
    checkTree(tree, 'page tree');
    const names = tree.filter((n) => n.role === 'link' || n.role === 'button').map((n) => n.name);
    for (const want of ['下载 holiday photo.jpg', '打包下载 tool.apk', '标记已取 tool.apk', '不要了 scan-0.pdf', '复制 会议改到下午三点，地点在二楼会议室，记得带上投影仪和笔记']) {
      check(names.some((n) => n.startsWith(want)), `no control named "${want}" in ${JSON.stringify(names)}`);
    }
    check(names.some((n) => /^撤回（\d+ 秒） mine\.jpg$/.test(n)), 'recall button ' + JSON.stringify(names));
    check(tree.filter((n) => n.role === 'progressbar').some((n) => n.name === 'mine.jpg' && n.props.valuenow === 100), 'bar of the sent file');
    for (const id of ['textIn', 'nameIn', 'catChk']) check(tree.some((n) => n.id === id), 'field missing from the tree: ' + id);
    eq(tree.find((n) => n.id === 'textIn').name, '发送文字', 'text field name');
    eq(tree.find((n) => n.id === 'nameIn').name, '本机名称', 'name field name');
    // Status lines are live regions.
    for (const sel of ['#status', '#textNote', '#nameNote', '#newNote', '#live', '#toast']) {
      eq(await page.getAttribute(sel, 'aria-live'), 'polite', 'aria-live of ' + sel);
    }
    check((await page.textContent('#live')).includes('empty.txt'), 'the failed send was not announced: ' + await page.textContent('#live'));
    // The verb is the phone's language.
    const ctx = await newPhone({ locale: 'en-US' });
    const en = await pairedPage(ctx);
    await en.locator('#inList .item').first().waitFor();
    eq(await en.getByRole('link', { name: 'Download holiday photo.jpg', exact: true }).count(), 1, 'English link name');
    eq(await en.getByRole('button', { name: 'Mark as taken tool.apk', exact: true }).count(), 1, 'English button name');
    await ctx.close();
  }],

  ['a text sent from the PC announces itself: a count in the title and a notice', async () => {
    const base = 'MERIDOKA 手机端';
    eq(await page.title(), base, 'title before');
    check(await page.locator('#newNote').isHidden(), 'notice before anything new');
    const t = await pcText('晚上七点见');
    await H.until('the count in the title', async () => (await page.title()) === '(1) ' + base, 10000);
    check(await page.locator('#newNote').isVisible(), 'notice hidden');
    eq(await page.textContent('#newText'), '电脑发来新内容：晚上七点见', 'notice');
    await shot(page, 'announced');
    await pcFile('second.png', 3000);
    await H.until('the second count', async () => (await page.title()) === '(2) ' + base, 10000);
    eq(await page.textContent('#newText'), '电脑发来 2 项新内容', 'notice for two');
    // The phone's own sends are not news.
    await page.fill('#textIn', '我自己发的');
    await page.click('#sendText');
    await H.until('the own text sent', async () => (await page.textContent('#textNote')) === '文字已发送');
    await H.sleep(2500);
    eq(await page.title(), '(2) ' + base, 'title after the phone\'s own text');
    await page.click('#newShow');
    eq(await page.title(), base, 'title after looking');
    check(await page.locator('#newNote').isHidden(), 'notice after looking');
    check(await page.locator(`#inList .item[data-id="${t.id}"]`).isVisible(), 'the new text in view');
  }],

  ['recall asks first: dismissing keeps the item, accepting removes it', async () => {
    await page.setInputFiles('#fileIn', makeFile('second-thoughts.jpg', 6000));
    await waitJob(page, 'second-thoughts.jpg');
    const it = (await pcList()).find((x) => x.name === 'second-thoughts.jpg');
    const btn = page.locator(`#mineList [data-recall="${it.id}"]`);
    await btn.waitFor({ timeout: 10000 });
    for (const accept of [false, true]) {
      let asked = '';
      page.once('dialog', (d) => { asked = d.message(); accept ? d.accept() : d.dismiss(); });
      await btn.click();
      await H.until('the question', async () => asked !== '', 5000);
      eq(asked, '撤回「second-thoughts.jpg」吗？电脑上收到的这一份会被删除。', 'question');
      if (!accept) {
        await H.sleep(2500);
        check((await pcList()).some((x) => x.id === it.id), 'item gone after saying no');
        check(fs.existsSync(path.join(main.recv, 'second-thoughts.jpg')), 'file gone after saying no');
        check(await btn.isVisible(), 'recall button gone after saying no');
      }
    }
    await H.until('the item to go', async () => !(await pcList()).some((x) => x.id === it.id));
    check(!fs.existsSync(path.join(main.recv, 'second-thoughts.jpg')), 'file kept after recalling');
  }],

  ['the name field takes only what the PC keeps, and Enter saves', async () => {
    const posts = [];
    const onReq = (r) => { if (r.url().includes('/api/devname')) posts.push(r.postData()); };
    page.on('request', onReq);
    const box = page.locator('#nameIn');
    // What typing leaves in the field.
    for (const [typed, kept] of [
      ['  a\t\tb\u3000 c', 'a b c'],
      ['x'.repeat(30), 'x'.repeat(24)],
      ['😀'.repeat(30), '😀'.repeat(24)],
    ]) {
      await box.fill(typed);
      eq(await box.inputValue(), kept, 'field after typing ' + JSON.stringify(typed));
    }
    eq(await page.textContent('#nameNote'), '名字最多 24 个字符', 'note after a cut');
    // Names the PC would not keep are refused here, without asking it.
    for (const name of ['手机', 'ANDROID', 'LocalHost', '12345', 'a', '!! ??', '😀😀', '_1_', '   ']) {
      await box.fill(name);
      await page.evaluate(() => { document.getElementById('nameNote').textContent = ''; });
      await box.press('Enter');
      await H.until(`the refusal of "${name}"`, async () => (await page.textContent('#nameNote')) === '名字太短或电脑端认不出来（例如「小明的手机」）', 5000);
    }
    eq(posts.length, 0, 'names sent to the PC');
    // Enter saves what the field holds; 24 characters arrive whole.
    for (const [typed, kept] of [['客厅的 平板', '客厅的 平板'], ['abcdefghijklmnopqrstuvwxyz', 'abcdefghijklmnopqrstuvwx']]) {
      await box.fill(typed);
      await page.evaluate(() => { document.getElementById('nameNote').textContent = ''; });
      await box.press('Enter');
      await H.until('the name saved', async () => (await page.textContent('#nameNote')) === '名称已保存', 10000);
      const info = await H.request(main.port, 'GET', '/api/info?d=' + did, { from: H.PC_IP });
      eq(info.json.devname, kept, 'name on the PC');
    }
    eq(posts.length, 2, 'saves sent');
    page.off('request', onReq);
  }],

  ['tap targets are at least 44 px', async () => {
    await page.evaluate(() => { document.getElementById('newNote').hidden = false; });
    const small = await page.evaluate(() => {
      const out = [];
      const shown = (el) => { const r = el.getBoundingClientRect(); return r.width > 0 && r.height > 0 && getComputedStyle(el).visibility !== 'hidden'; };
      for (const el of document.querySelectorAll('button,a[href],input,textarea,summary,select,[role=button]')) {
        let t = el;
        if (el.type === 'checkbox' || el.type === 'radio') t = el.closest('label') || el;
        if (!shown(t)) continue;
        const r = t.getBoundingClientRect();
        if (r.width < 44 || r.height < 44) out.push(`${t.tagName.toLowerCase()}#${t.id}.${t.className} "${(t.textContent || '').trim().slice(0, 20)}" ${Math.round(r.width)}×${Math.round(r.height)}`);
      }
      return out;
    });
    await page.evaluate(() => { document.getElementById('newNote').hidden = true; });
    check(!small.length, 'small targets:\n  ' + small.join('\n  '));
  }],

  ['text contrast is at least 4.5:1, light and dark', async () => {
    // Show every kind of text at once: notices of switched-off modules, an error note, the toast,
    // the new-item notice, tags, the overall line and a failed row.
    await page.evaluate(() => {
      for (const id of ['recvOff', 'textOff', 'sendOff', 'newNote']) document.getElementById(id).hidden = false;
      const n = document.getElementById('textNote'); n.className = 'note err'; n.textContent = '内容为空';
      document.getElementById('newText').textContent = '电脑发来新内容：示例';
      const t = document.getElementById('toast'); t.textContent = '已复制'; t.className = 'show';
      document.getElementById('doneFold').open = true;
    });
    const row = page.locator('#inList .item').first();
    await row.locator('.mark, .copy').first().click().catch(() => {});
    await H.sleep(400);
    await page.evaluate(() => { const t = document.getElementById('toast'); t.textContent = '已复制'; t.className = 'show'; });
    for (const scheme of ['light', 'dark']) {
      await page.emulateMedia({ colorScheme: scheme });
      await H.sleep(300);
      const { failures, checked } = await contrastFailures(page);
      check(checked > 40, `only ${checked} texts checked in ${scheme}`);
      check(!failures.length, `${scheme}:\n  ` + failures.join('\n  '));
      await page.evaluate(() => window.scrollTo(0, 0));
      await shot(page, 'main-' + scheme);
      await shot(page, 'main-' + scheme + '-full', true);
    }
    const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor);
    eq(bg, 'rgb(15, 20, 26)', 'dark page background');
    await page.emulateMedia({ colorScheme: 'light' });
    await page.evaluate(() => {
      for (const id of ['recvOff', 'textOff', 'sendOff', 'newNote']) document.getElementById(id).hidden = true;
      document.getElementById('toast').className = '';
    });
  }],

  ['"5.0 MB" stays on one line at every width', async () => {
    const meta = await page.locator('#inList .item .meta').allTextContents();
    check(meta.some((m) => /· 5\.0[\u00a0 ]MB$/.test(m)), 'no 5.0 MB in ' + JSON.stringify(meta));
    const split = await page.evaluate(() => {
      const out = [];
      const mainEl = document.querySelector('main');
      const re = /\d+(?:\.\d+)?[\u00a0 ][KMGT]?B(?:\/s)?/g;
      // Phone widths, and narrower ones (large text): wherever a size fits a line, it keeps to one.
      for (let w = 160; w <= 390; w += 2) {
        mainEl.style.width = w + 'px';
        for (const el of document.querySelectorAll('.meta')) {
          const t = el.firstChild;
          if (!t || t.nodeType !== 3 || !el.getClientRects().length) continue;
          for (const m of t.textContent.matchAll(re)) {
            const r = document.createRange();
            r.setStart(t, m.index);
            r.setEnd(t, m.index + m[0].length);
            const rects = [...r.getClientRects()].filter((x) => x.width > 0);
            const tops = new Set(rects.map((x) => Math.round(x.top)));
            const wide = rects.reduce((a, x) => a + x.width, 0);
            if (tops.size > 1 && wide < el.clientWidth) out.push(`${w}px: "${m[0]}" in "${t.textContent}"`);
          }
        }
      }
      mainEl.style.width = '';
      return out;
    });
    check(!split.length, 'split sizes:\n  ' + split.slice(0, 10).join('\n  '));
  }],

  ['direction controls in a PC file name are shown, not obeyed', async () => {
    const it = await pcFile('inv\u202Egpj.exe', 10);
    const row = page.locator(`#inList .item[data-id="${it.id}"]`);
    await row.waitFor({ timeout: 20000 });
    const shown = await row.locator('.nm').textContent();
    eq(shown, 'inv\\u202Egpj.exe', 'the row\'s name');
    const labels = await row.locator('[data-label]').evaluateAll((els) => els.map((e) => e.getAttribute('data-label')));
    check(labels.length && labels.every((l) => !/[\u202A-\u202E\u2066-\u2069]/.test(l)), 'labels ' + JSON.stringify(labels));
    await shot(page, 'bidi-name');
  }],

  ['the pairing lock-out says how long to wait', async () => {
    const ctx = await newPhone();
    const p = await ctx.newPage();
    let retryAfter = null;
    p.on('response', (r) => { if (r.url().endsWith('/pair') && r.status() === 429) retryAfter = r.headers()['retry-after']; });
    await p.goto(relay.origin + '/');
    for (let i = 0; i < 8; i++) {
      await p.fill('input[name=code]', '000000');
      await p.evaluate(() => { document.getElementById('err').textContent = ''; });
      await p.click('button[type=submit]');
      await H.until('the refusal', async () => (await p.textContent('#err')) === '配对码不正确，请对照电脑端窗口重试', 5000);
    }
    await p.fill('input[name=code]', H.TEST_CODE);
    await p.click('button[type=submit]');
    await H.until('the lock-out', async () => (await p.textContent('#err')) === '尝试次数过多，请稍后再试', 5000);
    check(retryAfter && /^\d+$/.test(retryAfter), 'Retry-After ' + retryAfter);
    const wait = await p.textContent('#wait');
    const m = /^(\d+) 秒后可再试一次$/.exec(wait);
    check(m && Number(m[1]) >= 1 && Number(m[1]) <= Number(retryAfter) && Number(m[1]) >= Number(retryAfter) - 1, `wait "${wait}" against Retry-After ${retryAfter}`);
    check(await p.locator('button[type=submit]').isDisabled(), 'button enabled while locked out');
    await shot(p, 'pair-locked-out');
    await H.until('the countdown', async () => Number((/^(\d+)/.exec(await p.textContent('#wait')) || [])[1]) < Number(m[1]), 3000);
    // Another phone at the same address, in English.
    const en = await newPhone({ locale: 'en-US' });
    const q = await en.newPage();
    await q.goto(relay.origin + '/');
    await q.fill('input[name=code]', H.TEST_CODE);
    await q.click('button[type=submit]');
    await H.until('the English lock-out', async () => /^You can try again in \d+ s$/.test(await q.textContent('#wait')), 5000);
    eq(await q.textContent('#err'), 'Too many attempts, please try again later', 'English refusal');
    await ctx.close();
    await en.close();
  }],

  ['the download-help pages fit a 390 px screen', async () => {
    // Each helper page is opened by a phone of its own, which pairs for itself: the link without
    // the first phone's device id (a session is bound to the phone that first uses it).
    const href = (await page.locator('#inList .item a.dl[aria-label="下载 tool.apk"]').getAttribute('href'))
      .replace(/&d=[^&]*/, '');
    const wechat = H.MOBILE_UA + ' MicroMessenger/8.0.40.2420(0x28002837) NetType/WIFI Language/zh_CN';
    // The help page, its WeChat variant, and the WeChat file-link page.
    for (const [ua, target, name] of [
      [H.MOBILE_UA, href, 'help-browser'],
      [wechat, href.replace(/^\/f\//, '/wxd/'), 'help-wechat'],
      [wechat, href, 'wechat-file-link'],
    ]) {
      const ctx = await newPhone({ ua });
      const help = await ctx.newPage();
      await help.goto(relay.origin + '/s/' + H.TEST_PAIR);
      await help.goto(relay.origin + target);
      await help.locator('.c h1').waitFor();
      const box = await help.evaluate(() => {
        const r = document.querySelector('.c').getBoundingClientRect();
        return { left: r.left, right: r.right, scroll: document.documentElement.scrollWidth, inner: window.innerWidth,
          copy: !!document.querySelector('button.alt'), main: !!document.querySelector('a.main') };
      });
      eq(box.inner, 390, 'viewport width');
      check(box.left >= 0 && box.right <= 390 && box.scroll <= 390, `${name}: card ${JSON.stringify(box)}`);
      eq(box.main, name === 'help-browser', name + ': zip link');
      eq(box.copy, name === 'help-wechat', name + ': copy button');
      await shot(help, name, true);
      await ctx.close();
    }
  }],
];

await H.runAll(cases, { A, OUT, WORK }, async () => {
  await main.start();
  relay = await slowRelay(main.port);
  browser = await pw.chromium.launch({
    executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--no-proxy-server', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-features=Translate,MediaRouter'],
  });
}, async (failed) => {
  if (browser) await browser.close().catch(() => {});
  if (relay) relay.server.close();
  await main.stop();
  main.cleanup(failed ? path.join(OUT, 'main') : null);
});
