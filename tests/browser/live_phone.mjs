// A phone for the window's live-view tests: the phone page in headless Chromium, paired by the
// scan link of a program that the calling test runs itself, its traffic relayed from 127.0.0.2
// (optionally at a limited rate, so an upload stays in progress for a while). It does one thing
// and writes how far it got to a status file, one word a line.
// Arguments: --port <program's HTTP port> --pair <pairing token> --src <source folder>
//   --out <folder for screenshots> --status <file> --mode upload --file <path> [--rate <bytes/s>]
//   or --mode download --id <item id>
import fs from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import * as H from './harness.mjs';

const A = H.args();
const status = (word) => fs.appendFileSync(A.status, word + '\n');
fs.mkdirSync(A.out, { recursive: true });

// The relay of the harness, with the phone's uploads held to a rate.
function rateRelay(target, rate) {
  const server = net.createServer((client) => {
    const upstream = net.connect({ host: '127.0.0.1', port: target, localAddress: H.PHONE_IP });
    const end = () => { client.destroy(); upstream.destroy(); };
    for (const s of [client, upstream]) { s.on('error', end); s.on('close', end); }
    upstream.on('data', (d) => client.write(d));
    let budget = rate / 10;
    const tick = setInterval(() => { budget = rate / 10; client.resume(); }, 100);
    client.on('close', () => clearInterval(tick));
    client.on('data', (d) => {
      upstream.write(d);
      if (rate > 0) {
        budget -= d.length;
        if (budget <= 0) client.pause();
      }
    });
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({ server, origin: 'http://127.0.0.1:' + server.address().port })));
}

let B, relay, code = 1;
try {
  relay = await rateRelay(Number(A.port), Number(A.rate || 0));
  B = await H.phoneBrowser(H.playwright(A.src));
  const ctx = await B.newPhone();
  const page = await ctx.newPage();
  page.on('pageerror', (e) => console.log('page error:', e.message));
  await page.goto(relay.origin + '/s/' + A.pair);
  await H.until('the page to reach the PC', async () => (await page.getAttribute('#dot', 'class')) === 'dot on');
  status('paired');
  if (A.mode === 'upload') {
    const name = path.basename(A.file);
    await page.setInputFiles('#fileIn', A.file);
    await H.until('the upload to be under way', async () => (await page.getAttribute(`.job[data-name="${name}"]`, 'data-state').catch(() => null)) === 'sending', 30000, 50);
    status('uploading');
    await page.screenshot({ path: path.join(A.out, 'phone-uploading.png'), fullPage: true });
    await H.until('the upload to finish', async () => {
      const s = await page.getAttribute(`.job[data-name="${name}"]`, 'data-state').catch(() => null);
      if (s === 'error') throw new Error('upload failed');
      return s === 'done';
    }, 120000, 100);
    await page.screenshot({ path: path.join(A.out, 'phone-uploaded.png'), fullPage: true });
    status('uploaded');
  } else if (A.mode === 'download') {
    const row = page.locator(`#inList .item[data-id="${A.id}"]`);
    await row.waitFor({ timeout: 20000 });
    const [dl] = await Promise.all([page.waitForEvent('download'), row.locator('a.dl').click()]);
    await dl.saveAs(path.join(A.out, 'phone-downloaded.bin'));
    status('downloaded');
    await page.screenshot({ path: path.join(A.out, 'phone-downloaded.png'), fullPage: true });
  }
  code = 0;
} catch (e) {
  status('error ' + String(e && e.message || e).split('\n')[0]);
  console.log(e && e.stack || e);
} finally {
  if (B) await B.browser.close().catch(() => {});
  if (relay) relay.server.close();
}
process.exit(code);
