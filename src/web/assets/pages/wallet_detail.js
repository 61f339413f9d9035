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
  let walletName = '';
  // "cleartext", "password" or "keyfile" once the details have loaded.
  let protection = '';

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
    walletName = w.name || '';
    protection = String(w.protection_level || '').toLowerCase();
    c.replaceChildren(el('div', { style: 'display:flex;justify-content:space-between;align-items:flex-start;gap:1rem;flex-wrap:wrap' },
      el('div', { style: 'min-width:0;flex:1' },
        el('div', { style: 'font-size:1.25rem;font-weight:600;color:var(--ctp-blue)' }, w.name),
        copyBox(w.address, 'Click to copy'),
        el('div', { style: 'font-size:0.75rem;color:var(--ctp-overlay0)' }, w.network)),
      el('div', { style: 'text-align:right' },
        el('div', { class: 'balance', style: 'font-size:1.5rem;color:var(--ctp-green)' }, balanceText(w.balance_sol) + ' SOL'),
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

  // Base units (a stored row's whole number) as SOL, exactly.
  function lamportsToSol(n) {
    const neg = n < 0;
    const digits = String(Math.abs(Math.trunc(n))).padStart(10, '0');
    const whole = digits.slice(0, -9).replace(/^0+(?=\d)/, '');
    const frac = digits.slice(-9).replace(/0+$/, '');
    return (neg ? '-' : '') + whole + (frac ? '.' + frac : '');
  }

  // The amount as the API gives it: a chain record's text as it is, a stored
  // row's base units as SOL; null when the entry has none.
  function historyAmount(tx) {
    if (tx.amount === undefined || tx.amount === null || tx.amount === '') return null;
    if (typeof tx.amount === 'number') return Number.isFinite(tx.amount) ? lamportsToSol(tx.amount) : null;
    return String(tx.amount);
  }

  function historyDirection(tx) {
    const d = String(tx.direction || '').toLowerCase();
    if (d === 'received' || d === 'in' || d === 'incoming') return 'Received';
    if (d === 'sent' || d === 'out' || d === 'outgoing') return 'Sent';
    return tx.direction ? String(tx.direction) : 'Unknown';
  }

  function renderHistory(c, txs) {
    if (!Array.isArray(txs) || txs.length === 0) {
      c.replaceChildren(emptyBlock('No transactions yet'));
      return;
    }
    c.replaceChildren(...txs.map((tx) => {
      const dir = historyDirection(tx);
      const colour = dir === 'Received' ? 'green' : dir === 'Sent' ? 'red' : 'overlay1';
      const amount = historyAmount(tx);
      const unit = tx.token_symbol ? String(tx.token_symbol)
        : tx.token_mint ? String(tx.token_mint).slice(0, 8) + '...' : 'SOL';
      const sig = tx.signature ? String(tx.signature) : '';
      return el('div', { class: 'list-item' },
        el('div', { class: 'list-item-main' },
          el('div', {},
            el('span', { class: 'tx-direction', style: 'color:var(--ctp-' + colour + ')' }, dir + ' '),
            el('span', { class: 'tx-row-amount', style: 'color:var(--ctp-' + colour + ')' },
              amount === null ? 'no amount recorded' : amount + ' ' + unit),
            tx.success === false ? el('span', { class: 'tx-failed' }, ' (failed)') : null,
            tx.counterparty ? el('span', { class: 'tx-counterparty', title: tx.counterparty },
              (dir === 'Received' ? ' from ' : ' to ') + String(tx.counterparty).slice(0, 8) + '...') : null),
          sig ? el('div', { class: 'wallet-address', title: sig }, explorerLink(sig)) : null),
        el('div', { class: 'list-item-side request-time' },
          tx.timestamp ? new Date(Number(tx.timestamp) * 1000).toLocaleString() : ''));
    }));
  }

  // After anything that moves funds: the daemon reads the balance again,
  // and the header and the history show it.
  async function reloadBalance() {
    try {
      await postJson('/api/wallets/' + enc(walletId) + '/refresh', {});
    } catch (e) {
      // The reload below shows what the daemon holds.
    }
    fetchAndRender('/api/wallets/' + enc(walletId), 'wallet-header', renderHeader);
    fetchAndRender('/api/wallets/' + enc(walletId) + '/transactions', 'wallet-history', renderHistory);
    fetchAndRender('/api/wallets/' + enc(walletId) + '/tokens', 'wallet-tokens', (c, d) => {
      renderTokenList(c, d);
      fillTokenChoices(d);
    });
  }

  // A wallet stored without a password is unlocked without asking; true
  // when that worked.
  async function unlockCleartext(id) {
    if (protection !== 'cleartext') return false;
    const a = await directPost('/api/wallets/unlock', { wallet_id: id, password: '' });
    return !!a && a.ok === true;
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
    const button = $(f.button);
    let action = () => {
      const values = f.read();
      if (!values) return undefined;
      if (!confirm(shown(f.confirmText(values)))) return undefined;
      return send(values);
    };
    // One submission at a time: the button is off until the answer is in.
    button.addEventListener('click', async () => {
      if (button.disabled) return;
      button.disabled = true;
      try {
        await action();
      } finally {
        button.disabled = false;
      }
    });

    async function send(values) {
      setLine(f.result, f.texts.sending);
      const a = await directPost(f.path, { wallet_id: walletId, ...values });
      if (!a || a.outcome_unknown === true) {
        setLine(f.result, notConfirmedText(a ? a.error : 'the connection broke'), 'yellow');
        return;
      }
      if (a.ok === true) {
        setLine(f.result, 'Sent! TX: ' + String((a.data || {}).signature || '').slice(0, 20) + '...', 'green');
        showToast(f.texts.sent);
        reloadBalance();
        return;
      }
      if (a.password_required === true) {
        const locked = a.wallet_id || walletId;
        if (await unlockCleartext(locked)) {
          await send(values);
          return;
        }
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
      setLine(f.result, friendlyError(a.error || f.texts.failed), 'red');
    }
  }

  function fromText() {
    return walletName ? ' from ' + walletName : '';
  }

  sendForm({
    button: 'send-btn', result: 'send-result', passwordGroup: 'send-password-group', password: 'send-password',
    path: '/api/wallets/send',
    read: () => {
      const recipient = $('send-recipient').value.trim();
      const typed = $('send-amount').value.trim();
      if (!recipient || !typed) {
        showToast('Fill in recipient and amount', 'error');
        return null;
      }
      const amount = plainDecimal(typed);
      if (!amount) {
        showToast(AMOUNT_HELP, 'error');
        return null;
      }
      return { recipient: recipient, amount: amount };
    },
    confirmText: (v) => 'Send ' + v.amount + ' SOL' + fromText() + '\nto ' + v.recipient + '?\n\nThe network fee comes on top.',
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
      const typed = $('token-amount').value.trim();
      if (!mint || !recipient || !typed) {
        showToast('Fill all fields', 'error');
        return null;
      }
      const amount = plainDecimal(typed);
      if (!amount) {
        showToast(AMOUNT_HELP, 'error');
        return null;
      }
      return { mint: mint, recipient: recipient, amount: amount };
    },
    confirmText: (v) => {
      const option = $('token-select').selectedOptions[0];
      const label = option ? option.textContent.replace(/ \(.*\)$/, '') : v.mint;
      return 'Send ' + v.amount + ' ' + label + ' (mint ' + v.mint + ')' + fromText() + '\nto ' + v.recipient + '?';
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

  let swapAction = () => {
    const from = $('swap-from').value;
    const to = $('swap-to').value;
    const typed = $('swap-amount').value.trim();
    if (!from || !to || from === 'custom' || to === 'custom' || !typed) {
      showToast('Fill all swap fields', 'error');
      return undefined;
    }
    const amount = plainDecimal(typed);
    if (!amount) {
      showToast(AMOUNT_HELP, 'error');
      return undefined;
    }
    const name = (id) => ($(id).selectedOptions[0] ? $(id).selectedOptions[0].textContent : $(id).value);
    if (!confirm(shown('Swap ' + amount + ' of ' + name('swap-from') + fromText() + '\ninto ' + name('swap-to') + '?'))) return undefined;
    return runSwap(from, to, amount);
  };
  const swapButton = $('swap-btn');
  swapButton.addEventListener('click', async () => {
    if (swapButton.disabled) return;
    swapButton.disabled = true;
    try {
      await swapAction();
    } finally {
      swapButton.disabled = false;
    }
  });

  async function runSwap(from, to, amount) {
    setLine('swap-result', 'Swapping...');
    const a = await directPost('/api/wallets/swap', {
      wallet_id: walletId, input_mint: from, output_mint: to, amount: amount, slippage_bps: slippageBps(),
    });
    if (!a || a.outcome_unknown === true) {
      setLine('swap-result', notConfirmedText(a ? a.error : 'the connection broke'), 'yellow');
      return;
    }
    if (a.ok === true) {
      setLine('swap-result', 'Swap done! TX: ' + String((a.data || {}).signature || '').slice(0, 20) + '...', 'green');
      showToast('Swap successful!');
      reloadBalance();
      return;
    }
    if (a.password_required === true) {
      const locked = a.wallet_id || walletId;
      if (await unlockCleartext(locked)) {
        await runSwap(from, to, amount);
        return;
      }
      $('swap-password-group').hidden = false;
      setLine('swap-result', 'Password required', 'yellow');
      swapAction = async () => {
        const password = $('swap-password').value;
        if (!password) {
          showToast('Enter password', 'error');
          return;
        }
        const unlocked = await directPost('/api/wallets/unlock', { wallet_id: locked, password: password });
        if (!unlocked || unlocked.ok !== true) {
          setLine('swap-result', friendlyError(unlocked && unlocked.error), 'red');
          return;
        }
        await runSwap(from, to, amount);
      };
      return;
    }
    setLine('swap-result', friendlyError(a.error || 'Swap failed'), 'red');
  }

  // ---- Header and settings actions ----

  async function refreshBalance() {
    showToast('Refreshing balance...');
    await reloadBalance();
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
    const button = $('airdrop-btn');
    const typed = $('airdrop-amount').value.trim();
    const amount = typed ? plainDecimal(typed) : '1';
    if (!amount) {
      showToast(AMOUNT_HELP, 'error');
      return;
    }
    if (button.disabled) return;
    button.disabled = true;
    setLine('airdrop-result', 'Requesting airdrop...');
    try {
      const res = await apiPost('/api/wallets/airdrop', { wallet_id: walletId, amount_sol: Number(amount) });
      if (res && res.signature) {
        setLine('airdrop-result', 'Airdrop received!', 'green');
        reloadBalance();
      } else {
        setLine('airdrop-result', '');
      }
    } finally {
      button.disabled = false;
    }
  });

  // ---- Loads ----

  fetchAndRender('/api/wallets/' + enc(pathId), 'wallet-header', renderHeader);
  fetchAndRender('/api/wallets/' + enc(pathId) + '/transactions', 'wallet-history', renderHistory);
  fetchAndRender('/api/wallets/' + enc(pathId) + '/tokens', 'wallet-tokens', (c, d) => {
    renderTokenList(c, d);
    fillTokenChoices(d);
  });
})();
