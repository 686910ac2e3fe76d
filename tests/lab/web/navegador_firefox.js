'use strict';
// Drives Debian's firefox-esr through npm's puppeteer-core (WebDriver BiDi),
// with the commands of navegador.js that the counsellor's page needs: one
// JSON command a line on standard input, one JSON answer a line. Each page
// lives in a browser context of its own.
const path = require('path');
const { serveCommands } = require('./comandos');
const modules = process.env.SALA_NODE_MODULES || path.join(__dirname, '../../../lab/web/node_modules');
const puppeteer = require(path.join(modules, 'puppeteer-core'));

const pages = new Map();
let browser;
// Downloads (the sheets of codes) land here, never in a dialog, and go at the end.
const downloads = require('fs').mkdtempSync(path.join(require('os').tmpdir(), 'navegador-'));

const commands = {
  async abrir({ pagina, url }) {
    const context = await browser.createBrowserContext({
      downloadBehavior: { policy: 'allow', downloadPath: downloads },
    });
    const page = await context.newPage();
    await page.goto(url);
    pages.set(pagina, { context, page });
    return {};
  },
  async fechar({ pagina }) {
    const p = pages.get(pagina);
    if (p) await p.context.close();
    pages.delete(pagina);
    return {};
  },
  // In a fresh tab of the page's context (its cookies kept): a tab whose
  // last click was a download may never finish another navigation.
  async ir({ pagina, url }) {
    const p = pages.get(pagina);
    const page = await p.context.newPage();
    const r = await page.goto(url);
    await p.page.close();
    p.page = page;
    return { status: r ? r.status() : 0, url: page.url() };
  },
  async avaliar({ pagina, js }) {
    const { page } = pages.get(pagina);
    return { valor: await page.evaluate(js) };
  },
  async esperar_seletor({ pagina, seletor, ms }) {
    const { page } = pages.get(pagina);
    await page.waitForSelector(seletor, { timeout: ms || 20000 });
    return {};
  },
  async clicar({ pagina, seletor }) {
    const { page } = pages.get(pagina);
    await page.click(seletor);
    return {};
  },
  async selecionar({ pagina, seletor, valor }) {
    const { page } = pages.get(pagina);
    await page.select(seletor, valor);
    return {};
  },
  // Clicks a form's button and answers with the status of the POST it sends to `caminho`.
  async enviar({ pagina, seletor, caminho }) {
    const { page } = pages.get(pagina);
    const [response] = await Promise.all([
      page.waitForResponse((r) => new URL(r.url()).pathname === caminho && r.request().method() === 'POST'),
      page.click(seletor),
    ]);
    return { status: response.status() };
  },
};

(async () => {
  browser = await puppeteer.launch({
    browser: 'firefox', executablePath: process.env.SALA_FIREFOX || '/usr/bin/firefox-esr', headless: true,
  });
  await serveCommands(commands);
  await browser.close();
  require('fs').rmSync(downloads, { recursive: true, force: true });
})().catch((e) => { process.stderr.write(String(e && e.stack || e) + '\n'); process.exit(1); });
