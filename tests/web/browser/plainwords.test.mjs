// What the browser confirms, refuses and says, against the real daemon and
// the local Solana runtime: nothing is confirmed that the daemon would
// refuse for its form (a recipient that is no address; a contact's name is
// sent to its address); refusals are in plain words (a token shortfall with
// its figures, a decision that came too late says what became of the
// request, a request closed when the daemon stopped reads so); and the pages
// say no small untruths (confirmations name what they act on, the key page
// names its wallets and units, explorer links find a network of its own, a
// slippage is sent as typed or refused, a double press imports once, a
// wallet name names one wallet).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { Stack, until } from './stack.mjs';

const stack = new Stack();
const LAMPORTS = 1_000_000_000;
const NOT_AN_ADDRESS = 'Invalid recipient: "hello world" is not a Solana address';

before(async () => { await stack.start(); });
after(() => stack.stop());

const wallet = (name, lamports, extra) => stack.wallet(name, lamports, extra);
const walletPage = (w, tab) => stack.walletPage(w, tab);

// The result line of a form once its button is free again and it says
// something other than what it says while it works.
async function settledLine(page, line, button) {
  await page.waitForFunction(([l, b]) => !document.getElementById(b).disabled
    && !/^(Sending|Unlocking)/.test(document.getElementById(l).textContent)
    && document.getElementById(l).textContent !== '', [line, button], { timeout: 60000 });
  return page.textContent('#' + line);
}

const toast = (page, text) => page.waitForFunction((t) => [...document.querySelectorAll('.toast')]
  .some((e) => e.textContent === t), text);

const requestRow = async (id) => (await stack.apiOk('/api/requests')).find((r) => r.id === id);

test('a send is confirmed only to an address or a contact; the daemon refuses anything else before the chain', async () => {
  const from = await wallet('Alpha', 2 * LAMPORTS);
  const bob = await wallet('Bob wallet', 0);
  await stack.apiOk('/api/address-book/add', { name: 'Bob', address: bob.address, network: null, memo: null });
  const mint = await stack.rpc.call('zazuTest_createMint', [{ decimals: 2 }]);
  await stack.rpc.call('zazuTest_mintTo', [{ mint, owner: from.address, amount: 500 }]);
  const page = await walletPage(from, 'send');
  await page.waitForSelector('#token-select option[value="' + mint + '"]', { state: 'attached' });

  // Neither an address nor a contact: refused on both forms, nothing asked.
  const refusal = '"hello world" is neither a Solana address nor the name of a contact.';
  await page.fill('#send-recipient', 'hello world');
  await page.fill('#send-amount', '0.001');
  await page.click('#send-btn');
  assert.equal(await settledLine(page, 'send-result', 'send-btn'), refusal);
  await page.selectOption('#token-select', mint);
  await page.fill('#token-recipient', 'hello world');
  await page.fill('#token-amount', '1');
  await page.click('#token-btn');
  assert.equal(await settledLine(page, 'token-result', 'token-btn'), refusal);
  assert.deepEqual(page.dialogs, []);

  // A contact's name: the confirmation names it with its address, and the
  // money goes there.
  await page.fill('#send-recipient', 'Bob');
  await page.fill('#send-amount', '0.25');
  await page.click('#send-btn');
  assert.match(await settledLine(page, 'send-result', 'send-btn'), /^Sent! TX: /);
  assert.equal(page.dialogs.length, 1);
  assert.equal(page.dialogs[0].message, 'Send 0.25 SOL from Alpha on Solana Devnet (custom RPC)\nto Bob (' + bob.address + ')?\n\nAlso leaves the wallet: the network fee of 0.000005 SOL.');
  assert.equal(await stack.rpc.balance(bob.address), 0.25 * LAMPORTS);
  // A contact's name in another letter case, as the terminal UI takes it.
  await page.fill('#token-recipient', ' bob ');
  await page.fill('#token-amount', '1.5');
  await page.click('#token-btn');
  assert.match(await settledLine(page, 'token-result', 'token-btn'), /^Sent! TX: /);
  assert.match(page.dialogs[1].message, new RegExp('\\nto Bob \\(' + bob.address + '\\)\\?\\n\\nAlso leaves the wallet: '));
  const held = await stack.apiOk('/api/wallets/' + bob.id + '/tokens');
  assert.equal(held.find((t) => t.mint === mint).amount, 150);

  // The daemon's own refusal, in plain words and before any chain read (a
  // wallet whose endpoint cannot be reached says the same).
  const offline = await stack.apiOk('/api/wallets/create', { name: 'Offline' });
  await stack.apiOk('/api/wallets/settings', { wallet_id: offline.id, custom_rpc_url: 'http://127.0.0.1:9' });
  for (const [path, body] of [
    ['/api/wallets/send', { wallet_id: from.id, recipient: 'hello world', amount: '0.001' }],
    ['/api/wallets/send-token', { wallet_id: offline.id, mint, recipient: 'hello world', amount: '1' }],
  ]) {
    const a = await stack.api(path, body);
    assert.equal(a.error, 'Daemon error: ' + NOT_AN_ADDRESS, path);
  }
  // An agent's send to it, approved: the agent and the request's outcome
  // say so in the same words.
  const id = randomUUID();
  const told = stack.agent({ type: 'wallet_send', request_id: id, wallet_name: 'Alpha', recipient: 'hello world',
    amount: '0.001' });
  await until('the request', async () => (await requestRow(id))?.status === 'Pending');
  await stack.apiOk('/api/requests/approve', { request_id: id });
  assert.equal((await told).message, NOT_AN_ADDRESS);
  assert.equal((await requestRow(id)).outcome_reason, NOT_AN_ADDRESS);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('refusals in plain words: a token shortfall, a decision too late, a request closed when the daemon stopped', async () => {
  const from = await wallet('Holder', 2 * LAMPORTS);
  const to = await wallet('Taker', 0);
  const mint = await stack.rpc.call('zazuTest_createMint', [{ decimals: 2 }]);
  await stack.rpc.call('zazuTest_mintTo', [{ mint, owner: from.address, amount: 500 }]);

  // Beyond the balance, on the wallet page.
  const page = await walletPage(from, 'send');
  await page.waitForSelector('#token-select option[value="' + mint + '"]', { state: 'attached' });
  await page.selectOption('#token-select', mint);
  await page.fill('#token-recipient', to.address);
  await page.fill('#token-amount', '6');
  await page.click('#token-btn');
  assert.equal(await settledLine(page, 'token-result', 'token-btn'),
    'Token send failed: not enough ' + mint + ': holds 5.00, needs 6.00');

  // And in an approved agent request's outcome.
  const id = randomUUID();
  const answer = stack.agent({ type: 'wallet_token_send', request_id: id, wallet_name: 'Holder', mint, recipient: to.address,
    amount: '7' });
  await until('the request', async () => (await requestRow(id))?.status === 'Pending');
  await page.goto(stack.url('/requests/' + id));
  // Waiting: no row the request lacks is printed as "null".
  await page.waitForSelector('#req-info .btn-approve');
  assert.doesNotMatch(await page.textContent('#req-info'), /null/);
  await page.click('#req-info .btn-approve');
  const a = await answer;
  assert.equal(a.success, false);
  const shortfall = 'Token send failed: not enough ' + mint + ': holds 5.00, needs 7.00';
  assert.equal(a.error, shortfall);
  await page.waitForSelector('#req-info .request-outcome');
  assert.equal(await page.textContent('#req-info .request-outcome'), 'Failed: ' + shortfall);
  assert.equal(await stack.rpc.balance(to.address), 0);

  // Denied elsewhere while this page still offers Approve: what became of
  // it, without "Daemon error:". A plainly denied request prints no "null".
  const late = randomUUID();
  const lateAnswer = stack.agent({ type: 'wallet_list', request_id: late });
  await until('the request', async () => (await requestRow(late))?.status === 'Pending');
  await page.goto(stack.url('/requests/' + late));
  await page.waitForSelector('#req-info .btn-approve');
  const row = await requestRow(late);
  await stack.apiOk('/api/requests/deny', { request_id: late });
  await lateAnswer;
  page.onDialog = () => true;
  await page.evaluate((r) => approveReq(r.id, r.description, r.action), row);
  await toast(page, "Request '" + late + "' is not waiting for approval: it was already denied");
  await page.waitForFunction(() => /StatusDenied/.test(document.getElementById('req-info').textContent));
  assert.doesNotMatch(await page.textContent('#req-info'), /null/);

  // Waiting when the daemon stopped (asked to stop, or killed): closed, and
  // said so wherever the request is shown.
  const stopped = randomUUID();
  const stoppedAnswer = stack.agent({ type: 'wallet_list', request_id: stopped });
  stoppedAnswer.catch(() => {});
  await until('the request', async () => (await requestRow(stopped))?.status === 'Pending');
  await stack.stopDaemon();
  await stack.startDaemon();
  const killed = randomUUID();
  stack.agent({ type: 'wallet_list', request_id: killed }).catch(() => {});
  await until('the request', async () => (await requestRow(killed))?.status === 'Pending');
  const daemon = stack.daemon;
  const ended = new Promise((r) => daemon.once('exit', r));
  daemon.kill('SIGKILL');
  await ended;
  await stack.startDaemon();
  const closed = 'closed when the daemon stopped, before anyone decided';
  for (const rid of [stopped, killed]) {
    const r = await requestRow(rid);
    assert.equal(r.outcome, 'closed', JSON.stringify(r));
    assert.equal(r.outcome_reason, closed);
    await page.goto(stack.url('/requests/' + rid));
    await page.waitForSelector('#req-info .request-outcome');
    assert.match(await page.textContent('#req-info'), /StatusClosed/);
    assert.equal(await page.textContent('#req-info .request-outcome'), 'Closed when the daemon stopped, before anyone decided');
    assert.doesNotMatch(await page.textContent('#req-info'), /null|Denied/);
    const again = await stack.api('/api/requests/approve', { request_id: rid });
    assert.equal(again.error, "Daemon error: Request '" + rid + "' is not waiting for approval: it was " + closed);
  }
  await page.goto(stack.url('/requests'));
  const item = page.locator('#request-list a.list-item[href="/requests/' + killed + '"]');
  await item.locator('.request-outcome').waitFor({ timeout: 20000 });
  assert.equal(await item.locator('.badge').textContent(), 'Closed');
  await stack.screenshot(page, 'request-closed');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('confirmations and the key page name what they act on; links, slippage and presses are what they say', async () => {
  const w = await wallet('Payroll', 2 * LAMPORTS);
  await stack.apiOk('/api/wallets/unlock', { wallet_id: w.id, password: '' });
  const payee = await wallet('Payee', 0);
  const mint = await stack.rpc.call('zazuTest_createMint', [{ decimals: 6 }]);
  await stack.rpc.call('zazuTest_mintTo', [{ mint, owner: w.address, amount: 10_000_000 }]);
  const key = await stack.apiOk('/api/slks/create', { name: 'Payroll key', wallet_ids: [w.id], all_wallets: false,
    can_send: true, can_send_tokens: true });
  const used = await stack.agent({ slk: key.token, request: { type: 'wallet_token_send', request_id: randomUUID(),
    wallet_name: 'Payroll', mint, recipient: payee.address, amount: '1.5' } });
  assert.equal(used.success, true, JSON.stringify(used));

  // The key page: its wallets by name, a token use in its token, no
  // "Never nothing left out".
  const page = await stack.page();
  await page.goto(stack.url('/keys/' + key.id.slice(0, 8)));
  await page.waitForSelector('#slk-perms .info-row');
  const perms = await page.textContent('#slk-perms');
  assert.match(perms, /Wallets"Payroll"/);
  assert.match(perms, /Tokens refusednone/);
  assert.doesNotMatch(perms, /Never/);
  await page.click('.tab[data-tab="usage"]');
  await page.waitForSelector('#slk-usage .usage-item');
  assert.match(await page.textContent('#slk-usage .usage-item'), new RegExp('wallet_token_send 1\\.5 ' + mint + ' to '));

  // Revoke and Delete name the key; Delete on a contact names the contact.
  page.onDialog = () => false;
  await page.click('#slk-header .btn-deny:text("Revoke")');
  await page.click('#slk-header .btn-deny:text("Delete")');
  await until('both questions', async () => page.dialogs.length === 2);
  const named = '"Payroll key" (' + key.id.slice(0, 8) + ')';
  assert.equal(page.dialogs[0].message, 'Revoke the key ' + named + '? Agents holding it can no longer use it.');
  assert.equal(page.dialogs[1].message, 'Delete the key ' + named + ' permanently?');
  await page.goto(stack.url('/keys'));
  await page.waitForSelector('#slk-list .list-item');
  await page.click('#slk-list .btn-deny:text("Revoke")');
  await until('the question', async () => page.dialogs.length === 3);
  assert.equal(page.dialogs[2].message, page.dialogs[0].message);
  assert.equal((await stack.apiOk('/api/slks')).find((k) => k.id === key.id).status, 'Active');
  await stack.apiOk('/api/address-book/add', { name: 'Carol', address: payee.address, network: null, memo: null });
  await page.goto(stack.url('/address-book'));
  const carol = page.locator('#contact-list .list-item', { hasText: 'Carol' });
  await carol.locator('.btn-deny').click();
  await until('the question', async () => page.dialogs.length === 4);
  assert.equal(page.dialogs[3].message, 'Delete the contact "Carol" (' + payee.address + ')?');
  assert.ok((await stack.apiOk('/api/address-book')).some((c) => c.name === 'Carol'));

  // A wallet on a network of its own: its explorer links carry its endpoint
  // as the explorer expects.
  const own = await wallet('Own network', LAMPORTS);
  await stack.apiOk('/api/wallets/settings', { wallet_id: own.id, cluster: 'custom', custom_rpc_url: stack.rpc.url });
  await stack.apiOk('/api/wallets/unlock', { wallet_id: own.id, password: '' });
  const sent = await stack.apiOk('/api/wallets/send', { wallet_id: own.id, recipient: payee.address, amount: '0.01' });
  await page.goto(stack.url('/wallets/' + own.id));
  await page.click('.tab[data-tab="history"]');
  const link = page.locator('#wallet-history a.tx-link[href*="' + sent.signature + '"]');
  await link.waitFor({ timeout: 30000 });
  assert.equal(await link.getAttribute('href'), 'https://explorer.solana.com/tx/' + sent.signature
    + '?cluster=custom&customUrl=' + encodeURIComponent(stack.rpc.url));

  // A slippage finer than the swap can carry is refused, never sent as 0.
  const quotes = [];
  page.on('request', (r) => { if (r.url().includes('/api/wallets/swap')) quotes.push(r.postData()); });
  await page.goto(stack.url('/wallets/' + w.id));
  await page.click('.tab[data-tab="swap"]');
  await page.waitForSelector('#swap-to option[value="' + mint + '"]', { state: 'attached' });
  await page.selectOption('#swap-to', mint);
  await page.fill('#swap-amount', '0.1');
  for (const typed of ['0.001', '0', '-1', '0.015', '100', '101', '1,5']) {
    await page.fill('#swap-slippage', typed);
    await page.click('#swap-btn');
    await toast(page, 'Slippage ' + typed + ' % cannot be used: it must be between 0.01 % and 99.99 %, in steps of 0.01 %.');
  }
  assert.deepEqual(quotes, []);

  // Import acts once per press.
  const imports = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/wallets/import')) imports.push(r.postData()); });
  await page.goto(stack.url('/wallets/import'));
  await page.fill('#iw-name', 'Imported once');
  await page.fill('#iw-seed', 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about');
  await page.dblclick('#iw-import');
  await page.waitForURL(stack.url('/wallets'), { timeout: 30000 });
  assert.equal(imports.length, 1);
  assert.equal((await stack.apiOk('/api/wallets')).filter((x) => x.name === 'Imported once').length, 1);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a wallet name names one wallet: a name another wallet has is refused on create and rename', async () => {
  await wallet('Twin', 0);
  const other = await wallet('Other twin', 0);
  const page = await stack.page();
  await page.goto(stack.url('/wallets/create'));
  await page.fill('#cw-name', 'Twin');
  await page.click('#cw-create');
  const taken = 'Wallet with this name already exists: "Twin". Choose another name.';
  await toast(page, taken);
  await page.goto(stack.url('/wallets/' + other.id));
  await page.click('.tab[data-tab="settings"]');
  await page.fill('#rename-input', 'Twin');
  await page.click('#rename-btn');
  await toast(page, taken);
  assert.equal((await stack.apiOk('/api/wallets')).filter((x) => x.name === 'Twin').length, 1);
  assert.deepEqual(page.errors, []);
  await page.close();
});
