'use strict';
(() => {
  const $ = (id) => document.getElementById(id);

  // Each control and the member of the daemon's settings it shows. A change
  // sends that member alone: what another tab or a terminal changed since
  // this page was loaded stays as the daemon holds it.
  const members = [
    { id: 'set-theme', member: 'theme', read: (e) => e.value, show: (e, v) => selectValue(e, v) },
    { id: 'set-hide-balance', member: 'hide_balance', read: (e) => e.checked, show: (e, v) => { e.checked = v === true; } },
    { id: 'set-animation', member: 'show_dashboard_animation', read: (e) => e.checked, show: (e, v) => { e.checked = v === true; } },
    { id: 'set-log-level', member: 'log_level', read: (e) => e.value, show: (e, v) => selectValue(e, v) },
    { id: 'set-log-file', member: 'log_to_file', read: (e) => e.checked, show: (e, v) => { e.checked = v === true; } },
    { id: 'set-log-size', member: 'log_max_size_mb', read: () => wholeOr('set-log-size', 0, false),
      show: (e, v) => { e.value = String(v === undefined || v === null ? 0 : v); } },
    { id: 'set-log-entries', member: 'max_log_entries', read: () => wholeOr('set-log-entries', 10000, true),
      show: (e, v) => { e.value = String(v === undefined || v === null ? 10000 : v); } },
  ];
  const rpcFields = [
    ['devnet_rpc_url', 'Devnet RPC URL (empty = default)', 'https://api.devnet.solana.com'],
    ['testnet_rpc_url', 'Testnet RPC URL', 'https://api.testnet.solana.com'],
    ['mainnet_rpc_url', 'Mainnet RPC URL', 'https://api.mainnet-beta.solana.com'],
  ];

  function selectValue(s, current) {
    const want = String(current === undefined || current === null ? '' : current).toLowerCase();
    if ([...s.options].some((o) => o.value === want)) s.value = want;
  }

  function select(id, choices, current) {
    const s = el('select', { class: 'form-input', id: id },
      ...choices.map(([label, value]) => el('option', { value: value }, label)));
    selectValue(s, current);
    s.addEventListener('change', () => save(id));
    return s;
  }

  function box(id, label, on) {
    const input = el('input', { type: 'checkbox', id: id, checked: !!on });
    input.addEventListener('change', () => save(id));
    return el('label', { class: 'check' }, input, ' ' + label);
  }

  function number(id, label, value) {
    const input = el('input', { class: 'form-input', type: 'number', id: id, min: 0, value: String(value) });
    input.addEventListener('change', () => save(id));
    return el('div', { class: 'form-group' }, el('label', { class: 'form-label', for: id }, label), input);
  }

  function field(label, control) {
    return el('div', { class: 'form-group' }, el('label', { class: 'form-label', for: control.id }, label), control);
  }

  function wholeOr(id, fallback, zeroToo) {
    const e = $(id);
    const n = e ? Number(e.value) : NaN;
    if (!e || e.value.trim() === '' || !Number.isFinite(n) || n < 0) return fallback;
    if (zeroToo && Math.floor(n) === 0) return fallback;
    return Math.floor(n);
  }

  function saved(line) {
    setLine(line, 'Saved', 'green');
    setTimeout(() => setLine(line, ''), 2000);
  }

  // The one member the control shows, as the user set it.
  async function save(id) {
    const m = members.find((x) => x.id === id);
    const e = $(id);
    if (!m || !e) return;
    const change = {};
    change[m.member] = m.read(e);
    const res = await apiPost('/api/settings/update', { settings_json: JSON.stringify(change) });
    if (!res) {
      await showHeld();
      return;
    }
    if (m.member === 'theme' || m.member === 'hide_balance') readLook(false);
    saved(id.startsWith('set-log') ? 'logging-status' : 'appearance-status');
  }

  // The endpoints go as three: the one the user changed, the other two as
  // the daemon holds them now.
  async function saveRpc(key) {
    let held;
    try {
      held = await getJson('/api/settings');
    } catch (e) {
      held = undefined;
    }
    if (!held || held.ok !== true || !held.data) {
      showToast('Not saved: ' + friendlyError(held && held.error), 'error');
      return;
    }
    const body = {};
    for (const [k] of rpcFields) body[k] = held.data[k] ? String(held.data[k]) : null;
    const v = $('set-' + key).value.trim();
    body[key] = v ? v : null;
    const res = await apiPost('/api/settings/rpc', body);
    if (!res) {
      await showHeld();
      return;
    }
    saved('rpc-status');
  }

  // A control being typed into keeps what is typed.
  function editing(e) {
    return document.activeElement === e && (e.tagName === 'INPUT' && e.type !== 'checkbox');
  }

  // The controls show what the daemon holds.
  function show(s) {
    for (const m of members) {
      const e = $(m.id);
      if (e && !editing(e)) m.show(e, s[m.member]);
    }
    for (const [key] of rpcFields) {
      const e = $('set-' + key);
      if (e && !editing(e)) e.value = s[key] ? String(s[key]) : '';
    }
  }

  async function showHeld() {
    let a;
    try {
      a = await getJson('/api/settings');
    } catch (e) {
      return;
    }
    if (a && a.ok === true && a.data) show(a.data);
  }

  fetchAndRender('/api/settings', 'set-appearance', (c, s) => {
    c.replaceChildren(
      field('Theme', select('set-theme', [['Mocha', 'mocha'], ['Latte', 'latte'], ['Macchiato', 'macchiato'], ['Frappe', 'frappe']], s.theme)),
      box('set-hide-balance', 'Hide Balances', s.hide_balance),
      box('set-animation', 'Dashboard Animation', s.show_dashboard_animation),
      el('div', { class: 'save-line', id: 'appearance-status' }));
  });

  fetchAndRender('/api/settings', 'set-logging', (c, s) => {
    c.replaceChildren(
      field('Log Level', select('set-log-level', [['Debug', 'debug'], ['Info', 'info'], ['Warn', 'warn'], ['Error', 'error'], ['Off', 'off']], s.log_level)),
      box('set-log-file', 'File Logging', s.log_to_file),
      number('set-log-size', 'Max Log Size (MB, 0 = no rotation)', s.log_max_size_mb === undefined || s.log_max_size_mb === null ? 0 : s.log_max_size_mb),
      number('set-log-entries', 'Max In-Memory Entries', s.max_log_entries === undefined || s.max_log_entries === null ? 10000 : s.max_log_entries),
      el('div', { class: 'save-line', id: 'logging-status' }));
  });

  fetchAndRender('/api/settings', 'set-rpc', (c, s) => {
    c.replaceChildren(...rpcFields.map(([key, label, placeholder]) => {
      const input = el('input', { class: 'form-input', type: 'text', id: 'set-' + key, placeholder: placeholder, autocomplete: 'off' });
      input.value = s[key] ? String(s[key]) : '';
      input.addEventListener('change', () => saveRpc(key));
      return field(label, input);
    }), el('div', { class: 'save-line', id: 'rpc-status' }));
  });

  fetchAndRender('/api/status', 'set-daemon', renderDaemonStatus);

  // Changed anywhere (another tab, a terminal): shown here at once; and
  // read again when the page comes back from the browser's history.
  onDaemonEvent('SettingsChanged', showHeld);
  window.addEventListener('pageshow', (ev) => { if (ev.persisted) showHeld(); });
  onDaemonBack(showHeld);
})();
