// The web UI bound beyond loopback, against the real daemon: the key
// exchange sends the browser only to a path of this server (never to
// another host however the path is written), and a page served without the
// key does not show this program's full path; opened with the key, the
// Agents page gives the MCP configuration with it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { Stack, until } from './stack.mjs';

const stack = new Stack();
let web;
let port;
let key;

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
}

before(async () => {
  await stack.start({ rpc: false });
  port = await freePort();
  web = spawn(process.env.ZAZU_BIN, ['web', '--bind', '0.0.0.0:' + port, '--socket-dir', stack.socketDir],
    { env: stack.env, stdio: ['ignore', 'pipe', 'ignore'] });
  let out = '';
  web.stdout.on('data', (d) => { out += d; });
  key = await until('the address with its key', () => {
    const m = out.match(/Open: http:\/\/127\.0\.0\.1:\d+\/\?key=([0-9a-f]+)\n/);
    return m && m[1];
  });
});
after(async () => {
  if (web && web.exitCode === null) web.kill('SIGKILL');
  await stack.stop();
});

// One GET with the request target written as given.
function get(target, headers = {}) {
  return new Promise((resolve, reject) => {
    const r = http.request({ host: '127.0.0.1', port, path: target, method: 'GET',
      headers: { Host: '127.0.0.1:' + port, ...headers } }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
    });
    r.once('error', reject);
    r.end();
  });
}

test('the key exchange redirects only to a path of this server', async () => {
  const cases = [
    ['/?key=K', '/'],
    ['/wallets?key=K', '/wallets'],
    ['/keys/create?key=K&from=abc', '/keys/create'],
    ['//evil.example/x?key=K', '/'],
    ['///evil.example/x?key=K', '/'],
    ['/\\evil.example/x?key=K', '/'],
    ['/%2F%2Fevil.example?key=K', '/%2F%2Fevil.example'],
  ];
  for (const [target, want] of cases) {
    const r = await get(target.replace('key=K', 'key=' + key));
    assert.equal(r.status, 303, target);
    assert.equal(r.headers.location, want, target);
    assert.match(r.headers['set-cookie'][0], /^zazu_key=[0-9a-f]+; HttpOnly; SameSite=Strict; Path=\/$/);
  }
  // A wrong key gets nothing.
  assert.equal((await get('//evil.example/x?key=00')).status, 403);
});

test('a page served without the key does not show the program\'s path; with the key the configuration has it', async () => {
  const binary = fs.realpathSync(process.env.ZAZU_BIN);
  const page = await get('/agents');
  assert.equal(page.status, 200);
  assert.ok(page.body.includes('id="mcp-config"'));
  assert.equal(page.body.includes(binary), false);
  assert.equal(page.body.includes(process.env.ZAZU_BIN), false);
  assert.equal((await get('/api/mcp-command')).status, 401);

  const browser = await stack.page();
  await browser.goto('http://127.0.0.1:' + port + '/agents?key=' + key);
  await browser.waitForURL('http://127.0.0.1:' + port + '/agents');
  await browser.waitForFunction(() => JSON.parse(document.getElementById('mcp-config').textContent).mcpServers.zazu.command.includes('/'));
  const config = JSON.parse(await browser.textContent('#mcp-config'));
  assert.equal(fs.realpathSync(config.mcpServers.zazu.command), binary);
  assert.deepEqual(browser.errors, []);
  await browser.close();
});
