// The settings page against the real daemon with its relay enabled (at the
// local stand-in of the relay service): a save from the page changes what the
// user changed and leaves the relay as it was: still enabled, the same relay
// code, and the same relay address and secret (the daemon, restarted, reconnects
// with what it stored).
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
