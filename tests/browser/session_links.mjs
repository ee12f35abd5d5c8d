// Session fixation through a link: someone paired (at 127.0.0.3) hands a phone a link to the PC
// that carries the key of their own session. The phone's browser, without a cookie, opens it
// (its traffic relayed from 127.0.0.2). The key answers that one request, but it never becomes
// the browser's cookie: the phone's page pairs by its own scan, and what it sends is never
// seen through the key that was handed to it.
// Arguments: --bin <meridoka> --src <source folder> --out <folder for screenshots and logs>
import path from 'node:path';
import * as H from './harness.mjs';

const { A, OUT, pw, WORK } = H.setup('meridoka-session-links', 'meridoka-session-links-');
const { check, eq } = H;
const ATTACKER = '127.0.0.3';
const prog = new H.Meridoka(A.bin);
let relay, B;

// A session of the attacker's own, by the code form: its token.
async function attackerToken() {
  const r = await H.request(prog.port, 'POST', '/pair', {
    body: 'code=' + H.TEST_CODE, headers: { 'Content-Type': 'application/x-www-form-urlencoded' }, from: ATTACKER,
  });
  eq(r.status, 302, 'the attacker pairs');
  const m = /qw_sid=([0-9a-f]{32})/.exec(String(r.headers['set-cookie'] || ''));
  check(m, 'no cookie for the attacker');
  return m[1];
}
// What the attacker reads with its session (the key opens no list), naming the phone's id or none.
async function attackerSees(token, did) {
  const q = did ? `?d=${did}` : '';
  const r = await H.request(prog.port, 'GET', `/api/list${q}`, { headers: { Cookie: 'qw_sid=' + token }, from: ATTACKER });
  return r.status === 200 ? r.json.items.map((it) => it.text || it.name) : [];
}

const cases = [
  ...['an unused key', 'a key its owner has used'].map((what, i) => [`a link with ${what} is never made the phone's cookie`, async () => {
    const token = await attackerToken();
    if (i === 1) eq((await H.request(prog.port, 'GET', `/api/info?d=eeee000${i}eeee0000`, { headers: { Cookie: 'qw_sid=' + token }, from: ATTACKER })).status, 200, 'the attacker uses its session');
    const ctx = await B.newPhone();
    const page = await ctx.newPage();
    await page.goto(`${relay.origin}/?k=${token}`);
    await page.waitForLoadState('networkidle').catch(() => {});
    const sid = (await ctx.cookies()).find((c) => c.name === 'qw_sid');
    check(!sid || sid.value !== token, 'the link\'s key became the browser\'s cookie');
    // The phone pairs by its own scan, and sends a text.
    await page.goto(`${relay.origin}/s/${H.TEST_PAIR}`);
    await H.until('the page to reach the PC', async () => (await page.getAttribute('#dot', 'class')) === 'dot on');
    const own = (await ctx.cookies()).find((c) => c.name === 'qw_sid');
    check(own && own.value !== token, 'the phone has no session of its own');
    const words = `the phone's own words ${i}`;
    await page.fill('#textIn', words);
    await page.click('#sendText');
    const did = await page.evaluate(() => localStorage.getItem('qw_did'));
    await H.until('the text to reach the PC', async () => {
      const r = await H.request(prog.port, 'GET', '/api/list', { from: H.PC_IP });
      return r.json.items.some((it) => it.text === words);
    });
    for (const d of [did, '']) check(!(await attackerSees(token, d)).includes(words), `the key's owner reads the phone's text (d=${d})`);
    await page.screenshot({ path: path.join(OUT, `paired-by-its-own-scan-${i}.png`), fullPage: true });
    await ctx.close();
  }]),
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
