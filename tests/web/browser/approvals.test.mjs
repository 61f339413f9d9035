// Approvals tell the truth, in the browser against the real daemon and the
// local Solana runtime: an agent's send from a locked wallet asks for the
// wallet's password in the approval step (the request keeps waiting until
// it is given) and then shows the signature the agent received; a send that
// fails shows the agent's error, never a success; a request done without a
// transaction names who received its result, the agent or the dapp.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import path from 'node:path';
import { Stack, indicator, listed, readable, until } from './stack.mjs';

const stack = new Stack();
const LAMPORTS = 1_000_000_000;
let from;
let to;

before(async () => {
  await stack.start();
  from = await stack.apiOk('/api/wallets/create', { name: 'vault', password: 'vault-pw' });
  to = await stack.apiOk('/api/wallets/create', { name: 'dest' });
  // The sender set for testnet, its endpoint the runtime, which serves
  // devnet: the explorer links of its requests name the network the send
  // went to (the daemon's link), not the cluster the wallet was set for.
  await stack.apiOk('/api/wallets/settings', { wallet_id: from.id, cluster: 'testnet', custom_rpc_url: stack.rpc.url });
  await stack.apiOk('/api/wallets/settings', { wallet_id: to.id, custom_rpc_url: stack.rpc.url });
  await stack.rpc.airdrop(from.address, 3 * LAMPORTS);
});
after(() => stack.stop());

// An agent's send that waits for the human; its row is on the page (shown,
// as the human shows new requests).
async function agentSend(page, amount) {
  const id = randomUUID();
  const answer = stack.agent({ type: 'wallet_send', request_id: id, wallet_name: 'vault', recipient: to.address, amount });
  answer.catch(() => {});
  const row = await listed(page, id);
  await row.locator('.btn-approve').waitFor({ timeout: 20000 });
  return { id, answer, row };
}

async function statusOf(id) {
  return (await stack.apiOk('/api/requests')).find((r) => r.id === id)?.status;
}

test('a send from a locked wallet asks for the password, then shows the signature', async () => {
  const page = await stack.requestsPage();
  const { id, answer, row } = await agentSend(page, '0.5');
  await row.locator(readable('.btn-approve')).click();

  // The password is asked in the page; a wrong one is refused and the
  // request keeps waiting.
  await page.waitForSelector('#approval-password');
  await page.fill('#approval-password', 'wrong');
  await page.click('#approval-password-ok');
  await page.waitForFunction(() => /Try again\.$/.test(document.querySelector('#password-overlay .form-hint')?.textContent || ''));
  assert.equal(await statusOf(id), 'Pending');
  await stack.screenshot(page, 'approval-password');

  await page.fill('#approval-password', 'vault-pw');
  await page.click('#approval-password-ok');
  const a = await answer;
  assert.equal(a.type, 'transaction_result', JSON.stringify(a));
  assert.equal(a.success, true, JSON.stringify(a));
  assert.equal(await stack.rpc.balance(to.address), 0.5 * LAMPORTS);
  // The toast and then the row show the signature the agent got.
  await page.waitForFunction((sig) => [...document.querySelectorAll('.toast')]
    .some((t) => t.textContent === 'Approved: sent, signature ' + sig.slice(0, 16) + '...'), a.signature);
  const link = page.locator('#request-list a.list-item[href="/requests/' + id + '"] .request-outcome a');
  await link.waitFor({ timeout: 20000 });
  assert.equal(await link.getAttribute('href'), 'https://explorer.solana.com/tx/' + a.signature + '?cluster=devnet');
  assert.equal(await statusOf(id), 'Approved');
  await stack.screenshot(page, 'approval-signature');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('a send that fails shows the agent\'s error, not a success', async () => {
  const page = await stack.requestsPage();
  const { id, answer, row } = await agentSend(page, '1000');
  await row.locator(readable('.btn-approve')).click();
  const a = await answer;
  assert.equal(a.success, false, JSON.stringify(a));
  await page.waitForFunction(() => [...document.querySelectorAll('.toast-error')]
    .some((t) => t.textContent.startsWith('Approved, but it failed: ')));
  assert.equal(await page.$$eval('.toast-success', (ts) => ts.filter((t) => /^(Done|Approved)/.test(t.textContent)).length), 0);
  const outcome = page.locator('#request-list a.list-item[href="/requests/' + id + '"] .request-outcome');
  await outcome.waitFor({ timeout: 20000 });
  assert.match(await outcome.textContent(), /^Failed: /);
  // The detail page says the same.
  await page.goto(stack.url('/requests/' + id));
  await page.waitForSelector('#req-info .request-outcome');
  assert.match(await page.textContent('#req-info .request-outcome'), /^Failed: /);
  await stack.screenshot(page, 'approval-failed');
  assert.deepEqual(page.errors, []);
  await page.close();
});

// The outcome is kept with the request by the daemon: a tab that did not
// approve (a fresh one: nothing remembered in it) and a reload show the
// signature or the failure, and a request nobody decided in time reads as
// expired, not denied.
test('outcomes show in every tab and after a reload; a timed-out request reads as expired', async () => {
  // Decided by another front end: the client API, not this page.
  await stack.apiOk('/api/wallets/unlock', { wallet_id: from.id, password: 'vault-pw' });
  const decideElsewhere = async (amount) => {
    const id = randomUUID();
    const answer = stack.agent({ type: 'wallet_send', request_id: id, wallet_name: 'vault', recipient: to.address, amount });
    answer.catch(() => {});
    await until('the request to wait', async () => (await statusOf(id)) === 'Pending');
    await stack.api('/api/requests/approve', { request_id: id });
    return { id, answer: await answer };
  };
  const sent = await decideElsewhere('0.125');
  assert.equal(sent.answer.success, true, JSON.stringify(sent.answer));
  const failed = await decideElsewhere('1000');
  assert.equal(failed.answer.success, false, JSON.stringify(failed.answer));
  const rows = await stack.apiOk('/api/requests');
  const failedRow = rows.find((r) => r.id === failed.id);
  assert.equal(failedRow.outcome, 'failed');
  assert.equal(failedRow.outcome_reason, failed.answer.error);
  assert.equal(rows.find((r) => r.id === sent.id).tx_signature, sent.answer.signature);

  const page = await stack.requestsPage();
  for (let round = 0; round < 2; ++round) {
    if (round === 1) await page.reload();
    const link = page.locator('#request-list a.list-item[href="/requests/' + sent.id + '"] .request-outcome a');
    await link.waitFor({ timeout: 20000 });
    assert.equal(await link.getAttribute('href'), 'https://explorer.solana.com/tx/' + sent.answer.signature + '?cluster=devnet');
    const outcome = page.locator('#request-list a.list-item[href="/requests/' + failed.id + '"] .request-outcome');
    await outcome.waitFor({ timeout: 20000 });
    assert.match(await outcome.textContent(), /^Failed: ./);
  }
  await page.goto(stack.url('/requests/' + sent.id));
  await page.waitForSelector('#req-info .request-outcome a');
  assert.equal(await page.getAttribute('#req-info .request-outcome a', 'href'), 'https://explorer.solana.com/tx/' + sent.answer.signature + '?cluster=devnet');
  assert.doesNotMatch(await page.textContent('#req-info'), /null/);
  await stack.screenshot(page, 'outcome-other-tab');

  // Nobody decides in time (a daemon started with a short approval time).
  await stack.stopDaemon();
  stack.env.ZAZU_APPROVAL_TIMEOUT_MS = '1000';
  await stack.startDaemon();
  const late = randomUUID();
  const told = await stack.agent({ type: 'wallet_list', request_id: late });
  assert.equal(told.message, 'Request timed out waiting for approval (5 minutes)');
  const expired = (await stack.apiOk('/api/requests')).find((r) => r.id === late);
  assert.equal(expired.status, 'Denied');
  assert.equal(expired.outcome, 'expired');
  await page.goto(stack.url('/requests'));
  const item = page.locator('#request-list a.list-item[href="/requests/' + late + '"]');
  await item.locator('.request-outcome').waitFor({ timeout: 20000 });
  assert.equal(await item.locator('.badge').textContent(), 'Expired');
  assert.equal(await item.locator('.request-outcome').textContent(), 'Expired: nobody decided in time');
  await page.goto(stack.url('/requests/' + late));
  await page.waitForSelector('#req-info .request-outcome');
  assert.match(await page.textContent('#req-info'), /StatusExpired/);
  assert.doesNotMatch(await page.textContent('#req-info'), /null|Denied/);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// A dapp's message signed, or its transaction signed only, sends nothing: the
// row says what the wallet knows, that the relay took the answer for the
// dapp (never that the dapp received it), as an agent's says the agent got
// it (rows kept by an older build, written while the daemon was stopped, in
// every tab). A row this build keeps says so apart from what ran: the dapp
// not told yet (and when it is), told, or not told.
test('a request done without a transaction names who received its result', async () => {
  const rows = [
    [randomUUID(), 'wc_sign_message', 'DApp request: "Test Dapp" (https://dapp.test) asks wallet X on devnet to sign a message: "Sign in"'],
    [randomUUID(), 'wc_sign_transaction', 'DApp request: "Test Dapp" (https://dapp.test) asks wallet X on devnet to sign a transaction'],
    [randomUUID(), 'wallet_list', 'List wallets'],
    [randomUUID(), 'wc_sign_message', 'DApp request: "Test Dapp" (https://dapp.test) asks wallet X on devnet to sign a message: "Later"', 'waiting'],
    [randomUUID(), 'wc_sign_message', 'DApp request: "Test Dapp" (https://dapp.test) asks wallet X on devnet to sign a message: "Now"', 'told'],
    [randomUUID(), 'wc_sign_message', 'DApp request: "Test Dapp" (https://dapp.test) asks wallet X on devnet to sign a message: "Never"', 'not_told'],
  ];
  await stack.stopDaemon();
  const db = path.join(stack.env.XDG_DATA_HOME, 'zazu', 'zazu.db');
  const quote = (t) => (t === null ? 'NULL' : "'" + t.replace(/'/g, "''") + "'");
  const now = new Date().toISOString();
  const sql = rows.map(([id, action, description, dapp]) =>
    'INSERT INTO requests (id, action, description, status, received_at, decided_at, outcome, dapp_answer) VALUES (' +
    [id, action, description, 'approved', now, now, 'success', dapp ?? null].map(quote).join(', ') + ');').join('\n');
  execFileSync('sqlite3', [db, sql]);
  await stack.startDaemon();
  const page = await stack.requestsPage();
  const handed = 'Done; the answer was handed to the relay for the dapp';
  const expected = [handed, handed, 'Done: the agent received the result.', 'Done.', 'Done.', 'Done.'];
  const told = [null, null, null,
    'DApp not told yet: its answer is kept, and given once the relay connection is back',
    'DApp told: the relay took its answer',
    'DApp not told: its answer could not be given'];
  for (const [i, [id]] of rows.entries()) {
    const item = page.locator('#request-list a.list-item[href="/requests/' + id + '"]');
    await item.locator('.request-outcome').waitFor({ timeout: 20000 });
    assert.equal(await item.locator('.request-outcome').textContent(), expected[i]);
    if (told[i] === null) assert.equal(await item.locator('.request-dapp').count(), 0);
    else assert.equal(await item.locator('.request-dapp').textContent(), told[i]);
  }
  await page.goto(stack.url('/requests/' + rows[0][0]));
  await page.waitForSelector('#req-info .request-outcome');
  assert.equal(await page.textContent('#req-info .request-outcome'), expected[0]);
  await page.goto(stack.url('/requests/' + rows[3][0]));
  await page.waitForSelector('#req-info .request-dapp');
  assert.equal(await page.textContent('#req-info .request-outcome'), expected[3]);
  assert.equal(await page.textContent('#req-info .request-dapp'), told[3]);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// An approval binds the text it showed. Two tabs show one agent's token send
// to a recipient that holds an account of the token; the recipient closes it.
// Tab A approves: nothing is sent, and the request is asked again naming the
// rent now due. Tab B's dialog, opened on the first text and still open, is
// then accepted: refused in those words with the current text, nothing sent,
// the request still waiting; B's row then reads the current text, and an
// approval of that text runs it at exactly those figures.
test('an approval still open on a text the request no longer reads runs nothing', async () => {
  // The request waits as long as a person needs (a test above shortened
  // the daemon's approval time).
  if (stack.env.ZAZU_APPROVAL_TIMEOUT_MS !== undefined) {
    await stack.stopDaemon();
    delete stack.env.ZAZU_APPROVAL_TIMEOUT_MS;
    await stack.startDaemon();
  }
  const FEE = 5000;
  const rent = await stack.rpc.call('getMinimumBalanceForRentExemption', [165]);
  const payer = await stack.wallet('payer', 2 * LAMPORTS);
  const holder = await stack.apiOk('/api/wallets/create', { name: 'holder' });
  const mint = await stack.rpc.call('zazuTest_createMint', [{ decimals: 6 }]);
  await stack.rpc.call('zazuTest_mintTo', [{ mint, owner: payer.address, amount: 1_000_000_000 }]);
  const account = await stack.rpc.call('zazuTest_mintTo', [{ mint, owner: holder.address, amount: 0 }]);
  const noRent = '(the recipient holds an account of this token: no rent)';

  const tabA = await stack.requestsPage();
  const tabB = await stack.requestsPage();
  // Tab B holds its dialog open until the test answers it.
  tabB.removeAllListeners('dialog');
  let dialogB;
  const dialogShown = new Promise((resolve) => tabB.on('dialog', (d) => { dialogB = d; resolve(d); }));

  const id = randomUUID();
  const answer = stack.agent({ type: 'wallet_token_send', request_id: id, wallet_name: 'payer', mint,
    recipient: holder.address, amount: '2' });
  answer.catch(() => {});
  const rowA = await listed(tabA, id);
  const rowB = await listed(tabB, id);
  await rowA.locator('.btn-approve').waitFor({ timeout: 20000 });
  await rowB.locator('.btn-approve').waitFor({ timeout: 20000 });
  const first = (await stack.apiOk('/api/requests')).find((r) => r.id === id);
  assert.ok(first.description.endsWith(noRent), first.description);

  const pressedB = rowB.locator(readable('.btn-approve')).click();
  const shownB = await dialogShown;
  assert.ok(shownB.message().includes(noRent), shownB.message());

  // The recipient closes its account; tab A approves what it now shows.
  await stack.rpc.call('zazuTest_setAccount', [{ address: account, lamports: 0 }]);
  const before = await stack.rpc.balance(payer.address);
  const refusedA = tabA.waitForResponse((r) => r.url().endsWith('/api/requests/approve'));
  await rowA.locator(readable('.btn-approve')).click();
  const a = await (await refusedA).json();
  assert.equal(a.ok, false, JSON.stringify(a));
  assert.match(a.error, /Not sent: more would leave the wallet than was approved\. The request waits for your decision again: /);
  const again = (await stack.apiOk('/api/requests')).find((r) => r.id === id);
  assert.equal(again.status, 'Pending');
  assert.ok(again.description.includes('SOL rent to open the recipient\'s account of this token'), again.description);
  assert.equal(await stack.rpc.balance(payer.address), before);

  // Tab B's dialog, still showing the first text, is accepted.
  const refusedB = tabB.waitForResponse((r) => r.url().endsWith('/api/requests/approve'));
  const changed = 'The request changed since it was shown: ' + again.description + '. Read it again and decide.';
  const toldB = tabB.waitForFunction((t) => [...document.querySelectorAll('.toast')].some((e) => e.textContent === t),
    changed);
  toldB.catch(() => {});
  await dialogB.accept();
  await pressedB;
  const b = await (await refusedB).json();
  assert.equal(b.ok, false, JSON.stringify(b));
  await toldB;
  assert.equal(await stack.rpc.balance(payer.address), before, 'nothing was sent');
  assert.equal((await stack.apiOk('/api/requests')).find((r) => r.id === id).status, 'Pending');
  // B's row reads what the request reads now.
  await tabB.waitForFunction(([sel, text]) => document.querySelector(sel + ' .request-description')?.textContent === text,
    ['#request-list a.list-item[href="/requests/' + id + '"]', again.description]);
  await stack.screenshot(tabB, 'approval-changed-since-shown');
  assert.deepEqual([first.revision, again.revision], [1, 2]);

  // Approved as it reads now: exactly that leaves.
  const dialogAgain = new Promise((resolve) => tabB.once('dialog', resolve));
  const pressedAgain = rowB.locator(readable('.btn-approve')).click();
  const shownAgain = await dialogAgain;
  assert.ok(shownAgain.message().includes(again.description), shownAgain.message());
  await shownAgain.accept();
  await pressedAgain;
  const done = await answer;
  assert.equal(done.success, true, JSON.stringify(done));
  assert.equal(before - await stack.rpc.balance(payer.address), FEE + rent);
  assert.deepEqual(tabA.errors, []);
  assert.deepEqual(tabB.errors, []);
  await tabA.close();
  await tabB.close();
});
