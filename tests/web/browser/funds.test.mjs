// Money in the wallet pages, against the real daemon, the local Solana
// runtime and the aggregators' stand-ins: a wallet holding anything (or
// whose holdings cannot be read) is deleted only by its name; errors say
// what happened (the rent-exempt minimum of a new recipient, a shortfall
// with its figures, amounts no asset can hold refused before any
// confirmation); a token send's confirmation names the fee and rent that
// also leave, and nothing is sent that would take more; a swap's
// confirmation says what it can deliver and costs
// (no reference, least output in the token's units, fee and rent; nothing
// for nothing; a form changed while quoting is quoted again; From = To
// refused); hidden balances stay hidden in the selects; a double press
// makes one wallet.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { Stack, until, sleep } from './stack.mjs';

const stack = new Stack();
const LAMPORTS = 1_000_000_000;
const NATIVE = 'So11111111111111111111111111111111111111112';

before(async () => {
  await stack.start({ swap: true });
  // The runtime holds the wrapped-SOL mint, as a cluster does (swaps from SOL wrap it).
  await stack.rpc.call('zazuTest_createMint', [{ address: NATIVE, decimals: 9 }]);
});
after(() => stack.stop());

// Lamports as SOL text without trailing zeros.
const sol = (lamports) => (lamports / LAMPORTS).toFixed(9).replace(/0+$/, '').replace(/\.$/, '');
// Lamports as the daemon writes SOL: nine decimals.
const sol9 = (lamports) => (lamports / LAMPORTS).toFixed(9);

const wallet = (name, lamports, extra) => stack.wallet(name, lamports, extra);
const walletPage = (w, tab) => stack.walletPage(w, tab);

const exists = async (id) => (await stack.apiOk('/api/wallets')).some((x) => x.id === id);

test('a wallet holding SOL, or whose balance cannot be read, is deleted only by its name', async () => {
  // 0.5 SOL and nothing else (the stored figure still says 0).
  const rich = await wallet('Half a SOL', LAMPORTS / 2);
  assert.equal((await stack.apiOk('/api/wallets/' + rich.id)).balance_lamports, 0);
  const page = await walletPage(rich, 'settings');
  page.onDialog = () => true;  // a plain OK, as before
  await page.click('#delete-btn');
  await until('the question', async () => page.dialogs.length === 1);
  assert.equal(page.dialogs[0].type, 'prompt');
  assert.equal(page.dialogs[0].message, 'Delete wallet "Half a SOL"?\n\nIt holds 0.500000000 SOL.\nIts keys are gone for good once it '
    + 'is deleted: only its seed phrase (or private key), if you exported it, can bring this wallet back.\n\n'
    + 'This wallet holds funds: type its name to delete it.');
  await page.waitForSelector('.toast-error');
  assert.equal(await page.textContent('.toast-error'), 'The name does not match: the wallet was not deleted.');
  assert.equal(await exists(rich.id), true);
  assert.equal(await stack.rpc.balance(rich.address), LAMPORTS / 2);

  // A wallet whose endpoint cannot be reached: what it holds is unknown.
  const unread = await stack.apiOk('/api/wallets/create', { name: 'Unreadable' });
  await stack.apiOk('/api/wallets/settings', { wallet_id: unread.id, custom_rpc_url: 'http://127.0.0.1:9' });
  await page.goto(stack.url('/wallets/' + unread.id));
  await page.waitForSelector('#refresh-btn');
  await page.click('.tab[data-tab="settings"]');
  page.dialogs.length = 0;
  page.onDialog = () => 'Unreadable';
  await page.click('#delete-btn');
  await page.waitForURL(stack.url('/wallets'), { timeout: 60000 });
  assert.equal(page.dialogs[0].type, 'prompt');
  assert.match(page.dialogs[0].message, /^Delete wallet "Unreadable"\?\n\nIt holds an unknown amount of SOL \(the balance could not be read now\) and maybe tokens \(they could not be read\)\./);
  assert.match(page.dialogs[0].message, /What this wallet holds could not all be read: it counts as holding funds\. Type its name to delete it\.$/);
  assert.equal(await exists(unread.id), false);

  // An empty wallet: one confirmation.
  const empty = await wallet('Empty', 0);
  await page.goto(stack.url('/wallets/' + empty.id));
  await page.waitForSelector('#refresh-btn');
  await page.click('.tab[data-tab="settings"]');
  page.dialogs.length = 0;
  page.onDialog = () => true;
  await page.click('#delete-btn');
  await page.waitForURL(stack.url('/wallets'));
  assert.equal(page.dialogs.length, 1);
  assert.equal(page.dialogs[0].type, 'confirm');
  assert.equal(await exists(empty.id), false);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('send errors say what happened; amounts no asset can hold are refused before the confirmation', async () => {
  const from = await wallet('Sender', 1_560_000_000);
  const page = await walletPage(from, 'send');
  const fresh = (await stack.apiOk('/api/wallets/create', { name: 'Fresh' })).address;
  const result = async (want) => {
    await page.waitForFunction(() => document.getElementById('send-result').style.color.includes('red')
      && document.getElementById('send-btn').disabled === false, null, { timeout: 60000 });
    const t = await page.textContent('#send-result');
    if (want instanceof RegExp) assert.match(t, want);
    else assert.equal(t, want);
    await page.evaluate(() => { document.getElementById('send-result').style.color = ''; });
  };
  // 0.0001 SOL to an address that holds nothing yet.
  const minimum = await stack.rpc.call('getMinimumBalanceForRentExemption', [0]);
  const newAccount = 'the recipient ' + fresh + ' is a new account: it must receive at least ' + sol9(minimum)
    + ' SOL (the rent-exempt minimum)';
  await page.fill('#send-recipient', fresh);
  await page.fill('#send-amount', '0.0001');
  await page.click('#send-btn');
  await result('Send failed: ' + newAccount);
  // More than the wallet holds.
  await page.fill('#send-amount', '1000');
  await page.click('#send-btn');
  await result('Send failed: not enough SOL (balance 1.560000000 SOL, needed 1000.000005000 SOL)');
  // All but a little: the wallet would keep less than the minimum.
  await page.fill('#send-amount', '1.5599');
  await page.click('#send-btn');
  await result('Send failed: the wallet would keep 0.000095000 SOL, less than ' + sol9(minimum) + ' SOL (the '
    + 'rent-exempt minimum): send at most ' + sol9(1_559_995_000 - minimum) + ' SOL, or all 1.559995000 SOL');
  assert.equal(await stack.rpc.balance(fresh), 0);
  await stack.screenshot(page, 'wallet-send-errors');

  // Refused before any confirmation.
  const asked = page.dialogs.length;
  for (const [amount, want] of [
    ['0.0000000001', '0.0000000001 has more decimals than SOL has (9): use at most 9.'],
    ['18446744074', '18446744074 SOL is more than any amount can be (at most 18446744073.709551615).'],
  ]) {
    await page.fill('#send-amount', amount);
    await page.click('#send-btn');
    await page.waitForFunction((t) => [...document.querySelectorAll('.toast-error')].some((e) => e.textContent === t), want);
  }
  const mint = await stack.rpc.call('zazuTest_createMint', [{ decimals: 2 }]);
  await stack.rpc.call('zazuTest_mintTo', [{ mint, owner: from.address, amount: 500 }]);
  await page.reload();
  await page.click('.tab[data-tab="send"]');
  await page.waitForSelector('#token-select option[value="' + mint + '"]', { state: 'attached' });
  await page.selectOption('#token-select', mint);
  await page.fill('#token-recipient', fresh);
  await page.fill('#token-amount', '1.234');
  await page.click('#token-btn');
  const unit = mint.slice(0, 6) + '...';
  await page.waitForFunction((t) => [...document.querySelectorAll('.toast-error')].some((e) => e.textContent === t),
    '1.234 has more decimals than ' + unit + ' has (2): use at most 2.');
  assert.equal(page.dialogs.length, asked);

  // The same send by an agent, approved on the requests page: the outcome
  // says the same.
  const id = randomUUID();
  const answer = stack.agent({ type: 'wallet_send', request_id: id, wallet_name: 'Sender', recipient: fresh, amount: '0.0001' });
  await until('the request', async () => (await stack.apiOk('/api/requests')).some((r) => r.id === id));
  await page.goto(stack.url('/requests/' + id));
  await page.click('#req-info .btn-approve');
  const a = await answer;
  assert.equal(a.success, false);
  await page.waitForSelector('#req-info .request-outcome');
  assert.equal(await page.textContent('#req-info .request-outcome'), 'Failed: Send failed: ' + newAccount);
  assert.doesNotMatch(await page.textContent('#req-info'), /null/);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// A wallet with SOL and a token of its own, on the swap tab.
async function swapPage(name, extra) {
  const w = await wallet(name, 2 * LAMPORTS, extra);
  const mint = await stack.rpc.call('zazuTest_createMint', [{ decimals: 6 }]);
  const page = await walletPage(w, 'swap');
  return { w, page, mint };
}

const script = async (s) => {
  const r = await fetch(stack.swap.url + '/zazuTest/script', { method: 'POST', body: JSON.stringify(s) });
  assert.equal(r.status, 200);
};
const clearScripts = () => fetch(stack.swap.url + '/zazuTest/clear', { method: 'POST' });

test('the swap confirmation names what the swap can deliver and costs', async () => {
  const { w, page, mint } = await swapPage('Swapper');
  const custom = async (select, m) => {
    page.onDialog = (d) => (d.type() === 'prompt' ? m : true);
    await page.selectOption(select, 'custom');
    await page.waitForSelector(select + ' option[value="' + m + '"]', { state: 'attached' });
    page.onDialog = () => true;
  };
  const result = () => page.evaluate(() => document.getElementById('swap-result').textContent);
  const settled = () => page.waitForFunction(() => document.getElementById('swap-btn').disabled === false
    && !/^(Getting a quote|Swapping)/.test(document.getElementById('swap-result').textContent), null, { timeout: 60000 });

  // From = To.
  await page.selectOption('#swap-from', NATIVE);
  await page.selectOption('#swap-to', NATIVE);
  await page.fill('#swap-amount', '0.1');
  await page.click('#swap-btn');
  await page.waitForFunction(() => [...document.querySelectorAll('.toast-error')]
    .some((e) => e.textContent === 'From and To are the same token: choose two different tokens.'));

  // No reference could check the quote (the second aggregator is down):
  // said plainly, the least output in the token's units; the fee and the
  // rent of the new token account named, and that is what it costs.
  await custom('#swap-to', mint);
  await script({ path: '/jup/quote', status: 503, count: 10 });
  const unit = mint.slice(0, 6) + '...';
  const before = await stack.rpc.balance(w.address);
  page.dialogs.length = 0;
  await page.click('#swap-btn');
  await settled();
  assert.equal(page.dialogs.length, 1, await result());
  const lines = page.dialogs[0].message.split('\n');
  const u = unit.replace(/\./g, '\\.');
  assert.deepEqual(lines.slice(0, 3), ['Swap 0.1 SOL from Swapper on Solana Devnet (custom RPC)', 'into ' + unit + '?', '']);
  assert.match(lines[3], new RegExp('^Raydium quote: 200\\.000000 ' + u + ' expected, at least 199\\.000000 ' + u
    + ' \\(max slippage 0\\.5%\\)$'));
  assert.match(lines[4], new RegExp('^No independent quote could check this price \\(.+\\): nothing but this quote says what '
    + 'the tokens are worth\\. The least you get is 199\\.000000 ' + u + '\\.$'));
  // The rent the chain asks for a token account.
  const rent = await stack.rpc.call('getMinimumBalanceForRentExemption', [165]);
  assert.equal(lines[5], 'On top, in SOL: the network fee (at least 0.000005 SOL; the route may add a priority fee) and '
    + sol(rent) + ' SOL rent to open the wallet\'s ' + unit + ' account (kept in that account; returned when it is closed).');
  assert.match(await result(), /^Swap done! TX: /);
  assert.equal(before - await stack.rpc.balance(w.address), 0.1 * LAMPORTS + rent + 5_000);
  await clearScripts();

  // A quote that binds nothing in return is never offered (a daemon's
  // answer with a minimum of 0, as an older daemon gave).
  await page.route('**/api/wallets/swap/quote', async (route) => {
    const r = await route.fetch();
    const j = await r.json();
    j.data.min_out = '0.000000';
    j.data.min_out_amount = 0;
    await route.fulfill({ response: r, json: j });
  });
  page.dialogs.length = 0;
  await page.click('#swap-btn');
  await settled();
  assert.equal(await result(), 'Swap refused: this quote promises at least 0 ' + unit + ', that is nothing in return. Try a '
    + 'larger amount or another pair.');
  assert.equal(page.dialogs.length, 0);
  await page.unroute('**/api/wallets/swap/quote');

  // The slippage changed while the quote was on its way: quoted again,
  // nothing confirmed or swapped with a value no one saw.
  await script({ path: '/ray/compute/swap-base-in', delayMs: 3000 });
  const mid = await stack.rpc.balance(w.address);
  await page.click('#swap-btn');
  await page.waitForFunction(() => document.getElementById('swap-result').textContent === 'Getting a quote...');
  await page.fill('#swap-slippage', '3');
  await settled();
  assert.equal(await result(), 'The form changed while the quote was on its way: press Swap again for a quote of what it '
    + 'shows now.');
  assert.equal(page.dialogs.length, 0);
  assert.equal(await stack.rpc.balance(w.address), mid);
  // Pressed again: the confirmation shows the new slippage, and that runs
  // (another amount: the stand-in would build the first swap's transaction again).
  await page.fill('#swap-amount', '0.12');
  await page.click('#swap-btn');
  await settled();
  assert.equal(page.dialogs.length, 1);
  assert.match(page.dialogs[0].message, /\(max slippage 3%\)/);
  assert.match(await result(), /^Swap done! TX: /);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a token send names the fee and rent that also leave the wallet, and sends nothing that would take more', async () => {
  const from = await wallet('Token sender', 2 * LAMPORTS);
  const holder = await wallet('Token holder', 0);
  const mint = await stack.rpc.call('zazuTest_createMint', [{ decimals: 2 }]);
  await stack.rpc.call('zazuTest_mintTo', [{ mint, owner: from.address, amount: 500 }]);
  const account = await stack.rpc.call('zazuTest_mintTo', [{ mint, owner: holder.address, amount: 0 }]);
  const rent = await stack.rpc.call('getMinimumBalanceForRentExemption', [165]);
  const page = await walletPage(from, 'send');
  await page.waitForSelector('#token-select option[value="' + mint + '"]', { state: 'attached' });
  await page.selectOption('#token-select', mint);
  await page.fill('#token-recipient', holder.address);
  await page.fill('#token-amount', '1');
  const settled = async () => {
    await page.waitForFunction(() => !document.getElementById('token-btn').disabled
      && /^(Sent!|Not sent|Token send failed)/.test(document.getElementById('token-result').textContent), null,
    { timeout: 60000 });
    return page.textContent('#token-result');
  };
  const feeOnly = '\n\nAlso leaves the wallet: the network fee of 0.000005 SOL (the recipient holds an account of this '
    + 'token: no rent).';
  const withRent = '\n\nAlso leaves the wallet: the network fee of 0.000005 SOL and ' + sol(rent) + ' SOL rent to open the '
    + 'recipient\'s account of this token.';

  // Confirmed with the fee alone; the recipient closes its account of the
  // token before the send reaches the daemon (it keeps that account's rent):
  // the send would pay for a new one, so nothing is sent, and the daemon says
  // what it would take now.
  await page.route('**/api/wallets/send-token', async (route) => {
    await stack.rpc.call('zazuTest_setAccount', [{ address: account, lamports: 0 }]);
    await route.continue();
  });
  const before = await stack.rpc.balance(from.address);
  await page.click('#token-btn');
  assert.equal(await settled(), 'Not sent: besides the amount, the network fee of 0.000005 SOL and ' + sol(rent)
    + ' SOL rent to open the recipient\'s account of this token would now leave the wallet, more than the 0.000005 SOL '
    + 'confirmed. Send again to see and confirm the new figures.');
  assert.equal(page.dialogs.length, 1);
  assert.ok(page.dialogs[0].message.endsWith('\nto ' + holder.address + '?' + feeOnly), page.dialogs[0].message);
  assert.equal(await stack.rpc.balance(from.address), before);
  await page.unroute('**/api/wallets/send-token');

  // Pressed again: the confirmation names the rent now due, and exactly
  // that leaves with the fee.
  await page.click('#token-btn');
  assert.match(await settled(), /^Sent! TX: /);
  assert.equal(page.dialogs.length, 2);
  assert.ok(page.dialogs[1].message.endsWith('\nto ' + holder.address + '?' + withRent), page.dialogs[1].message);
  assert.equal(before - await stack.rpc.balance(from.address), 5000 + rent);
  const held = await stack.apiOk('/api/wallets/' + holder.id + '/tokens');
  assert.equal(held.find((t) => t.mint === mint).amount, 100);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('hidden balances stay hidden in the token and swap selects; a double press makes one wallet', async () => {
  const w = await wallet('Hidden holder', LAMPORTS);
  const mint = await stack.rpc.call('zazuTest_createMint', [{ decimals: 6 }]);
  await stack.rpc.call('zazuTest_mintTo', [{ mint, owner: w.address, amount: 1_250_000 }]);
  await stack.apiOk('/api/settings/update', { settings_json: JSON.stringify({ hide_balance: true }) });
  const page = await walletPage(w, 'send');
  await page.waitForSelector('#token-select option[value="' + mint + '"]', { state: 'attached' });
  const labels = await page.$$eval('#token-select option, #swap-from option, #swap-to option', (os) =>
    os.map((o) => o.textContent).filter((t) => t.includes('(')));
  assert.ok(labels.length >= 3, JSON.stringify(labels));
  for (const l of labels) assert.doesNotMatch(l, /1\.25/);
  assert.ok(labels.some((l) => l === mint.slice(0, 8) + ' (\u2022\u2022\u2022\u2022)'), JSON.stringify(labels));
  await stack.apiOk('/api/settings/update', { settings_json: JSON.stringify({ hide_balance: false }) });

  const sent = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/wallets/create')) sent.push(r.postData()); });
  await page.goto(stack.url('/wallets/create'));
  await page.fill('#cw-name', 'Made once');
  await page.dblclick('#cw-create');
  await page.waitForURL(/\/wallets\/[0-9a-f-]{36}$/);
  await sleep(500);
  assert.equal(sent.length, 1);
  assert.equal((await stack.apiOk('/api/wallets')).filter((x) => x.name === 'Made once').length, 1);
  assert.deepEqual(page.errors, []);
  await page.close();
});
