// Every page in a real headless browser against the real daemon: title,
// heading, the one active navigation entry, no console error; hostile text
// from the daemon and from the path shows as text; the connection indicator
// and the event stream when the daemon goes away.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { spawn } from 'node:child_process';
import http from 'node:http';
import { Stack, indicator, until, sleep } from './stack.mjs';

const stack = new Stack();
let walletId;
const hostile = '<img src=x onerror="window.__xss=1">';
// Not a wallet's name: the daemon also finds wallets by name.
const hostilePath = '<img src=x onerror="window.__xss=2">';

before(async () => {
  await stack.start();
  walletId = (await stack.apiOk('/api/wallets/create', { name: 'Main wallet' })).id;
});
after(() => stack.stop());

// Waits for the page's loads to settle: the indicator has spoken and no
// loading line is left (some stay by design when a load fails).
async function settle(page) {
  await indicator(page);
  await page.waitForFunction(() => !document.querySelector('main .loading'), null, { timeout: 5000 }).catch(() => {});
  await sleep(200);
}

test('every page loads with its title, heading and active navigation entry', async () => {
  const pages = [
    ['/', 'Dashboard', 'Dashboard', 'dashboard'],
    ['/wallets', 'Wallets', 'Wallets', 'wallets'],
    ['/wallets/' + walletId, 'Wallet Details', 'Wallets', 'wallet-detail'],
    ['/wallets/create', 'Create Wallet', 'Wallets', 'wallet-create'],
    ['/wallets/import', 'Import Wallet', 'Wallets', 'wallet-import'],
    ['/keys', 'Keys (SLK)', 'Keys (SLK)', 'keys'],
    ['/keys/create', 'Create SLK', 'Keys (SLK)', 'keys-create'],
    ['/keys/abcd1234', 'SLK Details', 'Keys (SLK)', 'key-detail'],
    ['/requests', 'Requests', 'Requests', 'requests'],
    ['/requests/0b7e1a52-4b9f-4c8e-9d1a-2f3c4d5e6f70', 'Request Details', 'Requests', 'request-detail'],
    ['/address-book', 'Address Book', 'Contacts', 'address-book'],
    ['/address-book/add', 'Add Contact', 'Contacts', 'address-book-add'],
    ['/logs', 'Logs', 'Logs', 'logs'],
    ['/dapps', 'DApps (WalletConnect)', 'DApps', 'dapps'],
    ['/agents', 'Connect AI Agent', 'Agents', 'agents'],
    ['/settings', 'Settings', 'Settings', 'settings'],
  ];
  const page = await stack.page();
  for (const [path, title, nav, shot] of pages) {
    page.errors.length = 0;
    const response = await page.goto(stack.url(path));
    assert.equal(response.status(), 200, path);
    assert.equal(response.headers()['content-type'], 'text/html; charset=utf-8', path);
    assert.equal(await page.title(), 'ZAZU — ' + title, path);
    assert.equal((await page.textContent('main h1')).trim(), title, path);
    const active = await page.$$eval('.nav-item.active', (es) => es.map((e) => e.textContent.trim()));
    assert.deepEqual(active, [nav], path);
    assert.equal(await page.$$eval('.nav-item', (es) => es.length), 9, path);
    assert.equal(await indicator(page), 'connected', path);
    await settle(page);
    await stack.screenshot(page, shot);
    assert.deepEqual(page.errors, [], path + ' console errors');
    assert.deepEqual(page.dialogs, [], path + ' dialogs');
  }
  await page.close();
});

test('no page can be framed by another site; the pages run under their policy without a violation', async () => {
  // A page of another local origin that frames the requests page, and, to
  // show that frames load at all, a page of its own other origin.
  const server = http.createServer((req, res) => {
    res.setHeader('Content-Type', 'text/html');
    if (req.url === '/inner') res.end('<p id="inner">framed</p>');
    else res.end('<iframe id="ours" src="' + stack.url('/requests') + '"></iframe>'
      + '<iframe id="control" src="http://localhost:' + server.address().port + '/inner"></iframe>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const page = await stack.page();
  const framed = [];
  page.on('response', (r) => { if (r.url() === stack.url('/requests')) framed.push(r.headers()); });
  await page.goto('http://127.0.0.1:' + server.address().port + '/');
  const control = await until('the control frame', async () =>
    page.frames().find((f) => f.url().endsWith('/inner')));
  assert.equal(await control.textContent('#inner'), 'framed');
  await until('the framed page\'s answer', async () => framed.length === 1);
  assert.equal(framed[0]['x-frame-options'], 'DENY');
  assert.match(framed[0]['content-security-policy'], /frame-ancestors 'none'/);
  await sleep(500);
  // The browser shows none of it: no button there to be clicked.
  for (const f of page.frames()) {
    if (f === page.mainFrame() || f === control) continue;
    assert.equal(await f.$('.nav-item').catch(() => null), null, 'framed page rendered: ' + f.url());
  }
  await page.close();
  server.close();

  // Opened directly, every page runs its own scripts only: no violation
  // is reported (the first test checks each page's console).
  const direct = await stack.page();
  const violations = [];
  await direct.exposeFunction('reportViolation', (v) => violations.push(v));
  await direct.addInitScript(() => document.addEventListener('securitypolicyviolation',
    (e) => window.reportViolation(e.violatedDirective + ' ' + e.blockedURI)));
  for (const p of ['/', '/wallets/' + walletId, '/keys/create', '/agents', '/settings', '/logs']) {
    await direct.goto(stack.url(p));
    await settle(direct);
  }
  assert.deepEqual(violations, []);
  assert.deepEqual(direct.errors, []);
  await direct.close();
});

test('the wallet list and the dashboard show the daemon\'s wallets and link them by their whole id', async () => {
  const page = await stack.page();
  await page.goto(stack.url('/wallets'));
  await page.waitForSelector('#wallet-list a.list-item');
  const hrefs = await page.$$eval('#wallet-list a.list-item', (es) => es.map((e) => e.getAttribute('href')));
  assert.ok(hrefs.includes('/wallets/' + walletId), JSON.stringify(hrefs));
  await page.goto(stack.url('/'));
  await page.waitForSelector('#dash-wallets a.list-item');
  assert.match(await page.textContent('#dash-wallets'), /Main wallet/);
  assert.match(await page.textContent('#dash-status'), /running/);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('hostile text from the daemon and from the path shows as text and runs nothing', async () => {
  const probe = await stack.apiOk('/api/wallets/create', { name: hostile });
  const page = await stack.page();
  for (const path of ['/', '/wallets', '/wallets/' + probe.id]) {
    await page.goto(stack.url(path));
    await page.waitForFunction((name) => document.querySelector('main').textContent.includes(name), hostile);
    assert.equal(await page.evaluate(() => window.__xss), undefined, path);
    assert.equal(await page.$$eval('main img[src="x"]', (es) => es.length), 0, path);
  }
  // A path whose identifier is markup: it stays text in the page and in the
  // daemon's answer shown in the header card.
  for (const [path, box] of [
    ['/wallets/' + encodeURIComponent(hostilePath), '#wallet-header'],
    ['/keys/' + encodeURIComponent(hostilePath), '#slk-header'],
    ['/requests/' + encodeURIComponent('<script>window.__xss=1</script>'), '#req-info'],
  ]) {
    await page.goto(stack.url(path));
    await page.waitForFunction((sel) => !document.querySelector(sel + ' .loading'), box);
    assert.equal(await page.evaluate(() => window.__xss), undefined, path);
    assert.equal(await page.$$eval('main img[src="x"], main script:not([src])', (es) =>
      es.filter((e) => e.tagName === 'IMG' || e.textContent.includes('__xss')).length), 0, path);
    assert.equal(await page.$eval('#page-id', (e) => e.dataset.id), decodeURIComponent(path.split('/').pop()));
  }
  assert.match(await page.textContent('#req-info'), /Request not found|Error: /);
  await page.goto(stack.url('/wallets/' + encodeURIComponent(hostilePath)));
  await page.waitForFunction(() => !document.querySelector('#wallet-header .loading'));
  assert.equal((await page.textContent('#wallet-header')).trim(),
    'Error: Wallet \'' + hostilePath + '\' not found');
  await stack.screenshot(page, 'xss-path-probe');
  assert.deepEqual(page.errors, []);
  assert.deepEqual(page.dialogs, []);
  await page.close();
});

test('the agents page gives a configuration that runs and only a relay address that exists', async () => {
  const page = await stack.page();
  await page.goto(stack.url('/agents'));
  await settle(page);
  await page.waitForFunction(() => !document.querySelector('#relay-status .loading'));
  // No relay service set up: no made-up address is offered.
  let urls = await page.$$eval('.mcp-url', (es) => es.map((e) => e.textContent));
  const noRelay = 'No relay service is set up for this daemon, so remote MCP clients cannot reach it. '
    + 'Clients on this machine need none: they run "zazu link" (see Claude Code and Other).';
  assert.deepEqual(urls, Array(3).fill(noRelay));
  assert.equal(await page.$$eval('.copy-mcp', (es) => es.filter((e) => !e.hidden).length), 0);
  // "Enable Relay" says the same instead of trying an address that names
  // no service.
  await page.click('#relay-toggle');
  await page.waitForSelector('.toast-error');
  assert.equal(await page.textContent('.toast-error'), 'Cannot enable the relay: ' + noRelay);
  assert.equal((await stack.apiOk('/api/relay/status')).enabled, false);
  assert.doesNotMatch(await page.textContent('body'), /\.invalid/);
  // The other clients' tab: the tool count and the local route.
  await page.click('.agent-tab[data-panel="other"]');
  assert.match(await page.textContent('#panel-other'), /The server exposes 17 wallet tools\./);
  assert.match(await page.textContent('#local-route'), /zazu link --mode http/);

  // The local configuration starts this program's MCP server: it answers
  // an initialisation over standard input and output.
  await page.waitForFunction(() => JSON.parse(document.getElementById('mcp-config').textContent).mcpServers.zazu.command.includes('/'));
  const config = JSON.parse(await page.$eval('#mcp-config', (e) => e.textContent));
  const server = config.mcpServers.zazu;
  assert.deepEqual(server.args, ['link']);
  assert.equal(fs.realpathSync(server.command), fs.realpathSync(process.env.ZAZU_BIN));
  const child = spawn(server.command, server.args, { env: stack.env, stdio: ['pipe', 'pipe', 'ignore'] });
  child.stdin.write(JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'initialize',
    params: { protocolVersion: '2025-03-26', capabilities: {}, clientInfo: { name: 't', version: '1' } } }) + '\n');
  const line = await new Promise((resolve, reject) => {
    let buf = '';
    child.stdout.on('data', (d) => {
      buf += d;
      if (buf.includes('\n')) resolve(buf.slice(0, buf.indexOf('\n')));
    });
    child.once('exit', (code) => reject(new Error('zazu link ended: ' + code)));
  });
  child.kill();
  assert.equal(JSON.parse(line).result.serverInfo !== undefined, true, line);

  // A relay service set up: its address.
  await stack.apiOk('/api/settings/update', { settings_json: JSON.stringify({ relay_url: 'http://127.0.0.1:9/base/' }) });
  await page.reload();
  await page.waitForFunction(() => document.querySelector('.mcp-url').textContent.startsWith('http'));
  urls = await page.$$eval('.mcp-url', (es) => es.map((e) => e.textContent));
  assert.deepEqual(urls, Array(3).fill('http://127.0.0.1:9/base/mcp'));
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the agents page lists each active key with the words of its permissions', async () => {
  await stack.apiOk('/api/slks/create', { name: 'Worded key', wallet_ids: [walletId], all_wallets: false,
    duration_secs: 3600, can_balance: true, can_receive: false, can_send_tokens: true, can_swap: true, can_sign: true });
  const page = await stack.page();
  await page.goto(stack.url('/agents'));
  await page.waitForSelector('#agent-slks .slk-table');
  const rows = await page.$$eval('#agent-slks tbody tr', (es) => es.map((e) => [...e.cells].map((c) => c.textContent)));
  const row = rows.find((r) => r[0] === 'Worded key');
  assert.ok(row, JSON.stringify(rows));
  assert.equal(row[1], 'balance, tokens, swap, sign');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the QR code of the receive tab comes from this server', async () => {
  const page = await stack.page();
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  await page.goto(stack.url('/wallets/' + walletId));
  await page.click('.tab[data-tab="receive"]');
  await page.waitForSelector('#receive-qr');
  await page.waitForFunction(() => {
    const img = document.getElementById('receive-qr');
    return img.complete && img.naturalWidth > 0;
  });
  const address = (await stack.apiOk('/api/wallets/' + walletId)).address;
  assert.equal(await page.$eval('#receive-qr', (e) => e.getAttribute('src')), '/qr.svg?data=' + encodeURIComponent(address));
  assert.ok(requests.every((u) => u.startsWith(stack.url('/'))), 'requests off this server: ' + requests.join(' '));
  await stack.screenshot(page, 'wallet-receive');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a daemon error is no lost connection; a stopped daemon is, and the event stream retries without spinning', async () => {
  const page = await stack.page();
  // The daemon answers an error: it is still connected.
  await page.goto(stack.url('/wallets/no-such-wallet'));
  await page.waitForFunction(() => !document.querySelector('#wallet-header .loading'));
  assert.equal(await page.textContent('#wallet-header'), 'Error: Wallet \'no-such-wallet\' not found');
  assert.equal(await indicator(page), 'connected');

  await stack.stopDaemon();
  // The stream's retries as the page makes them: a page that holds the
  // stream itself (no shared worker: the one tab open holds it). A shared
  // worker retries on the same rule.
  await page.addInitScript(() => { window.SharedWorker = undefined; });
  const streams = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/events')) streams.push(Date.now()); });
  await page.goto(stack.url('/wallets'));
  await page.waitForFunction(() => !document.querySelector('#wallet-list .loading'));
  assert.match(await page.textContent('#wallet-list'), /^Error: Failed to connect to daemon: /);
  await until('the indicator to say disconnected', async () => (await indicator(page)) === 'disconnected');
  await stack.screenshot(page, 'daemon-down');
  await sleep(11500);
  // One stream at load, then one every 5 s at most.
  assert.ok(streams.length >= 2 && streams.length <= 4, 'event streams opened: ' + streams.length);
  for (let i = 1; i < streams.length; i++) assert.ok(streams[i] - streams[i - 1] >= 4500, 'retry too soon');

  // The daemon is back: the next stream reconnects, the indicator follows
  // and the page reads its data again by itself.
  await stack.startDaemon();
  await until('the indicator to say connected', async () => (await indicator(page)) === 'connected', 15000);
  await until('the wallet list to show again', async () =>
    (await page.textContent('#wallet-list').catch(() => '')).includes('Main wallet'), 15000);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a daemon restart under an open wallet page: its data comes back and what was typed stays', async () => {
  const page = await stack.page();
  await page.goto(stack.url('/wallets/' + walletId));
  await page.waitForSelector('#refresh-btn');
  await page.click('.tab[data-tab="send"]');
  await page.fill('#send-amount', '0.125');
  await stack.stopDaemon();
  await until('the indicator to say disconnected', async () => (await indicator(page)) === 'disconnected', 15000);
  // While it is away, whatever the page asks for fails.
  await page.click('#refresh-btn');
  await page.waitForFunction(() => /Daemon not reachable|Failed to connect/.test(document.getElementById('wallet-header').textContent)
    || /stored figure/.test(document.getElementById('balance-age')?.textContent || ''));
  await stack.startDaemon();
  await until('the indicator to say connected', async () => (await indicator(page)) === 'connected', 15000);
  await page.waitForSelector('#refresh-btn', { timeout: 15000 });
  await until('the header to show the wallet', async () => (await page.textContent('#wallet-header')).includes('Main wallet'));
  assert.equal(await page.inputValue('#send-amount'), '0.125');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the wallet page reads the balance when it opens and marks a stored figure with its age', async () => {
  const page = await stack.page();
  const refreshes = [];
  const asOf = '2026-03-01T10:20:30Z';
  await page.route('**/api/wallets/*/refresh', async (route) => {
    refreshes.push(route.request().url());
    await route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, data: {
      wallet_id: walletId, name: 'Main wallet', balance_lamports: 1500000000, balance_sol: '1.5', as_of: asOf, stale: true } }) });
  });
  await page.goto(stack.url('/wallets/' + walletId));
  await page.waitForFunction(() => /^as of /.test(document.getElementById('balance-age')?.textContent || ''));
  assert.equal(refreshes.length, 1);
  assert.equal(await page.textContent('#wallet-balance'), '1.5 SOL');
  const shown = await page.evaluate((t) => new Date(t).toLocaleString(), asOf);
  assert.equal(await page.textContent('#balance-age'), 'as of ' + shown + ' (the network could not be reached)');
  // A fresh figure carries no mark.
  await page.unroute('**/api/wallets/*/refresh');
  await page.route('**/api/wallets/*/refresh', (route) => route.fulfill({ contentType: 'application/json', body: JSON.stringify({
    ok: true, data: { wallet_id: walletId, name: 'Main wallet', balance_lamports: 2000000000, balance_sol: '2', as_of: asOf } }) }));
  await page.click('#refresh-btn');
  await page.waitForFunction(() => document.getElementById('balance-age')?.textContent === '');
  await stack.screenshot(page, 'wallet-balance-age');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the dapps page shows the WalletConnect relay connection as the daemon reports it', async () => {
  assert.deepEqual(await stack.apiOk('/api/wc/status'), { connected: false, running: true, sessions: 0 });
  const page = await stack.page();
  await page.goto(stack.url('/dapps'));
  await page.waitForFunction(() => document.getElementById('wc-status').textContent !== 'Loading...');
  assert.equal(await page.textContent('#wc-status'), 'WalletConnect: relay not connected (it connects when a dapp is paired)');
  assert.deepEqual(page.errors, []);
  await page.close();
});
