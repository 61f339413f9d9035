// Open pages follow the daemon's changes made elsewhere (another page, a
// terminal, an agent), without a reload by hand: a wallet renamed on its page
// or made in another front end shows in an open wallet list; an open wallet
// page shows the balance the daemon announces after money moved into it; an
// open key page shows the key revoked and deleted by another front end; an
// open contact list shows a contact whose event the UI lost in a burst.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Stack, until } from './stack.mjs';

const stack = new Stack();
const LAMPORTS = 1_000_000_000;
before(async () => { await stack.start(); });
after(() => stack.stop());

const bodyHas = (page, text) => page.evaluate((t) => document.body.innerText.includes(t), text);

async function funded(name, lamports) {
  const w = await stack.apiOk('/api/wallets/create', { name });
  await stack.apiOk('/api/wallets/settings', { wallet_id: w.id, custom_rpc_url: stack.rpc.url });
  await stack.rpc.airdrop(w.address, lamports);
  return w;
}

test('a wallet renamed on its page, or made elsewhere, shows in an open wallet list', async () => {
  const w = await stack.apiOk('/api/wallets/create', { name: 'Before rename' });
  const list = await stack.page();
  await list.goto(stack.url('/wallets'));
  await until('the list', () => bodyHas(list, 'Before rename'));

  const own = await stack.page();
  await own.goto(stack.url('/wallets/' + w.id));
  await own.waitForSelector('#refresh-btn');
  await own.click('.tab[data-tab="settings"]');
  await own.fill('#rename-input', 'After rename');
  await own.click('#rename-btn');
  await until('the list to show the new name', async () => (await bodyHas(list, 'After rename'))
    && !(await bodyHas(list, 'Before rename')), 15000);

  await stack.apiOk('/api/wallets/create', { name: 'Made elsewhere' });
  await until('the list to show the new wallet', () => bodyHas(list, 'Made elsewhere'), 15000);
  assert.deepEqual(list.errors, []);
  assert.deepEqual(own.errors, []);
  await list.close();
  await own.close();
});

test('an open wallet page shows the balance the daemon announces after money moved into it', async () => {
  const payer = await funded('Payer', 2 * LAMPORTS);
  const payee = await funded('Payee', 2 * LAMPORTS);
  const page = await stack.page();
  await page.goto(stack.url('/wallets/' + payee.id));
  await until('the balance read when the page opened',
    async () => (await page.textContent('#wallet-balance')) === '2.000000000 SOL');
  // Sent by another front end: the page asks nothing itself.
  await stack.apiOk('/api/wallets/unlock', { wallet_id: payer.id, password: '' });
  await stack.apiOk('/api/wallets/send', { wallet_id: payer.id, recipient: payee.address, amount: '0.5' });
  await until('the announced balance', async () => (await page.textContent('#wallet-balance')) === '2.500000000 SOL', 15000);
  assert.equal(await page.textContent('#balance-age'), '');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('an open key page shows the key revoked, then deleted, by another front end', async () => {
  const key = await stack.apiOk('/api/slks/create', {
    name: 'Followed key', wallet_ids: [], all_wallets: true, duration_secs: 3600, can_balance: true,
  });
  const page = await stack.page();
  await page.goto(stack.url('/keys/' + key.id));
  await page.waitForSelector('#slk-header .badge');
  assert.equal((await page.textContent('#slk-header .badge')).toLowerCase(), 'active');
  await stack.apiOk('/api/slks/revoke', { slk_id: key.id });
  await until('the key shown revoked',
    async () => (await page.textContent('#slk-header .badge')).toLowerCase() === 'revoked', 15000);
  await stack.apiOk('/api/slks/delete', { slk_id: key.id });
  await until('the key shown gone', async () => (await page.$('#slk-header .badge')) === null, 15000);
  await page.close();
});

test('an open page reads its list again once told that events were lost', async () => {
  const w = await stack.apiOk('/api/wallets/create', { name: 'Pinned again and again' });
  const page = await stack.page();
  await page.goto(stack.url('/address-book'));
  await page.waitForFunction(() => document.getElementById('contact-list')?.textContent.includes('No contacts'));
  await page.waitForFunction(() => typeof eventStreamOpen !== 'undefined' && eventStreamOpen === true);
  // The UI's server is stopped while a burst of events comes, far more than
  // the daemon keeps for it; in the middle of it a contact is added, whose
  // own event it never gets (the burst's events change nothing this page
  // shows).
  const pin = { type: 'WalletPin', params: { wallet_id: w.id, pinned: true } };
  const add = { type: 'AddressBookAdd',
    params: { name: 'Added unseen', address: '11111111111111111111111111111112', network: 'solana', memo: null } };
  stack.web.kill('SIGSTOP');
  try {
    await stack.commands([...Array(1000).fill(pin), add, ...Array(1000).fill(pin)]);
  } finally {
    stack.web.kill('SIGCONT');
  }
  await until('the contact added unseen', () => bodyHas(page, 'Added unseen'), 20000);
  assert.deepEqual(page.errors, []);
  await page.close();
});
