// A phone proves its own id by the key its page was handed at the id's first pairing (kept in
// the page's storage beside the id, never in a link). The real page in Chromium, its traffic
// relayed from 127.0.0.2, later from another address:
// - cookies cleared, storage kept: it pairs again from another address as itself;
// - cookies and storage lost: it is a new phone, and its page says so;
// - another browser behind the same address that knows the phone's id pairs as a new phone and
//   sees nothing of it, while the phone stays paired.
// Arguments: --bin <meridoka> --src <source folder> --out <folder for screenshots and logs>
import path from 'node:path';
import * as H from './harness.mjs';

const { A, OUT, pw, WORK, makeFile } = H.setup('meridoka-phone-identity', 'meridoka-phone-identity-');
const { check, eq } = H;
const prog = new H.Meridoka(A.bin);
const NOTE = '本机已作为新手机配对，之前从本机发送的内容不在这里显示';
let relay, B;

// Carries the browser's next connections from another address, as a phone that changed networks.
function moveTo(ip) {
  relay.from = ip;
  for (const p of [...relay.pairs]) { p.client.destroy(); p.upstream.destroy(); }
}
async function scan(page) {
  await page.goto(`${relay.origin}/s/${H.TEST_PAIR}`);
  await H.until('the page to reach the PC', async () => (await page.getAttribute('#dot', 'class')) === 'dot on');
}
const ids = (page) => page.evaluate(() => ({ did: localStorage.getItem('qw_did'), key: localStorage.getItem('qw_dkey') }));
const mine = (page) => page.evaluate(() => document.getElementById('mineList').textContent);
const noteShown = (page) => page.evaluate(() => !!document.getElementById('newPhone'));
async function sendText(page, words) {
  await page.fill('#textIn', words);
  await page.click('#sendText');
  await H.until('the text in the phone\'s own list', async () => (await mine(page)).includes(words));
}

let phone, first;
const WORDS = 'the phone\'s own words';

const cases = [
  ['the first pairing hands the page a key it keeps beside its id, and no link names the id', async () => {
    relay.from = H.PHONE_IP;
    phone = await B.newPhone();
    const page = await phone.newPage();
    await scan(page);
    await H.until('the key in the page\'s storage', async () => /^[0-9a-f]{32}$/.test((await ids(page)).key || ''));
    first = await ids(page);
    check(/^[0-9a-f]{16,32}$/.test(first.did || ''), 'no device id');
    await sendText(page, WORDS);
    await page.setInputFiles('#fileIn', makeFile('its-photo.jpg', 2048));
    await H.until('its file in its own list', async () => (await mine(page)).includes('its-photo.jpg'));
    const hrefs = await page.evaluate(() => [...document.querySelectorAll('a[href]')].map((a) => a.getAttribute('href')));
    for (const h of hrefs) check(!/[?&]d=/.test(h) && !h.includes(first.did) && !h.includes(first.key), `a link names the phone: ${h}`);
    await page.close();
  }],
  ['cookies cleared, storage kept: it pairs again from another address as itself', async () => {
    await phone.clearCookies();
    moveTo('127.0.0.4');
    const page = await phone.newPage();
    await scan(page);
    const now = await ids(page);
    eq(now.did, first.did, 'the id');
    eq(now.key, first.key, 'the key');
    await H.until('its own text listed again', async () => (await mine(page)).includes(WORDS));
    check(!(await noteShown(page)), 'the page says it is a new phone');
    await page.screenshot({ path: path.join(OUT, 'paired-again-as-itself.png'), fullPage: true });
    await page.close();
  }],
  ['another browser behind the same address with the phone\'s id pairs as a new phone and sees nothing of it', async () => {
    const victim = await phone.newPage();
    await victim.goto(`${relay.origin}/`);
    await H.until('the phone to be connected', async () => (await victim.getAttribute('#dot', 'class')) === 'dot on');
    const other = await B.newPhone();
    await other.addInitScript((did) => { if (!localStorage.getItem('qw_did')) localStorage.setItem('qw_did', did); }, first.did);
    const page = await other.newPage();
    await scan(page);
    await H.until('the new-phone note', () => noteShown(page));
    const got = await ids(page);
    check(got.did !== first.did, 'it took the phone\'s id');
    await H.sleep(2500);  // a few polls of both pages
    check(!(await mine(page)).includes(WORDS), 'it lists the phone\'s text');
    eq(await victim.getAttribute('#dot', 'class'), 'dot on', 'the phone stays connected');
    check((await mine(victim)).includes(WORDS), 'the phone still lists its own text');
    await page.screenshot({ path: path.join(OUT, 'a-new-phone-with-a-known-id.png'), fullPage: true });
    await other.close();
    await victim.close();
  }],
  ['cookies and storage lost: it is a new phone, and its page says so', async () => {
    const page = await phone.newPage();
    await page.goto(`${relay.origin}/`);
    await page.evaluate(() => localStorage.clear());
    await phone.clearCookies();
    moveTo('127.0.0.5');
    await scan(page);
    await H.until('the new-phone note', () => noteShown(page));
    const text = await page.evaluate(() => document.getElementById('newPhone').textContent);
    eq(text, NOTE, 'the note');
    check((await ids(page)).did !== first.did, 'the same id without its key');
    check(!(await mine(page)).includes(WORDS), 'a new phone lists the old one\'s text');
    await page.screenshot({ path: path.join(OUT, 'a-new-phone.png'), fullPage: true });
    await page.close();
  }],
];

await H.runAll(cases, { A, OUT, WORK }, async () => {
  await prog.start();
  relay = await new H.Relay(prog.port).start();
  B = await H.phoneBrowser(pw);
}, async (failed) => {
  if (B) await B.browser.close().catch(() => {});
  if (relay) await relay.stop();
  await prog.stop();
  prog.cleanup(failed ? path.join(OUT, 'program') : null);
});
