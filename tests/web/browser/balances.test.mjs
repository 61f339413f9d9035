// Balances and history in the browser against the real daemon and the local
// runtime: a balance never read on the wallet's network shows as not read on
// every page that shows balances (never as 0); one read before the wallet's
// last transaction says so; an endpoint that never answers ends the token
// list and the history in seconds, in words that name it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import net from 'node:net';
import path from 'node:path';
import { Stack, until } from './stack.mjs';

const stack = new Stack();

before(async () => { await stack.start(); });
after(() => stack.stop());

async function wallet(name, rpcUrl) {
  const w = await stack.apiOk('/api/wallets/create', { name });
  await stack.apiOk('/api/wallets/settings', { wallet_id: w.id, custom_rpc_url: rpcUrl });
  return w;
}

// The balance a list shows for the wallet named `name`.
async function listedBalance(page, listId, name) {
  return until(name + ' in ' + listId, () => page.evaluate(([id, n]) => {
    for (const row of document.querySelectorAll('#' + id + ' .list-item')) {
      if (row.querySelector('.wallet-name').textContent === n) return row.querySelector('.wallet-balance').textContent;
    }
    return null;
  }, [listId, name]));
}

test('a balance never read shows as not read on every page, never as 0', async () => {
  const w = await wallet('Offline import', 'http://127.0.0.1:9');
  const page = await stack.page();

  await page.goto(stack.url('/wallets'));
  assert.equal(await listedBalance(page, 'wallet-list', 'Offline import'), 'not read');
  await page.goto(stack.url('/'));
  assert.equal(await listedBalance(page, 'dash-wallets', 'Offline import'), 'not read');

  await page.goto(stack.url('/keys/create'));
  const box = '#slk-wallet-boxes input[data-wallet="' + w.id + '"]';
  await page.waitForSelector(box, { state: 'attached' });
  const label = await page.$eval(box, (b) => b.parentElement.textContent);
  assert.match(label, /^ Offline import \(not read, /);

  await page.goto(stack.url('/wallets/' + w.id));
  await page.waitForSelector('#refresh-btn');
  await until('the balance read', async () =>
    (await page.textContent('#balance-age')) !== 'Reading the balance...');
  assert.equal(await page.textContent('#wallet-balance'), 'not read');
  assert.match(await page.textContent('#balance-age'), /never read on this network/);
  assert.doesNotMatch(await page.textContent('#wallet-header'), /0\.000000000/);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a balance read before the wallet\'s last transaction says so', async () => {
  const w = await wallet('Moved', stack.rpc.url);
  await stack.rpc.airdrop(w.address, 1_000_000_000);
  assert.equal((await stack.apiOk('/api/wallets/' + w.id + '/refresh', {})).balance_sol, '1.000000000');
  const page = await stack.page();
  await page.goto(stack.url('/wallets'));
  assert.equal(await listedBalance(page, 'wallet-list', 'Moved'), '1.000000000 SOL');
  // The daemon sent a transaction for it after that read (as a run that
  // stopped before reading the balance again leaves it).
  const db = path.join(stack.dir, 'data', 'zazu', 'zazu.db');
  execFileSync('sqlite3', [db, "UPDATE wallets SET money_moved_at = '2999-01-01T00:00:00+00:00' WHERE id = '" + w.id + "';"]);
  await page.reload();
  assert.equal(await listedBalance(page, 'wallet-list', 'Moved'), '1.000000000 SOL (read before the last transaction)');
  await page.close();
});

test('an endpoint that never answers ends the token list and the history in seconds', async () => {
  const held = [];
  const silent = net.createServer((c) => { held.push(c); c.on('error', () => {}); });
  await new Promise((r) => silent.listen(0, '127.0.0.1', r));
  const host = '127.0.0.1:' + silent.address().port;
  try {
    const w = await wallet('Hung', 'http://' + host);
    const page = await stack.page();
    const started = Date.now();
    await page.goto(stack.url('/wallets/' + w.id));
    for (const box of ['#wallet-tokens', '#wallet-history']) {
      const text = await until(box + ' to end its loading', async () => {
        const t = await page.textContent(box);
        return t.includes('Loading') ? null : t;
      }, 60000);
      assert.match(text, new RegExp('The network could not be reached at ' + host.replace(/\./g, '\\.') + ' '));
    }
    const took = (Date.now() - started) / 1000;
    console.log('token list and history against an endpoint that never answers: ' + took.toFixed(1) + ' s');
    assert.ok(took < 60, took);
    await page.close();
  } finally {
    for (const c of held) c.destroy();
    silent.close();
  }
});
