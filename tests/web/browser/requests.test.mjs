// Agent requests decided from the requests page: the request arrives on the
// daemon's agent socket, its toast comes through the event stream, the page
// shows it with its whole description, and Approve (after the confirmation
// that shows the description) or Deny answers the waiting agent.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Stack, indicator, until, sleep } from './stack.mjs';

const stack = new Stack();
const hostile = '<img src=x onerror="window.__xss=3">';

before(async () => {
  await stack.start({ rpc: false });
  await stack.apiOk('/api/wallets/create', { name: 'main' });
});
after(() => stack.stop());

// Sends an agent request and waits for its toast and for the reloaded page
// to list it; resolves with the agent's pending answer, wrapped (an async
// function returning the bare promise would wait for the answer itself).
async function arrive(page, line, description) {
  const answer = stack.agent(line);
  answer.catch(() => {});
  await page.waitForFunction(() => [...document.querySelectorAll('.toast')].some((t) => t.textContent === 'New request pending'),
    null, { timeout: 20000 });
  await page.waitForFunction((d) => [...document.querySelectorAll('#request-list .list-item')]
    .some((e) => e.querySelector('.request-description')?.textContent === d && e.querySelector('.btn-approve')),
  description, { timeout: 20000 });
  return { answer };
}

function row(page, description) {
  return page.locator('#request-list .list-item', { has: page.locator('.request-description', { hasText: description }) });
}

async function statusOf(id) {
  const list = await stack.apiOk('/api/requests');
  return list.find((r) => r.id === id)?.status;
}

test('approve after the toast: the confirmation shows the description, the agent gets its answer', async () => {
  const page = await stack.requestsPage();
  const description = "Get details for 'main' on devnet";
  const { answer } = await arrive(page, { type: 'wallet_details', request_id: '00000000-0000-4000-8000-0000000b0001', wallet_name: 'main' }, description);
  await stack.screenshot(page, 'requests-pending');

  // Cancelling the confirmation decides nothing.
  page.onDialog = () => false;
  await row(page, description).locator('.btn-approve').click();
  await until('the confirmation', async () => page.dialogs.length === 1);
  assert.deepEqual(page.dialogs[0], { type: 'confirm', message: 'Approve this request?\n\n' + description });
  await sleep(500);
  assert.equal(await statusOf('00000000-0000-4000-8000-0000000b0001'), 'Pending');

  page.onDialog = () => true;
  await row(page, description).locator('.btn-approve').click();
  const a = await answer;
  assert.equal(a.type, 'wallet_details', JSON.stringify(a));
  assert.equal(a.request_id, '00000000-0000-4000-8000-0000000b0001');
  assert.equal(a.name, 'main');
  assert.equal(await statusOf('00000000-0000-4000-8000-0000000b0001'), 'Approved');
  // The page reloads and shows the decision.
  await page.waitForFunction((d) => [...document.querySelectorAll('#request-list .list-item')]
    .some((e) => e.querySelector('.request-description')?.textContent === d && !e.querySelector('.btn-approve')
      && e.querySelector('.badge')?.textContent === 'Approved'), description, { timeout: 20000 });
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('deny after the toast: the agent is told, nothing runs', async () => {
  const page = await stack.requestsPage();
  const { answer } = await arrive(page, { type: 'wallet_list', request_id: '00000000-0000-4000-8000-0000000b0002' }, 'List wallets');
  page.dialogs.length = 0;
  await row(page, 'List wallets').locator('.btn-deny').click();
  assert.deepEqual(await answer, { type: 'error', request_id: '00000000-0000-4000-8000-0000000b0002', message: 'Request denied by user' });
  assert.deepEqual(page.dialogs, []);
  assert.equal(await statusOf('00000000-0000-4000-8000-0000000b0002'), 'Denied');
  await page.waitForFunction(() => [...document.querySelectorAll('#request-list .badge')].some((b) => b.textContent === 'Denied'),
    null, { timeout: 20000 });
  await stack.screenshot(page, 'requests-decided');
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('an agent\'s hostile text shows as text in the list, the detail page and the confirmation', async () => {
  const page = await stack.requestsPage();
  const description = "Get details for '" + hostile + "'";
  const { answer } = await arrive(page, { type: 'wallet_details', request_id: '00000000-0000-4000-8000-0000000b0003', wallet_name: hostile }, description);
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.equal(await page.$$eval('main img[src="x"]', (es) => es.length), 0);

  await page.goto(stack.url('/requests/00000000-0000-4000-8000-0000000b0003'));
  await page.waitForFunction(() => !document.querySelector('#req-info .loading'));
  assert.ok((await page.textContent('#req-info')).includes(description));
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.equal(await page.$$eval('main img[src="x"]', (es) => es.length), 0);

  await page.goto(stack.url('/requests'));
  await page.waitForFunction(() => document.querySelector('#request-list .btn-deny'));
  await row(page, hostile).locator('.btn-deny').click();
  assert.equal((await answer).message, 'Request denied by user');
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.deepEqual(page.errors, []);
  await page.close();
});
