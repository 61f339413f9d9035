// Agent requests decided from the requests page: the request arrives on the
// daemon's agent socket, its toast comes through the event stream, the page
// shows it with its whole description, and Approve (after the confirmation
// that shows the description) or Deny answers the waiting agent.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { ROW_CHANGED, Stack, indicator, listed, readable, until, sleep } from './stack.mjs';

const stack = new Stack();
const hostile = '<img src=x onerror="window.__xss=3">';

let vault;

before(async () => {
  await stack.start();
  await stack.apiOk('/api/wallets/create', { name: 'main' });
  // A wallet with a password, locked: approving its send asks for it.
  vault = await stack.apiOk('/api/wallets/create', { name: 'vault', password: 'vault-pw' });
  await stack.apiOk('/api/wallets/settings', { wallet_id: vault.id, custom_rpc_url: stack.rpc.url });
});
after(() => stack.stop());

// Sends an agent request and waits for its toast and for the page to list
// it (shown as the human shows new requests); resolves with the agent's pending answer, wrapped (an async
// function returning the bare promise would wait for the answer itself).
async function arrive(page, line, description) {
  const answer = stack.agent(line);
  answer.catch(() => {});
  await page.waitForFunction(() => [...document.querySelectorAll('.toast')].some((t) => t.textContent === 'New request pending'),
    null, { timeout: 20000 });
  await listed(page, line.request_id);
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

// A click on a row's Approve or Deny acts only on the request whose row
// stood under the pointer, on the screen the human looks at, for the read
// pause (a second). The clicks are the mouse's, at fixed points of the
// screen: a locator's click would wait for its element to stand still.

// A request of the agent's that the daemon lists as waiting; `answer` is
// the agent's answer to come.
async function waiting(request = { type: 'wallet_details', wallet_name: 'main' }) {
  const id = randomUUID();
  const answer = stack.agent({ request_id: id, ...request });
  answer.catch(() => {});
  await until('the request ' + id, async () => (await stack.apiOk('/api/requests')).some((r) => r.id === id));
  return { id, answer };
}

// `n` waiting requests alone on the list (what earlier tests left is
// denied and deleted), newest first: the page's layout is then known.
async function onlyWaiting(n, request) {
  for (const r of await stack.apiOk('/api/requests')) {
    // One may expire meanwhile: the deletion follows either way.
    if (r.status === 'Pending') await stack.api('/api/requests/deny', { request_id: r.id });
    await stack.apiOk('/api/requests/delete', { request_id: r.id });
  }
  const made = [];
  for (let i = 0; i < n; ++i) made.unshift(await waiting(request));
  return made;
}

const buttonOf = (id, button) => '#request-list a.list-item[href="/requests/' + id + '"] ' + button;

// The centre of the first box `selector` finds, on the screen.
const centreOf = (page, selector) => page.evaluate((sel) => {
  const r = document.querySelector(sel)?.getBoundingClientRect();
  return r ? { x: r.x + r.width / 2, y: r.y + r.height / 2 } : null;
}, selector);

// The button's centre once its row has stood the read pause.
async function aimAt(page, id, button) {
  await page.waitForFunction((sel) => document.querySelector(sel), buttonOf(id, readable(button)), { timeout: 20000 });
  return centreOf(page, buttonOf(id, button));
}

// The row (its link) whose `button` is at the point, and whether the
// button has stood the pause.
const atPoint = (page, { x, y }, button) => page.evaluate(([px, py, sel]) => {
  const b = document.elementFromPoint(px, py)?.closest(sel);
  const row = b?.closest('a.list-item');
  return b && row ? { href: row.getAttribute('href'), settling: b.classList.contains('btn-settling') } : null;
}, [x, y, button]);

const toastShown = (page, text) => page.evaluate((t) => [...document.querySelectorAll('.toast')]
  .some((e) => e.textContent === t), text);

async function statuses(standing) {
  const list = await stack.apiOk('/api/requests');
  return standing.map((r) => list.find((x) => x.id === r.id)?.status);
}

// What moves another row under a still pointer, or keeps the row there from
// counting as read: `arrange` leaves the pointer on the button of a row
// (read, unless the case says otherwise) and `move` does what the case
// names, resolving with the moment from which the row now under the pointer
// stands in view. A click `soon` ms after that moment acts on nothing and
// says so; 1.6 s after it, the click acts on the row now there.
const moves = [
  {
    how: 'the human shows the new arrivals above',
    rows: () => onlyWaiting(3),
    arrange: async (page, standing) => aimAt(page, standing[0].id, page.button),
    move: async (page, point, standing) => {
      const arrival = await waiting();
      standing.push(arrival);
      // The arrival waits above the list: nothing moved, the row is still read.
      await page.waitForFunction(() => document.getElementById('new-requests')?.textContent === '1 new request: show',
        null, { timeout: 20000 });
      assert.deepEqual(await atPoint(page, point, page.button), { href: '/requests/' + standing[0].id, settling: false });
      const show = await centreOf(page, '#show-requests');
      const at = Date.now();
      await page.mouse.click(show.x, show.y);
      return at;
    },
    soon: 400,
  },
  {
    how: 'a wheel scroll slides the row below under the pointer',
    rows: () => onlyWaiting(10),
    arrange: async (page, standing) => aimAt(page, standing[2].id, page.button),
    move: async (page, point, standing) => {
      const below = await centreOf(page, buttonOf(standing[3].id, page.button));
      await page.mouse.move(point.x, point.y);
      const at = Date.now();
      await page.mouse.wheel(0, below.y - point.y);
      return at;
    },
    soon: 400,
  },
  {
    how: 'the window grows with the page at its end, and the browser scrolls the row above under the pointer',
    rows: () => onlyWaiting(10),
    arrange: async (page, standing) => {
      await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
      return aimAt(page, standing[8].id, page.button);
    },
    move: async (page, point, standing) => {
      const above = await centreOf(page, buttonOf(standing[7].id, page.button));
      const scrolled = await page.evaluate(() => window.scrollY);
      assert.ok(scrolled > point.y - above.y, 'the page is scrolled by more than a row: ' + scrolled);
      const at = Date.now();
      await page.setViewportSize({ width: 1280, height: 860 + point.y - above.y });
      return at;
    },
    soon: 400,
  },
  {
    how: 'the tab hidden 0.2 s after the row came under the pointer and shown 3 s later',
    rows: () => onlyWaiting(3),
    hideable: true,
    arrange: async (page, standing) => {
      // The list was just drawn: the row is under the pointer, not read yet.
      await page.waitForFunction((sel) => document.querySelector(sel), buttonOf(standing[0].id, page.button));
      page.cameAt = Date.now();
      return centreOf(page, buttonOf(standing[0].id, page.button));
    },
    move: async (page) => {
      await sleep(page.cameAt + 200 - Date.now());
      await page.hide();
      await sleep(3000);
      await page.show();
      return Date.now();
    },
    soon: 100,
  },
  {
    how: 'the password dialog open over the list for longer than the pause, then closed',
    rows: async () => {
      const [b] = await onlyWaiting(1);
      return [await waiting({ type: 'wallet_send', wallet_name: 'vault', recipient: vault.address, amount: '0.01' }), b];
    },
    arrange: async (page, standing) => aimAt(page, standing[1].id, page.button),
    move: async (page, point, standing) => {
      // The human approves the locked wallet's send: its password is asked
      // in the page, over the list.
      await page.click(buttonOf(standing[0].id, readable('.btn-approve')));
      await page.waitForSelector('#password-overlay');
      await sleep(1200);
      await page.click('#password-overlay button:has-text("Cancel")');
      await page.waitForSelector('#password-overlay', { state: 'detached' });
      return Date.now();
    },
    soon: 100,
  },
];

for (const [c, button] of [...moves.map((m) => [m, '.btn-deny']), [moves[0], '.btn-approve']]) {
  test(c.how + ': a click ' + c.soon + ' ms after acts on nothing, 1.6 s after on the row there (' + button + ')',
    async () => {
      const standing = await c.rows();
      const page = c.hideable ? await stack.hideableRequestsPage() : await stack.requestsPage();
      page.button = button;
      const point = await c.arrange(page, standing);
      const aimed = (await atPoint(page, point, button)).href;
      const at = await c.move(page, point, standing);
      // The row now under the pointer (another one, or the same one seen
      // again from when the page came back in view).
      const there = await page.waitForFunction(([px, py, sel, was, moved]) => {
        const href = document.elementFromPoint(px, py)?.closest(sel)?.closest('a.list-item')?.getAttribute('href');
        return href && (!moved || href !== was) ? href : null;
      }, [point.x, point.y, button, aimed, !c.hideable && !/password/.test(c.how)], { timeout: 20000 });
      const href = typeof there === 'string' ? there : await there.jsonValue();
      const other = standing.find((r) => '/requests/' + r.id === href);
      assert.ok(other, href);

      await sleep(at + c.soon - Date.now());
      page.dialogs.length = 0;
      await page.mouse.click(point.x, point.y);
      const clickedAfter = Date.now() - at;
      const before = standing.map(() => 'Pending');
      await until('the click\'s answer', async () => page.dialogs.length > 0 || await toastShown(page, ROW_CHANGED)
        || (await statuses(standing)).some((s) => s !== 'Pending'));
      assert.deepEqual({ statuses: await statuses(standing), dialogs: page.dialogs },
        { statuses: before, dialogs: [] }, 'clicked ' + clickedAfter + ' ms after');

      // 1.6 s after, once the page draws the button as read, the click acts
      // on the row there.
      await sleep(at + 1600 - Date.now());
      await page.waitForFunction(([px, py, sel]) => {
        const b = document.elementFromPoint(px, py)?.closest(sel);
        return b && !b.classList.contains('btn-settling');
      }, [point.x, point.y, button], { timeout: 20000 });
      assert.equal((await atPoint(page, point, button))?.href, href);
      await page.mouse.click(point.x, point.y);
      const a = await other.answer;
      if (button === '.btn-deny') {
        assert.deepEqual(a, { type: 'error', request_id: other.id, message: 'Request denied by user' });
      } else {
        assert.equal(a.type, 'wallet_details', JSON.stringify(a));
        assert.equal(page.dialogs.length, 1);
      }
      assert.deepEqual(await statuses(standing),
        standing.map((r) => (r === other ? (button === '.btn-deny' ? 'Denied' : 'Approved') : 'Pending')));
      // (A screenshot of the whole page resizes it: taken once it is done.)
      if (!c.hideable) await stack.screenshot(page, 'requests-read-' + moves.indexOf(c));
      assert.deepEqual(page.errors, []);
      await page.close();
      console.log('  ' + c.how + ' (' + button + '): clicked ' + clickedAfter + ' ms after');
    });
}

// What must not move a row the human read: the list holds its rows still
// while others arrive, are decided or are deleted elsewhere. A click
// 400 ms after acts on the row read, or, on a row decided or deleted
// elsewhere (greyed, its buttons gone), on nothing at all.
const holds = [
  {
    how: 'a row below deleted elsewhere, the page at its end',
    aim: 8,
    change: (standing) => stack.apiOk('/api/requests/delete', { request_id: standing[9].id }),
    shows: (standing) => [standing[9], 'Deleted', 'Deleted from history'],
    acts: true,
  },
  {
    how: 'the row read denied elsewhere',
    aim: 8,
    change: (standing) => stack.apiOk('/api/requests/deny', { request_id: standing[8].id }),
    shows: (standing) => [standing[8], 'Denied', null],
    acts: false,
  },
  {
    how: 'the row read deleted elsewhere',
    aim: 8,
    change: (standing) => stack.apiOk('/api/requests/delete', { request_id: standing[8].id }),
    shows: (standing) => [standing[8], 'Deleted', 'Deleted from history'],
    acts: false,
  },
];

for (const c of holds) {
  test(c.how + ': nothing moves, and a click 400 ms after acts on ' + (c.acts ? 'the row read' : 'nothing'), async () => {
    const standing = await onlyWaiting(10);
    const page = await stack.requestsPage();
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    const aimed = standing[c.aim];
    const point = await aimAt(page, aimed.id, '.btn-deny');
    const scrolled = await page.evaluate(() => window.scrollY);
    const [changed, badge, line] = c.shows(standing);
    const description = await page.textContent('#request-list a.list-item[href="/requests/' + changed.id + '"] .request-description');
    const boxOf = async (l) => Object.values(await l.boundingBox()).map(Math.round);
    const box = await boxOf(page.locator('#request-list a.list-item[href="/requests/' + changed.id + '"]'));
    const decisions = [];
    page.on('request', (r) => { if (/\/api\/requests\/(approve|deny)$/.test(r.url())) decisions.push(r.url()); });
    await c.change(standing);
    // The changed row stays where it was, greyed, saying what became of it,
    // without buttons or link; the list offers to be shown again.
    const greyed = page.locator('#request-list .list-item-greyed');
    await greyed.waitFor({ timeout: 20000 });
    const at = Date.now();
    assert.equal(await greyed.locator('.request-description').textContent(), description);
    assert.equal(await greyed.locator('.badge').textContent(), badge);
    if (line) assert.equal(await greyed.locator('.request-outcome').textContent(), line);
    assert.equal(await greyed.locator('button').count(), 0);
    assert.equal(await page.locator('#request-list a.list-item[href="/requests/' + changed.id + '"]').count(), 0);
    assert.deepEqual(await boxOf(greyed), box);
    assert.equal(await page.evaluate(() => window.scrollY), scrolled);
    assert.equal(await page.textContent('#new-requests'), 'The list changed: show');

    await sleep(at + 400 - Date.now());
    const url = page.url();
    await page.mouse.click(point.x, point.y);
    const clickedAfter = Date.now() - at;
    if (c.acts) {
      assert.deepEqual(await aimed.answer, { type: 'error', request_id: aimed.id, message: 'Request denied by user' },
        'clicked ' + clickedAfter + ' ms after');
      await until('the one decision', async () => decisions.length === 1);
    } else {
      // Given the time to act, it did not.
      await sleep(1000);
      assert.deepEqual(decisions, []);
      assert.equal(page.url(), url);
      assert.equal(await toastShown(page, ROW_CHANGED), false);
    }
    // (A screenshot of the whole page resizes it: taken once it is done.)
    await stack.screenshot(page, 'requests-held-' + holds.indexOf(c));
    assert.deepEqual(await statuses(standing), standing.map((r) => {
      if (r === changed && c.shows(standing)[1] === 'Deleted') return undefined;
      if (r === changed || (c.acts && r === aimed)) return 'Denied';
      return 'Pending';
    }));
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}

// Requests arriving one after another (every 0.7 s) wait above the list and
// move nothing: the human decides row after row, each read for 1.5 s.
test('requests arriving every 0.7 s wait under "N new requests: show"; each row read for 1.5 s is decided', async () => {
  const standing = await onlyWaiting(3);
  const page = await stack.requestsPage();
  const arrivals = [];
  let stop = false;
  const stream = (async () => {
    while (!stop && arrivals.length < 12) {
      const id = randomUUID();
      arrivals.push(id);
      stack.agent({ type: 'wallet_details', request_id: id, wallet_name: 'main' }).catch(() => {});
      await sleep(700);
    }
  })();
  for (const r of standing) {
    const point = await aimAt(page, r.id, '.btn-deny');
    const read = Date.now();
    await sleep(1500);
    assert.deepEqual(await atPoint(page, point, '.btn-deny'), { href: '/requests/' + r.id, settling: false });
    await page.mouse.click(point.x, point.y);
    assert.deepEqual(await r.answer, { type: 'error', request_id: r.id, message: 'Request denied by user' },
      'read for ' + (Date.now() - read) + ' ms');
  }
  assert.match(await page.textContent('#new-requests'), /^\d+ new requests: show$/);
  const waitingNow = Number((await page.textContent('#new-requests')).split(' ')[0]);
  assert.ok(waitingNow >= 2, String(waitingNow));
  stop = true;
  await stream;
  // Shown, they are listed.
  await page.click('#show-requests');
  await page.waitForFunction((id) => document.querySelector('#request-list a.list-item[href="/requests/' + id + '"]'),
    arrivals[0]);
  assert.equal(await page.textContent('#new-requests'), '');
  assert.deepEqual(await statuses(standing), ['Denied', 'Denied', 'Denied']);
  // Clear deletes the decided ones, and the list is drawn without them.
  await until('every arrival listed by the daemon', async () =>
    (await stack.apiOk('/api/requests')).filter((r) => arrivals.includes(r.id)).length === arrivals.length);
  page.dialogs.length = 0;
  await page.click('#clear-resolved');
  await page.waitForFunction((n) => document.querySelectorAll('#request-list .list-item').length === n
    && document.querySelectorAll('#request-list a.list-item .badge-pending').length === n, arrivals.length);
  assert.equal(page.dialogs[0].message, 'Delete all approved and denied requests from history?');
  assert.equal(await page.textContent('#new-requests'), '');
  assert.deepEqual(page.errors, []);
  await page.close();
});
