// The browser while the daemon upgrades an older database at its first
// start (the file an older version wrote, tests/db/fixtures, grown to
// 400,000 history rows): the indicator and the wallets page say what the
// upgrade does, never an error, and once the daemon serves the page comes
// back by itself with the older file's wallets; its approved requests read
// "Outcome not recorded". Another process holds the file's write lock until
// the page has shown the upgrade (the daemon waits for it, and says so),
// however long a loaded machine takes to open the browser.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { execFileSync, spawn } from 'node:child_process';
import { Stack, until, sourceDir, indicator } from './stack.mjs';

const stack = new Stack();
let holder;

// 400,000 history rows of the file's two wallets, in that file's own schema.
const GROW = `PRAGMA journal_mode = DELETE; PRAGMA synchronous = OFF; BEGIN;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400000)
INSERT INTO transaction_history (signature, wallet_address, slot, timestamp, direction, amount, counterparty, fetched_at)
SELECT printf('generated%08d', i), CASE i % 2 WHEN 0 THEN (SELECT public_address FROM wallets WHERE name = 'main')
  ELSE (SELECT public_address FROM wallets WHERE name = 'savings') END, 2000 + i, 1700000000 + i, 'received', i,
  '9xQeWvG816bUx9EPjHmaT23yvVM2ZWbrrpZb9PusVFin', 1700000000 FROM n;
COMMIT; PRAGMA journal_mode = WAL;`;

before(async () => {
  const dir = path.join(stack.env.XDG_DATA_HOME, 'zazu');
  fs.mkdirSync(dir, { recursive: true, mode: 0o700 });
  const file = path.join(dir, 'zazu.db');
  fs.copyFileSync(path.join(sourceDir, 'tests/db/fixtures/older-82515b2.db'), file);
  fs.chmodSync(file, 0o600);
  execFileSync('sqlite3', [file], { input: GROW });
  holder = spawn('sqlite3', [file], { stdio: ['pipe', 'pipe', 'inherit'] });
  let said = '';
  holder.stdout.on('data', (d) => { said += d; });
  holder.stdin.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n");
  await until('the write lock to be held', async () => said.includes('held'));
  await stack.start({ rpc: false });
});
after(() => {
  if (holder.exitCode === null) holder.kill('SIGKILL');
  return stack.stop();
});

test('an upgrading daemon is shown as such, and the page comes back once it serves', async () => {
  const page = await stack.page();
  await page.goto(stack.url('/wallets'));
  const seen = await until('the indicator to say the daemon upgrades its database', async () => {
    const shown = await indicator(page);
    return shown === 'upgrading its database' ? shown : null;
  }, 120000);
  assert.equal(seen, 'upgrading its database');
  const title = await page.getAttribute('#conn-status', 'title');
  assert.match(title, /^The daemon is upgrading its database: .+; it serves again once that is done$/);
  const box = await page.textContent('#wallet-list');
  assert.match(box, /The daemon is upgrading its database: /);
  assert.doesNotMatch(box, /Error/);
  await stack.screenshot(page, 'upgrading');
  holder.stdin.end('COMMIT;\n');

  // Served: the page reads the wallets again by itself.
  await until('the older file\'s wallets', async () => {
    const text = await page.textContent('#wallet-list').catch(() => '');
    return text.includes('main') && text.includes('savings');
  }, 300000);
  assert.equal(await indicator(page), 'connected');
  assert.deepEqual(page.errors, []);

  // The older version's approved requests kept no outcome: they read so,
  // never as failed or interrupted; the one it left pending was closed.
  await page.goto(stack.url('/requests'));
  await page.waitForFunction(() => !document.querySelector('#request-list .loading'));
  const outcomes = await page.$$eval('#request-list .request-outcome', (es) => es.map((e) => e.textContent.trim()));
  assert.deepEqual(outcomes.filter((o) => o === 'Outcome not recorded').length, 3, JSON.stringify(outcomes));
  assert.equal(outcomes.some((o) => /stopped before|Failed/.test(o)), false, JSON.stringify(outcomes));
});
