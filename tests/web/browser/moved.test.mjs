// A confirmation binds the network it named. The wallet page's SOL send,
// token send and swap each ask to confirm what they do on the network the
// wallet is on; while that confirmation is open the wallet's network moves
// to mainnet (another front end sets a mainnet endpoint, or the wallet's
// own URL starts serving mainnet and the daemon's own read learns it).
// After OK nothing is sent on either network, and the page says why; the
// next press confirms on mainnet, and there it runs.
//
// Two local runtimes stand in for the networks (the second answers
// mainnet's genesis hash) and hold the same accounts and mints; the wallet's
// URL is one the test switches between them, and so is the one the
// aggregators' stand-ins read, which follow the wallet.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Stack, until } from './stack.mjs';

const stack = new Stack();
const LAMPORTS = 1_000_000_000;
const NATIVE = 'So11111111111111111111111111111111111111112';
const MAINNET_GENESIS = '5eykt4UsFv8P8NJdTREpY1vzqKqZKvdpKuc147dw2N9d';
let mainnet;
let url;

// The daemon reads every endpoint's network again every 300 ms.
before(async () => {
  stack.env.ZAZU_NETWORK_READ_MS = '300';
  await stack.start({ swap: true, swapSwitch: true });
  mainnet = await stack.startRuntime(MAINNET_GENESIS);
  url = await stack.startSwitch(stack.rpc.url);
  // Both runtimes hold the wrapped-SOL mint, as a cluster does (swaps from SOL wrap it).
  for (const rt of [stack.rpc, mainnet]) await rt.call('zazuTest_createMint', [{ address: NATIVE, decimals: 9 }]);
});
after(() => stack.stop());

const details = (w) => stack.apiOk('/api/wallets/' + w.id);

// How the network moves while the confirmation is open, the network the
// wallet is then on as the daemon names it in a sentence and on the page.
const moves = {
  'another front end sets a mainnet endpoint': {
    move: (w) => stack.apiOk('/api/wallets/settings', { wallet_id: w.id, cluster: 'mainnet', custom_rpc_url: mainnet.url }),
    sentence: 'mainnet',
    header: 'Solana Mainnet (custom RPC)',
  },
  'the wallet\'s URL starts serving mainnet': {
    move: () => url.pointAt(mainnet.url),
    sentence: 'mainnet (its endpoint was set for devnet)',
    header: 'Solana Mainnet (custom RPC, set for Devnet)',
  },
};

// Each form: the tab it is on, how it is filled (after the wallet holds
// `mint` on both networks), its button and result line, whether its
// confirmation's text asks it from that wallet on that network, and what
// it says once it ran.
const forms = {
  'SOL send': {
    tab: 'send', button: '#send-btn', result: '#send-result', done: /^Sent! TX: /,
    fill: async (page, to) => {
      await page.fill('#send-recipient', to.address);
      await page.fill('#send-amount', '0.0123');
    },
    asks: (text, name, network) => text.startsWith('Send 0.0123 SOL from ' + name + ' on ' + network + '\nto '),
  },
  'token send': {
    tab: 'send', button: '#token-btn', result: '#token-result', done: /^Sent! TX: /,
    fill: async (page, to, mint) => {
      await page.waitForSelector('#token-select option[value="' + mint + '"]', { state: 'attached' });
      await page.selectOption('#token-select', mint);
      await page.fill('#token-recipient', to.address);
      await page.fill('#token-amount', '1');
    },
    asks: (text, name, network, mint) => text.startsWith('Send 1 ')
      && text.includes(' (mint ' + mint + ') from ' + name + ' on ' + network + '\nto '),
  },
  swap: {
    tab: 'swap', button: '#swap-btn', result: '#swap-result', done: /^Swap done! TX: /,
    fill: async (page, to, mint) => {
      await page.waitForSelector('#swap-to option[value="' + mint + '"]', { state: 'attached' });
      await page.selectOption('#swap-from', NATIVE);
      await page.selectOption('#swap-to', mint);
      await page.fill('#swap-amount', '0.1');
    },
    asks: (text, name, network) => text.startsWith('Swap 0.1 SOL from ' + name + ' on ' + network + '\ninto '),
  },
};

let n = 0;
for (const [formName, form] of Object.entries(forms)) {
  for (const [moveName, how] of Object.entries(moves)) {
    test(formName + ': confirmed on devnet, ' + moveName + ' before OK: nothing is sent anywhere', async () => {
      const name = 'Moved ' + ++n;
      const w = await stack.apiOk('/api/wallets/create', { name });
      const to = await stack.apiOk('/api/wallets/create', { name: name + ' payee' });
      await url.pointAt(stack.rpc.url);
      await stack.swap.rpc.pointAt(stack.rpc.url);
      await stack.apiOk('/api/wallets/settings', { wallet_id: w.id, cluster: 'devnet', custom_rpc_url: url.url });
      // The same holdings on both networks: a token of 2 decimals (100 units
      // sent by the token form, one held of the swap's output).
      const mint = await stack.rpc.call('zazuTest_createMint', [{ decimals: 2 }]);
      for (const rt of [stack.rpc, mainnet]) {
        await rt.airdrop(w.address, 2 * LAMPORTS);
        if (rt !== stack.rpc) await rt.call('zazuTest_createMint', [{ address: mint, decimals: 2 }]);
        await rt.call('zazuTest_mintTo', [{ mint, owner: w.address, amount: 500 }]);
      }
      await until('the daemon to name devnet', async () => (await details(w)).network_name === 'Devnet (custom RPC)');
      const page = await stack.walletPage(w, form.tab);
      assert.equal(await page.textContent('#wallet-header .wallet-network'), 'Solana Devnet (custom RPC)');
      await form.fill(page, to, mint);

      // The confirmation is held open while the network moves, and the
      // daemon knows it has (the aggregators follow the wallet).
      const onBoth = async () => [await stack.rpc.balance(w.address), await mainnet.balance(w.address)];
      const held = await onBoth();
      page.onDialog = async (d) => {
        if (d.type() !== 'confirm') return true;
        await how.move(w);
        await stack.swap.rpc.pointAt(mainnet.url);
        await until('the daemon to name mainnet', async () => 'Solana ' + (await details(w)).network_name === how.header);
        return true;
      };
      await page.click(form.button);
      const settled = async () => {
        await page.waitForFunction(([b, r]) => !document.querySelector(b).disabled
          && /^(Sent!|Swap done!|Not sent|Swap refused|Send failed|Failed|Swap failed)/.test(document.querySelector(r).textContent),
        [form.button, form.result], { timeout: 60000 });
        return page.textContent(form.result);
      };
      assert.equal(await settled(), 'Not sent: the confirmation named devnet, the wallet is now on ' + how.sentence
        + '; nothing was sent');
      assert.equal(page.dialogs.length, 1);
      assert.ok(form.asks(page.dialogs[0].message, name, 'Solana Devnet (custom RPC)', mint), page.dialogs[0].message);
      assert.deepEqual(await onBoth(), held, 'nothing left the wallet on either network');
      assert.deepEqual([await stack.rpc.balance(to.address), await mainnet.balance(to.address)], [0, 0]);

      // The page now names mainnet: pressed again, the confirmation names
      // it, and there it runs.
      await until('the page to name mainnet', async () =>
        (await page.textContent('#wallet-header .wallet-network')) === how.header);
      page.onDialog = () => true;
      await page.click(form.button);
      assert.match(await settled(), form.done);
      assert.equal(page.dialogs.length, 2);
      assert.ok(form.asks(page.dialogs[1].message, name, how.header, mint), page.dialogs[1].message);
      assert.equal(await stack.rpc.balance(w.address), held[0], 'nothing left the wallet on devnet');
      assert.ok(await mainnet.balance(w.address) < held[1], 'it ran on mainnet');
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }
}
