// Opens the download help pages in headless Chromium and reports what a phone would see, as
// one JSON object on standard output. Arguments: the base URL of a loopback server and the
// page paths to open ("/help/<id>" and "/help/<id>?wx=1").
import { chromium } from 'playwright-core';

const [base, browserPage, wxPage] = process.argv.slice(2);
const browser = await chromium.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  args: ['--no-sandbox'],
});
const out = {};
try {
  for (const locale of ['zh-CN', 'en-US']) {
    const ctx = await browser.newContext({ locale });
    const page = await ctx.newPage();
    await page.goto(base + browserPage);
    out[locale] = {
      title: await page.title(),
      lang: await page.getAttribute('html', 'lang'),
      h1: await page.textContent('h1'),
      best: await page.textContent('.best'),
      unpack: await page.textContent('p'),
      zipHref: await page.getAttribute('a.main', 'href'),
      back: await page.textContent('a[href="/"]'),
    };
    const wx = await ctx.newPage();
    await wx.goto(base + wxPage);
    await wx.click('button.alt');
    out[locale].wx = {
      lang: await wx.getAttribute('html', 'lang'),
      button: await wx.textContent('button.alt'),
      copyMessage: await wx.textContent('#cpmsg'),
      dataOk: await wx.getAttribute('#cpmsg', 'data-ok'),
      dataFail: await wx.getAttribute('#cpmsg', 'data-fail'),
    };
    await ctx.close();
  }
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(out));
