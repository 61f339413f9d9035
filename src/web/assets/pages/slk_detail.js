'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const pathId = $('page-id').dataset.id;
  const enc = encodeURIComponent;

  for (const tab of document.querySelectorAll('.tab[data-tab-group="slk"]')) {
    tab.addEventListener('click', () => switchTab('slk', tab.dataset.tab));
  }

  function yesNo(label, yes, danger) {
    const good = danger ? !yes : yes;
    return infoRow(label, danger && yes ? 'Yes (danger)' : (yes ? 'Yes' : 'No'),
      'color:var(--ctp-' + (good ? 'green' : 'red') + ')');
  }

  function section(title) { return el('div', { class: 'perm-section' }, title); }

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
        active ? el('button', { class: 'btn btn-deny', type: 'button', onclick: () => revokeSlk(k.id) }, 'Revoke') : null,
        el('button', { class: 'btn btn-deny', type: 'button', onclick: () => deleteSlk(k.id) }, 'Delete')));

    if (!k.permissions) return;
    const p = k.permissions;
    const parts = [el('h2', {}, 'Permissions'),
      section('READ'), yesNo('Balance', p.can_balance), yesNo('Receive', p.can_receive),
      section('TRANSACT'), yesNo('Send', p.can_send), yesNo('Send Tokens', p.can_send_tokens), yesNo('Swap', p.can_swap),
      section('SIGN'), yesNo('Sign messages', p.can_sign, true)];
    if (Array.isArray(k.wallet_ids) && k.wallet_ids.length) {
      parts.push(section('SCOPE'), infoRow('Wallets', k.wallet_ids.length + ' wallet(s)'));
    }
    parts.push(section('VALIDITY'), infoRow('From', timeFmt(k.valid_from)), infoRow('Until', timeFmt(k.valid_until)));
    $('slk-perms').replaceChildren(...parts);
  }

  function renderUsage(c, records) {
    if (!Array.isArray(records) || records.length === 0) {
      c.replaceChildren(emptyBlock('No usage history'));
      return;
    }
    c.replaceChildren(...records.map((u) => el('div', { class: 'list-item' },
      el('div', { class: 'list-item-main' },
        el('div', {},
          el('span', { style: 'color:var(--ctp-peach);font-weight:600' }, u.operation),
          ' ', u.amount === undefined || u.amount === null ? '' : String(u.amount)),
        el('div', { class: 'wallet-address' }, u.tx_id ? String(u.tx_id).slice(0, 16) + '...' : 'n/a')),
      el('div', { class: 'list-item-side request-time' }, timeFmt(u.timestamp)))));
  }

  fetchAndRender('/api/slks/' + enc(pathId), 'slk-header', renderKey);
  fetchAndRender('/api/slks/' + enc(pathId) + '/usage', 'slk-usage', renderUsage);
})();
