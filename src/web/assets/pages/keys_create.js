'use strict';
// The key creation form. What it sends is exactly what it shows: the
// permissions as ticked, narrowed by the token table (a token left out, or
// SOL left out, is never granted), and every limit cell, each checked as
// the daemon reads it before anything is sent. "Duplicate" opens it filled
// with a key's grant (?from=<key id>).
(() => {
  const $ = (id) => document.getElementById(id);
  const checked = (id) => { const e = $(id); return !!(e && e.checked); };
  const TEN_YEARS = 315360000;
  const NATIVE_MINT = 'So11111111111111111111111111111111111111112';
  // Limits are read by the daemon with at most 12 decimals.
  const LIMIT_DECIMALS = 12;

  // ---- Card 1: duration ----
  $('slk-duration').addEventListener('change', () => {
    $('slk-custom-group').hidden = $('slk-duration').value !== 'custom';
  });

  // The key's duration in seconds, or {refused} with the reason.
  function duration() {
    const choice = $('slk-duration').value;
    if (choice === '0') return { secs: TEN_YEARS };
    if (choice !== 'custom') return { secs: parseInt(choice, 10) };
    const typed = $('slk-custom-duration').value.trim();
    const secs = /^\d+$/.test(typed) ? Number(typed) : NaN;
    if (!(secs > 0 && secs <= TEN_YEARS)) {
      return { refused: 'Duration: enter a whole number of seconds above zero, at most ' + TEN_YEARS + ' (ten years).',
        input: $('slk-custom-duration') };
    }
    return { secs: secs };
  }

  // ---- Card 2: wallets ----
  let walletBoxes = [];

  async function loadWallets() {
    const a = await getAnswer('/api/wallets');
    if (!a || a.ok !== true) return;
    const wallets = Array.isArray(a.data) ? a.data : [];
    // Loaded again (the daemon came back): what was chosen stays chosen.
    const before = $('slk-all-wallets');
    const chosen = new Set(before ? chosenWalletIds() : prefill ? prefill.walletIds : []);
    const allChecked = before ? before.checked : prefill ? prefill.allWallets : true;
    const all = el('input', { type: 'checkbox', id: 'slk-all-wallets', checked: allChecked });
    const list = el('div', { id: 'slk-wallet-boxes', hidden: all.checked, style: 'margin-left:1.25rem' });
    walletBoxes = wallets.map((w) => {
      const box = el('input', { type: 'checkbox', value: w.id, 'data-wallet': w.id, checked: chosen.has(w.id) });
      box.addEventListener('change', rebuildTokens);
      list.appendChild(el('label', { class: 'check' }, box, ' ' + w.name + ' (' + solBalanceText(w) + ', ' + networkName(w) + ')'));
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
  function addWhitelistRow(value) {
    const input = el('input', { class: 'form-input wl-address', type: 'text', placeholder: 'Solana address...', autocomplete: 'off' });
    input.value = value || '';
    const row = el('div', { class: 'wl-row' }, input);
    row.appendChild(el('button', { class: 'btn btn-deny', type: 'button', onclick: () => { row.remove(); showState(); } }, 'Remove'));
    $('slk-whitelist').appendChild(row);
  }
  $('slk-add-address').addEventListener('click', () => addWhitelistRow(''));

  // ---- Card 6: token table ----
  let tokenRun = 0;
  // What each row of the table holds, by mint ("native" for SOL): kept when
  // the table is built again (a permission ticked, a wallet chosen), and
  // filled from the key a duplicate is made of.
  const rowState = new Map();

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

  // What a wallet holds of a token in base units, exactly: from the
  // balance text in the token's decimals.
  function unitsOf(t) {
    const d = Number(t.decimals);
    const [whole, frac = ''] = String(t.balance || '0').split('.');
    if (!/^\d*$/.test(whole) || !/^\d*$/.test(frac) || !(d >= 0)) return 0n;
    return BigInt(whole || '0') * 10n ** BigInt(d) + BigInt((frac + '0'.repeat(d)).slice(0, d) || '0');
  }


  function remember() {
    for (const r of document.querySelectorAll('#slk-tokens tr.tok-row')) {
      const value = (cls) => { const i = r.querySelector(cls); return i ? i.value : ''; };
      // Under "All tokens" the SOL row has no box: it keeps what it had.
      const box = r.querySelector('.tok-pick');
      const before = rowState.get(r.dataset.mint);
      rowState.set(r.dataset.mint, {
        picked: box ? box.checked : before ? before.picked : true,
        max: value('.tok-max'), total: value('.tok-total'), slip: value('.tok-slip'),
      });
    }
  }

  function limitCells(mint, withSwap) {
    const state = rowState.get(mint) || {};
    const cell = (cls, value, placeholder) => {
      const i = el('input', { class: 'form-input ' + cls, type: 'text', placeholder: placeholder, autocomplete: 'off' });
      i.value = value || '';
      return el('td', {}, i);
    };
    const cells = [cell('tok-max', state.max, 'no limit'), cell('tok-total', state.total, 'no limit')];
    // Every cell empty until a limit is typed: none is set that the form
    // does not show. A row's swaps keep to the key's slippage limit anyway.
    if (withSwap) cells.push(cell('tok-slip', state.slip, 'key limit'));
    return cells;
  }

  // Set when the rows' state was just taken and changed (a new scope): the
  // next build starts from it rather than from the rows on screen.
  let stateTaken = false;

  async function rebuildTokens() {
    const run = ++tokenRun;
    if (!stateTaken) remember();
    stateTaken = false;
    const area = $('slk-tokens');
    const card = $('slk-token-card');
    const swap = checked('perm-swap');
    if (!checked('perm-send') && !checked('perm-tokens') && !swap) {
      card.style.opacity = '0.5';
      area.replaceChildren(emptyBlock('Enable Transfer or Swap to configure tokens'));
      showState();
      return;
    }
    card.style.opacity = '1';
    const scope = $('slk-scope').value;
    const head = () => el('tr', {},
      scope === 'all' ? null : el('th', {}, scope === 'only' ? 'Include' : 'Exclude'), el('th', {}, 'Token'), el('th', {}, 'Balance'),
      el('th', {}, 'Max per TX'), el('th', {}, 'Total Budget'), swap ? el('th', {}, 'Swap Slippage (bps)') : null);
    const pick = (mint) => {
      const state = rowState.get(mint);
      // A duplicated key names every token it grants: any other row starts
      // left out; a new form starts with every token in.
      const box = el('input', { type: 'checkbox', class: 'tok-pick', value: mint,
        checked: state ? state.picked : !prefill && scope === 'only' });
      box.addEventListener('change', showState);
      return el('td', {}, box);
    };
    // The SOL row is always there, whatever the scope: its limits are the
    // key's SOL limits. Under "All tokens" nothing is left out, so it has
    // no box.
    const solRow = () => el('tr', { class: 'tok-row', 'data-mint': 'native', 'data-decimals': '9', 'data-label': 'SOL' },
      scope === 'all' ? null : pick('native'), el('td', {}, 'SOL (native)'), el('td', {}, '-'), ...limitCells('native', swap));
    const tableOf = (rows) => el('table', { class: 'token-table' }, el('thead', {}, head()), el('tbody', {}, rows));
    if (scope === 'all') {
      area.replaceChildren(el('div', { style: 'color:var(--ctp-yellow);font-size:0.8125rem' },
        'Warning: All tokens unrestricted. No per-token limits.'), tableOf([solRow()]));
      showState();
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
        const add = unitsOf(t);
        const seen = merged.get(t.mint);
        if (seen) {
          seen.units += add;
        } else {
          merged.set(t.mint, {
            mint: t.mint, symbol: t.symbol || String(t.mint).slice(0, 8), name: t.name || '', units: add,
            decimals: Number(t.decimals),
          });
        }
      }
    }
    // Tokens the duplicated key names that no wallet in scope holds.
    if (prefill) {
      for (const mint of prefill.mints) {
        if (mint !== NATIVE_MINT && !merged.has(mint)) {
          merged.set(mint, { mint: mint, symbol: String(mint).slice(0, 8), name: '', units: null, decimals: null });
        }
      }
    }
    if (run !== tokenRun) return;
    const rows = [solRow()];
    for (const t of merged.values()) {
      rows.push(el('tr', { class: 'tok-row', 'data-mint': t.mint, 'data-decimals': t.decimals === null ? '' : String(t.decimals),
        'data-label': t.symbol },
      pick(t.mint),
      el('td', { title: t.mint }, t.symbol + (t.name ? ' (' + t.name + ')' : '')),
      el('td', { class: 'balance' }, t.units === null || !(t.decimals >= 0) ? '-' : balanceText(baseUnitsText(t.units, t.decimals))),
      ...limitCells(t.mint, swap)));
    }
    const table = tableOf(rows);
    if (merged.size) area.replaceChildren(table);
    else area.replaceChildren(table, emptyBlock('No tokens found'));
    showState();
  }

  for (const id of ['perm-balance', 'perm-receive', 'perm-send', 'perm-tokens', 'perm-swap', 'slk-scope']) {
    $(id).addEventListener('change', () => {
      // A new scope starts from its own defaults (every token included, or
      // none excluded).
      if (id === 'slk-scope') {
        remember();
        for (const state of rowState.values()) state.picked = $('slk-scope').value === 'only';
        stateTaken = true;
      }
      rebuildTokens();
    });
  }

  // ---- What the form grants ----

  // The rows of the table, with whether each is granted (ticked under
  // "Only these", not ticked under "All except these", always under "All
  // tokens").
  function tableRows() {
    const only = $('slk-scope').value === 'only';
    return [...document.querySelectorAll('#slk-tokens tr.tok-row')].map((r) => {
      const box = r.querySelector('.tok-pick');
      return {
        row: r, mint: r.dataset.mint, label: r.dataset.label,
        decimals: r.dataset.decimals === '' ? null : Number(r.dataset.decimals),
        granted: box ? box.checked === only : true,
      };
    });
  }

  // What the permissions and the table grant together: the effective
  // permission flags, the token lists and the notes that say what the table
  // takes away.
  function grant() {
    const perms = {
      can_send: checked('perm-send'), can_send_tokens: checked('perm-tokens'), can_swap: checked('perm-swap'),
    };
    const out = { perms: perms, allowed: null, denied: null, notes: [], rows: [] };
    const scope = $('slk-scope').value;
    if (!perms.can_send && !perms.can_send_tokens && !perms.can_swap) return out;
    const rows = tableRows();
    out.rows = rows;
    // Every token: the SOL row's limits still bind.
    if (scope === 'all') return out;
    const sol = rows.find((r) => r.mint === 'native');
    const tokens = rows.filter((r) => r.mint !== 'native');
    const solGranted = !sol || sol.granted;
    const denied = [];
    if (!solGranted) {
      // No SOL sent, no swap from or to SOL.
      denied.push(NATIVE_MINT);
      if (perms.can_send || perms.can_swap) out.notes.push('SOL is left out: this key sends no SOL and makes no swap from or to SOL.');
      perms.can_send = false;
    }
    if (scope === 'only') {
      const allowed = tokens.filter((r) => r.granted).map((r) => r.mint);
      if (allowed.length === 0) {
        // An empty list would mean every token: none is granted instead.
        if (perms.can_send_tokens || perms.can_swap) {
          out.notes.push('No token is ticked: this key sends no token and makes no swap.');
        }
        perms.can_send_tokens = false;
        perms.can_swap = false;
      } else {
        out.allowed = allowed;
      }
    } else {
      denied.push(...tokens.filter((r) => !r.granted).map((r) => r.mint));
    }
    if (denied.length) out.denied = denied;
    return out;
  }

  // A limit as the daemon reads it (a plain decimal above zero, at most the
  // asset's decimals and 12): its text, null when empty, or {refused}.
  function limitOf(input, decimals, field) {
    const typed = input ? input.value.trim() : '';
    if (!typed) return null;
    const bad = amountRefusal(typed, Math.min(decimals === null ? LIMIT_DECIMALS : decimals, LIMIT_DECIMALS), 'this asset');
    if (bad) return { refused: field + ': ' + bad, input: input };
    const [whole, frac = ''] = plainDecimal(typed).split('.');
    const digits = frac.replace(/0+$/, '');
    return (whole || '0').replace(/^0+(?=\d)/, '') + (digits ? '.' + digits : '');
  }

  function slippageOf(input, field) {
    const typed = input ? input.value.trim() : '';
    if (!typed) return null;
    const n = /^\d+$/.test(typed) ? Number(typed) : NaN;
    // A swap with 10000 bps (all of its output) or more is refused.
    if (!(n >= 1 && n <= 9999)) {
      return { refused: field + ': enter whole basis points from 1 to 9999 (100 bps = 1%).', input: input };
    }
    return n;
  }

  const refusedOf = (v) => (v && typeof v === 'object' && v.refused ? v : null);

  // The request body, or {refused, input} for the first field the daemon
  // would not read as the form shows it.
  async function body() {
    const name = $('slk-name').value.trim();
    if (!name) return { refused: 'Name: enter a name for the key.', input: $('slk-name') };
    const d = duration();
    if (d.refused) return d;
    const allWallets = checked('slk-all-wallets');
    const walletIds = allWallets ? [] : chosenWalletIds();
    if (!allWallets && walletIds.length === 0) return { refused: 'Wallets: select at least one wallet.' };
    const g = grant();
    let maxPerTx = null;
    let total = null;
    const constraints = {};
    const slippage = {};
    for (const r of g.rows) {
      if (!r.granted) continue;
      const label = r.mint === 'native' ? 'SOL' : r.label;
      const max = limitOf(r.row.querySelector('.tok-max'), r.decimals, label + ' Max per TX');
      const budget = limitOf(r.row.querySelector('.tok-total'), r.decimals, label + ' Total Budget');
      const slip = slippageOf(r.row.querySelector('.tok-slip'), label + ' Swap Slippage');
      const refused = refusedOf(max) || refusedOf(budget) || refusedOf(slip);
      if (refused) return refused;
      // A slippage cell limits the swaps from or to its row's token (SOL's row: the native mint).
      if (slip !== null) slippage[r.mint === 'native' ? NATIVE_MINT : r.mint] = slip;
      if (r.mint === 'native') {
        maxPerTx = max;
        total = budget;
        continue;
      }
      if (max === null && budget === null) continue;
      constraints[r.mint] = { max_amount_per_tx: max, total_budget: budget, recipient_whitelist: [] };
    }
    // Every key has a slippage limit: the one typed, else the daemon's
    // default (the field's placeholder).
    const keySlippage = g.perms.can_swap ? slippageOf($('slk-max-slippage'), 'Slippage of every swap') : null;
    if (refusedOf(keySlippage)) return keySlippage;
    const inputs = [...document.querySelectorAll('#slk-whitelist .wl-address')];
    const whitelist = [];
    for (const [i, input] of inputs.entries()) {
      const v = input.value.trim();
      if (!v) continue;
      const bad = await addressRefusal(v);
      if (bad) return { refused: 'Recipient Whitelist, address ' + (i + 1) + ': ' + bad, input: input };
      whitelist.push(v);
    }
    return {
      name: name,
      wallet_ids: walletIds,
      all_wallets: allWallets,
      duration_secs: d.secs,
      can_balance: checked('perm-balance'),
      can_receive: checked('perm-receive'),
      can_send: g.perms.can_send,
      can_send_tokens: g.perms.can_send_tokens,
      can_swap: g.perms.can_swap,
      can_sign: checked('perm-sign'),
      max_amount_per_tx: maxPerTx,
      total_amount: total,
      whitelist: whitelist.length ? whitelist : null,
      allowed_tokens: g.allowed,
      denied_tokens: g.denied,
      token_constraints: Object.keys(constraints).length ? constraints : null,
      max_slippage_bps: keySlippage,
      fallback_to_approval: checked('perm-fallback'),
      all_addresses: $('slk-contacts').value === 'all',
      token_slippage_bps: Object.keys(slippage).length ? slippage : null,
    };
  }

  // ---- Creating the key ----
  // The body of the key just made: a press while the form still says the
  // same makes no other key (a double click whose second press comes once
  // the first key is made, say), and says so.
  let made = null;
  const MADE = 'This key was made: change the form to make another.';
  onePressAtATime($('slk-create'), async () => {
    const result = $('slk-result');
    for (const e of document.querySelectorAll('.field-refused')) e.classList.remove('field-refused');
    const b = await body();
    if (made !== null && JSON.stringify(b) === made) {
      showToast(MADE);
      return;
    }
    if (b.refused) {
      setLine(result, 'Not created: ' + b.refused, 'red');
      showToast(b.refused, 'error');
      if (b.input) {
        b.input.classList.add('field-refused');
        b.input.focus();
      }
      return;
    }
    if (b.can_send || b.can_send_tokens || b.can_swap || b.can_sign) {
      const locked = await unlockWalletsForKey(b.all_wallets, b.wallet_ids);
      if (locked && locked.error) return;
      if (locked) {
        setLine(result, 'Key not created: wallet ' + locked.name + ' stays locked.', 'red');
        return;
      }
    }
    setLine(result, 'Creating...');
    const res = await apiPost('/api/slks/create', b);
    if (!res) {
      setLine(result, '');
      return;
    }
    made = JSON.stringify(b);
    result.style.color = '';
    result.replaceChildren(el('div', { style: 'color:var(--ctp-green)' }, 'Created! Token:'),
      el('div', { class: 'token-code', id: 'slk-token' }, res.token || ''));
  });

  // ---- Summary: what the key will grant ----
  function summary() {
    const g = grant();
    const perms = [['perm-balance', 'read balances', checked('perm-balance')], ['perm-receive', 'receive', checked('perm-receive')],
      ['perm-send', 'send SOL', g.perms.can_send], ['perm-tokens', 'send tokens', g.perms.can_send_tokens],
      ['perm-swap', 'swap', g.perms.can_swap], ['perm-sign', 'sign', checked('perm-sign')]]
      .filter(([, , on]) => on).map(([, word]) => word);
    const wallets = checked('slk-all-wallets') ? 'every wallet'
      : chosenWalletIds().length + ' wallet' + (chosenWalletIds().length === 1 ? '' : 's');
    const d = duration();
    const sol = document.querySelector('#slk-tokens .tok-row[data-mint="native"]');
    const text = (cls) => { const i = sol && sol.querySelector(cls); const v = i ? i.value.trim() : ''; return v || 'no limit'; };
    return 'Grants ' + (perms.length ? perms.join(', ') : 'nothing') + ' on ' + wallets + ' for '
      + (d.refused ? 'a duration still to be given' : d.secs >= TEN_YEARS ? 'ten years' : humanDuration(d.secs))
      + '. SOL per transaction: ' + text('.tok-max') + '; SOL in total: ' + text('.tok-total')
      + '. Fees and rent paid under this key count against its SOL budget.';
  }

  // The notes of the token card and the summary, as the form stands.
  function showState() {
    const g = grant();
    let note = $('slk-token-note');
    if (!note) {
      note = el('div', { id: 'slk-token-note', class: 'note', style: 'color:var(--ctp-yellow);margin-top:0.5rem' });
      $('slk-token-card').appendChild(note);
    }
    note.textContent = g.notes.join(' ');
    note.hidden = g.notes.length === 0;
    // A left-out row's limits are not sent: its cells are off.
    for (const r of g.rows) for (const i of r.row.querySelectorAll('.form-input')) i.disabled = !r.granted;
    $('slk-slippage-group').hidden = !g.perms.can_swap;
    setLine('slk-summary', summary());
  }
  for (const ev of ['input', 'change']) document.addEventListener(ev, showState);

  // ---- Duplicate: the form filled with a key's grant ----
  let prefill = null;

  function durationChoice(secs) {
    if (secs >= TEN_YEARS) return ['0', ''];
    const option = [...$('slk-duration').options].find((o) => o.value === String(secs));
    return option ? [option.value, ''] : ['custom', String(secs)];
  }

  async function loadPrefill(id) {
    const a = await getAnswer('/api/slks/' + encodeURIComponent(id));
    if (!a || a.ok !== true || !a.data) {
      setLine('slk-result', 'The key to duplicate could not be read: ' + friendlyError(a && a.error), 'red');
      return;
    }
    const k = a.data;
    const p = k.permissions || {};
    const c = k.constraints || {};
    const tc = c.token_constraints || {};
    const allowed = k.allowed_tokens || [];
    const denied = k.denied_tokens || [];
    $('slk-name').value = k.name + ' (copy)';
    const secs = Math.round((new Date(k.valid_until).getTime() - new Date(k.valid_from).getTime()) / 1000);
    const [choice, custom] = durationChoice(secs > 0 ? secs : 3600);
    $('slk-duration').value = choice;
    $('slk-custom-duration').value = custom;
    $('slk-custom-group').hidden = choice !== 'custom';
    const perm = (id, on) => { $(id).checked = !!on; };
    perm('perm-balance', p.can_balance);
    perm('perm-receive', p.can_receive);
    perm('perm-send', p.can_send || denied.includes(NATIVE_MINT));
    perm('perm-tokens', p.can_send_tokens);
    perm('perm-swap', p.can_swap);
    perm('perm-sign', p.can_sign);
    perm('perm-fallback', k.fallback_to_approval);
    $('slk-contacts').value = k.all_addresses ? 'all' : 'none';
    for (const w of (c.whitelist || [])) addWhitelistRow(w);
    const tokensAllowed = allowed.filter((m) => m !== NATIVE_MINT);
    const only = tokensAllowed.length > 0;
    $('slk-scope').value = only ? 'only' : 'except';
    // The key's own slippage limit, and each row's.
    $('slk-max-slippage').value = c.max_slippage_bps ? String(c.max_slippage_bps) : '';
    const slip = (mint) => (tc[mint] && tc[mint].max_slippage_bps ? String(tc[mint].max_slippage_bps) : '');
    const solOut = denied.includes(NATIVE_MINT);
    rowState.set('native', { picked: only ? !solOut : solOut, max: c.max_amount_per_tx || '', total: c.total_amount || '',
      slip: slip(NATIVE_MINT) });
    const mints = new Set([...tokensAllowed, ...denied.filter((m) => m !== NATIVE_MINT),
      ...Object.keys(tc).filter((m) => m !== NATIVE_MINT)]);
    for (const mint of mints) {
      const limits = tc[mint] || {};
      rowState.set(mint, { picked: only ? tokensAllowed.includes(mint) : denied.includes(mint),
        max: limits.max_amount_per_tx || '', total: limits.total_budget || '', slip: slip(mint) });
    }
    prefill = { allWallets: k.all_wallets !== false && !(k.wallet_ids || []).length, walletIds: k.wallet_ids || [],
      mints: [...mints] };
  }

  (async () => {
    const from = new URLSearchParams(location.search).get('from');
    if (from) await loadPrefill(from);
    await loadWallets();
    showState();
  })();
  onDaemonBack(loadWallets);
})();
