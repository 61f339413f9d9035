// Many tabs of the UI in one browser (one context: the browser's limit of
// about six connections to one host applies to them all): every tab loads
// its wallets and follows the daemon's events, with the tabs' one shared
// stream held by a shared worker, and where no shared worker can run (the
// tabs then choose one of them to hold it). A closed tab leaves the others
// following.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Stack, until } from './stack.mjs';

const stack = new Stack();
const TABS = 9;
before(async () => { await stack.start({ rpc: false }); });
after(() => stack.stop());

const bodyHas = (page, text) => page.evaluate((t) => document.body.innerText.includes(t), text);

// `count` wallet lists, each loaded and following the stream.
async function openTabs(count, withoutSharedWorker) {
  const pages = [];
  for (let i = 0; i < count; ++i) {
    const page = await stack.page();
    if (withoutSharedWorker) await page.addInitScript(() => { window.SharedWorker = undefined; });
    await page.goto(stack.url('/wallets'));
    pages.push(page);
  }
  for (const [i, page] of pages.entries()) {
    await until('tab ' + (i + 1) + ' to load its wallets',
      () => page.evaluate(() => !document.querySelector('#wallet-list .loading')), 30000);
    await until('tab ' + (i + 1) + ' to follow the events',
      () => page.evaluate(() => typeof eventStreamOpen !== 'undefined' && eventStreamOpen === true), 30000);
  }
  return pages;
}

async function everyTabShows(pages, text) {
  for (const [i, page] of pages.entries()) {
    await until('tab ' + (i + 1) + ' to show ' + text, () => bodyHas(page, text), 30000);
  }
}

for (const [way, withoutSharedWorker] of [['a shared worker', false], ['one tab chosen among them', true]]) {
  test('nine tabs all load and follow the events, through ' + way, async () => {
    const pages = await openTabs(TABS, withoutSharedWorker);
    const ways = await Promise.all(pages.map((p) => p.evaluate(() => eventStreamWay)));
    if (withoutSharedWorker) {
      assert.equal(ways.filter((w) => w === 'leader').length, 1, ways.join(','));
      assert.equal(ways.filter((w) => w === 'follower').length, TABS - 1, ways.join(','));
    } else {
      assert.deepEqual(ways, Array(TABS).fill('shared worker'));
    }
    // A wallet made elsewhere shows in every tab.
    const name = 'Seen everywhere ' + (withoutSharedWorker ? 'B' : 'A');
    await stack.apiOk('/api/wallets/create', { name });
    await everyTabShows(pages, name);

    // The first tab (the one holding the stream, without a shared worker)
    // closes: the others still load and follow.
    await pages[0].close();
    const rest = pages.slice(1);
    if (withoutSharedWorker) {
      await until('another tab to hold the stream', async () => (await Promise.all(rest.map((p) => p.evaluate(
        () => eventStreamWay === 'leader' && eventStreamOpen === true)))).some(Boolean), 30000);
    }
    const later = name + ' later';
    await stack.apiOk('/api/wallets/create', { name: later });
    await everyTabShows(rest, later);
    const fresh = await openTabs(1, withoutSharedWorker);
    await stack.apiOk('/api/wallets/create', { name: later + ' again' });
    await everyTabShows([...rest, ...fresh], later + ' again');
    for (const page of [...rest, ...fresh]) {
      assert.deepEqual(page.errors, []);
      await page.close();
    }
  });
}
