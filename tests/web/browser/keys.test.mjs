// The key creation form: what it sends for a key with limits, built from
// the wallets and token holdings the daemon reads from the local runtime.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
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
  assert.equal(await page.textContent('.toast-error'), 'Name: enter a name for the key.');
  await page.fill('#slk-name', '  limited key  ');
  await page.uncheck('#slk-all-wallets');
  await page.click('#slk-create');
  await page.waitForFunction(() => [...document.querySelectorAll('.toast-error')].some((t) => t.textContent === 'Wallets: select at least one wallet.'));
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
  // The result line may still hold an earlier refusal: wait for the answer.
  const created = page.waitForResponse((r) => r.url().endsWith('/api/slks/create'));
  await page.click('#slk-create');
  await created;
  await page.waitForFunction(() => document.getElementById('slk-result').textContent !== '');

  assert.equal(sent.length, 1);
  // Keys in the order of the body record; the empty whitelist row is left
  // out; SOL's slippage cell is the limit of swaps from or to SOL.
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
    max_slippage_bps: 100,
    fallback_to_approval: true,
    all_addresses: true,
    token_slippage_bps: { So11111111111111111111111111111111111111112: 75 },
  }));

  // "No expiry" and "All except these" with the token ticked: the limits
  // typed stay in their cells, the excluded token's are off.
  sent.length = 0;
  await page.selectOption('#slk-duration', '0');
  await page.selectOption('#slk-scope', 'except');
  await page.waitForSelector('#slk-tokens th:text("Exclude")');
  assert.equal(await page.isChecked('tr[data-mint="' + mint + '"] .tok-pick'), false);
  await page.check('tr[data-mint="' + mint + '"] .tok-pick');
  assert.equal(await page.isDisabled('tr[data-mint="' + mint + '"] .tok-total'), true);
  await page.click('#slk-create');
  await until('the second body', () => sent.length === 1);
  const second = JSON.parse(sent[0]);
  assert.equal(second.duration_secs, 315360000);
  assert.deepEqual(second.denied_tokens, [mint]);
  assert.equal(second.allowed_tokens, null);
  assert.equal(second.max_amount_per_tx, '0.5');
  assert.equal(second.token_constraints, null);
  assert.deepEqual(second.token_slippage_bps, { So11111111111111111111111111111111111111112: 75 });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a key made in the browser: its password wallet is unlocked in the form, and it still spends after a restart', async () => {
  const LAMPORTS = 1_000_000_000;
  const open = await stack.apiOk('/api/wallets/create', { name: 'Open wallet' });
  const locked = await stack.apiOk('/api/wallets/create', { name: 'Locked wallet', password: 'lock-pw' });
  const payee = await stack.apiOk('/api/wallets/create', { name: 'Key payee' });
  for (const w of [open, locked]) {
    await stack.apiOk('/api/wallets/settings', { wallet_id: w.id, custom_rpc_url: stack.rpc.url });
    await stack.rpc.airdrop(w.address, 2 * LAMPORTS);
  }
  const page = await stack.page();
  await page.goto(stack.url('/keys/create'));
  await page.waitForSelector('#slk-all-wallets');
  await page.fill('#slk-name', 'newcomer key');
  await page.uncheck('#slk-all-wallets');
  await page.check('#slk-wallet-boxes input[data-wallet="' + open.id + '"]');
  await page.check('#slk-wallet-boxes input[data-wallet="' + locked.id + '"]');
  await page.check('#perm-send');
  await page.selectOption('#slk-contacts', 'all');
  await page.click('#slk-create');
  // Only the wallet with a password is asked for; a wrong one is asked again.
  await page.waitForSelector('#approval-password');
  assert.equal(await page.textContent('#password-overlay h2'), 'Unlock Locked wallet');
  assert.equal(await page.textContent('#approval-password-ok'), 'Unlock');
  await page.fill('#approval-password', 'wrong');
  await page.click('#approval-password-ok');
  await page.waitForFunction(() => /Try again\.$/.test(document.querySelector('#password-overlay .form-hint')?.textContent || ''));
  await page.fill('#approval-password', 'lock-pw');
  await page.click('#approval-password-ok');
  await page.waitForSelector('#slk-token');
  assert.equal(await page.isVisible('#password-overlay'), false);
  const token = (await page.textContent('#slk-token')).trim();
  assert.ok(token.length > 20);

  const send = (wallet, amount) => stack.agent({ slk: token, request: {
    type: 'wallet_send', request_id: randomUUID(), wallet_name: wallet, recipient: payee.address, amount } });
  const okSend = (a) => { assert.equal(a.success, true, JSON.stringify(a)); return a; };
  okSend(await send('Locked wallet', '0.1'));
  okSend(await send('Open wallet', '0.2'));
  assert.equal(await stack.rpc.balance(payee.address), 0.3 * LAMPORTS);

  // After a restart every wallet is locked: the one without a password is
  // unlocked by the daemon when the key needs it.
  await stack.stopDaemon();
  await stack.startDaemon();
  okSend(await send('Open wallet', '0.25'));
  assert.equal(await stack.rpc.balance(payee.address), 0.55 * LAMPORTS);
  // The cancelled password of a wallet with one creates no key.
  await page.goto(stack.url('/keys/create'));
  await page.waitForSelector('#slk-all-wallets');
  await page.fill('#slk-name', 'not made');
  await page.check('#perm-send');
  await page.click('#slk-create');
  await page.waitForSelector('#approval-password');
  await page.click('#password-overlay button:text("Cancel")');
  await page.waitForFunction(() => document.getElementById('slk-result').textContent !== '');
  assert.equal(await page.textContent('#slk-result'), 'Key not created: wallet Locked wallet stays locked.');
  assert.equal((await stack.apiOk('/api/slks')).filter((k) => k.name === 'not made').length, 0);
  assert.deepEqual(page.errors, []);
  await page.close();
});
