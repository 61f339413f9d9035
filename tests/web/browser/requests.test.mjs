// Agent requests decided from the requests page: the request arrives on the
// daemon's agent socket, its toast comes through the event stream, the page
// shows it with its whole description, and Approve (after the confirmation
// that shows the description) or Deny answers the waiting agent.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { ROW_CHANGED, Stack, indicator, readable, until, sleep } from './stack.mjs';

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
  await row(page, description).locator(readable('.btn-approve')).click();
  await until('the confirmation', async () => page.dialogs.length === 1);
  assert.deepEqual(page.dialogs[0], { type: 'confirm', message: 'Approve this request?\n\n' + description });
  await sleep(500);
  assert.equal(await statusOf('00000000-0000-4000-8000-0000000b0001'), 'Pending');

  page.onDialog = () => true;
  await row(page, description).locator(readable('.btn-approve')).click();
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
  await row(page, 'List wallets').locator(readable('.btn-deny')).click();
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
  await row(page, hostile).locator(readable('.btn-deny')).click();
  assert.equal((await answer).message, 'Request denied by user');
  assert.equal(await page.evaluate(() => window.__xss), undefined);
  assert.deepEqual(page.errors, []);
  await page.close();
});

// A click on a row's Approve or Deny acts only on the request that stood
// under the pointer for the read pause (a second). The list is drawn again
// about a second after a request arrives or goes, newest first, so a redraw
// can move another request's row under a pointer aimed at the one before.
// The clicks are the mouse's, at the coordinates where the aimed-at button
// stood: a locator's click would wait for its element to stand still.
// A request of the agent's that the daemon lists as waiting; `answer` is
// the agent's answer to come.
async function waiting() {
  const id = randomUUID();
  const answer = stack.agent({ type: 'wallet_details', request_id: id, wallet_name: 'main' });
  answer.catch(() => {});
  await until('the request ' + id, async () => (await stack.apiOk('/api/requests')).some((r) => r.id === id));
  return { id, answer };
}

const rowById = (page, id) => page.locator('#request-list a.list-item[href="/requests/' + id + '"]');

// The button's centre, once its row has stood the read pause (before it,
// the page draws the button as not yet readable).
async function aimAt(page, id, button) {
  const b = rowById(page, id).locator(readable(button));
  await b.waitFor({ timeout: 20000 });
  const box = await b.boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// The row whose `button` is at the point, and whether it stood the pause.
const atPoint = (page, { x, y }, button) => page.evaluate(([px, py, sel]) => {
  const b = document.elementFromPoint(px, py)?.closest(sel);
  const row = b?.closest('a.list-item');
  return b && row ? { href: row.getAttribute('href'), settling: b.classList.contains('btn-settling') } : null;
}, [x, y, button]);

// What moves another row under the pointer: `stand` leaves requests
// waiting (the top one of them is aimed at), and `move` makes the list put
// another request's row where the aimed-at one stood and names it.
const moves = {
  'a new arrival above': {
    stand: async () => [await waiting()],
    move: async () => waiting(),
  },
  'the row there deleted elsewhere': {
    stand: async () => [await waiting(), await waiting()],
    move: async (aimed, rest) => {
      await stack.apiOk('/api/requests/delete', { request_id: aimed.id });
      return rest[0];
    },
  },
};

for (const [how, button] of [['a new arrival above', '.btn-deny'], ['a new arrival above', '.btn-approve'],
  ['the row there deleted elsewhere', '.btn-deny']]) {
  test('a click as ' + how + ' puts another row under the pointer decides nothing (' + button + '); '
    + 'once that row has stood, it decides', async () => {
    const started = Date.now();
    const m = moves[how];
    const standing = await m.stand();
    const page = await stack.requestsPage();
    const decisions = [];
    page.on('request', (r) => { if (/\/api\/requests\/(approve|deny)$/.test(r.url())) decisions.push(r.url()); });
    const hrefs = await page.$$eval('#request-list a.list-item', (rs) => rs.map((r) => r.getAttribute('href')));
    const [aimed, ...rest] = standing.sort((a, b) => hrefs.indexOf('/requests/' + a.id) - hrefs.indexOf('/requests/' + b.id));
    const point = await aimAt(page, aimed.id, button);
    const moved = Date.now();
    const other = await m.move(aimed, rest);
    // The list is drawn again: the other request's button is where the
    // aimed-at one stood. The mouse clicks there at once.
    await page.waitForFunction(([px, py, sel, href]) => document.elementFromPoint(px, py)?.closest(sel)
      ?.closest('a.list-item')?.getAttribute('href') === href, [point.x, point.y, button, '/requests/' + other.id],
    { timeout: 20000 });
    page.dialogs.length = 0;
    await page.mouse.click(point.x, point.y);
    const clickedAfter = Date.now() - moved;
    await until('the click\'s answer', async () => decisions.length > 0 || page.dialogs.length > 0
      || page.$$eval('.toast', (ts, t) => ts.some((e) => e.textContent === t), ROW_CHANGED));
    assert.deepEqual({ decisions, dialogs: page.dialogs }, { decisions: [], dialogs: [] },
      'clicked ' + clickedAfter + ' ms after the move');
    const now = await stack.apiOk('/api/requests');
    assert.equal(now.find((x) => x.id === other.id)?.status, 'Pending');
    if (how === 'a new arrival above') assert.equal(now.find((x) => x.id === aimed.id)?.status, 'Pending');
    await stack.screenshot(page, 'requests-row-changed-under-pointer');

    // Once the row there has stood the pause, the same click decides it.
    await page.waitForFunction(([px, py, sel]) => {
      const b = document.elementFromPoint(px, py)?.closest(sel);
      return b && !b.classList.contains('btn-settling');
    }, [point.x, point.y, button], { timeout: 20000 });
    assert.equal((await atPoint(page, point, button))?.href, '/requests/' + other.id);
    await page.mouse.click(point.x, point.y);
    const a = await other.answer;
    if (button === '.btn-deny') {
      assert.deepEqual(a, { type: 'error', request_id: other.id, message: 'Request denied by user' });
    } else {
      assert.equal(a.type, 'wallet_details', JSON.stringify(a));
      assert.equal(page.dialogs.length, 1);
    }
    // The page's request may be reported after the agent has its answer.
    await until('the one decision', async () => decisions.length === 1);
    // None is left waiting for the next case.
    for (const r of standing) {
      if ((await stack.apiOk('/api/requests')).some((x) => x.id === r.id && x.status === 'Pending')) {
        await stack.apiOk('/api/requests/deny', { request_id: r.id });
      }
    }
    assert.deepEqual(page.errors, []);
    await page.close();
    console.log('  ' + how + ' (' + button + '): clicked ' + clickedAfter + ' ms after the move; '
      + (Date.now() - started) + ' ms in all');
  });
}
