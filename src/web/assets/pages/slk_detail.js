'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const pathId = $('page-id').dataset.id;
  const enc = encodeURIComponent;
  const NATIVE_MINT = 'So11111111111111111111111111111111111111112';

  for (const tab of document.querySelectorAll('.tab[data-tab-group="slk"]')) {
    tab.addEventListener('click', () => switchTab('slk', tab.dataset.tab));
  }

  function yesNo(label, yes, danger) {
    const good = danger ? !yes : yes;
    return infoRow(label, danger && yes ? 'Yes (danger)' : (yes ? 'Yes' : 'No'),
      'color:var(--ctp-' + (good ? 'green' : 'red') + ')');
  }

  function section(title) { return el('div', { class: 'perm-section' }, title); }

  // Limit texts as the daemon keeps them (decimal texts with up to 12
  // decimals): trailing zeros dropped.
  function amount(text) {
    const t = String(text);
    return t.includes('.') ? t.replace(/0+$/, '').replace(/\.$/, '') : t;
  }
  const mintName = (mint) => (mint === NATIVE_MINT ? 'SOL' : String(mint));

  // What the key grants beyond its permission flags: its SOL limits and
  // what it has used of them, its token lists and per-token limits, its
  // recipients, its contacts and whether a refusal goes to the human. Each
  // is said as it is enforced; an absent member (an older daemon) is not
  // shown at all rather than guessed.
  function grantRows(k) {
    const rows = [];
    const c = k.constraints;
    if (c) {
      rows.push(section('LIMITS'),
        infoRow('SOL per transaction', c.max_amount_per_tx ? amount(c.max_amount_per_tx) + ' SOL' : 'no limit'),
        infoRow('SOL in total', c.total_amount ? amount(c.total_amount) + ' SOL (fees and rent count against it)' : 'no limit'));
    }
    if (k.amount_used !== undefined) {
      rows.push(infoRow('SOL used', amount(k.amount_used) + ' SOL'
        + (c && c.total_amount ? ' of ' + amount(c.total_amount) + ' SOL' : '')));
    }
    // Given back for sends found nowhere, which may still land: not left to
    // spend while the network may still show them.
    const held = [];
    if (k.amount_held !== undefined) held.push(amount(k.amount_held) + ' SOL');
    for (const [mint, a] of Object.entries(k.token_amounts_held || {})) held.push(amount(a) + ' of ' + mintName(mint));
    if (held.length) {
      rows.push(infoRow('Held back', held.join(', ')
        + ' (sends found nowhere that may still land: not left to spend while the network may still show them)'));
    }
    if (c) {
      rows.push(infoRow('Slippage of every swap', c.max_slippage_bps ? 'at most ' + c.max_slippage_bps + ' bps' : 'no limit'));
    }
    if (k.allowed_tokens !== undefined || k.denied_tokens !== undefined) {
      const allowed = (k.allowed_tokens || []).filter((m) => m !== NATIVE_MINT);
      const denied = k.denied_tokens || [];
      rows.push(section('TOKEN SCOPE'),
        infoRow('Tokens', allowed.length ? 'only ' + allowed.join(', ') : 'any token'),
        infoRow('Tokens refused', denied.length ? denied.map(mintName).join(', ') : 'none'));
    }
    const tc = c && c.token_constraints ? Object.entries(c.token_constraints) : [];
    for (const [mint, t] of tc) {
      const parts = [];
      if (t.max_amount_per_tx) parts.push('at most ' + amount(t.max_amount_per_tx) + ' per transaction');
      if (t.total_budget) parts.push(amount(t.total_budget) + ' in total, ' + amount(t.amount_used || '0') + ' used');
      if (t.max_slippage_bps) parts.push('swaps from or to it at most ' + t.max_slippage_bps + ' bps');
      if (Array.isArray(t.recipient_whitelist) && t.recipient_whitelist.length) {
        parts.push('only to ' + t.recipient_whitelist.join(', '));
      }
      rows.push(el('div', { class: 'info-row token-limits', 'data-mint': mint },
        el('span', { class: 'info-label' }, mintName(mint)),
        el('span', { class: 'info-value' }, parts.length ? parts.join('; ') : 'no limits')));
    }
    if (c) {
      rows.push(section('RECIPIENTS'),
        infoRow('Whitelist', Array.isArray(c.whitelist) && c.whitelist.length ? c.whitelist.join(', ') : 'any recipient'));
    }
    if (k.all_addresses !== undefined) rows.push(infoRow('Contacts', k.all_addresses ? 'all visible' : 'none visible'));
    if (k.fallback_to_approval !== undefined) {
      rows.push(section('SAFETY'), infoRow('When refused', k.fallback_to_approval
        ? 'falls back to your approval' : 'refused (no approval asked)'));
    }
    return rows;
  }

  // The wallets' names by id, as last read (null: they could not be read).
  let walletNames = null;
  async function readWalletNames() {
    try {
      const a = await getJson('/api/wallets');
      walletNames = a && a.ok === true && Array.isArray(a.data) ? new Map(a.data.map((w) => [w.id, w.name])) : null;
    } catch (e) {
      walletNames = null;
    }
  }

  // The wallets a key covers, by name; one deleted since by the start of
  // its id.
  function walletsNamed(ids) {
    if (!walletNames) return ids.length + ' wallet(s) (their names could not be read)';
    return ids.map((id) => (walletNames.has(id) ? '"' + String(walletNames.get(id)) + '"'
      : 'a wallet no longer stored (' + String(id).slice(0, 8) + ')')).join(', ');
  }

  function renderKey(c, k) {
    if (!k || !k.id) {
      c.replaceChildren(emptyBlock('SLK not found'));
      return;
    }
    const active = isActive(k.status);
    c.replaceChildren(
      el('div', { style: 'display:flex;justify-content:space-between;align-items:flex-start;gap:1rem;flex-wrap:wrap' },
        el('div', { style: 'min-width:0;flex:1' },
          el('div', { style: 'font-size:1.25rem;font-weight:600;color:var(--ctp-teal)' }, k.name),
          el('div', { class: 'address-copy', title: 'Copy SLK ID', onclick: () => copyToClipboard(k.id) }, k.id + ' \u{1F4CB}')),
        el('div', { style: 'text-align:right' },
          badge(k.status),
          el('div', { class: 'slk-expiry', style: 'margin-top:0.25rem' },
            timeFmt(k.valid_until) + (active ? ' (' + timeRemaining(k.valid_until) + ' remaining)' : '')))),
      el('div', { class: 'btn-group' },
        el('button', { class: 'btn', type: 'button', onclick: () => duplicateSlk(k.id) }, 'Duplicate'),
        active ? el('button', { class: 'btn btn-deny', type: 'button', onclick: () => revokeSlk(k) }, 'Revoke') : null,
        el('button', { class: 'btn btn-deny', type: 'button', onclick: () => deleteSlk(k) }, 'Delete')));

    if (!k.permissions) return;
    const p = k.permissions;
    const parts = [el('h2', {}, 'Permissions'),
      section('READ'), yesNo('Balance', p.can_balance), yesNo('Receive', p.can_receive),
      section('TRANSACT'), yesNo('Send', p.can_send), yesNo('Send Tokens', p.can_send_tokens), yesNo('Swap', p.can_swap),
      section('SIGN'), yesNo('Sign messages', p.can_sign, true)];
    if (k.all_wallets === true) {
      parts.push(section('SCOPE'), infoRow('Wallets', 'every wallet (also those made later)'));
    } else if (Array.isArray(k.wallet_ids) && k.wallet_ids.length) {
      parts.push(section('SCOPE'), infoRow('Wallets', walletsNamed(k.wallet_ids)));
    }
    parts.push(...grantRows(k));
    parts.push(section('VALIDITY'), infoRow('From', timeFmt(k.valid_from)), infoRow('Until', timeFmt(k.valid_until)));
    $('slk-perms').replaceChildren(...parts);
  }

  // A recorded use as it ended: carried out (with its transaction), refused
  // by the key's limits, failed, not confirmed, or still under way.
  function useState(u) {
    const o = String(u.outcome || (u.success ? 'success' : 'failed'));
    const why = u.error ? String(u.error) : '';
    switch (o) {
      case 'success': return { cls: 'outcome-ok', label: 'Used' };
      case 'refused': return { cls: 'outcome-failed', label: 'Refused' + (why ? ': ' + why : '') };
      case 'unknown': return { cls: 'outcome-unknown', label: 'Not confirmed: check the history' + (why ? ' (' + why + ')' : '') };
      case 'pending': return { cls: 'outcome-unknown', label: 'Under way' };
      default: return { cls: 'outcome-failed', label: 'Failed' + (why ? ': ' + friendlyError(why, true) : '') };
    }
  }

  // What a use's amount is of: its token (a swap's input), else SOL; a
  // token use recorded without its token says so.
  function unitOfUse(u) {
    if (u.mint) return mintName(String(u.mint));
    return String(u.operation) === 'wallet_token_send' ? '(token not recorded)' : 'SOL';
  }

  function renderUsage(c, records) {
    if (!Array.isArray(records) || records.length === 0) {
      c.replaceChildren(emptyBlock('No usage history'));
      return;
    }
    c.replaceChildren(...records.map((u) => {
      const state = useState(u);
      return el('div', { class: 'list-item usage-item', 'data-outcome': String(u.outcome || '') },
        el('div', { class: 'list-item-main' },
          el('div', {},
            el('span', { style: 'color:var(--ctp-peach);font-weight:600' }, u.operation),
            u.amount === undefined || u.amount === null ? null : ' ' + String(u.amount) + ' ' + unitOfUse(u),
            u.recipient ? ' to ' + String(u.recipient) : null),
          el('div', { class: 'request-outcome usage-outcome ' + state.cls }, state.label),
          u.tx_id ? el('div', { class: 'wallet-address' }, explorerLink(u.tx_id)) : null),
        el('div', { class: 'list-item-side request-time' }, timeFmt(u.timestamp)));
    }));
  }

  const show = async () => {
    await readWalletNames();
    fetchAndRender('/api/slks/' + enc(pathId), 'slk-header', renderKey);
    fetchAndRender('/api/slks/' + enc(pathId) + '/usage', 'slk-usage', renderUsage);
  };
  show();
  // A use under the key (its details and usage change) is shown in place.
  onPageRefresh(show);
})();
