'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const checked = (id) => { const e = $(id); return !!(e && e.checked); };
  const TEN_YEARS = 315360000;
  const DEFAULT_DURATION = 14400;

  // ---- Card 1: duration ----
  $('slk-duration').addEventListener('change', () => {
    $('slk-custom-group').hidden = $('slk-duration').value !== 'custom';
  });

  function durationSecs() {
    const choice = $('slk-duration').value;
    if (choice === 'custom') {
      const n = parseInt($('slk-custom-duration').value, 10);
      return Number.isFinite(n) && n !== 0 ? n : DEFAULT_DURATION;
    }
    if (choice === '0') return TEN_YEARS;
    const n = parseInt(choice, 10);
    return Number.isFinite(n) ? n : DEFAULT_DURATION;
  }

  // ---- Card 2: wallets ----
  let walletBoxes = [];

  async function loadWallets() {
    const a = await getAnswer('/api/wallets');
    if (!a || a.ok !== true) return;
    const wallets = Array.isArray(a.data) ? a.data : [];
    // Loaded again (the daemon came back): what was chosen stays chosen.
    const before = $('slk-all-wallets');
    const chosen = new Set(chosenWalletIds());
    const all = el('input', { type: 'checkbox', id: 'slk-all-wallets', checked: before ? before.checked : true });
    const list = el('div', { id: 'slk-wallet-boxes', hidden: all.checked, style: 'margin-left:1.25rem' });
    walletBoxes = wallets.map((w) => {
      const box = el('input', { type: 'checkbox', value: w.id, 'data-wallet': w.id, checked: chosen.has(w.id) });
      box.addEventListener('change', rebuildTokens);
      list.appendChild(el('label', { class: 'check' }, box, ' ' + w.name + ' (' + w.balance_sol + ' SOL, ' + networkName(w) + ')'));
      return box;
    });
    all.addEventListener('change', () => {
      list.hidden = all.checked;
      rebuildTokens();
    });
    $('slk-wallets').replaceChildren(el('label', { class: 'check' }, all, ' All wallets'), list);
    rebuildTokens();
  }

  function chosenWalletIds() {
    return walletBoxes.filter((b) => b.checked).map((b) => b.value);
  }

  // ---- Card 4: whitelist ----
  $('slk-add-address').addEventListener('click', () => {
    const row = el('div', { class: 'wl-row' },
      el('input', { class: 'form-input wl-address', type: 'text', placeholder: 'Solana address...', autocomplete: 'off' }));
    row.appendChild(el('button', { class: 'btn btn-deny', type: 'button', onclick: () => row.remove() }, 'Remove'));
    $('slk-whitelist').appendChild(row);
  });

  // ---- Card 6: token table ----
  let tokenRun = 0;

  async function walletsInScope() {
    if (!checked('slk-all-wallets')) return chosenWalletIds();
    try {
      const a = await getJson('/api/wallets');
      if (a && a.ok === true && Array.isArray(a.data)) return a.data.map((w) => w.id);
    } catch (e) {
      // No wallets to gather tokens from.
    }
    return [];
  }

  function limitInputs(withSwap) {
    const cells = [
      el('td', {}, el('input', { class: 'form-input tok-max', type: 'text', placeholder: 'unlimited', autocomplete: 'off' })),
      el('td', {}, el('input', { class: 'form-input tok-total', type: 'text', placeholder: 'unlimited', autocomplete: 'off' })),
    ];
    if (withSwap) cells.push(el('td', {}, el('input', { class: 'form-input tok-slip', type: 'number', placeholder: '50' })));
    return cells;
  }

  async function rebuildTokens() {
    const run = ++tokenRun;
    const area = $('slk-tokens');
    const card = $('slk-token-card');
    const swap = checked('perm-swap');
    if (!checked('perm-send') && !checked('perm-tokens') && !swap) {
      card.style.opacity = '0.5';
      area.replaceChildren(emptyBlock('Enable Transfer or Swap to configure tokens'));
      return;
    }
    card.style.opacity = '1';
    const scope = $('slk-scope').value;
    if (scope === 'all') {
      area.replaceChildren(el('div', { style: 'color:var(--ctp-yellow);font-size:0.8125rem' },
        'Warning: All tokens unrestricted. No per-token limits.'));
      return;
    }
    area.replaceChildren(loadingBlock('Loading tokens from wallets...'));
    const merged = new Map();
    for (const id of await walletsInScope()) {
      let a;
      try {
        a = await getJson('/api/wallets/' + encodeURIComponent(id) + '/tokens');
      } catch (e) {
        continue;
      }
      if (!a || a.ok !== true || !Array.isArray(a.data)) continue;
      for (const t of a.data) {
        const add = parseFloat(t.balance);
        const seen = merged.get(t.mint);
        if (seen) {
          seen.balance += Number.isFinite(add) ? add : 0;
        } else {
          merged.set(t.mint, {
            mint: t.mint,
            symbol: t.symbol || String(t.mint).slice(0, 8),
            name: t.name || '',
            balance: Number.isFinite(add) ? add : 0,
          });
        }
      }
    }
    if (run !== tokenRun) return;
    const head = el('tr', {},
      el('th', {}, scope === 'only' ? 'Include' : 'Exclude'), el('th', {}, 'Token'), el('th', {}, 'Balance'),
      el('th', {}, 'Max per TX'), el('th', {}, 'Total Budget'), swap ? el('th', {}, 'Swap Slippage (bps)') : null);
    // The SOL row is always there: its limits are the key's SOL limits.
    const rows = [el('tr', { class: 'tok-row', 'data-mint': 'native' },
      el('td', {}, el('input', { type: 'checkbox', class: 'tok-pick', value: 'native', checked: true })),
      el('td', {}, 'SOL (native)'), el('td', {}, '-'), ...limitInputs(swap))];
    for (const t of merged.values()) {
      rows.push(el('tr', { class: 'tok-row', 'data-mint': t.mint },
        el('td', {}, el('input', { type: 'checkbox', class: 'tok-pick', value: t.mint, checked: true })),
        el('td', { title: t.mint }, t.symbol + (t.name ? ' (' + t.name + ')' : '')),
        el('td', {}, t.balance.toFixed(2)), ...limitInputs(swap)));
    }
    const table = el('table', { class: 'token-table' }, el('thead', {}, head), el('tbody', {}, rows));
    if (merged.size) area.replaceChildren(table);
    else area.replaceChildren(table, emptyBlock('No tokens found'));
  }

  for (const id of ['perm-balance', 'perm-receive', 'perm-send', 'perm-tokens', 'perm-swap', 'slk-scope']) {
    $(id).addEventListener('change', rebuildTokens);
  }

  // ---- Creating the key ----
  const textOrNull = (input) => {
    const v = input ? input.value.trim() : '';
    return v ? v : null;
  };

  $('slk-create').addEventListener('click', async () => {
    const name = $('slk-name').value.trim();
    if (!name) {
      showToast('Enter name', 'error');
      return;
    }
    const allWallets = checked('slk-all-wallets');
    const walletIds = allWallets ? [] : chosenWalletIds();
    if (!allWallets && walletIds.length === 0) {
      showToast('Select at least one wallet', 'error');
      return;
    }
    const scope = $('slk-scope').value;
    const rows = [...document.querySelectorAll('#slk-tokens .tok-row')];
    const picked = rows.map((r) => r.querySelector('.tok-pick')).filter((b) => b && b.checked && b.value !== 'native')
      .map((b) => b.value);
    const sol = rows.find((r) => r.dataset.mint === 'native');
    let slippage = null;
    if (sol) {
      const n = parseInt(sol.querySelector('.tok-slip') ? sol.querySelector('.tok-slip').value : '', 10);
      slippage = Number.isFinite(n) ? n : null;
    }
    const constraints = {};
    for (const r of rows) {
      if (r.dataset.mint === 'native') continue;
      const max = textOrNull(r.querySelector('.tok-max'));
      const total = textOrNull(r.querySelector('.tok-total'));
      if (max === null && total === null) continue;
      constraints[r.dataset.mint] = { max_amount_per_tx: max, total_budget: total, recipient_whitelist: [] };
    }
    const whitelist = [...document.querySelectorAll('#slk-whitelist .wl-address')].map((i) => i.value.trim())
      .filter((v) => v);
    const body = {
      name: name,
      wallet_ids: walletIds,
      all_wallets: allWallets,
      duration_secs: durationSecs(),
      can_balance: checked('perm-balance'),
      can_receive: checked('perm-receive'),
      can_send: checked('perm-send'),
      can_send_tokens: checked('perm-tokens'),
      can_swap: checked('perm-swap'),
      can_sign: checked('perm-sign'),
      max_amount_per_tx: sol ? textOrNull(sol.querySelector('.tok-max')) : null,
      total_amount: sol ? textOrNull(sol.querySelector('.tok-total')) : null,
      whitelist: whitelist.length ? whitelist : null,
      allowed_tokens: scope === 'only' && picked.length ? picked : null,
      denied_tokens: scope === 'except' && picked.length ? picked : null,
      token_constraints: Object.keys(constraints).length ? constraints : null,
      max_slippage_bps: slippage,
      fallback_to_approval: checked('perm-fallback'),
      all_addresses: $('slk-contacts').value === 'all',
    };
    const result = $('slk-result');
    // A key spends from wallets the daemon holds unlocked: each wallet with a
    // password that the key includes is unlocked here first (a wallet without
    // one is unlocked by the daemon when the key needs it).
    if (body.can_send || body.can_send_tokens || body.can_swap || body.can_sign) {
      const wallets = await walletsNeedingPassword(allWallets, walletIds);
      if (wallets === null) return;
      for (const w of wallets) {
        if (!await unlockForKey(w)) {
          setLine(result, 'Key not created: wallet ' + w.name + ' stays locked.', 'red');
          return;
        }
      }
    }
    setLine(result, 'Creating...');
    const res = await apiPost('/api/slks/create', body);
    if (!res) return;
    result.style.color = '';
    result.replaceChildren(el('div', { style: 'color:var(--ctp-green)' }, 'Created! Token:'),
      el('div', { class: 'token-code', id: 'slk-token' }, res.token || ''));
  });

  // The wallets with a password among those the key includes; null when
  // the list cannot be read (the toast says so).
  async function walletsNeedingPassword(allWallets, ids) {
    const a = await getAnswer('/api/wallets');
    if (!a || a.ok !== true || !Array.isArray(a.data)) {
      showToast(friendlyError(a && a.error), 'error');
      return null;
    }
    return a.data.filter((w) => (allWallets || ids.includes(w.id))
      && String(w.protection_level || '').toLowerCase() === 'password');
  }

  // Asks for the wallet's password until it unlocks; false when cancelled.
  async function unlockForKey(w) {
    for (let detail = 'The key includes wallet ' + w.name + ', which has a password. Enter it so that the key can use the wallet.'; ;) {
      const password = await askPassword('Unlock ' + w.name, detail, 'Unlock');
      if (password === null) return false;
      const a = await directPost('/api/wallets/unlock', { wallet_id: w.id, password: password });
      if (a && a.ok === true) return true;
      detail = friendlyError(a && a.error) + ' Try again.';
    }
  }

  // ---- Summary: what the key will grant ----
  function summary() {
    const perms = [['perm-balance', 'read balances'], ['perm-receive', 'receive'], ['perm-send', 'send SOL'],
      ['perm-tokens', 'send tokens'], ['perm-swap', 'swap'], ['perm-sign', 'sign']]
      .filter(([id]) => checked(id)).map(([, word]) => word);
    const wallets = checked('slk-all-wallets') ? 'every wallet'
      : chosenWalletIds().length + ' wallet' + (chosenWalletIds().length === 1 ? '' : 's');
    const secs = durationSecs();
    const sol = document.querySelector('#slk-tokens .tok-row[data-mint="native"]');
    const max = sol ? textOrNull(sol.querySelector('.tok-max')) : null;
    const total = sol ? textOrNull(sol.querySelector('.tok-total')) : null;
    return 'Grants ' + (perms.length ? perms.join(', ') : 'nothing') + ' on ' + wallets + ' for ' +
      (secs >= TEN_YEARS ? 'ten years' : humanDuration(secs)) + '. SOL per transaction: ' + (max || 'no limit') +
      '; SOL in total: ' + (total || 'no limit') + '. Fees and rent paid under this key count against its SOL budget.';
  }
  const showSummary = () => { setLine('slk-summary', summary()); };
  for (const ev of ['input', 'change']) document.addEventListener(ev, showSummary);

  loadWallets();
  showSummary();
  onDaemonBack(loadWallets);
})();
