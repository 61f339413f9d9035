// The contacts pages against the real daemon: a contact added through the
// form, named as markup, shows as text in the list and in the edit overlay;
// editing and deleting go through to the daemon.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Stack, indicator, until } from './stack.mjs';

const stack = new Stack();
const hostile = '<img src=x onerror="window.__xss=4">';
const address = '4Nd1mBQtrMJVYVfKf2PJy9NZUZdTAsp7D4xWLs4gDB4T';

before(async () => {
  await stack.start({ rpc: false });
});
after(() => stack.stop());

async function noScriptRan(page) {
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.equal(await page.$$eval('img[src="x"]', (es) => es.length), 0);
}

test('a contact named as markup: added through the form, shown as text, edited and deleted', async () => {
  const page = await stack.page();
  await page.goto(stack.url('/address-book/add'));
  assert.equal(await indicator(page), 'connected');
  await page.fill('#contact-name', hostile);
  await page.fill('#contact-address', address);
  await Promise.all([page.waitForURL(stack.url('/address-book')), page.click('#contact-add')]);
  await page.waitForFunction((n) => document.getElementById('contact-list')?.textContent.includes(n), hostile);
  await noScriptRan(page);
  const stored = (await stack.apiOk('/api/address-book')).find((c) => c.name === hostile);
  assert.ok(stored, 'the contact is stored under its name as typed');
  assert.equal(stored.address, address);
  await stack.screenshot(page, 'contacts-hostile');

  await page.click('#contact-list button:has-text("Edit")');
  await page.waitForSelector('#edit-contact-overlay');
  assert.equal(await page.inputValue('#edit-contact-name'), hostile);
  await noScriptRan(page);
  await page.fill('#edit-contact-name', 'Alice');
  await page.click('#edit-contact-overlay button:has-text("Save")');
  await page.waitForFunction(() => document.getElementById('contact-list')?.textContent.includes('Alice'));
  assert.deepEqual((await stack.apiOk('/api/address-book')).map((c) => c.name), ['Alice']);

  page.dialogs.length = 0;
  await page.click('#contact-list button:has-text("Delete")');
  await page.waitForFunction(() => document.getElementById('contact-list')?.textContent.includes('No contacts'));
  assert.equal(page.dialogs.length, 1);
  assert.deepEqual(await stack.apiOk('/api/address-book'), []);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// A contact deleted elsewhere (a terminal, an agent) leaves an open address
// book at once; a Delete pressed on a row that was already gone says so,
// never "Contact deleted"; a contact given an address another contact has
// is refused in plain words.
test('the address book follows a contact deleted elsewhere, and a stale Delete says it was already gone', async () => {
  const other = '9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM';
  const added = await stack.apiOk('/api/address-book/add', { name: 'Gone soon', address: other, network: 'solana', memo: null });
  const page = await stack.page();
  await page.goto(stack.url('/address-book'));
  await page.waitForFunction(() => document.getElementById('contact-list')?.textContent.includes('Gone soon'));
  await until('the event stream', () => page.evaluate(() => eventStreamOpen === true));

  await stack.apiOk('/api/address-book/delete', { id: added.id });
  await page.waitForFunction(() => !document.getElementById('contact-list')?.textContent.includes('Gone soon'),
    null, { timeout: 15000 });

  // The row's Delete as it was before the list followed.
  await page.evaluate((c) => deleteContact(c), { id: added.id, name: 'Gone soon', address: other });
  await page.waitForFunction(() => [...document.querySelectorAll('.toast')].some(
    (t) => t.textContent.includes('The contact was already deleted')));
  assert.equal(await page.evaluate(() => [...document.querySelectorAll('.toast')].some(
    (t) => t.textContent === 'Contact deleted')), false);

  // One address, one contact: the refusal in plain words.
  await stack.apiOk('/api/address-book/add', { name: 'First', address: other, network: 'solana', memo: null });
  const again = await stack.api('/api/address-book/add', { name: 'Second', address: other, network: 'solana', memo: null });
  assert.equal(again.ok, false);
  assert.equal(again.error, 'Daemon error: Another contact already has the address ' + other);
  assert.deepEqual(page.errors, []);
  await page.close();
});
