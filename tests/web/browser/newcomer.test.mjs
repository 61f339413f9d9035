// What a newcomer meets first, in the browser against the real daemon and
// the local Solana runtime: a wallet made without a password is airdropped
// and sends without any password prompt, the balance and the history follow
// at once with the amounts and directions as they are, Send asks before it
// moves anything and a double click sends once, amounts in another form
// are refused, text from outside shows its hidden characters, and every
// page fits a phone's width.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Stack, until, sleep } from './stack.mjs';

const stack = new Stack();
const LAMPORTS = 1_000_000_000;

before(async () => { await stack.start(); });
after(() => stack.stop());

async function pointAtRuntime(page, id) {
  await page.goto(stack.url('/wallets/' + id));
  await page.waitForSelector('#refresh-btn');
  await page.click('.tab[data-tab="settings"]');
  await page.selectOption('#set-cluster', 'custom');
  await page.fill('#set-rpc', stack.rpc.url);
  await page.click('#set-save');
  await page.waitForFunction(() => document.getElementById('set-status').textContent === 'Saved');
}

async function historyRows(page) {
  await page.click('.tab[data-tab="history"]');
  return page.$$eval('#wallet-history .list-item', (es) => es.map((e) => ({
    direction: e.querySelector('.tx-direction')?.textContent.trim(),
    amount: e.querySelector('.tx-row-amount')?.textContent.trim(),
  })));
}

test('a first wallet without a password: airdropped, sent from without a prompt, once per double click', async () => {
  const page = await stack.page();
  await page.goto(stack.url('/wallets/create'));
  await page.fill('#cw-name', 'First');
  await page.click('#cw-create');
  await page.waitForURL(/\/wallets\/[0-9a-f-]{36}$/);
  const id = page.url().split('/').pop();
  const first = await stack.apiOk('/api/wallets/' + id);
  assert.equal(first.protection_level, 'Cleartext');
  const other = await stack.apiOk('/api/wallets/create', { name: 'Other' });
  await stack.apiOk('/api/wallets/settings', { wallet_id: other.id, custom_rpc_url: stack.rpc.url });
  await pointAtRuntime(page, id);

  // The airdrop: the header shows the new balance without a Refresh.
  await page.fill('#airdrop-amount', '2');
  await page.click('#airdrop-btn');
  await until('the airdrop to show', async () =>
    (await page.textContent('#wallet-header').catch(() => '')).includes('2.000000000 SOL'), 60000);

  // Amounts only in the daemon's plain decimal form.
  await page.click('.tab[data-tab="send"]');
  await page.fill('#send-recipient', other.address);
  for (const bad of ['1,5', '-1', '1e3', '0', '1.2.3']) {
    page.dialogs.length = 0;
    await page.fill('#send-amount', bad);
    await page.click('#send-btn');
    await page.waitForFunction(() => [...document.querySelectorAll('.toast-error')]
      .some((t) => t.textContent.startsWith('Enter the amount as a plain decimal number')));
    assert.deepEqual(page.dialogs, [], bad);
    await page.evaluate(() => { for (const t of document.querySelectorAll('.toast')) t.remove(); });
  }
  assert.equal(await stack.rpc.balance(other.address), 0);

  // Send asks first, with exactly what will move; cancelling sends nothing.
  await page.fill('#send-amount', '0.25');
  page.onDialog = () => false;
  await page.click('#send-btn');
  await until('the confirmation', async () => page.dialogs.length === 1);
  assert.equal(page.dialogs[0].message, 'Send 0.25 SOL from First on Solana Devnet (custom RPC)\nto ' + other.address + '?\n\nAlso leaves the wallet: the network fee of 0.000005 SOL.');
  await sleep(300);
  assert.equal(await stack.rpc.balance(other.address), 0);

  // Confirmed, and double-clicked: one transfer, no password prompt.
  page.onDialog = () => true;
  page.dialogs.length = 0;
  await page.dblclick('#send-btn');
  await page.waitForFunction(() => document.getElementById('send-result').textContent.startsWith('Sent! TX: '),
    null, { timeout: 60000 });
  await sleep(1000);
  assert.equal(page.dialogs.length, 1);
  assert.equal(await page.isVisible('#send-password'), false);
  assert.equal(await stack.rpc.balance(other.address), 0.25 * LAMPORTS);
  // The header follows without a Refresh.
  await until('the balance after the send', async () => {
    const text = await page.textContent('#wallet-header').catch(() => '');
    return !text.includes('2.000000000 SOL') && /1\.7\d+ SOL/.test(text);
  }, 30000);

  // Money comes back the other way: both histories say what moved, how
  // much, and which way.
  await stack.apiOk('/api/wallets/unlock', { wallet_id: other.id, password: '' });
  await stack.apiOk('/api/wallets/send', { wallet_id: other.id, recipient: first.address, amount: '0.1' });
  await page.reload();
  await page.waitForSelector('#refresh-btn');
  const rows = await until('both transfers in the history', async () => {
    const r = await historyRows(page);
    if (r.length >= 3) return r;
    await page.reload();
    await page.waitForSelector('#refresh-btn');
    return null;
  }, 30000);
  assert.deepEqual(rows.filter((r) => r.direction !== 'Received' || !r.amount.startsWith('2.0')).slice(0, 2), [
    { direction: 'Received', amount: '0.100000000 SOL' },
    { direction: 'Sent', amount: '0.250000000 SOL' },
  ]);
  await stack.screenshot(page, 'newcomer-history');

  // The log page shows what was done in the browser.
  await page.goto(stack.url('/logs'));
  await page.waitForFunction(() => [...document.querySelectorAll('#log-list .log-row')]
    .some((r) => r.textContent.includes('SOL sent in the browser')), null, { timeout: 20000 });
  const logText = await page.textContent('#log-list');
  assert.ok(logText.includes('Wallet created in the browser'), logText);
  assert.ok(!logText.includes('No logs'));
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('names from outside show their hidden characters', async () => {
  const reversed = 'pay\u202Eevil';
  const contact = await stack.apiOk('/api/address-book/add',
    { name: reversed, address: '11111111111111111111111111111112' });
  assert.ok(contact);
  const page = await stack.page();
  await page.goto(stack.url('/address-book'));
  await page.waitForFunction(() => !document.querySelector('.loading'));
  // A contact's name is stored with the character replaced.
  let text = await page.textContent('main');
  assert.ok(text.includes('pay\uFFFDevil'), text);
  assert.ok(!text.includes('\u202E'));
  // A wallet's name typed with a hidden character is stored with it
  // replaced, as for text from outside.
  await stack.apiOk('/api/wallets/create', { name: reversed });
  await page.goto(stack.url('/wallets'));
  await page.waitForFunction(() => !document.querySelector('.loading'));
  text = await page.textContent('main');
  assert.ok(text.includes('pay\uFFFDevil'), text);
  assert.ok(!text.includes('\u202E'));
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('every page fits 390 pixels without sideways scrolling', async () => {
  const wallets = await stack.apiOk('/api/wallets');
  const page = await stack.page();
  await page.setViewportSize({ width: 390, height: 844 });
  for (const p of ['/', '/wallets', '/wallets/' + wallets[0].id, '/wallets/create', '/wallets/import', '/keys',
    '/keys/create', '/requests', '/address-book', '/address-book/add', '/logs', '/dapps', '/agents', '/settings']) {
    await page.goto(stack.url(p));
    await page.waitForFunction(() => !document.querySelector('main .loading'), null, { timeout: 20000 }).catch(() => {});
    const widths = await page.evaluate(() => ({
      page: document.documentElement.scrollWidth, view: document.documentElement.clientWidth,
      wide: [...document.querySelectorAll('main *')].filter((e) => e.getBoundingClientRect().right > innerWidth + 1)
        .slice(0, 3).map((e) => e.tagName + '.' + e.className + '#' + e.id),
    }));
    assert.ok(widths.page <= widths.view, p + ' ' + JSON.stringify(widths));
    // Every tab of a tab strip is in sight, none hidden past the edge.
    const tabs = await page.$$eval('.tabs .tab', (es) => es.map((e) => {
      const r = e.getBoundingClientRect();
      return { tab: e.textContent, inside: r.left >= 0 && r.right <= innerWidth && r.width > 0 };
    }));
    assert.deepEqual(tabs.filter((t) => !t.inside), [], p);
    await stack.screenshot(page, 'mobile' + (p === '/' ? '-dashboard' : p.replace(/\//g, '-').replace(/-[0-9a-f-]{36}$/, '-detail')));
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});
