// The settings page against the real daemon with its relay enabled (at the
// local stand-in of the relay service): a save from the page changes what the
// user changed and leaves the relay as it was: still enabled, the same relay
// code, and the same relay address and secret (the daemon, restarted, reconnects
// with what it stored). A page opened before a change made elsewhere shows
// that change, and its own saves leave it as it is.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Stack, indicator, until } from './stack.mjs';

const stack = new Stack();

before(async () => {
  await stack.start({ rpc: false });
  await stack.startRelayService();
});
after(() => stack.stop());

async function relayConnected(code) {
  return until('the relay connection', async () => {
    const s = await stack.apiOk('/api/relay/status');
    return s.enabled === true && s.connected === true && s.relay_code === code && s;
  }, 60000);
}

test('a save from the settings page keeps the relay enabled with its code and address', async () => {
  await stack.apiOk('/api/settings/update', { settings_json: JSON.stringify({ relay_url: stack.relayService.base }) });
  const enabled = await stack.apiOk('/api/relay/enable', {});
  assert.equal(enabled.enabled, true);
  assert.match(enabled.relay_code, /^CODE-\d+$/);
  const code = enabled.relay_code;
  await relayConnected(code);
  const before = await stack.apiOk('/api/settings');

  const page = await stack.page();
  await page.goto(stack.url('/settings'));
  assert.equal(await indicator(page), 'connected');
  await page.waitForSelector('#set-hide-balance');
  const wasHidden = await page.isChecked('#set-hide-balance');
  await page.click('#set-hide-balance');
  await page.waitForFunction(() => document.getElementById('appearance-status').textContent === 'Saved');
  await stack.screenshot(page, 'settings-saved');
  assert.deepEqual(page.errors, []);
  await page.close();

  // Only what the user changed has changed.
  const after = await stack.apiOk('/api/settings');
  assert.equal(after.hide_balance, !wasHidden);
  assert.deepEqual({ ...after, hide_balance: before.hide_balance }, before);
  // The relay is as it was.
  assert.deepEqual(await stack.apiOk('/api/relay/status'), { connected: true, enabled: true, relay_code: code, relay_url: stack.relayService.base });

  // What the daemon stored keeps the relay too: restarted, it reconnects to
  // the same relay address with the stored secret, under the same code.
  await stack.stopDaemon();
  await stack.startDaemon();
  await relayConnected(code);
  assert.equal((await stack.apiOk('/api/settings')).hide_balance, !wasHidden);

  // The agents page shows the relay as connected, with its code.
  const agents = await stack.page();
  await agents.goto(stack.url('/agents'));
  await agents.waitForFunction((c) => document.getElementById('relay-code')?.textContent === c, code);
  assert.match(await agents.textContent('#relay-status'), /^Connected/);
  assert.equal((await agents.textContent('#relay-toggle')).trim(), 'Disable Relay');
  await stack.screenshot(agents, 'agents-relay-connected');
  assert.deepEqual(agents.errors, []);
  await agents.close();
});

test('a page opened earlier shows what was changed elsewhere and sends only what its user changed', async () => {
  const page = await stack.page();
  await page.goto(stack.url('/settings'));
  await page.waitForSelector('#set-devnet_rpc_url');
  await until('the event stream', () => page.evaluate(() => eventStreamOpen === true));
  const start = await stack.apiOk('/api/settings');

  // Changed elsewhere (a terminal, another tab): a devnet endpoint, and
  // balances hidden or shown.
  const elsewhere = 'http://127.0.0.1:9/set-elsewhere';
  await stack.apiOk('/api/settings/rpc', {
    devnet_rpc_url: elsewhere, testnet_rpc_url: start.testnet_rpc_url ?? null, mainnet_rpc_url: start.mainnet_rpc_url ?? null,
  });
  await stack.apiOk('/api/settings/update', { settings_json: JSON.stringify({ hide_balance: !start.hide_balance }) });
  await until('the endpoint set elsewhere', async () => (await page.inputValue('#set-devnet_rpc_url')) === elsewhere, 15000);
  await until('balances hidden as set elsewhere',
    async () => (await page.isChecked('#set-hide-balance')) === !start.hide_balance, 15000);

  // Two changes of the page's own: each sends its member alone.
  await page.click('#set-animation');
  await page.waitForFunction(() => document.getElementById('appearance-status').textContent === 'Saved');
  await page.fill('#set-testnet_rpc_url', 'http://127.0.0.1:9/mine');
  await page.press('#set-testnet_rpc_url', 'Tab');
  await page.waitForFunction(() => document.getElementById('rpc-status').textContent === 'Saved');
  const after = await stack.apiOk('/api/settings');
  assert.equal(after.devnet_rpc_url, elsewhere);
  assert.equal(after.testnet_rpc_url, 'http://127.0.0.1:9/mine');
  assert.equal(after.hide_balance, !start.hide_balance);
  assert.equal(after.show_dashboard_animation, !start.show_dashboard_animation);
  assert.equal(after.theme, start.theme);
  assert.deepEqual(page.errors, []);
  await page.close();
});
