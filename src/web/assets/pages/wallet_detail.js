'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const enc = encodeURIComponent;
  const WRAPPED_SOL = 'So11111111111111111111111111111111111111112';
  const pathId = $('page-id').dataset.id;
  // The wallet's whole identifier once the details have loaded; until then
  // the identifier from the path.
  let walletId = pathId;
  let walletAddress = null;

  for (const tab of document.querySelectorAll('.tab[data-tab-group="wallet"]')) {
    tab.addEventListener('click', () => switchTab('wallet', tab.dataset.tab));
  }

  function copyBox(text, title) {
    return el('div', { class: 'address-copy', title: title, onclick: () => copyToClipboard(text) }, text + ' \u{1F4CB}');
  }

  // ---- Header, receive tab, settings prefill ----

  function renderHeader(c, w) {
    walletId = w.id || pathId;
    walletAddress = w.address;
    c.replaceChildren(el('div', { style: 'display:flex;justify-content:space-between;align-items:flex-start;gap:1rem;flex-wrap:wrap' },
      el('div', { style: 'min-width:0;flex:1' },
        el('div', { style: 'font-size:1.25rem;font-weight:600;color:var(--ctp-blue)' }, w.name),
        copyBox(w.address, 'Click to copy'),
        el('div', { style: 'font-size:0.75rem;color:var(--ctp-overlay0)' }, w.network)),
      el('div', { style: 'text-align:right' },
        el('div', { style: 'font-size:1.5rem;color:var(--ctp-green)' }, w.balance_sol + ' SOL'),
        el('button', { class: 'btn', type: 'button', id: 'refresh-btn', onclick: refreshBalance }, 'Refresh'))));

    const cluster = $('set-cluster');
    if (w.custom_cluster) {
      if (![...cluster.options].some((o) => o.value === w.custom_cluster)) {
        cluster.appendChild(el('option', { value: w.custom_cluster }, w.custom_cluster));
      }
      cluster.value = w.custom_cluster;
    }
    if (w.custom_rpc_url) $('set-rpc').value = w.custom_rpc_url;
    $('set-refresh').value = w.auto_refresh_secs ? String(w.auto_refresh_secs) : '0';

    // The QR code is drawn by this program's own server: the address never
    // leaves the machine.
    $('wallet-receive').replaceChildren(el('div', { class: 'qr-container' },
      el('img', {
        src: '/qr.svg?data=' + enc(w.address), alt: 'QR', width: 160, height: 160, id: 'receive-qr',
        style: 'width:160px;height:160px;border-radius:6px;background:var(--ctp-text);padding:8px;box-sizing:content-box',
      }),
      el('div', { style: 'min-width:0;flex:1' },
        el('div', { style: 'font-weight:600;margin-bottom:0.25rem' }, 'Deposit Address'),
        copyBox(w.address, 'Click to copy'),
        el('div', { style: 'font-size:0.75rem;color:var(--ctp-overlay0);margin-top:0.5rem' },
          'Send SOL or SPL tokens to this address on ' + w.network + '.'))));
  }

  // ---- History ----

  function lamportsText(amount) {
    if (amount === undefined || amount === null || amount === '' || amount === 0) return '?';
    const n = Number(amount);
    if (!Number.isFinite(n)) return '?';
    return (n / 1e9).toFixed(4);
  }

  function renderHistory(c, txs) {
    if (!Array.isArray(txs) || txs.length === 0) {
      c.replaceChildren(emptyBlock('No transactions yet'));
      return;
    }
    c.replaceChildren(...txs.map((tx) => {
      const incoming = tx.direction === 'in';
      const sig = tx.signature ? String(tx.signature) : '';
      return el('div', { class: 'list-item' },
        el('div', { class: 'list-item-main' },
          el('div', {},
            el('span', { class: 'tx-row-amount', style: 'color:var(--ctp-' + (incoming ? 'green' : 'red') + ')' },
              (incoming ? '+' : '-') + lamportsText(tx.amount) + ' SOL'),
            tx.counterparty ? el('span', { style: 'color:var(--ctp-overlay0);margin-left:0.5rem' },
              String(tx.counterparty).slice(0, 8) + '...') : null),
          el('div', { class: 'wallet-address', title: sig }, sig.slice(0, 12) + '...')),
        el('div', { class: 'list-item-side request-time' },
          tx.timestamp ? new Date(Number(tx.timestamp) * 1000).toLocaleString() : ''));
    }));
  }

  // ---- Token choices ----

  function choiceLabel(t) {
    return (t.symbol || String(t.mint || '').slice(0, 8)) + ' (' + t.balance + ')';
  }

  function fillTokenChoices(tokens) {
    const list = Array.isArray(tokens) ? tokens : [];
    const select = $('token-select');
    if (list.length) {
      select.replaceChildren(el('option', { value: '' }, 'Select token...'),
        ...list.map((t) => el('option', { value: t.mint }, choiceLabel(t))));
    } else {
      select.replaceChildren(el('option', { value: '' }, 'No tokens available'));
    }
    for (const id of ['swap-from', 'swap-to']) {
      $(id).replaceChildren(el('option', { value: WRAPPED_SOL }, 'SOL (native)'),
        ...list.map((t) => el('option', { value: t.mint }, choiceLabel(t))),
        el('option', { value: 'custom' }, 'Custom mint...'));
    }
  }

  for (const id of ['swap-from', 'swap-to']) {
    const select = $(id);
    select.addEventListener('change', () => {
      if (select.value !== 'custom') return;
      const answer = prompt('Enter token mint address:');
      const mint = answer ? answer.trim() : '';
      if (!mint) {
        select.selectedIndex = 0;
        return;
      }
      const custom = select.options[select.options.length - 1];
      select.insertBefore(el('option', { value: mint }, mint.slice(0, 8) + '... (custom)'), custom);
      select.value = mint;
    });
  }

  // ---- Send SOL and Send Token ----

  // One send form: what it reads, where it posts and its texts. A locked
  // wallet turns its button into "unlock with the password, then send what
  // was asked first".
  function sendForm(f) {
    let action = () => {
      const values = f.read();
      if (values) send(values);
    };
    $(f.button).addEventListener('click', () => action());

    async function send(values) {
      setLine(f.result, f.texts.sending);
      const a = await directPost(f.path, { wallet_id: walletId, ...values });
      if (!a) return;
      if (a.ok === true) {
        setLine(f.result, 'Sent! TX: ' + String((a.data || {}).signature || '').slice(0, 20) + '...', 'green');
        showToast(f.texts.sent);
        return;
      }
      if (a.password_required === true) {
        const locked = a.wallet_id || walletId;
        $(f.passwordGroup).hidden = false;
        setLine(f.result, f.texts.passwordRequired, 'yellow');
        action = async () => {
          const password = $(f.password).value;
          if (!password) {
            showToast('Enter password', 'error');
            return;
          }
          setLine(f.result, f.texts.unlocking);
          const unlocked = await apiPost('/api/wallets/unlock', { wallet_id: locked, password: password });
          if (!unlocked) {
            if (f.texts.unlockFailed) setLine(f.result, f.texts.unlockFailed, 'red');
            return;
          }
          await send(values);
        };
        return;
      }
      setLine(f.result, a.error || f.texts.failed, 'red');
    }
  }

  sendForm({
    button: 'send-btn', result: 'send-result', passwordGroup: 'send-password-group', password: 'send-password',
    path: '/api/wallets/send',
    read: () => {
      const recipient = $('send-recipient').value.trim();
      const amount = $('send-amount').value.trim();
      if (!recipient || !amount) {
        showToast('Fill in recipient and amount', 'error');
        return null;
      }
      return { recipient: recipient, amount: amount };
    },
    texts: {
      sending: 'Sending...', sent: 'Transaction sent!', failed: 'Send failed',
      passwordRequired: 'Password required — enter password and try again',
      unlocking: 'Unlocking wallet...', unlockFailed: 'Unlock failed',
    },
  });

  sendForm({
    button: 'token-btn', result: 'token-result', passwordGroup: 'token-password-group', password: 'token-password',
    path: '/api/wallets/send-token',
    read: () => {
      const mint = $('token-select').value;
      const recipient = $('token-recipient').value.trim();
      const amount = $('token-amount').value.trim();
      if (!mint || !recipient || !amount) {
        showToast('Fill all fields', 'error');
        return null;
      }
      return { mint: mint, recipient: recipient, amount: amount };
    },
    texts: {
      sending: 'Sending token...', sent: 'Token sent!', failed: 'Failed',
      passwordRequired: 'Password required', unlocking: 'Unlocking...',
    },
  });

  // ---- Swap ----

  function slippageBps() {
    const pct = parseFloat($('swap-slippage').value);
    return Math.round((pct > 0 ? pct : 0.5) * 100);
  }

  let swapAction = () => runSwap();
  $('swap-btn').addEventListener('click', () => swapAction());

  async function runSwap() {
    const from = $('swap-from').value;
    const to = $('swap-to').value;
    const amount = $('swap-amount').value.trim();
    if (!from || !to || from === 'custom' || to === 'custom' || !amount) {
      showToast('Fill all swap fields', 'error');
      return;
    }
    setLine('swap-result', 'Swapping...');
    const a = await directPost('/api/wallets/swap', {
      wallet_id: walletId, input_mint: from, output_mint: to, amount: amount, slippage_bps: slippageBps(),
    });
    if (!a) return;
    if (a.ok === true) {
      setLine('swap-result', 'Swap done! TX: ' + String((a.data || {}).signature || '').slice(0, 20) + '...', 'green');
      showToast('Swap successful!');
      return;
    }
    if (a.password_required === true) {
      const locked = a.wallet_id || walletId;
      $('swap-password-group').hidden = false;
      setLine('swap-result', 'Password required', 'yellow');
      swapAction = async () => {
        const password = $('swap-password').value;
        if (!password) return;
        await directPost('/api/wallets/unlock', { wallet_id: locked, password: password });
        await runSwap();
      };
      return;
    }
    setLine('swap-result', a.error || 'Swap failed', 'red');
  }

  // ---- Header and settings actions ----

  async function refreshBalance() {
    showToast('Refreshing balance...');
    try {
      await postJson('/api/wallets/' + enc(walletId) + '/refresh', {});
    } catch (e) {
      // The reload shows what the daemon holds.
    }
    reloadAfter(1000);
  }

  $('set-save').addEventListener('click', async () => {
    const rpc = $('set-rpc').value.trim();
    const secs = Number($('set-refresh').value);
    const res = await apiPost('/api/wallets/settings', {
      wallet_id: walletId,
      cluster: $('set-cluster').value,
      custom_rpc_url: rpc ? rpc : null,
      auto_refresh_secs: Number.isFinite(secs) && secs > 0 ? Math.floor(secs) : 0,
    });
    if (!res) return;
    setLine('set-status', 'Saved', 'green');
    setTimeout(() => setLine('set-status', ''), 2000);
  });

  $('rename-btn').addEventListener('click', async () => {
    const name = $('rename-input').value.trim();
    if (!name) {
      showToast('Enter new name', 'error');
      return;
    }
    const res = await apiPost('/api/wallets/rename', { wallet_id: walletId, new_name: name });
    if (!res) return;
    showToast('Renamed');
    reloadAfter(500);
  });

  $('delete-btn').addEventListener('click', async () => {
    if (!confirm('Delete this wallet permanently? This cannot be undone.')) return;
    const res = await apiPost('/api/wallets/delete', { wallet_id: walletId });
    if (!res) return;
    showToast('Deleted');
    location.href = '/wallets';
  });

  $('export-btn').addEventListener('click', async () => {
    const out = $('export-result');
    setLine(out, 'Decrypting...');
    const a = await directPost('/api/wallets/export', { wallet_id: walletId, password: $('export-password').value });
    if (!a) return;
    if (a.ok !== true) {
      setLine(out, a.error || 'Export failed', 'red');
      return;
    }
    const d = a.data || {};
    out.style.color = '';
    out.replaceChildren(
      el('div', { class: 'form-label' }, 'Seed Phrase'),
      el('div', { class: 'secret-box' }, d.seed_phrase ? d.seed_phrase : '(not available — wallet was imported via private key)'),
      el('div', { class: 'form-label' }, 'Private Key (base58)'),
      el('div', { class: 'secret-box' }, d.private_key ? d.private_key : '(not available)'),
      el('div', { style: 'color:var(--ctp-red);font-size:0.75rem' }, 'Warning: Never share these with anyone!'));
  });

  $('airdrop-btn').addEventListener('click', async () => {
    setLine('airdrop-result', 'Requesting airdrop...');
    const amount = parseFloat($('airdrop-amount').value);
    const res = await apiPost('/api/wallets/airdrop',
      { wallet_id: walletId, amount_sol: Number.isFinite(amount) ? amount : 1.0 });
    if (res && res.signature) setLine('airdrop-result', 'Airdrop received!', 'green');
    else setLine('airdrop-result', '');
  });

  // ---- Loads ----

  fetchAndRender('/api/wallets/' + enc(pathId), 'wallet-header', renderHeader);
  fetchAndRender('/api/wallets/' + enc(pathId) + '/transactions', 'wallet-history', renderHistory);
  fetchAndRender('/api/wallets/' + enc(pathId) + '/tokens', 'wallet-tokens', (c, d) => {
    renderTokenList(c, d);
    fillTokenChoices(d);
  });
})();
