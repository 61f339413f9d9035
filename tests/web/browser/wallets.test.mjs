// The wallet pages against the real daemon and the local Solana runtime:
// create and import through the forms, point a wallet at the runtime
// through its settings tab, send SOL through the form and see the balance
// move on the runtime, and the password prompt of a locked wallet.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Stack, until } from './stack.mjs';

const stack = new Stack();
const phrase = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
const LAMPORTS = 1_000_000_000;

before(async () => { await stack.start(); });
after(() => stack.stop());

async function walletNamed(name) {
  const list = await stack.apiOk('/api/wallets');
  return list.find((w) => w.name === name);
}

// Opens the wallet's settings tab and saves the runtime as its RPC endpoint.
async function pointAtRuntime(page, id) {
  await page.goto(stack.url('/wallets/' + id));
  await page.waitForSelector('#refresh-btn');
  await page.click('.tab[data-tab="settings"]');
  await page.selectOption('#set-cluster', 'custom');
  await page.fill('#set-rpc', stack.rpc.url);
  await page.click('#set-save');
  await page.waitForFunction(() => document.getElementById('set-status').textContent === 'Saved');
  const details = await stack.apiOk('/api/wallets/' + id);
  assert.equal(details.custom_rpc_url, stack.rpc.url);
  assert.equal(details.custom_cluster, 'custom');
}

test('create and import wallets through the forms', async () => {
  const page = await stack.page();
  await page.goto(stack.url('/wallets/create'));
  await page.click('#cw-create');
  await page.waitForSelector('.toast-error');
  assert.equal(await page.textContent('.toast-error'), 'Enter name');

  const sent = [];
  page.on('request', (r) => { if (r.method() === 'POST') sent.push([new URL(r.url()).pathname, r.postDataJSON()]); });
  await page.fill('#cw-name', 'Created in browser');
  await page.selectOption('#cw-network', 'solana-devnet');
  await page.click('#cw-create');
  await page.waitForFunction(() => document.getElementById('cw-result').textContent.startsWith('Created: '));
  const created = await walletNamed('Created in browser');
  assert.ok(created, 'the wallet is listed');
  assert.equal(await page.textContent('#cw-result'), 'Created: ' + created.address.slice(0, 12) + '...');
  assert.deepEqual(sent[0], ['/api/wallets/create', { name: 'Created in browser', password: null }]);
  assert.deepEqual(sent[1], ['/api/wallets/settings', { wallet_id: created.id, cluster: 'devnet' }]);
  // The page opens the new wallet by its whole id.
  await page.waitForURL(stack.url('/wallets/' + created.id));
  await page.waitForSelector('#refresh-btn');
  assert.match(await page.textContent('#wallet-header'), /Created in browser/);

  await page.goto(stack.url('/wallets/import'));
  assert.equal(await page.isVisible('#iw-key'), false);
  await page.fill('#iw-name', 'Imported in browser');
  await page.fill('#iw-seed', '  ' + phrase + '  ');
  await page.fill('#iw-password', 'pw-import');
  sent.length = 0;
  await page.click('#iw-import');
  await page.waitForFunction(() => document.getElementById('iw-result').textContent.startsWith('Imported: '));
  assert.deepEqual(sent[0], ['/api/wallets/import', { name: 'Imported in browser', password: 'pw-import', seed_phrase: phrase }]);
  const imported = await walletNamed('Imported in browser');
  assert.match(imported.address, /^[1-9A-HJ-NP-Za-km-z]{32,44}$/);
  await page.waitForURL(stack.url('/wallets'));
  await page.waitForSelector('#wallet-list a.list-item');
  assert.match(await page.textContent('#wallet-list'), /Imported in browser/);

  // A private key import sends only the key.
  const exported = await stack.apiOk('/api/wallets/export', { wallet_id: imported.id, password: 'pw-import' });
  await stack.apiOk('/api/wallets/delete', { wallet_id: imported.id });
  await page.goto(stack.url('/wallets/import'));
  await page.fill('#iw-name', 'By key');
  await page.selectOption('#iw-method', 'privkey');
  assert.equal(await page.isVisible('#iw-seed'), false);
  await page.fill('#iw-key', exported.private_key);
  sent.length = 0;
  await page.click('#iw-import');
  await page.waitForFunction(() => document.getElementById('iw-result').textContent.startsWith('Imported: '));
  assert.deepEqual(Object.keys(sent[0][1]).sort(), ['name', 'password', 'private_key']);
  assert.equal((await walletNamed('By key')).address, imported.address);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('send SOL through the form; a locked wallet asks for its password first', async () => {
  const from = await stack.apiOk('/api/wallets/create', { name: 'Sender', password: 'secret-pw' });
  const to = await stack.apiOk('/api/wallets/create', { name: 'Receiver' });
  await stack.rpc.airdrop(from.address, 5 * LAMPORTS);
  const page = await stack.page();
  await pointAtRuntime(page, from.id);

  // The refresh reads the balance from the runtime.
  await page.click('#refresh-btn');
  await until('the balance to show', async () =>
    (await page.textContent('#wallet-header').catch(() => '')).includes('5.000000000 SOL'));

  await page.click('.tab[data-tab="send"]');
  await page.click('#send-btn');
  await page.waitForSelector('.toast-error');
  assert.equal(await page.textContent('.toast-error'), 'Fill in recipient and amount');

  await page.fill('#send-recipient', to.address);
  await page.fill('#send-amount', '1.25');
  assert.equal(await page.isVisible('#send-password'), false);
  await page.click('#send-btn');
  await page.waitForFunction(() => document.getElementById('send-result').textContent.startsWith('Password required'));
  assert.equal(await page.textContent('#send-result'), 'Password required — enter password and try again');
  assert.equal(await page.isVisible('#send-password'), true);
  assert.equal(await stack.rpc.balance(to.address), 0);
  await stack.screenshot(page, 'wallet-send-password');

  // A wrong password: nothing is sent.
  await page.fill('#send-password', 'wrong');
  await page.click('#send-btn');
  await page.waitForFunction(() => document.getElementById('send-result').textContent === 'Unlock failed');
  // The form's amount changes; the retry still sends what was asked first.
  await page.fill('#send-amount', '3');
  await page.fill('#send-password', 'secret-pw');
  await page.click('#send-btn');
  await page.waitForFunction(() => /^Sent! TX: .{20}\.\.\.$/.test(document.getElementById('send-result').textContent),
    null, { timeout: 60000 });
  assert.equal(await stack.rpc.balance(to.address), 1.25 * LAMPORTS);
  assert.ok((await stack.rpc.balance(from.address)) < 3.75 * LAMPORTS);
  await stack.screenshot(page, 'wallet-sent');

  // Unlocked now: a second send goes straight through.
  await page.reload();
  await page.waitForSelector('#refresh-btn');
  await page.click('.tab[data-tab="send"]');
  await page.fill('#send-recipient', to.address);
  await page.fill('#send-amount', '0.5');
  await page.click('#send-btn');
  await page.waitForFunction(() => document.getElementById('send-result').textContent.startsWith('Sent! TX: '),
    null, { timeout: 60000 });
  assert.equal(await stack.rpc.balance(to.address), 1.75 * LAMPORTS);

  // History and the error line of a refused send.
  await page.fill('#send-amount', '1000');
  await page.click('#send-btn');
  await page.waitForFunction(() => document.getElementById('send-result').style.color.includes('red'), null, { timeout: 60000 });
  assert.match(await page.textContent('#send-result'), /^Daemon error: /);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('send a token through the form; a locked wallet asks for its password first', async () => {
  const from = await stack.apiOk('/api/wallets/create', { name: 'Token sender', password: 'tok-pw' });
  const to = await stack.apiOk('/api/wallets/create', { name: 'Token receiver' });
  await stack.apiOk('/api/wallets/settings', { wallet_id: to.id, custom_rpc_url: stack.rpc.url });
  await stack.rpc.airdrop(from.address, 2 * LAMPORTS);
  const mint = await stack.rpc.call('zazuTest_createMint', [{ decimals: 6 }]);
  await stack.rpc.call('zazuTest_mintTo', [{ mint, owner: from.address, amount: 5_000_000 }]);
  const page = await stack.page();
  await pointAtRuntime(page, from.id);
  await page.reload();
  await page.click('.tab[data-tab="send"]');
  await page.waitForSelector('#token-select option[value="' + mint + '"]', { state: 'attached' });

  await page.click('#token-btn');
  await page.waitForSelector('.toast-error');
  assert.equal(await page.textContent('.toast-error'), 'Fill all fields');

  await page.selectOption('#token-select', mint);
  await page.fill('#token-recipient', to.address);
  await page.fill('#token-amount', '1.5');
  await page.click('#token-btn');
  await page.waitForFunction(() => document.getElementById('token-result').textContent === 'Password required');
  assert.equal(await page.isVisible('#token-password'), true);
  // The SOL form is not touched.
  assert.equal(await page.isVisible('#send-password'), false);
  assert.equal(await page.textContent('#send-result'), '');

  // The retry sends what was asked first.
  await page.fill('#token-amount', '4');
  await page.fill('#token-password', 'tok-pw');
  await page.click('#token-btn');
  await page.waitForFunction(() => /^Sent! TX: .{20}\.\.\.$/.test(document.getElementById('token-result').textContent),
    null, { timeout: 60000 });
  const held = await until('the receiver\'s token', async () =>
    (await stack.apiOk('/api/wallets/' + to.id + '/tokens')).find((t) => t.mint === mint), 60000);
  assert.equal(held.amount, 1_500_000);
  assert.equal((await stack.apiOk('/api/wallets/' + from.id + '/tokens')).find((t) => t.mint === mint).amount, 3_500_000);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('rename, export and delete from the wallet settings tab', async () => {
  const w = await stack.apiOk('/api/wallets/create', { name: 'To rename', password: 'pw2' });
  const page = await stack.page();
  await page.goto(stack.url('/wallets/' + w.id));
  await page.waitForSelector('#refresh-btn');
  await page.click('.tab[data-tab="settings"]');
  await page.fill('#rename-input', 'Renamed <b>');
  await page.click('#rename-btn');
  await until('the rename', async () => (await walletNamed('Renamed <b>')) !== undefined);
  await until('the page to show the new name', async () =>
    (await page.textContent('#wallet-header').catch(() => '')).includes('Renamed <b>'));

  await page.click('.tab[data-tab="settings"]');
  await page.fill('#export-password', 'nope');
  await page.click('#export-btn');
  await page.waitForFunction(() => document.getElementById('export-result').textContent.startsWith('Daemon error: '));
  await page.fill('#export-password', 'pw2');
  await page.click('#export-btn');
  await page.waitForSelector('#export-result .secret-box');
  const boxes = await page.$$eval('#export-result .secret-box', (es) => es.map((e) => e.textContent));
  assert.equal(boxes[0].split(' ').length, 12);
  assert.ok(boxes[1].length > 40);

  let asked = '';
  page.onDialog = (d) => { asked = d.message(); return true; };
  await page.click('#delete-btn');
  await page.waitForURL(stack.url('/wallets'));
  assert.equal(asked, 'Delete this wallet permanently? This cannot be undone.');
  assert.equal(await walletNamed('Renamed <b>'), undefined);
  assert.deepEqual(page.errors, []);
  await page.close();
});
