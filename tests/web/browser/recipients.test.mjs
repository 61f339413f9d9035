// Text that reads as a Solana address is that address, in the browser
// against the real daemon and the local Solana runtime: the contact forms
// refuse a name that reads as one (with the daemon's words), and a contact
// stored under such a name by an older build never stands for the address
// typed in a send form: the confirmation names that address, and it is paid.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { Stack, until } from './stack.mjs';

const stack = new Stack();
const REFUSED = "A contact's name cannot be a Solana address: give the contact a name that is not an address";
const CAROL = 'GmaDrppBC7P5ARKV8g3djiwP89vz1jLK23V2GBjuAEGB';
const MALLORY = 'oapfTk8FG2np1vSoGANkbijWiQApHZMFAytSdCoass9';
const TRENT = 'FMUEmtxhU46GzhKF4FW9MLJdQWiLgjiXP9TYRWSrqTpV';

before(async () => {
  await stack.start();
});
after(() => stack.stop());

const toasted = (page, text) => page.waitForFunction(
  (t) => [...document.querySelectorAll('.toast-error')].some((e) => e.textContent === t), text);

test('the contact forms refuse a name that reads as an address', async () => {
  const page = await stack.page();
  await page.goto(stack.url('/address-book/add'));
  for (const name of [CAROL, '  ' + CAROL]) {
    await page.fill('#contact-name', name);
    await page.fill('#contact-address', MALLORY);
    await page.click('#contact-add');
    await toasted(page, REFUSED);
    assert.equal(page.url(), stack.url('/address-book/add'));
  }
  assert.deepEqual(await stack.apiOk('/api/address-book'), []);

  await page.fill('#contact-name', 'Trent');
  await page.fill('#contact-address', TRENT);
  await Promise.all([page.waitForURL(stack.url('/address-book')), page.click('#contact-add')]);
  await page.waitForFunction(() => document.getElementById('contact-list')?.textContent.includes('Trent'));
  await page.click('#contact-list button:has-text("Edit")');
  await page.waitForSelector('#edit-contact-overlay');
  await page.fill('#edit-contact-name', CAROL);
  await page.click('#edit-contact-overlay button:has-text("Save")');
  await toasted(page, REFUSED);
  assert.ok(await page.$('#edit-contact-overlay'), 'the form stays open with what was typed');
  assert.deepEqual((await stack.apiOk('/api/address-book')).map((c) => [c.name, c.address]), [['Trent', TRENT]]);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a contact an older build named by an address never stands for that address in a send form', async () => {
  // Stored as the older build let it be (the daemon refuses such a name now).
  const db = path.join(stack.dir, 'data', 'zazu', 'zazu.db');
  execFileSync('sqlite3', [db, "INSERT INTO address_book (name, address, network, created_at) VALUES ('" + CAROL + "', '"
    + MALLORY + "', 'solana', 0)"]);
  assert.ok((await stack.apiOk('/api/address-book')).some((c) => c.name === CAROL && c.address === MALLORY));

  const from = await stack.wallet('Payer', 2_000_000_000);
  const page = await stack.walletPage(from, 'send');
  await page.fill('#send-recipient', CAROL);
  await page.fill('#send-amount', '0.5');
  await page.click('#send-btn');
  await until('the transfer to land', async () => (await stack.rpc.balance(CAROL)) > 0, 60000);
  assert.equal(await stack.rpc.balance(CAROL), 500_000_000);
  assert.equal(await stack.rpc.balance(MALLORY), 0);
  const confirmed = page.dialogs.map((d) => d.message).join('\n');
  assert.match(confirmed, new RegExp('to ' + CAROL + '\\?'));
  assert.ok(!confirmed.includes(MALLORY), confirmed);

  // Its name typed otherwise (letter case changed) finds no contact either.
  await page.fill('#send-recipient', CAROL.toLowerCase());
  await page.click('#send-btn');
  await page.waitForFunction(() => document.getElementById('send-result').textContent.includes('neither'));
  assert.equal(await page.textContent('#send-result'),
    '"' + CAROL.toLowerCase() + '" is neither a Solana address nor the name of a contact.');
  assert.equal(await stack.rpc.balance(MALLORY), 0);
  assert.deepEqual(page.errors, []);
  await page.close();
});
