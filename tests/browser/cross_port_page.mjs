// A page served on another port of the PC, in headless Chromium, tries what a dev server or a
// local report with its own XSS could: load an image from the program (no Origin, "same-site"),
// read the cookie that might come back, then delete a phone's item and post a text as the PC
// with that cookie. Prints what the page saw as JSON. Arguments: the program's port, the id of
// a phone's item.
import http from 'node:http';
import { chromium } from 'playwright-core';

const [port, itemId] = process.argv.slice(2);
const page = `<!DOCTYPE html><meta charset="utf-8"><script>
const P = ${Number(port)}, ID = ${JSON.stringify(itemId)};
const base = 'http://127.0.0.1:' + P;
async function send(path, body) {
  try {
    await fetch(base + path, { method: 'POST', mode: 'no-cors', credentials: 'include',
      headers: { 'Content-Type': 'text/plain' }, body: JSON.stringify(body) });
  } catch (e) { /* refused or opaque: either way nothing to read */ }
}
(async () => {
  const out = {};
  await new Promise((r) => { const i = new Image(); i.onload = i.onerror = r; i.src = base + '/api/list?img=1'; });
  out.cookie = document.cookie;
  await send('/api/delete', { id: ID });
  await send('/api/text', { text: 'from a page', sender: '电脑' });
  window.result = out;
})();
</script>`;
const server = http.createServer((req, res) => {
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
  res.end(page);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args: ['--no-sandbox'] });
let out;
try {
  const ctx = await browser.newContext();
  const tab = await ctx.newPage();
  await tab.goto(`http://127.0.0.1:${server.address().port}/`);
  await tab.waitForFunction(() => window.result, null, { timeout: 20000 });
  out = await tab.evaluate(() => window.result);
  out.cookies = (await ctx.cookies()).map((c) => ({ name: c.name, httpOnly: c.httpOnly }));
} finally {
  await browser.close();
  server.close();
}
process.stdout.write(JSON.stringify(out));
