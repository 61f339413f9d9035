// A key grants only what its form shows, against the real daemon, the local
// Solana runtime and the aggregators' stand-ins: every field is read as the
// daemon reads it (a field it would read otherwise is refused by name, and
// nothing is sent); tokens and SOL left out of the table, and each slippage
// cell, bind what an agent can do under the key; the key's page shows its
// whole grant and tells refusals from uses; "Duplicate" fills the form with
// it; a key made with one click on the Agents page unlocks the password
// wallets it covers; a double press makes one key; hidden balances stay
// hidden in the form.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { Stack, until } from './stack.mjs';

const stack = new Stack();
const LAMPORTS = 1_000_000_000;
const NATIVE = 'So11111111111111111111111111111111111111112';
let w;
let payee;
let mintA;
let mintB;

before(async () => {
  await stack.start({ swap: true });
  // The runtime holds the wrapped-SOL mint, as a cluster does (swaps from SOL wrap it).
  await stack.rpc.call('zazuTest_createMint', [{ address: NATIVE, decimals: 9 }]);
  w = await stack.apiOk('/api/wallets/create', { name: 'Keyed wallet' });
  payee = await stack.apiOk('/api/wallets/create', { name: 'Key payee' });
  for (const x of [w, payee]) await stack.apiOk('/api/wallets/settings', { wallet_id: x.id, custom_rpc_url: stack.rpc.url });
  await stack.rpc.airdrop(w.address, 5 * LAMPORTS);
  mintA = await stack.rpc.call('zazuTest_createMint', [{ decimals: 6 }]);
  mintB = await stack.rpc.call('zazuTest_createMint', [{ decimals: 6 }]);
  await stack.rpc.call('zazuTest_mintTo', [{ mint: mintA, owner: w.address, amount: 5_000_000 }]);
  await stack.rpc.call('zazuTest_mintTo', [{ mint: mintB, owner: w.address, amount: 7_000_000 }]);
});
after(() => stack.stop());

// The creation form for the keyed wallet with the given permissions ticked,
// its token table loaded; `sent` collects the bodies it posts.
async function keyForm(perms) {
  const page = await stack.page();
  const sent = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/slks/create')) sent.push(JSON.parse(r.postData())); });
  await page.goto(stack.url('/keys/create'));
  await page.waitForSelector('#slk-wallet-boxes input[data-wallet="' + w.id + '"]', { state: 'attached' });
  await page.uncheck('#slk-all-wallets');
  await page.check('#slk-wallet-boxes input[data-wallet="' + w.id + '"]');
  for (const p of perms) await page.check('#perm-' + p);
  // A refusal answers the agent at once (none waits for the human).
  await page.uncheck('#perm-fallback');
  await page.waitForSelector('#slk-tokens tr.tok-row[data-mint="' + mintA + '"]');
  return { page, sent };
}

async function created(page) {
  await page.waitForSelector('#slk-token');
  return (await page.textContent('#slk-token')).trim();
}

const agent = (token, request) => stack.agent({ slk: token, request: { request_id: randomUUID(), ...request } });
const solSend = (token, amount) => agent(token, { type: 'wallet_send', wallet_name: 'Keyed wallet', recipient: payee.address, amount });
const tokenSend = (token, mint, amount) => agent(token, {
  type: 'wallet_token_send', wallet_name: 'Keyed wallet', mint, recipient: payee.address, amount });
const refusal = (a) => (a.type === 'slk_validation_error' ? a.error : 'not refused: ' + JSON.stringify(a));

test('each field is read as the daemon reads it: what it would read otherwise is refused by name', async () => {
  const { page, sent } = await keyForm(['send', 'tokens', 'swap']);
  const A = mintA.slice(0, 8);
  const help = 'Enter the amount as a plain decimal number above zero, such as 1.5 (a point, no commas).';
  const solRow = 'tr[data-mint="native"]';
  const aRow = 'tr[data-mint="' + mintA + '"]';
  await page.fill('#slk-name', 'checked key');
  await page.click('#slk-add-address');
  const cases = [
    ['SOL per-TX "abc"', solRow + ' .tok-max', 'abc', 'SOL Max per TX: ' + help],
    ['SOL per-TX "-1"', solRow + ' .tok-max', '-1', 'SOL Max per TX: ' + help],
    ['SOL per-TX "0"', solRow + ' .tok-max', '0', 'SOL Max per TX: ' + help],
    ['SOL total "1e3"', solRow + ' .tok-total', '1e3', 'SOL Total Budget: ' + help],
    ['SOL per-TX beyond SOL\'s decimals', solRow + ' .tok-max', '0.0000000001',
      'SOL Max per TX: 0.0000000001 has more decimals than this asset has (9): use at most 9.'],
    ['token per-TX beyond its decimals', aRow + ' .tok-max', '1.0000001',
      A + ' Max per TX: 1.0000001 has more decimals than this asset has (6): use at most 6.'],
    ['token total "1,5"', aRow + ' .tok-total', '1,5', A + ' Total Budget: ' + help],
    ['slippage "0"', aRow + ' .tok-slip', '0', A + ' Swap Slippage: enter whole basis points from 1 to 9999 (100 bps = 1%).'],
    ['slippage "2.5"', solRow + ' .tok-slip', '2.5', 'SOL Swap Slippage: enter whole basis points from 1 to 9999 (100 bps = 1%).'],
    ['slippage "10000"', aRow + ' .tok-slip', '10000', A + ' Swap Slippage: enter whole basis points from 1 to 9999 (100 bps = 1%).'],
    ['key slippage "10000"', '#slk-max-slippage', '10000',
      'Slippage of every swap: enter whole basis points from 1 to 9999 (100 bps = 1%).'],
    ['whitelist "hello"', '#slk-whitelist .wl-address', 'hello', 'Recipient Whitelist, address 1: "hello" is not a Solana address.'],
  ];
  for (const [name, selector, value, want] of cases) {
    await page.fill(selector, value);
    await page.click('#slk-create');
    await page.waitForFunction((t) => document.getElementById('slk-result').textContent === t, 'Not created: ' + want)
      .catch(async () => assert.fail(name + ': the form says "' + await page.textContent('#slk-result') + '"'));
    // The refused field is marked and has the focus.
    assert.equal(await page.$eval(selector, (e) => e.classList.contains('field-refused') && document.activeElement === e), true, name);
    await page.fill(selector, selector === '#slk-max-slippage' ? '100' : '');
  }
  // A duration of -60 seconds.
  await page.selectOption('#slk-duration', 'custom');
  await page.fill('#slk-custom-duration', '-60');
  await page.click('#slk-create');
  await page.waitForFunction(() => document.getElementById('slk-result').textContent
    === 'Not created: Duration: enter a whole number of seconds above zero, at most 315360000 (ten years).');
  await stack.screenshot(page, 'keys-create-refused');
  assert.equal(sent.length, 0, 'nothing refused was sent');
  assert.equal((await stack.apiOk('/api/slks')).filter((k) => k.name === 'checked key').length, 0);

  // Valid again: limits as typed (".5" is read as 0.5), and one key.
  await page.fill('#slk-custom-duration', '600');
  await page.fill(solRow + ' .tok-max', '.5');
  await page.fill(aRow + ' .tok-total', '2.000000');
  await page.fill(aRow + ' .tok-slip', '40');
  await page.fill('#slk-whitelist .wl-address', payee.address);
  await page.click('#slk-create');
  await created(page);
  assert.equal(sent.length, 1);
  assert.equal(sent[0].duration_secs, 600);
  assert.equal(sent[0].max_amount_per_tx, '0.5');
  assert.deepEqual(sent[0].whitelist, [payee.address]);
  assert.deepEqual(sent[0].token_constraints[mintA], { max_amount_per_tx: null, total_budget: '2', recipient_whitelist: [] });
  assert.deepEqual(sent[0].token_slippage_bps, { [mintA]: 40 });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('tokens and SOL left out of the table, and each slippage cell, bind the agent', async () => {
  // "Only these tokens" with every token unticked: no token at all.
  let { page, sent } = await keyForm(['send', 'tokens']);
  await page.fill('#slk-name', 'no tokens');
  for (const m of [mintA, mintB]) await page.uncheck('tr[data-mint="' + m + '"] .tok-pick');
  assert.equal(await page.textContent('#slk-token-note'), 'No token is ticked: this key sends no token and makes no swap.');
  assert.match(await page.textContent('#slk-summary'), /^Grants read balances, receive, send SOL on 1 wallet/);
  assert.equal(await page.isDisabled('tr[data-mint="' + mintA + '"] .tok-max'), true);
  await stack.screenshot(page, 'keys-create-no-token');
  await page.click('#slk-create');
  let token = await created(page);
  assert.equal(sent[0].can_send_tokens, false);
  assert.equal(sent[0].allowed_tokens, null);
  assert.deepEqual(refusal(await tokenSend(token, mintA, '1')),
    { code: 'PERMISSION_DENIED', operation: 'wallet_token_send', required: 'can_send_tokens' });
  assert.equal((await solSend(token, '0.01')).success, true);
  await page.close();

  // "All except these" with SOL ticked: no SOL, tokens still.
  ({ page, sent } = await keyForm(['send', 'tokens']));
  await page.fill('#slk-name', 'no SOL');
  await page.selectOption('#slk-scope', 'except');
  await page.waitForSelector('#slk-tokens th:text("Exclude")');
  await page.check('tr[data-mint="native"] .tok-pick');
  assert.equal(await page.textContent('#slk-token-note'), 'SOL is left out: this key sends no SOL and makes no swap from or to SOL.');
  await page.click('#slk-create');
  token = await created(page);
  assert.equal(sent[0].can_send, false);
  assert.deepEqual(sent[0].denied_tokens, [NATIVE]);
  assert.deepEqual(refusal(await solSend(token, '0.01')), { code: 'PERMISSION_DENIED', operation: 'wallet_send', required: 'can_send' });
  assert.equal((await tokenSend(token, mintA, '1')).success, true);
  await page.close();

  // A swap from SOL into a token whose row allows 30 bps, under the key's
  // own limit (the default one, on the form when it opens): 2500 bps
  // refused by the key's limit, 50 by the row's, 30 runs.
  ({ page, sent } = await keyForm(['swap']));
  await page.fill('#slk-name', 'slippage');
  await page.uncheck('tr[data-mint="' + mintB + '"] .tok-pick');
  assert.equal(await page.getAttribute('tr[data-mint="native"] .tok-slip', 'placeholder'), 'key limit');
  assert.equal(await page.inputValue('#slk-max-slippage'), '100');
  await page.fill('tr[data-mint="' + mintA + '"] .tok-slip', '30');
  await page.click('#slk-create');
  token = await created(page);
  assert.equal(sent[0].token_constraints, null);
  assert.deepEqual(sent[0].token_slippage_bps, { [mintA]: 30 });
  assert.equal(sent[0].max_slippage_bps, 100);
  const swap = (bps, output = mintA) => agent(token, {
    type: 'wallet_swap', wallet_name: 'Keyed wallet', input_mint: NATIVE, output_mint: output, amount: '0.01', slippage_bps: bps });
  assert.deepEqual(refusal(await swap(2500)), { code: 'PERMISSION_DENIED',
    operation: 'wallet_swap with slippage of 2500 bps', required: 'max_slippage_bps of 100' });
  assert.deepEqual(refusal(await swap(50)), { code: 'PERMISSION_DENIED',
    operation: 'wallet_swap with slippage of 50 bps', required: 'max_slippage_bps of 30 for ' + mintA });
  assert.deepEqual(refusal(await swap(30, mintB)), { code: 'TOKEN_MINT_NOT_ALLOWED', mint: mintB });
  const ran = await swap(30);
  assert.equal(ran.success, true, JSON.stringify(ran));
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the key page shows the whole grant and tells refusals from uses; Duplicate fills the form with it', async () => {
  const { page, sent } = await keyForm(['send', 'tokens', 'swap']);
  await page.fill('#slk-name', 'full grant');
  await page.uncheck('tr[data-mint="' + mintB + '"] .tok-pick');
  await page.fill('tr[data-mint="native"] .tok-max', '0.5');
  await page.fill('tr[data-mint="native"] .tok-total', '0.2');
  await page.fill('tr[data-mint="native"] .tok-slip', '25');
  await page.fill('tr[data-mint="' + mintA + '"] .tok-max', '2');
  await page.fill('tr[data-mint="' + mintA + '"] .tok-total', '3');
  await page.fill('tr[data-mint="' + mintA + '"] .tok-slip', '40');
  await page.click('#slk-add-address');
  await page.fill('#slk-whitelist .wl-address', payee.address);
  await page.uncheck('#perm-fallback');
  await page.selectOption('#slk-contacts', 'all');
  await page.click('#slk-create');
  const token = await created(page);
  const original = sent[0];

  // One use, then one the key refuses once its fee is known (the amount
  // fits what is left, the fee does not).
  assert.equal((await solSend(token, '0.1')).success, true);
  const key = (await stack.apiOk('/api/slks')).find((k) => k.token === token);
  const left = (0.2 * LAMPORTS - 0.1 * LAMPORTS - 5000) / LAMPORTS;
  const refused = await solSend(token, left.toFixed(9));
  assert.equal(refused.type, 'slk_validation_error', JSON.stringify(refused));

  await page.goto(stack.url('/keys/' + key.id.slice(0, 8)));
  await page.waitForSelector('#slk-perms .perm-section');
  const info = async () => Object.fromEntries(await page.$$eval('#slk-perms .info-row', (rows) => rows.map((r) =>
    [r.querySelector('.info-label').textContent, r.querySelector('.info-value').textContent])));
  const shown = await until('the used amount', async () => {
    const i = await info();
    return i['SOL used'] === '0.100005 SOL of 0.2 SOL' ? i : null;
  });
  assert.equal(shown['SOL per transaction'], '0.5 SOL');
  assert.equal(shown['SOL in total'], '0.2 SOL (fees and rent count against it)');
  assert.equal(shown['Slippage of every swap'], 'at most 100 bps');
  assert.equal(shown.Tokens, 'only ' + mintA);
  assert.equal(shown['Tokens refused'], 'none');
  assert.equal(shown.Never, undefined);
  assert.equal(shown[mintA], 'at most 2 per transaction; 3 in total, 0 used; swaps from or to it at most 40 bps');
  assert.equal(shown.SOL, 'swaps from or to it at most 25 bps');
  assert.equal(shown.Whitelist, payee.address);
  assert.equal(shown.Contacts, 'all visible');
  assert.equal(shown['When refused'], 'refused (no approval asked)');
  await stack.screenshot(page, 'key-detail-grant');

  await page.click('.tab[data-tab="usage"]');
  await page.waitForSelector('#slk-usage .usage-item');
  const uses = await page.$$eval('#slk-usage .usage-outcome', (es) => es.map((e) => e.textContent));
  assert.equal(uses.length, 2);
  assert.match(uses[0], /^Refused: Requested .* exceeds remaining budget/);
  assert.equal(uses[1], 'Used');
  await stack.screenshot(page, 'key-detail-usage');

  // Duplicate: the form holds the same grant; created, it sends the same body.
  await page.click('.tab[data-tab="permissions"]');
  await page.click('#slk-header button:text("Duplicate")');
  await page.waitForURL(/\/keys\/create\?from=/);
  await page.waitForSelector('#slk-tokens tr.tok-row[data-mint="' + mintA + '"]');
  assert.equal(await page.inputValue('#slk-name'), 'full grant (copy)');
  assert.equal(await page.inputValue('tr[data-mint="native"] .tok-total'), '0.2');
  assert.equal(await page.inputValue('tr[data-mint="' + mintA + '"] .tok-slip'), '40');
  assert.equal(await page.inputValue('#slk-max-slippage'), '100');
  assert.equal(await page.isChecked('tr[data-mint="' + mintB + '"] .tok-pick'), false);
  assert.equal(await page.inputValue('#slk-whitelist .wl-address'), payee.address);
  assert.equal(await page.isChecked('#perm-fallback'), false);
  await stack.screenshot(page, 'keys-create-duplicate');
  await page.click('#slk-create');
  await created(page);
  assert.equal(sent.length, 2);
  assert.deepEqual({ ...sent[1], name: original.name }, original);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the SOL limits stay on the form and in the key whatever the token scope', async () => {
  const cases = [['typed, then every token', 'type first', ['0.04', '0.041']],
    ['every token, then typed', 'scope first', ['0.042', '0.043']]];
  for (const [name, order, amounts] of cases) {
    const { page, sent } = await keyForm(['send', 'swap']);
    await page.fill('#slk-name', name);
    const sol = 'tr[data-mint="native"]';
    const everyToken = async () => {
      await page.selectOption('#slk-scope', 'all');
      await page.waitForSelector('#slk-tokens :text("Warning: All tokens unrestricted. No per-token limits.")');
    };
    if (order === 'scope first') await everyToken();
    await page.fill(sol + ' .tok-max', '0.05');
    await page.fill(sol + ' .tok-total', '0.1');
    if (order === 'type first') await everyToken();
    // Shown as typed, and sent.
    assert.equal(await page.inputValue(sol + ' .tok-max'), '0.05', name);
    assert.equal(await page.inputValue(sol + ' .tok-total'), '0.1', name);
    assert.equal(await page.isDisabled(sol + ' .tok-max'), false, name);
    assert.match(await page.textContent('#slk-summary'), /SOL per transaction: 0\.05; SOL in total: 0\.1\./, name);
    await stack.screenshot(page, 'keys-create-every-token');
    await page.click('#slk-create');
    const token = await created(page);
    assert.equal(sent[0].max_amount_per_tx, '0.05', name);
    assert.equal(sent[0].total_amount, '0.1', name);
    assert.equal(sent[0].allowed_tokens, null, name);
    assert.equal(sent[0].denied_tokens, null, name);
    // The key holds them: more than 0.05 in one send is refused, and the
    // budget of 0.1 (fees count) ends after two sends of about 0.04 (each
    // its own: two alike under one blockhash would be one transaction).
    assert.deepEqual(refusal(await solSend(token, '0.06')), { code: 'AMOUNT_EXCEEDS_PER_TX', requested: '0.06', max: '0.05' }, name);
    for (const amount of amounts) {
      const sent = await solSend(token, amount);
      assert.equal(sent.success, true, name + ': ' + JSON.stringify(sent));
    }
    assert.equal(refusal(await solSend(token, '0.04')).code, 'AMOUNT_EXCEEDS_BUDGET', name);
    const key = (await stack.apiOk('/api/slks')).find((k) => k.token === token);
    assert.equal(key.constraints.max_amount_per_tx, '0.05', name);
    assert.equal(key.constraints.total_amount, '0.1', name);
    assert.deepEqual(page.errors, []);
    await page.close();
  }
});

// However far apart the two presses come (the second while the first is
// still being made, or once it is made), one key is made; a press after the
// form changed makes the next.
test('a double press makes one key; hidden balances stay hidden in the form', async () => {
  await stack.apiOk('/api/settings/update', { settings_json: JSON.stringify({ hide_balance: true }) });
  const { page, sent } = await keyForm(['send', 'tokens']);
  const boxes = await page.$$eval('#slk-wallet-boxes label', (ls) => ls.map((l) => l.textContent));
  assert.ok(boxes.length >= 2);
  // Each box names the wallet's network after its hidden balance.
  for (const b of boxes) assert.match(b, /\(\u2022\u2022\u2022\u2022 SOL(, [^)]+(\([^)]*\))?)?\)$/);
  for (const b of boxes) assert.doesNotMatch(b, /\d\.\d/);
  assert.equal(await page.textContent('tr[data-mint="' + mintA + '"] td:nth-child(3)'), '\u2022\u2022\u2022\u2022');
  await stack.apiOk('/api/settings/update', { settings_json: JSON.stringify({ hide_balance: false }) });

  await page.fill('#slk-name', 'pressed twice');
  await page.dblclick('#slk-create');
  const first = await created(page);
  // Pressed again once the key is made: no other key, and the page says why.
  const made = 'This key was made: change the form to make another.';
  const said = () => page.evaluate((t) => [...document.querySelectorAll('.toast')].some((e) => e.textContent === t), made);
  await page.click('#slk-create');
  await until('the press after the key was made to be answered', async () => sent.length > 1 || said());
  assert.deepEqual(sent.map((b) => b.name), ['pressed twice']);
  assert.ok(await said());
  assert.equal(await created(page), first);
  // The form changed: the press makes the next key. Pages send in the order
  // they are pressed: once its create is seen, any other would have been.
  await page.fill('#slk-name', 'pressed twice, then renamed');
  await page.click('#slk-create');
  await page.waitForFunction((t) => {
    const token = document.getElementById('slk-token');
    return token !== null && token.textContent.trim() !== t;
  }, first);
  await until('the second create to be seen', async () => sent.length > 1);
  assert.deepEqual(sent.map((b) => b.name), ['pressed twice', 'pressed twice, then renamed']);
  const keys = await stack.apiOk('/api/slks');
  assert.equal(keys.filter((k) => k.name === 'pressed twice').length, 1);
  assert.equal(keys.filter((k) => k.name === 'pressed twice, then renamed').length, 1);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the Agents page key unlocks each password wallet it covers, and its sends then run', async () => {
  const vault = await stack.apiOk('/api/wallets/create', { name: 'Agent vault', password: 'vault-pw' });
  await stack.apiOk('/api/wallets/settings', { wallet_id: vault.id, custom_rpc_url: stack.rpc.url });
  await stack.rpc.airdrop(vault.address, LAMPORTS);
  // After a restart every wallet is locked.
  await stack.stopDaemon();
  await stack.startDaemon();
  const page = await stack.page();
  await page.goto(stack.url('/agents'));
  await page.click('.preset[data-preset="rw"]');
  // Cancelled: no key.
  const before = (await stack.apiOk('/api/slks')).length;
  await page.click('#agent-create');
  await page.waitForSelector('#approval-password');
  assert.equal(await page.textContent('#password-overlay h2'), 'Unlock Agent vault');
  await page.click('#password-overlay button:text("Cancel")');
  await page.waitForFunction(() => [...document.querySelectorAll('.toast-error')]
    .some((t) => t.textContent === 'Key not created: wallet Agent vault stays locked.'));
  assert.equal((await stack.apiOk('/api/slks')).length, before);
  // Given: the key is made and sends from the vault.
  await page.click('#agent-create');
  await page.waitForSelector('#approval-password');
  await page.fill('#approval-password', 'vault-pw');
  await page.click('#approval-password-ok');
  await page.waitForFunction(() => [...document.querySelectorAll('.toast')].some((t) => t.textContent === 'SLK created'));
  const keys = await stack.apiOk('/api/slks');
  assert.equal(keys.length, before + 1);
  const made = keys.find((k) => k.name === 'Read+Send Agent' && !keys.some((o) => o !== k && o.name === k.name && o.created_at > k.created_at));
  const sent = await agent(made.token, { type: 'wallet_send', wallet_name: 'Agent vault', recipient: payee.address, amount: '0.01' });
  assert.equal(sent.success, true, JSON.stringify(sent));
  assert.deepEqual(page.errors, []);
  await page.close();
});
