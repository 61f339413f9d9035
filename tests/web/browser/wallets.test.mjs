// The wallet pages against the real daemon and the local Solana runtime:
// create and import through the forms, point a wallet at the runtime
// through its settings tab, send SOL through the form and see the balance
// move on the runtime, and the password prompt of a locked wallet.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Stack, until, sleep } from './stack.mjs';

const stack = new Stack();
const phrase = 'abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about';
const LAMPORTS = 1_000_000_000;

// The daemon reads every endpoint's network again every 300 ms (the test
// of an endpoint that starts serving another network waits for it).
before(async () => {
  stack.env.ZAZU_NETWORK_READ_MS = '300';
  await stack.start({ swap: true });
});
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
  // Typed loosely: capitals, a line break and doubled spaces.
  await page.fill('#iw-seed', '  ' + phrase.replace('abandon', 'Abandon').replace(/ about$/, '\n  ABOUT') + '  ');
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

// A wallet's network is the daemon's answer, named on every page that shows
// the wallet: the network its endpoint serves, and that it was set for
// another cluster when it was (the runtime answers devnet's genesis hash,
// whatever the wallet's cluster says); its explorer links follow the
// network served; the settings tab starts on the cluster the wallet is set
// for, so that a save keeps it there.
test('a wallet\'s network is the one its endpoint serves, named on its pages and in its explorer links', async () => {
  const onTest = await stack.apiOk('/api/wallets/create', { name: 'On testnet' });
  const plain = await stack.apiOk('/api/wallets/create', { name: 'No cluster' });
  await stack.apiOk('/api/wallets/settings', { wallet_id: onTest.id, cluster: 'testnet', custom_rpc_url: stack.rpc.url });
  await stack.rpc.airdrop(onTest.address, 2 * LAMPORTS);
  await stack.apiOk('/api/wallets/unlock', { wallet_id: onTest.id, password: '' });
  const sent = await stack.apiOk('/api/wallets/send', { wallet_id: onTest.id, recipient: plain.address, amount: '0.1' });
  const page = await stack.page();
  const served = 'Solana Devnet (custom RPC, set for Testnet)';
  for (const [path, list] of [['/wallets', '#wallet-list'], ['/', '#dash-wallets']]) {
    await page.goto(stack.url(path));
    const row = (id) => page.locator(list + ' a.list-item[href="/wallets/' + id + '"] .wallet-network');
    await row(onTest.id).waitFor();
    assert.equal(await row(onTest.id).textContent(), served);
    // No cluster of its own: the configured one (devnet).
    assert.equal(await row(plain.id).textContent(), 'Solana Devnet');
  }
  await page.goto(stack.url('/wallets/' + onTest.id));
  await page.waitForSelector('#refresh-btn');
  assert.equal(await page.textContent('#wallet-header .wallet-network'), served);
  assert.match(await page.textContent('#wallet-receive'), new RegExp('on ' + served.replace(/[()]/g, '\\$&') + '\\.'));
  assert.equal(await page.inputValue('#set-cluster'), 'testnet');
  const link = page.locator('#wallet-history a.tx-link[href*="' + sent.signature + '"]');
  await link.waitFor({ state: 'attached', timeout: 30000 });  // on the history tab
  assert.equal(await link.getAttribute('href'), 'https://explorer.solana.com/tx/' + sent.signature + '?cluster=devnet');
  await page.goto(stack.url('/wallets/' + plain.id));
  await page.waitForSelector('#refresh-btn');
  assert.equal(await page.inputValue('#set-cluster'), 'devnet');
  assert.match(await page.textContent('#wallet-receive'), /on Solana Devnet\./);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// The backend behind a wallet's URL starts serving mainnet while the pages
// are open: the wallet list and the wallet's page name mainnet, and that
// the endpoint was set for devnet, without a reload; the send confirmation
// names it too. Back on devnet, they follow again.
test('the wallet list and page follow an endpoint that starts serving another network', async () => {
  const mainnet = await stack.startRuntime('5eykt4UsFv8P8NJdTREpY1vzqKqZKvdpKuc147dw2N9d');
  const url = await stack.startSwitch(stack.rpc.url);
  const w = await stack.apiOk('/api/wallets/create', { name: 'Switched' });
  await stack.apiOk('/api/wallets/settings', { wallet_id: w.id, cluster: 'devnet', custom_rpc_url: url.url });
  await mainnet.airdrop(w.address, 2 * LAMPORTS);
  const list = await stack.page();
  await list.goto(stack.url('/wallets'));
  const row = list.locator('#wallet-list a.list-item[href="/wallets/' + w.id + '"] .wallet-network');
  await row.waitFor();
  assert.equal(await row.textContent(), 'Solana Devnet (custom RPC)');
  const page = await stack.walletPage(w);
  assert.equal(await page.textContent('#wallet-header .wallet-network'), 'Solana Devnet (custom RPC)');

  await url.pointAt(mainnet.url);
  const served = 'Solana Mainnet (custom RPC, set for Devnet)';
  await until('the list to name mainnet', async () => (await row.textContent()) === served);
  await until('the page to name mainnet', async () => (await page.textContent('#wallet-header .wallet-network')) === served);
  assert.match(await page.textContent('#wallet-receive'), /on Solana Mainnet \(custom RPC, set for Devnet\)\./);
  // Its send asks with that network named; turned down, nothing moves.
  page.onDialog = () => false;
  await page.click('.tab[data-tab="send"]');
  const to = await stack.apiOk('/api/wallets/create', { name: 'Switched to' });
  await page.fill('#send-recipient', to.address);
  await page.fill('#send-amount', '0.5');
  await page.click('#send-btn');
  await until('the confirmation', async () => page.dialogs.length === 1);
  assert.match(page.dialogs[0].message, /^Send 0\.5 SOL from Switched on Solana Mainnet \(custom RPC, set for Devnet\)\nto /);
  assert.equal(await mainnet.balance(w.address), 2 * LAMPORTS);

  await url.pointAt(stack.rpc.url);
  await until('the list to name devnet', async () => (await row.textContent()) === 'Solana Devnet (custom RPC)');
  await until('the page to name devnet',
    async () => (await page.textContent('#wallet-header .wallet-network')) === 'Solana Devnet (custom RPC)');
  assert.deepEqual(page.errors, []);
  assert.deepEqual(list.errors, []);
  await page.close();
  await list.close();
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
  await page.waitForFunction(() => document.getElementById('send-result').textContent.startsWith('Unlock failed: '));
  // Only the first press asked to confirm (what it would have sent); the
  // wrong password sent nothing and asked nothing.
  assert.deepEqual(page.dialogs.map((d) => d.message),
    ['Send 1.25 SOL from Sender on Solana Devnet (custom RPC)\nto ' + to.address + '?\n\nAlso leaves the wallet: the network fee of 0.000005 SOL.']);
  page.dialogs.length = 0;
  // The person changes the form, then types the password: the press unlocks,
  // reads the form as it is now, asks to confirm that and sends it once.
  const r2 = await stack.apiOk('/api/wallets/create', { name: 'Receiver two' });
  const r3 = await stack.apiOk('/api/wallets/create', { name: 'Receiver three' });
  await page.fill('#send-recipient', r2.address);
  await page.fill('#send-amount', '0.3');
  await page.fill('#send-password', 'secret-pw');
  await page.click('#send-btn');
  await page.waitForFunction(() => /^Sent! TX: .{20}\.\.\.$/.test(document.getElementById('send-result').textContent),
    null, { timeout: 60000 });
  assert.equal(page.dialogs.length, 1);
  assert.equal(page.dialogs[0].message, 'Send 0.3 SOL from Sender on Solana Devnet (custom RPC)\nto ' + r2.address + '?\n\nAlso leaves the wallet: the network fee of 0.000005 SOL.');
  assert.equal(await stack.rpc.balance(r2.address), 0.3 * LAMPORTS);
  assert.equal(await stack.rpc.balance(to.address), 0);
  assert.equal(await page.isVisible('#send-password'), false);
  // The next press starts again from the fields.
  await page.fill('#send-recipient', r3.address);
  await page.fill('#send-amount', '0.05');
  await page.click('#send-btn');
  await until('the second send', async () => (await stack.rpc.balance(r3.address)) === 0.05 * LAMPORTS, 60000);
  assert.equal(page.dialogs.length, 2);
  assert.match(page.dialogs[1].message, new RegExp('^Send 0\\.05 SOL from Sender on Solana Devnet \\(custom RPC\\)\nto ' + r3.address));
  assert.equal(await stack.rpc.balance(r2.address), 0.3 * LAMPORTS);
  assert.equal(await stack.rpc.balance(to.address), 0);
  // A confirmation turned down sends nothing.
  page.onDialog = () => false;
  await page.fill('#send-recipient', to.address);
  await page.fill('#send-amount', '1.25');
  await page.click('#send-btn');
  await until('the confirmation', async () => page.dialogs.length === 3);
  page.onDialog = () => true;
  await page.click('#send-btn');
  await until('the send', async () => (await stack.rpc.balance(to.address)) === 1.25 * LAMPORTS, 60000);
  assert.ok((await stack.rpc.balance(from.address)) < 3.4 * LAMPORTS);
  await page.waitForFunction(() => /^Sent! TX: /.test(document.getElementById('send-result').textContent), null, { timeout: 60000 });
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
  // The daemon's refusal as it wrote it: no "Daemon error:" before it.
  assert.match(await page.textContent('#send-result'), /^Send failed: not enough SOL \(balance /);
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
  // The first press confirmed what it would have sent, and what else leaves
  // the wallet with it (the receiver holds no account of the token yet);
  // nothing moved.
  const rent = await stack.rpc.call('getMinimumBalanceForRentExemption', [165]);
  const costs = '\n\nAlso leaves the wallet: the network fee of 0.000005 SOL and ' + String(rent / LAMPORTS)
    + ' SOL rent to open the recipient\'s account of this token.';
  assert.equal(page.dialogs.length, 1);
  assert.match(page.dialogs[0].message, new RegExp('^Send 1\\.5 .* \\(mint ' + mint + '\\) from Token sender on Solana Devnet \\(custom RPC\\)\nto ' + to.address + '\\?\n'));
  assert.ok(page.dialogs[0].message.endsWith(costs), page.dialogs[0].message);
  page.dialogs.length = 0;
  assert.equal(await page.isVisible('#token-password'), true);
  // The SOL form is not touched.
  assert.equal(await page.isVisible('#send-password'), false);
  assert.equal(await page.textContent('#send-result'), '');

  // The retry reads the form as it is now: 4, not the 1.5 of the first press.
  await page.fill('#token-amount', '4');
  await page.fill('#token-password', 'tok-pw');
  await page.click('#token-btn');
  await page.waitForFunction(() => /^Sent! TX: .{20}\.\.\.$/.test(document.getElementById('token-result').textContent),
    null, { timeout: 60000 });
  assert.equal(page.dialogs.length, 1);
  assert.match(page.dialogs[0].message, new RegExp('^Send 4 .* \\(mint ' + mint + '\\) from Token sender on Solana Devnet \\(custom RPC\\)\nto ' + to.address + '\\?\n'));
  assert.ok(page.dialogs[0].message.endsWith(costs), page.dialogs[0].message);
  const held = await until('the receiver\'s token', async () =>
    (await stack.apiOk('/api/wallets/' + to.id + '/tokens')).find((t) => t.mint === mint), 60000);
  assert.equal(held.amount, 4_000_000);
  assert.equal((await stack.apiOk('/api/wallets/' + from.id + '/tokens')).find((t) => t.mint === mint).amount, 1_000_000);

  // SOL to the receiver's token account: an address off the curve, which no
  // key controls. The confirmation warns, and one more is asked.
  const keyless = held.token_account;
  const warning = 'Warning: this address is off the Ed25519 curve: no private key exists for it '
    + '(a program or derived account). What is sent there can never be moved by a key.';
  await page.fill('#send-recipient', keyless);
  await page.fill('#send-amount', '0.01');
  const seen = page.dialogs.length;
  page.onDialog = () => page.dialogs.length === seen + 1;  // the first yes, the second no
  await page.click('#send-btn');
  await until('both confirmations', async () => page.dialogs.length === seen + 2);
  assert.match(page.dialogs[seen].message, new RegExp('^Send 0\\.01 SOL from Token sender on Solana Devnet \\(custom RPC\\)\\nto ' + keyless + '\\?'));
  assert.ok(page.dialogs[seen].message.endsWith('\n\n' + warning));
  assert.equal(page.dialogs[seen + 1].message,
    'Really send to an address that no key controls? This cannot be undone.\n\n' + keyless + '?');
  assert.equal(await stack.rpc.balance(keyless) > 0.009 * LAMPORTS, false);
  const before = await stack.rpc.balance(keyless);
  page.onDialog = () => true;
  await page.click('#send-btn');
  await until('the send to the keyless address', async () => (await stack.rpc.balance(keyless)) === before + 0.01 * LAMPORTS, 60000);
  assert.equal(page.dialogs.length, seen + 4);
  // A wallet's own address asks once, without the warning.
  await page.fill('#send-recipient', to.address);
  page.onDialog = () => false;
  await page.click('#send-btn');
  await until('the confirmation', async () => page.dialogs.length === seen + 5);
  assert.ok(!page.dialogs[seen + 4].message.includes('Warning'));
  await sleep(300);
  assert.equal(page.dialogs.length, seen + 5);
  page.onDialog = () => true;
  // The token stays chosen once the balances are read again: the next send
  // needs only a new amount.
  await page.waitForFunction((m) => {
    const o = document.querySelector('#token-select option[value="' + m + '"]');
    return o && !o.textContent.includes('(5');
  }, mint, { timeout: 60000 });
  assert.equal(await page.inputValue('#token-select'), mint);
  await page.fill('#token-amount', '0.25');
  await page.click('#token-btn');
  await until('the second token send', async () =>
    (await stack.apiOk('/api/wallets/' + to.id + '/tokens')).find((t) => t.mint === mint).amount === 4_250_000, 60000);
  assert.equal(page.dialogs.length, seen + 6);

  // History in the mint's 6 decimals: the sender's rows name the wallet the
  // tokens went to, and the receiver lists the second transfer too (it went
  // into the token account the first one made).
  const unit = mint.slice(0, 8) + '...';
  const rows = async () => page.$$eval('#wallet-history .list-item', (es) => es.map((e) => ({
    text: e.querySelector('.list-item-main > div').textContent,
    to: e.querySelector('.tx-counterparty') ? e.querySelector('.tx-counterparty').title : null,
  })));
  const tokenRows = async (id) => {
    await page.goto(stack.url('/wallets/' + id));
    await page.click('.tab[data-tab="history"]');
    await page.waitForSelector('#wallet-history .list-item');
    return (await rows()).filter((r) => r.text.includes(unit));
  };
  const sent = await until('the sender\'s history', async () => {
    const r = await tokenRows(from.id);
    return r.length === 2 ? r : null;
  }, 60000);
  assert.deepEqual(sent.map((r) => r.text), ['Sent 0.250000 ' + unit + ' to ' + to.address.slice(0, 8) + '...',
    'Sent 4.000000 ' + unit + ' to ' + to.address.slice(0, 8) + '...']);
  assert.deepEqual(sent.map((r) => r.to), [to.address, to.address]);
  const received = await tokenRows(to.id);
  assert.deepEqual(received.map((r) => r.text), ['Received 0.250000 ' + unit + ' from ' + from.address.slice(0, 8) + '...',
    'Received 4.000000 ' + unit + ' from ' + from.address.slice(0, 8) + '...']);
  await stack.screenshot(page, 'wallet-token-history');
  assert.deepEqual(page.errors, []);
  await page.close();
});

// A new wallet on the local runtime holding 5 of one 6-decimal token and an
// empty account of another, its page open on the swap tab with the pair
// chosen; `held` reads what it holds of the input token.
async function swapForm(wallet) {
  const w = await stack.apiOk('/api/wallets/create', wallet);
  await stack.rpc.airdrop(w.address, 2 * LAMPORTS);
  const inMint = await stack.rpc.call('zazuTest_createMint', [{ decimals: 6 }]);
  const outMint = await stack.rpc.call('zazuTest_createMint', [{ decimals: 6 }]);
  await stack.rpc.call('zazuTest_mintTo', [{ mint: inMint, owner: w.address, amount: 5_000_000 }]);
  await stack.rpc.call('zazuTest_mintTo', [{ mint: outMint, owner: w.address, amount: 0 }]);
  const page = await stack.page();
  await pointAtRuntime(page, w.id);
  await page.reload();
  await page.click('.tab[data-tab="swap"]');
  await page.waitForSelector('#swap-to option[value="' + outMint + '"]', { state: 'attached' });
  await page.selectOption('#swap-from', inMint);
  await page.selectOption('#swap-to', outMint);
  const held = async () => (await stack.apiOk('/api/wallets/' + w.id + '/tokens')).find((t) => t.mint === inMint).amount;
  return { w, page, held, inMint, outMint };
}

test('swap through the form: after the password the press swaps what the form shows, once', async () => {
  const { page, held } = await swapForm({ name: 'Swapper', password: 'swap-pw' });

  await page.fill('#swap-amount', '0.1');
  await page.click('#swap-btn');
  await page.waitForFunction(() => document.getElementById('swap-result').textContent === 'Password required', null,
    { timeout: 60000 });
  assert.equal(await page.isVisible('#swap-password'), true);
  await page.fill('#swap-amount', '0.3');
  await page.fill('#swap-password', 'swap-pw');
  await page.click('#swap-btn');
  await page.waitForFunction(() => document.getElementById('swap-result').textContent.startsWith('Swap done! TX: '),
    null, { timeout: 60000 });
  assert.equal(page.dialogs.length, 2);
  assert.match(page.dialogs[1].message, /^Swap 0\.3 /);
  assert.equal(await held(), 4_700_000);
  // The next press swaps the new amount once.
  await page.fill('#swap-amount', '0.05');
  await page.click('#swap-btn');
  await page.waitForFunction(() => document.getElementById('swap-result').textContent.startsWith('Swap done! TX: ')
    && document.getElementById('swap-btn').disabled === false, null, { timeout: 60000 });
  await until('the second swap', async () => (await held()) === 4_650_000, 60000);
  assert.equal(page.dialogs.length, 3);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// The swap form asks for a quote first: an absurd one is refused before any
// confirmation; the confirmation shows the quote and its reference, and the
// minimum it showed binds the swap (a fresh quote promising less is refused).
test('swap through the form: the quote is shown before the confirmation and its minimum binds', async () => {
  const { page, held, outMint } = await swapForm({ name: 'Quoted' });
  const script = async (s) => {
    const r = await fetch(stack.swap.url + '/zazuTest/script', { method: 'POST', body: JSON.stringify(s) });
    assert.equal(r.status, 200);
  };
  const result = () => page.evaluate(() => document.getElementById('swap-result').textContent);
  const settled = async (prefix) => {
    try {
      await page.waitForFunction((p) => document.getElementById('swap-result').textContent.startsWith(p)
        && document.getElementById('swap-btn').disabled === false, prefix, { timeout: 60000 });
    } catch (e) {
      throw new Error('waited for "' + prefix + '", the form shows "' + await result() + '"', { cause: e });
    }
  };

  await script({ path: '/ray/compute/swap-base-in', variant: 'absurd' });
  await page.fill('#swap-amount', '0.1');
  await page.click('#swap-btn');
  await settled('Swap refused: ');
  assert.equal(await result(), 'Swap refused: the Raydium quote promises 0.000001 of ' + outMint + ' where Jupiter quotes 0.200000'
    + ' for the same amount, more than the 2.00% margin allows');
  assert.equal(page.dialogs.length, 0);
  assert.equal(await held(), 5_000_000);

  // The form's quote as the pool quotes it; the swap's own fresh quote 1 % lower.
  await script({ path: '/ray/compute/swap-base-in', variant: 'rate', amount: 1000 });
  await script({ path: '/ray/compute/swap-base-in', variant: 'rate', amount: 990 });
  await page.click('#swap-btn');
  await settled('Swap refused: the price moved');
  assert.equal(page.dialogs.length, 1);
  const unit = outMint.slice(0, 6) + '...';
  assert.ok(page.dialogs[0].message.includes('\nRaydium quote: 0.200000 ' + unit + ' expected, at least 0.199000 ' + unit
    + ' (max slippage 0.5%)\nJupiter quotes 0.200000 ' + unit + ' for the same amount.\n'), page.dialogs[0].message);
  assert.equal(await result(), 'Swap refused: the price moved; the swap now promises at least 0.197010 where 0.199000 was'
    + ' confirmed; quote again');
  assert.equal(await held(), 5_000_000);

  await page.click('#swap-btn');
  await settled('Swap done! TX: ');
  assert.equal(page.dialogs.length, 2);
  await until('the swap', async () => (await held()) === 4_900_000, 60000);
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
  await page.waitForFunction(() => document.getElementById('export-result').textContent === 'Wrong password');
  await page.fill('#export-password', 'pw2');
  await page.click('#export-btn');
  await page.waitForSelector('#export-result .secret-box');
  const boxes = await page.$$eval('#export-result .secret-box', (es) => es.map((e) => e.textContent));
  assert.equal(boxes[0].split(' ').length, 12);
  assert.ok(boxes[1].length > 40);

  // An empty wallet: one confirmation that names what it holds and that
  // its keys are gone for good.
  await stack.apiOk('/api/wallets/settings', { wallet_id: w.id, custom_rpc_url: stack.rpc.url });
  let asked = null;
  page.onDialog = (d) => { asked = { type: d.type(), message: d.message() }; return true; };
  await page.click('#delete-btn');
  await page.waitForURL(stack.url('/wallets'));
  assert.equal(asked.type, 'confirm');
  assert.match(asked.message, /^Delete wallet "Renamed <b>"\?\n\nIt holds 0(\.0+)? SOL\.\nIts keys are gone for good once it is deleted: only its seed phrase \(or private key\), if you exported it, can bring this wallet back\.$/);
  assert.equal(await walletNamed('Renamed <b>'), undefined);

  // A wallet with funds: its balance and tokens are named, and only its
  // name typed deletes it.
  const rich = await stack.apiOk('/api/wallets/create', { name: 'Rich wallet' });
  await stack.apiOk('/api/wallets/settings', { wallet_id: rich.id, custom_rpc_url: stack.rpc.url });
  await stack.rpc.airdrop(rich.address, 2 * LAMPORTS);
  const mint = await stack.rpc.call('zazuTest_createMint', [{ decimals: 6 }]);
  await stack.rpc.call('zazuTest_mintTo', [{ mint, owner: rich.address, amount: 3_500_000 }]);
  await stack.apiOk('/api/wallets/' + rich.id + '/refresh', {});
  await page.goto(stack.url('/wallets/' + rich.id));
  await page.waitForSelector('#refresh-btn');
  await page.click('.tab[data-tab="settings"]');
  asked = null;
  page.onDialog = (d) => { asked = { type: d.type(), message: d.message() }; return 'rich wallet'; };
  await page.click('#delete-btn');
  await page.waitForSelector('.toast-error');
  assert.equal(await page.textContent('.toast-error'), 'The name does not match: the wallet was not deleted.');
  assert.equal(asked.type, 'prompt');
  assert.match(asked.message, /^Delete wallet "Rich wallet"\?\n\nIt holds 2(\.0+)? SOL and 3\.5(0*) /);
  assert.match(asked.message, /This wallet holds funds: type its name to delete it\.$/);
  assert.ok(await walletNamed('Rich wallet'));
  page.onDialog = () => 'Rich wallet';
  await page.click('#delete-btn');
  await page.waitForURL(stack.url('/wallets'));
  assert.equal(await walletNamed('Rich wallet'), undefined);
  assert.deepEqual(page.errors, []);
  await page.close();
});
