'use strict';
// Drives Debian's chromium for the lab's browser tests through npm's
// playwright-core. Reads one JSON command a line on standard input and
// answers each with one JSON line: {"ok":true,...} or {"ok":false,"erro":...}.
// Each page lives in a browser context of its own, so that two students
// share nothing (cookies, storage).
const path = require('path');
const { serveCommands } = require('./comandos');
const modules = process.env.SALA_NODE_MODULES || path.join(__dirname, '../../../lab/web/node_modules');
const { chromium } = require(path.join(modules, 'playwright-core'));
const axeSource = require('fs').readFileSync(path.join(modules, 'axe-core/axe.min.js'), 'utf8');

const pages = new Map();
const proxies = [];
let browser;

// The terminal's 25 rows as text, as the student sees them.
function screenText(page) {
  return page.evaluate(() => {
    const rows = document.querySelectorAll('#terminal .xterm-rows > div');
    return Array.from(rows, (r) => r.textContent.replace(/\u00a0/g, ' ')).join('\n');
  });
}

async function waitForText(page, text, ms) {
  const until = Date.now() + ms;
  for (;;) {
    const screen = await screenText(page);
    if (screen.includes(text)) return screen;
    if (Date.now() > until) throw new Error(`"${text}" não apareceu; a tela:\n${screen}`);
    // Waits for the page's next change of the terminal's rows, or 250 ms.
    await page.evaluate(() => new Promise((done) => {
      const rows = document.querySelector('#terminal .xterm-rows') || document.body;
      const seen = new MutationObserver(() => { seen.disconnect(); done(); });
      seen.observe(rows, { childList: true, subtree: true, characterData: true });
      setTimeout(() => { seen.disconnect(); done(); }, 250);
    }));
  }
}

const commands = {
  // `movel`: a phone, as Chromium emulates one (touch, 390x844).
  async abrir({ pagina, url, largura, altura, movel }) {
    const context = await browser.newContext(movel ? {
      bypassCSP: false, viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true,
    } : {
      bypassCSP: false, viewport: { width: largura || 1024, height: altura || 700 },
    });
    const page = await context.newPage();
    const errors = [];
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(url);
    pages.set(pagina, { context, page, errors });
    return {};
  },
  // Another tab of the browser (the context, with its cookies) of page `de`.
  async aba({ pagina, de, url }) {
    const { context } = pages.get(de);
    const page = await context.newPage();
    const errors = [];
    page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(url);
    pages.set(pagina, { context, page, errors });
    return {};
  },
  // Closes the tab alone: the browser and its cookies stay for another tab.
  async fechar_aba({ pagina }) {
    await pages.get(pagina).page.close();
    return {};
  },
  async fechar({ pagina }) {
    const p = pages.get(pagina);
    if (p) await p.context.close();
    pages.delete(pagina);
    return {};
  },
  async codigo({ pagina, codigo }) {
    const { page } = pages.get(pagina);
    await page.fill('#codigo', codigo);
    await page.press('#codigo', 'Enter');
    return {};
  },
  async teclas({ pagina, texto }) {
    const { page } = pages.get(pagina);
    await page.keyboard.type(texto);
    return {};
  },
  async tecla({ pagina, nome }) {
    const { page } = pages.get(pagina);
    await page.keyboard.press(nome);
    return {};
  },
  async clicar({ pagina, seletor }) {
    const { page } = pages.get(pagina);
    await page.click(seletor);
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
  async selecionar({ pagina, seletor, valor }) {
    const { page } = pages.get(pagina);
    await page.selectOption(seletor, valor);
    return {};
  },
  async tocar({ pagina, seletor }) {
    const { page } = pages.get(pagina);
    await page.tap(seletor);
    return {};
  },
  async esperar({ pagina, texto, ms }) {
    const { page } = pages.get(pagina);
    return { tela: await waitForText(page, texto, ms || 20000) };
  },
  async esperar_seletor({ pagina, seletor, ms, estado }) {
    const { page } = pages.get(pagina);
    await page.waitForSelector(seletor, { timeout: ms || 20000, state: estado || 'visible' });
    // An element is there while the page is still parsed; its deferred
    // scripts (the form's keys) run only before DOMContentLoaded.
    await page.waitForLoadState('domcontentloaded', { timeout: ms || 20000 });
    return {};
  },
  async tela({ pagina }) {
    return { tela: await screenText(pages.get(pagina).page) };
  },
  async avaliar({ pagina, js }) {
    const { page } = pages.get(pagina);
    return { valor: await page.evaluate(js) };
  },
  // What the page put on the clipboard (the browser allows the test to read it).
  async area_de_transferencia({ pagina }) {
    const { context, page } = pages.get(pagina);
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(page.url()).origin });
    return { texto: await page.evaluate(() => navigator.clipboard.readText()) };
  },
  // A school's proxy in front of the server that passes every request but
  // refuses the WebSocket's upgrade; its port.
  async proxy_sem_websocket({ alvo }) {
    const http = require('http');
    const destino = new URL(alvo);
    const proxy = http.createServer((pedido, resposta) => {
      const ida = http.request({
        host: destino.hostname, port: destino.port, method: pedido.method, path: pedido.url, headers: pedido.headers,
      }, (volta) => {
        resposta.writeHead(volta.statusCode, volta.headers);
        volta.pipe(resposta);
      });
      ida.on('error', () => { resposta.statusCode = 502; resposta.end(); });
      pedido.pipe(ida);
    });
    proxy.on('upgrade', (pedido, socket) => socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n'));
    await new Promise((pronto) => proxy.listen(0, '127.0.0.1', pronto));
    proxies.push(proxy);
    return { porta: proxy.address().port };
  },
  async erros({ pagina }) {
    return { erros: pages.get(pagina).errors };
  },
  async ir({ pagina, url }) {
    const { page } = pages.get(pagina);
    const r = await page.goto(url);
    return { status: r ? r.status() : 0, url: page.url(), html: await page.content() };
  },
  // axe-core over the page as it is now; `sem_contraste` (selectors) are left
  // out of the contrast rule alone: the terminal's cells keep the test's colours.
  async axe({ pagina, sem_contraste }) {
    const { page } = pages.get(pagina);
    // The page's CSP allows no inline script, so axe arrives through the DevTools protocol.
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Runtime.evaluate', { expression: axeSource });
    const result = await page.evaluate(async (excluded) => {
      const found = (r) => r.violations.map((v) => ({ id: v.id, impacto: v.impact, nos: v.nodes.map((n) => n.target.join(' ')) }));
      if (!excluded || !excluded.length) return found(await window.axe.run(document, { resultTypes: ['violations'] }));
      const all = await window.axe.run(document, { resultTypes: ['violations'], rules: { 'color-contrast': { enabled: false } } });
      const contrast = await window.axe.run({ include: [['html']], exclude: excluded.map((s) => [s]) },
                                           { resultTypes: ['violations'], runOnly: ['color-contrast'] });
      return found(all).concat(found(contrast));
    }, sem_contraste || []);
    return { violacoes: result };
  },
};

(async () => {
  const args = ['--disable-gpu', '--no-first-run'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await chromium.launch({ executablePath: process.env.SALA_CHROMIUM || '/usr/bin/chromium', args });
  await serveCommands(commands);
  for (const proxy of proxies) proxy.close();
  await browser.close();
})().catch((e) => { process.stderr.write(String(e && e.stack || e) + '\n'); process.exit(1); });
