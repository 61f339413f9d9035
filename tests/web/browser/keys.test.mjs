// The key creation form: what it sends for a key with limits, built from
// the wallets and token holdings the daemon reads from the local runtime.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Stack, until } from './stack.mjs';

const stack = new Stack();
before(async () => { await stack.start(); });
after(() => stack.stop());

test('a key with limits: the form sends exactly what was chosen', async () => {
  const w = await stack.apiOk('/api/wallets/create', { name: 'Agent wallet' });
  await stack.apiOk('/api/wallets/create', { name: 'Other wallet' });
  await stack.apiOk('/api/wallets/settings', { wallet_id: w.id, custom_rpc_url: stack.rpc.url });
  await stack.rpc.airdrop(w.address, 2_000_000_000);
  const mint = await stack.rpc.call('zazuTest_createMint', [{ decimals: 6 }]);
  await stack.rpc.call('zazuTest_mintTo', [{ mint, owner: w.address, amount: 12_340_000 }]);
  const payee = (await stack.apiOk('/api/wallets/create', { name: 'Payee' })).address;

  const page = await stack.page();
  const sent = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/slks/create')) sent.push(r.postData()); });
  await page.goto(stack.url('/keys/create'));
  await page.waitForSelector('#slk-all-wallets');
  // Only read permissions: the token card is dimmed.
  assert.equal(await page.textContent('#slk-tokens'), 'Enable Transfer or Swap to configure tokens');
  assert.equal(await page.$eval('#slk-token-card', (e) => e.style.opacity), '0.5');

  await page.click('#slk-create');
  await page.waitForSelector('.toast-error');
  assert.equal(await page.textContent('.toast-error'), 'Enter name');
  await page.fill('#slk-name', '  limited key  ');
  await page.uncheck('#slk-all-wallets');
  await page.click('#slk-create');
  await page.waitForFunction(() => [...document.querySelectorAll('.toast-error')].some((t) => t.textContent === 'Select at least one wallet'));
  await page.check('#slk-wallet-boxes input[data-wallet="' + w.id + '"]');
  await page.check('#perm-send');
  await page.check('#perm-swap');
  // The table gathers the chosen wallet's tokens: SOL and the minted token.
  await page.waitForSelector('#slk-tokens tr.tok-row[data-mint="' + mint + '"]');
  const headers = await page.$$eval('#slk-tokens th', (es) => es.map((e) => e.textContent));
  assert.deepEqual(headers, ['Include', 'Token', 'Balance', 'Max per TX', 'Total Budget', 'Swap Slippage (bps)']);
  assert.equal(await page.$eval('tr[data-mint="' + mint + '"] td:nth-child(3)', (e) => e.textContent), '12.34');
  // With tokens found the table stands alone (no stray text after it).
  assert.equal(await page.$eval('#slk-tokens', (e) => e.lastChild.nodeName), 'TABLE');
  await page.fill('tr[data-mint="native"] .tok-max', ' 0.5 ');
  await page.fill('tr[data-mint="native"] .tok-total', '2');
  await page.fill('tr[data-mint="native"] .tok-slip', '75');
  await page.fill('tr[data-mint="' + mint + '"] .tok-total', '10');
  await page.click('#slk-add-address');
  await page.click('#slk-add-address');
  await page.fill('#slk-whitelist .wl-row:nth-child(1) .wl-address', payee);
  await page.selectOption('#slk-duration', 'custom');
  await page.fill('#slk-custom-duration', '7200');
  await page.selectOption('#slk-contacts', 'all');
  await stack.screenshot(page, 'keys-create-filled');
  await page.click('#slk-create');
  await page.waitForFunction(() => document.getElementById('slk-result').textContent !== '');

  assert.equal(sent.length, 1);
  // Keys in the order of the body record; the empty whitelist row is left out.
  assert.equal(sent[0], JSON.stringify({
    name: 'limited key',
    wallet_ids: [w.id],
    all_wallets: false,
    duration_secs: 7200,
    can_balance: true,
    can_receive: true,
    can_send: true,
    can_send_tokens: false,
    can_swap: true,
    can_sign: false,
    max_amount_per_tx: '0.5',
    total_amount: '2',
    whitelist: [payee],
    allowed_tokens: [mint],
    denied_tokens: null,
    token_constraints: { [mint]: { max_amount_per_tx: null, total_budget: '10', recipient_whitelist: [] } },
    max_slippage_bps: 75,
    fallback_to_approval: true,
    all_addresses: true,
  }));

  // "No expiry" and "All except these" with every token ticked.
  sent.length = 0;
  await page.selectOption('#slk-duration', '0');
  await page.selectOption('#slk-scope', 'except');
  await page.waitForSelector('#slk-tokens th:text("Exclude")');
  await page.click('#slk-create');
  await until('the second body', () => sent.length === 1);
  const second = JSON.parse(sent[0]);
  assert.equal(second.duration_secs, 315360000);
  assert.deepEqual(second.denied_tokens, [mint]);
  assert.equal(second.allowed_tokens, null);
  assert.equal(second.max_amount_per_tx, null);
  assert.deepEqual(page.errors, []);
  await page.close();
});
