// The stack a browser test runs against: the local Solana runtime server,
// a `zazu daemon` and a `zazu web` over it in temporary directories, and a
// headless Chromium driven by playwright-core. Everything listens on
// 127.0.0.1 and free ports; a missing peer fails the test loudly.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { createRequire } from 'node:module';
import assert from 'node:assert/strict';

const here = path.dirname(new URL(import.meta.url).pathname);
export const sourceDir = path.resolve(here, '../../..');
export const peersDir = path.join(sourceDir, 'tests/peers');
const zazu = process.env.ZAZU_BIN;
export const outDir = process.env.ZAZU_TEST_OUT || path.join(os.tmpdir(), 'zazu-web-pages');
const chromiumPath = '/usr/bin/chromium';

function need(cond, what) {
  if (!cond) throw new Error('missing test peer: ' + what);
}

export function loadPlaywright() {
  need(fs.existsSync(path.join(peersDir, 'node_modules/playwright-core/package.json')),
    'playwright-core (run scripts/setup.sh --tests)');
  need(fs.existsSync(chromiumPath), chromiumPath + ' (Debian package chromium; scripts/setup.sh)');
  return createRequire(path.join(peersDir, 'package.json'))('playwright-core');
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

export async function until(what, fn, limitMs = 30000) {
  const end = Date.now() + limitMs;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(100);
  }
  throw new Error('timed out waiting for ' + what + (last instanceof Error ? ': ' + last.message : ''));
}

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

function connects(options) {
  return new Promise((resolve) => {
    const c = net.connect(options);
    c.once('connect', () => { c.destroy(); resolve(true); });
    c.once('error', () => resolve(false));
  });
}

// A child process whose output goes to a file in the stack's directory.
function run(cmd, args, env, logFile) {
  const out = fs.openSync(logFile, 'a');
  const child = spawn(cmd, args, { env, stdio: ['pipe', out, out] });
  fs.closeSync(out);
  return child;
}

// A peer script of tests/peers that prints "LISTENING <port> ..." first;
// resolves with the child and the numbers of that line. Its stdin stays open
// (some peers end when it closes).
async function startPeer(dir, script, args, logName) {
  const child = spawn('node', [path.join(peersDir, script), ...args],
    { stdio: ['pipe', 'pipe', fs.openSync(path.join(dir, logName), 'a')] });
  const ports = await new Promise((resolve, reject) => {
    let buf = '';
    child.stdout.on('data', (d) => {
      buf += d;
      const m = buf.match(/LISTENING ([\d ]+)\n/);
      if (m) resolve(m[1].trim().split(' ').map(Number));
    });
    child.once('exit', (code) => reject(new Error(script + ' ended: ' + code)));
  });
  return { child, ports };
}

// The litesvm JSON-RPC server of the test peers (standing in for the
// network whose genesis hash is given: devnet's by default).
async function startRpc(dir, genesis) {
  need(fs.existsSync(path.join(peersDir, 'node_modules/litesvm/package.json')), 'litesvm (run scripts/setup.sh --tests)');
  const args = genesis ? ['--genesis', genesis] : [];
  const { child, ports: [port] } = await startPeer(dir, 'solana-rpc-server.mjs', args, genesis ? 'rpc-' + genesis + '.log' : 'rpc.log');
  const url = 'http://127.0.0.1:' + port;
  let n = 0;
  const call = async (method, params = []) => {
    const r = await fetch(url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ jsonrpc: '2.0', id: ++n, method, params }),
    });
    const j = await r.json();
    if (j.error) throw new Error(method + ': ' + JSON.stringify(j.error));
    return j.result;
  };
  return {
    child, url, call,
    balance: async (address) => (await call('getBalance', [address])).value,
    airdrop: async (address, lamports) => call('zazuTest_airdrop', [address, lamports]),
  };
}

export class Stack {
  constructor() {
    need(zazu && fs.existsSync(zazu), 'the zazu executable (ZAZU_BIN)');
    this.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'zazu-pages-'));
    fs.chmodSync(this.dir, 0o700);
    this.socketDir = path.join(this.dir, 'sock');
    this.env = Object.fromEntries(Object.entries(process.env).filter(([k]) =>
      !['ZAZU_SOCKET_DIR', 'ZAZU_SOCKET_PATH', 'ZAZU_CONFIG_DIR', 'ZAZU_DATA_DIR', 'ZAZU_LOG_FILE', 'XDG_RUNTIME_DIR'].includes(k)));
    Object.assign(this.env, {
      ZAZU_SOCKET_DIR: this.socketDir,
      XDG_DATA_HOME: path.join(this.dir, 'data'),
      XDG_CONFIG_HOME: path.join(this.dir, 'config'),
      HOME: this.dir,
    });
    this.consoleErrors = [];
  }

  // `swapSwitch`: the aggregators' stand-ins read the chain through a URL
  // the test switches (`stack.swap.rpc.pointAt`), at first the runtime's.
  async start({ rpc = true, swap = false, swapSwitch = false } = {}) {
    if (rpc) this.rpc = await startRpc(this.dir);
    if (swap) {
      // The aggregators' stand-ins, building real transactions for the runtime.
      const over = swapSwitch ? await this.startSwitch(this.rpc.url) : null;
      const { child, ports: [port] } = await startPeer(this.dir, 'swap-services.mjs', [over ? over.url : this.rpc.url],
        'swap.log');
      this.swap = { child, url: 'http://127.0.0.1:' + port, rpc: over };
      this.env.ZAZU_JUPITER_URL = this.swap.url + '/jup';
      this.env.ZAZU_RAYDIUM_URL = this.swap.url + '/ray';
    }
    await this.startDaemon();
    this.port = await freePort();
    this.web = run(zazu, ['web', '--bind', '127.0.0.1:' + this.port, '--socket-dir', this.socketDir], this.env,
      path.join(this.dir, 'web.log'));
    await until('the web UI to listen', () => connects({ host: '127.0.0.1', port: this.port }));
    const { chromium } = loadPlaywright();
    this.context = await chromium.launchPersistentContext(path.join(this.dir, 'profile'), {
      executablePath: chromiumPath,
      headless: true,
      viewport: { width: 1280, height: 860 },
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync'],
    });
    return this;
  }

  // Another runtime, standing in for the network of `genesis` (mainnet's:
  // '5eykt4UsFv8P8NJdTREpY1vzqKqZKvdpKuc147dw2N9d').
  async startRuntime(genesis) {
    const rpc = await startRpc(this.dir, genesis);
    (this.extraPeers ??= []).push(rpc.child);
    return rpc;
  }

  // One URL whose backend the test switches (rpc-switch.mjs): `pointAt`
  // sends every request from then on to another runtime.
  async startSwitch(backend) {
    const { child, ports: [port] } = await startPeer(this.dir, 'rpc-switch.mjs', [backend], 'switch.log');
    (this.extraPeers ??= []).push(child);
    const url = 'http://127.0.0.1:' + port;
    return {
      url,
      pointAt: async (to) => {
        const r = await fetch(url + '/zazuTest/target', {
          method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ url: to }),
        });
        assert.equal(r.status, 200);
      },
    };
  }

  // The stand-in of the remote relay service (registration and the relay's
  // WebSocket on one port); `base` is the address to give as `relay_url`.
  async startRelayService() {
    need(fs.existsSync(path.join(peersDir, 'node_modules/ws/package.json')), 'ws (run scripts/setup.sh --tests)');
    const { child, ports: [port, control] } = await startPeer(this.dir, 'ws-relay.mjs', ['--service'], 'relay.log');
    this.relayService = { child, base: 'http://127.0.0.1:' + port, control: 'http://127.0.0.1:' + control };
    return this.relayService;
  }

  async startDaemon() {
    this.daemon = run(zazu, ['daemon'], this.env, path.join(this.dir, 'daemon.log'));
    // Both sockets: the agent socket may open a moment after the client one.
    const sock = path.join(this.socketDir, 'zazu.sock'), agentSock = path.join(this.socketDir, 'link.sock');
    await until('the daemon to listen', async () => (await connects({ path: sock })) && connects({ path: agentSock }));
  }

  async stopDaemon() {
    const d = this.daemon;
    if (!d || d.exitCode !== null) return;
    const ended = new Promise((r) => d.once('exit', r));
    d.kill('SIGTERM');
    await ended;
  }

  url(p) { return 'http://127.0.0.1:' + this.port + p; }

  // One request line on the daemon's agent socket, on a connection of its
  // own; resolves with the daemon's one answer line, read as JSON.
  agent(line) {
    const sock = path.join(this.socketDir, 'link.sock');
    return new Promise((resolve, reject) => {
      const c = net.connect({ path: sock });
      let buf = '';
      c.setEncoding('utf8');
      c.once('connect', () => c.write(JSON.stringify(line) + '\n'));
      c.on('data', (d) => {
        buf += d;
        const nl = buf.indexOf('\n');
        if (nl >= 0) {
          c.destroy();
          try { resolve(JSON.parse(buf.slice(0, nl))); } catch (e) { reject(e); }
        }
      });
      c.once('error', reject);
      c.once('close', () => reject(new Error('the agent socket closed without an answer')));
    });
  }

  // Commands straight to the daemon's client socket, on a connection of
  // their own, a hundred at a time; resolves once all are answered.
  async commands(actions) {
    const sock = path.join(this.socketDir, 'zazu.sock');
    const c = net.connect({ path: sock });
    c.setEncoding('utf8');
    await new Promise((resolve, reject) => { c.once('connect', resolve); c.once('error', reject); });
    let buf = '';
    let answered = 0;
    let wake = null;
    c.on('data', (d) => {
      buf += d;
      for (let nl = buf.indexOf('\n'); nl >= 0; nl = buf.indexOf('\n')) {
        if (JSON.parse(buf.slice(0, nl)).id !== undefined) answered += 1;
        buf = buf.slice(nl + 1);
      }
      if (wake) wake();
    });
    for (let from = 0; from < actions.length; from += 100) {
      const to = Math.min(actions.length, from + 100);
      c.write(actions.slice(from, to).map((a, i) => JSON.stringify({ id: String(from + i), action: a }) + '\n').join(''));
      while (answered < to) await new Promise((r) => { wake = r; });
    }
    c.destroy();
  }

  // A JSON API call as a page makes it.
  async api(p, body) {
    const r = await fetch(this.url(p), body === undefined ? {} : {
      method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body),
    });
    return r.json();
  }

  async apiOk(p, body) {
    const a = await this.api(p, body);
    assert.equal(a.ok, true, p + ' ' + JSON.stringify(a));
    return a.data;
  }

  // A wallet on the local runtime (its endpoint set), given `lamports` when
  // there are any.
  async wallet(name, lamports, extra = {}) {
    const w = await this.apiOk('/api/wallets/create', { name, ...extra });
    await this.apiOk('/api/wallets/settings', { wallet_id: w.id, custom_rpc_url: this.rpc.url });
    if (lamports) await this.rpc.airdrop(w.address, lamports);
    return w;
  }

  // A wallet's page, on `tab` when one is named.
  async walletPage(w, tab) {
    const page = await this.page();
    await page.goto(this.url('/wallets/' + w.id));
    await page.waitForSelector('#refresh-btn');
    if (tab) await page.click('.tab[data-tab="' + tab + '"]');
    return page;
  }

  // The requests page with its event stream open (the server opens it once
  // the daemon has subscribed it: no request made after this is missed).
  async requestsPage() {
    const page = await this.page();
    await page.goto(this.url('/requests'));
    if (await indicator(page) !== 'connected') throw new Error('the requests page is not connected');
    await page.waitForFunction(() => !document.querySelector('#request-list .loading'));
    await page.waitForFunction(() => typeof eventStreamOpen !== 'undefined' && eventStreamOpen === true);
    return page;
  }

  // A page whose console errors and uncaught exceptions are collected, and
  // whose dialogs are answered by `onDialog` (accept when it returns, or
  // resolves to, true; the dialog stays open until then).
  async page() {
    const page = await this.context.newPage();
    page.errors = [];
    page.dialogs = [];
    page.onDialog = () => true;
    page.on('console', (m) => { if (m.type() === 'error') page.errors.push(m.text()); });
    page.on('pageerror', (e) => page.errors.push(String(e)));
    page.on('dialog', async (d) => {
      page.dialogs.push({ type: d.type(), message: d.message() });
      const answer = await page.onDialog(d);
      if (answer === false) await d.dismiss();
      else await d.accept(typeof answer === 'string' ? answer : undefined);
    });
    return page;
  }

  // The requests page in a Chromium of its own, driven over its DevTools
  // pipe rather than by playwright: playwright keeps every page it drives
  // shown (it emulates a focused page), so only such a tab really goes
  // hidden, as when the human brings another tab of its window to the
  // front (`hide`), and shown again (`show`). It offers what the tests use
  // of a playwright page: evaluate, waitForFunction, mouse.click, the
  // dialogs it answered (accepting each) and the page's errors.
  async hideableRequestsPage() {
    need(fs.existsSync(chromiumPath), chromiumPath + ' (Debian package chromium; scripts/setup.sh)');
    const n = (this.hideables = (this.hideables ?? 0) + 1);
    const log = fs.openSync(path.join(this.dir, 'chromium-' + n + '.log'), 'a');
    const child = spawn(chromiumPath, ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync', '--remote-debugging-pipe',
      '--user-data-dir=' + path.join(this.dir, 'profile-' + n), '--window-size=1280,860', 'about:blank'],
    { stdio: ['ignore', log, log, 'pipe', 'pipe'] });
    fs.closeSync(log);
    (this.extraPeers ??= []).push(child);
    const cdp = devtools(child);
    const targetId = (await until('the tab', async () =>
      (await cdp.send('Target.getTargets')).targetInfos.find((t) => t.type === 'page'))).targetId;
    const { sessionId } = await cdp.send('Target.attachToTarget', { targetId, flatten: true });
    const send = (method, params) => cdp.send(method, params, sessionId);
    const tab = { dialogs: [], errors: [] };
    cdp.on((m) => {
      if (m.sessionId !== sessionId) return;
      if (m.method === 'Page.javascriptDialogOpening') {
        tab.dialogs.push({ type: m.params.type, message: m.params.message });
        send('Page.handleJavaScriptDialog', { accept: true }).catch(() => {});
      }
      if (m.method === 'Runtime.exceptionThrown') tab.errors.push(JSON.stringify(m.params.exceptionDetails));
      if (m.method === 'Runtime.consoleAPICalled' && m.params.type === 'error') {
        tab.errors.push(m.params.args.map((a) => a.value ?? a.description).join(' '));
      }
    });
    await send('Page.enable');
    await send('Runtime.enable');
    await send('Emulation.setDeviceMetricsOverride', { width: 1280, height: 860, deviceScaleFactor: 1, mobile: false });
    tab.evaluate = async (fn, arg) => {
      const r = await send('Runtime.evaluate', { expression: '(' + fn + ')(' + JSON.stringify(arg ?? null) + ')',
        awaitPromise: true, returnByValue: true });
      if (r.exceptionDetails) throw new Error(JSON.stringify(r.exceptionDetails));
      return r.result.value;
    };
    tab.waitForFunction = (fn, arg, { timeout = 30000 } = {}) => until('the page: ' + fn, () => tab.evaluate(fn, arg), timeout);
    tab.mouse = {
      click: async (x, y) => {
        await send('Input.dispatchMouseEvent', { type: 'mouseMoved', x, y });
        await send('Input.dispatchMouseEvent', { type: 'mousePressed', x, y, button: 'left', clickCount: 1 });
        await send('Input.dispatchMouseEvent', { type: 'mouseReleased', x, y, button: 'left', clickCount: 1 });
      },
    };
    let other = null;
    tab.hide = async () => {
      other = (await cdp.send('Target.createTarget', { url: 'about:blank', newWindow: false })).targetId;
      await tab.waitForFunction(() => document.visibilityState === 'hidden');
    };
    tab.show = async () => {
      await cdp.send('Target.activateTarget', { targetId });
      await tab.waitForFunction(() => document.visibilityState === 'visible');
      await cdp.send('Target.closeTarget', { targetId: other });
    };
    tab.close = async () => { child.kill('SIGKILL'); };
    const url = this.url('/requests');
    await send('Page.navigate', { url });
    await tab.waitForFunction((u) => location.href === u && document.readyState === 'complete'
      && document.getElementById('conn-status')?.textContent.trim() === 'connected'
      && !document.querySelector('#request-list .loading')
      && typeof eventStreamOpen !== 'undefined' && eventStreamOpen === true, url);
    return tab;
  }


  async screenshot(page, name) {
    fs.mkdirSync(outDir, { recursive: true });
    await page.screenshot({ path: path.join(outDir, name + '.png'), fullPage: true });
  }

  async stop() {
    if (this.context) await this.context.close().catch(() => {});
    for (const c of [this.web, this.daemon, this.rpc && this.rpc.child, this.swap && this.swap.child,
      this.relayService && this.relayService.child, ...(this.extraPeers ?? [])]) {
      if (c && c.exitCode === null) c.kill('SIGKILL');
    }
    fs.rmSync(this.dir, { recursive: true, force: true });
  }
}

// The text of the connection indicator once it has left "...".
export async function indicator(page) {
  await page.waitForFunction(() => {
    const e = document.getElementById('conn-status');
    return e && e.textContent.trim() !== '...';
  });
  return (await page.textContent('#conn-status')).trim();
}

// The DevTools protocol over a Chromium's pipe (its descriptors 3 and 4,
// messages ended by a NUL): `send` resolves with a command's result, `on`
// hears every event.
function devtools(child) {
  const [, , , out, inp] = child.stdio;
  let n = 0;
  const waiting = new Map();
  const listeners = [];
  let buf = Buffer.alloc(0);
  inp.on('data', (d) => {
    buf = Buffer.concat([buf, d]);
    for (let end = buf.indexOf(0); end >= 0; end = buf.indexOf(0)) {
      const m = JSON.parse(buf.subarray(0, end).toString('utf8'));
      buf = buf.subarray(end + 1);
      const w = m.id !== undefined ? waiting.get(m.id) : undefined;
      if (!w) {
        for (const l of listeners) l(m);
        continue;
      }
      waiting.delete(m.id);
      if (m.error) w.reject(new Error(w.method + ': ' + m.error.message));
      else w.resolve(m.result);
    }
  });
  return {
    send: (method, params = {}, sessionId) => new Promise((resolve, reject) => {
      const id = ++n;
      waiting.set(id, { resolve, reject, method });
      out.write(JSON.stringify({ id, method, params, sessionId }) + '\0');
    }),
    on: (fn) => listeners.push(fn),
  };
}

// Shows a request on the requests page, as the human does: a request that
// arrived after the list was drawn waits above it until "show" is pressed.
// Resolves with its row.
export async function listed(page, id) {
  const href = '/requests/' + id;
  const row = page.locator('#request-list a.list-item[href="' + href + '"]');
  for (let tries = 0; tries < 10; ++tries) {
    await page.waitForFunction((h) => document.querySelector('#request-list a.list-item[href="' + h + '"]')
      || document.getElementById('show-requests'), href, { timeout: 20000 });
    if (await row.count()) return row;
    await page.locator('#show-requests').click().catch(() => {});
  }
  throw new Error('the request ' + id + ' is not shown on the list');
}

// A request row's button (Approve, Deny) as a human presses it: once its
// row has stood where it is long enough to be read (the page draws it faded
// until then, and a press before that acts on nothing). `button` is its
// class selector.
export const readable = (button) => button + ':not(.btn-settling)';
// The notice of a click on such a button before that.
export const ROW_CHANGED = 'The row under the pointer changed as it was clicked: the list was just drawn and put this '
  + 'request there. Nothing was approved or denied; read it again and decide.';
