// Deciding agents' requests in the browser against the real daemon and the
// local Solana runtime: a password being typed into an approval stays when
// another request arrives (the list is read again in place); a double press
// on Approve asks once and acts once; a key request is answered at once
// (no approval could grant it, so none is offered); a request whose agent
// hung up says so on its page; contacts keep their memo, hold only valid
// addresses, and the approval's "Contact:" note names whole addresses only.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import path from 'node:path';
import { randomUUID } from 'node:crypto';
import { Stack, indicator, listed, readable, until, sleep } from './stack.mjs';

const stack = new Stack();
const LAMPORTS = 1_000_000_000;
let vault;
let dest;

before(async () => {
  await stack.start();
  vault = await stack.apiOk('/api/wallets/create', { name: 'vault', password: 'vault-pw' });
  dest = await stack.apiOk('/api/wallets/create', { name: 'dest' });
  for (const w of [vault, dest]) await stack.apiOk('/api/wallets/settings', { wallet_id: w.id, custom_rpc_url: stack.rpc.url });
  await stack.rpc.airdrop(vault.address, 3 * LAMPORTS);
});
after(() => stack.stop());

const rowOf = (page, id) => page.locator('#request-list a.list-item[href="/requests/' + id + '"]');

// An agent request that waits; its row is on the page (shown, as the
// human shows new requests).
async function waiting(page, request) {
  const id = randomUUID();
  const answer = stack.agent({ request_id: id, ...request });
  answer.catch(() => {});
  await listed(page, id);
  await rowOf(page, id).locator('.btn-approve').waitFor({ timeout: 20000 });
  return { id, answer };
}

test('a password typed into an approval stays when another request arrives', async () => {
  const page = await stack.requestsPage();
  await page.evaluate(() => { window.__notReloaded = true; });
  const first = await waiting(page, { type: 'wallet_send', wallet_name: 'vault', recipient: dest.address, amount: '0.25' });
  await rowOf(page, first.id).locator(readable('.btn-approve')).click();
  await page.waitForSelector('#approval-password');
  await page.type('#approval-password', 'vault-');
  // Another agent asks meanwhile: the page says so above the list, the
  // overlay and what was typed stay (the page is not loaded again).
  const second = stack.agent({ request_id: randomUUID(), type: 'wallet_details', wallet_name: 'dest' });
  second.catch(() => {});
  await page.waitForFunction(() => document.getElementById('new-requests')?.textContent === '1 new request: show',
    null, { timeout: 20000 });
  assert.equal(await page.inputValue('#approval-password'), 'vault-');
  assert.equal(await page.evaluate(() => window.__notReloaded), true);
  await stack.screenshot(page, 'approval-password-kept');
  await page.type('#approval-password', 'pw');
  await page.click('#approval-password-ok');
  await page.waitForSelector('#password-overlay', { state: 'detached' });
  const a = await first.answer;
  assert.equal(a.success, true, JSON.stringify(a));
  assert.equal(await stack.rpc.balance(dest.address), 0.25 * LAMPORTS);
  // Shown, the other request is listed, waiting.
  await page.click('#show-requests');
  const pending = (await stack.apiOk('/api/requests')).filter((r) => r.status === 'Pending');
  assert.equal(pending.length, 1);
  await rowOf(page, pending[0].id).locator('.btn-deny').waitFor({ timeout: 20000 });
  await stack.apiOk('/api/requests/deny', { request_id: pending[0].id });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a double press on Approve asks once and approves once', async () => {
  const page = await stack.requestsPage();
  const approvals = [];
  page.on('request', (r) => { if (r.url().endsWith('/api/requests/approve')) approvals.push(r.postData()); });
  const r = await waiting(page, { type: 'wallet_details', wallet_name: 'dest' });
  page.dialogs.length = 0;
  await rowOf(page, r.id).locator(readable('.btn-approve')).dblclick();
  const a = await r.answer;
  assert.equal(a.type, 'wallet_details', JSON.stringify(a));
  await sleep(1000);
  assert.equal(page.dialogs.length, 1);
  assert.equal(approvals.length, 1);
  // The detail page's button too.
  const d = await waiting(page, { type: 'wallet_details', wallet_name: 'vault' });
  await page.goto(stack.url('/requests/' + d.id));
  page.dialogs.length = 0;
  await page.locator('#req-info .btn-approve').dblclick();
  await d.answer;
  await sleep(1000);
  assert.equal(page.dialogs.length, 1);
  assert.equal(approvals.length, 2);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a key request is answered at once: no approval could grant it, so none is offered', async () => {
  const page = await stack.requestsPage();
  const id = randomUUID();
  const started = Date.now();
  const a = await stack.agent({
    type: 'request_slk', request_id: id, name: 'please', wallet_names: ['vault'], can_balance: true, can_receive: true,
    can_send: true, can_sign: false, max_amount_per_tx: '1', total_amount: '2', whitelist: [], duration_secs: 3600,
  });
  assert.ok(Date.now() - started < 10000);
  assert.equal(a.type, 'error');
  assert.equal(a.message, 'SLK creation requires human approval. Use the TUI or Web UI to approve.');
  await sleep(1500);
  assert.equal((await stack.apiOk('/api/requests')).some((r) => r.id === id), false);
  assert.equal(await rowOf(page, id).count(), 0);
  assert.deepEqual(await stack.apiOk('/api/slks'), []);
  await page.close();
});

test('a request whose agent hung up says so on its page, and cannot be approved', async () => {
  const id = randomUUID();
  const page = await stack.page();
  // The agent asks on a connection of its own, then hangs up.
  const socket = net.connect({ path: path.join(stack.socketDir, 'link.sock') });
  await new Promise((resolve, reject) => { socket.once('connect', resolve); socket.once('error', reject); });
  socket.write(JSON.stringify({ type: 'wallet_send', request_id: id, wallet_name: 'vault', recipient: dest.address,
    amount: '0.5' }) + '\n');
  await until('the request', async () => (await stack.apiOk('/api/requests')).find((r) => r.id === id)?.status === 'Pending');
  await page.goto(stack.url('/requests/' + id));
  await page.waitForSelector('#req-info .btn-approve');
  const balance = await stack.rpc.balance(dest.address);
  socket.destroy();
  await page.waitForSelector('#req-info .request-outcome', { timeout: 20000 });
  assert.equal(await page.textContent('#req-info .request-outcome'),
    'Agent gone: the agent disconnected before anyone decided; nothing was done');
  assert.match(await page.textContent('#req-info'), /StatusAgent gone/);
  assert.equal(await page.locator('#req-info .btn-approve').count(), 0);
  assert.doesNotMatch(await page.textContent('#req-info'), /null/);
  await stack.screenshot(page, 'request-agent-gone');
  const tried = await stack.api('/api/requests/approve', { request_id: id });
  assert.equal(tried.ok, false);
  assert.equal(await stack.rpc.balance(dest.address), balance);
  const row = (await stack.apiOk('/api/requests')).find((r) => r.id === id);
  assert.equal(row.status, 'Denied');
  assert.equal(row.outcome, 'not_delivered');

  // An agent that only ends its sending side still gets its answer.
  const half = randomUUID();
  const s2 = net.connect({ path: path.join(stack.socketDir, 'link.sock') });
  await new Promise((resolve) => s2.once('connect', resolve));
  let got = '';
  s2.setEncoding('utf8');
  s2.on('data', (d) => { got += d; });
  s2.end(JSON.stringify({ type: 'wallet_details', request_id: half, wallet_name: 'dest' }) + '\n');
  await until('the half-closed request', async () => (await stack.apiOk('/api/requests')).find((r) => r.id === half)?.status === 'Pending');
  await sleep(500);
  await stack.apiOk('/api/requests/approve', { request_id: half });
  await until('its answer', async () => got.includes('\n'));
  assert.equal(JSON.parse(got).type, 'wallet_details');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('contacts keep their memo, hold only addresses, and the approval note names whole addresses', async () => {
  const address = dest.address;
  await stack.apiOk('/api/address-book/add', { name: 'Alice', address, memo: 'rent money' });
  const page = await stack.page();
  await page.goto(stack.url('/address-book'));
  await page.click('#contact-list button:has-text("Edit")');
  await page.waitForSelector('#edit-contact-overlay');
  assert.equal(await page.inputValue('#edit-contact-memo'), 'rent money');
  await page.fill('#edit-contact-name', 'Alice B');
  await page.click('#edit-contact-save');
  await page.waitForFunction(() => document.getElementById('contact-list')?.textContent.includes('Alice B'));
  const stored = (await stack.apiOk('/api/address-book')).find((c) => c.name === 'Alice B');
  assert.equal(stored.memo, 'rent money');
  assert.equal(stored.address, address);

  // An address that is none, on the edit form and on the add form.
  await page.click('#contact-list button:has-text("Edit")');
  await page.fill('#edit-contact-address', 'hello');
  await page.click('#edit-contact-save');
  await page.waitForFunction(() => [...document.querySelectorAll('.toast-error')].some((t) => t.textContent === '"hello" is not a Solana address.'));
  assert.equal(await page.isVisible('#edit-contact-overlay'), true);
  assert.equal((await stack.apiOk('/api/address-book')).find((c) => c.id === stored.id).address, address);
  await page.goto(stack.url('/address-book/add'));
  await page.fill('#contact-name', 'Bob');
  await page.fill('#contact-address', 'hello');
  await page.click('#contact-add');
  await page.waitForFunction(() => [...document.querySelectorAll('.toast-error')].some((t) => t.textContent === '"hello" is not a Solana address.'));
  assert.equal((await stack.apiOk('/api/address-book')).some((c) => c.name === 'Bob'), false);

  // The approval's note: a recipient that only begins with the contact's
  // address is not the contact.
  const requests = await stack.requestsPage();
  requests.onDialog = () => false;
  for (const [recipient, noted] of [[address + '2', false], [address, true]]) {
    const r = await waiting(requests, { type: 'wallet_send', wallet_name: 'vault', recipient, amount: '0.01' });
    requests.dialogs.length = 0;
    await rowOf(requests, r.id).locator(readable('.btn-approve')).click();
    await until('the confirmation', async () => requests.dialogs.length === 1);
    assert.equal(requests.dialogs[0].message.includes('\n\nContact: Alice B = ' + address), noted, requests.dialogs[0].message);
    await stack.apiOk('/api/requests/deny', { request_id: r.id });
  }
  assert.deepEqual(page.errors, []);
  assert.deepEqual(requests.errors, []);
  await page.close();
  await requests.close();
});
