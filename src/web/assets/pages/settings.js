'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  // The settings as the first load gave them; a save sends them back whole
  // with the controls' values over them.
  let loaded = null;

  function select(id, choices, current) {
    const s = el('select', { class: 'form-input', id: id },
      ...choices.map(([label, value]) => el('option', { value: value }, label)));
    const want = String(current === undefined || current === null ? '' : current).toLowerCase();
    if (choices.some(([, v]) => v === want)) s.value = want;
    s.addEventListener('change', save);
    return s;
  }

  function box(id, label, on) {
    const input = el('input', { type: 'checkbox', id: id, checked: !!on });
    input.addEventListener('change', save);
    return el('label', { class: 'check' }, input, ' ' + label);
  }

  function number(id, label, value) {
    const input = el('input', { class: 'form-input', type: 'number', id: id, min: 0, value: String(value) });
    input.addEventListener('change', save);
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

  async function save() {
    if (!loaded) return;
    const s = Object.assign({}, loaded);
    if ($('set-theme')) s.theme = $('set-theme').value;
    if ($('set-hide-balance')) s.hide_balance = $('set-hide-balance').checked;
    if ($('set-animation')) s.show_dashboard_animation = $('set-animation').checked;
    if ($('set-log-level')) s.log_level = $('set-log-level').value;
    if ($('set-log-file')) s.log_to_file = $('set-log-file').checked;
    if ($('set-log-size')) s.log_max_size_mb = wholeOr('set-log-size', 0, false);
    if ($('set-log-entries')) s.max_log_entries = wholeOr('set-log-entries', 10000, true);
    const res = await apiPost('/api/settings/update', { settings_json: JSON.stringify(s) });
    if (!res) return;
    loaded = s;
    applyLook(s);
    setLine('appearance-status', 'Saved', 'green');
    setTimeout(() => setLine('appearance-status', ''), 2000);
  }

  fetchAndRender('/api/settings', 'set-appearance', (c, s) => {
    loaded = Object.assign({}, s);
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
      number('set-log-entries', 'Max In-Memory Entries', s.max_log_entries === undefined || s.max_log_entries === null ? 10000 : s.max_log_entries));
  });

  const rpcFields = [
    ['devnet_rpc_url', 'Devnet RPC URL (empty = default)', 'https://api.devnet.solana.com'],
    ['testnet_rpc_url', 'Testnet RPC URL', 'https://api.testnet.solana.com'],
    ['mainnet_rpc_url', 'Mainnet RPC URL', 'https://api.mainnet-beta.solana.com'],
  ];

  async function saveRpc() {
    const body = {};
    for (const [key] of rpcFields) {
      const v = $('set-' + key).value.trim();
      body[key] = v ? v : null;
    }
    const res = await apiPost('/api/settings/rpc', body);
    if (!res) return;
    setLine('rpc-status', 'Saved', 'green');
    setTimeout(() => setLine('rpc-status', ''), 2000);
  }

  fetchAndRender('/api/settings', 'set-rpc', (c, s) => {
    c.replaceChildren(...rpcFields.map(([key, label, placeholder]) => {
      const input = el('input', { class: 'form-input', type: 'text', id: 'set-' + key, placeholder: placeholder, autocomplete: 'off' });
      input.value = s[key] ? String(s[key]) : '';
      input.addEventListener('change', saveRpc);
      return field(label, input);
    }), el('div', { class: 'save-line', id: 'rpc-status' }));
  });

  fetchAndRender('/api/status', 'set-daemon', renderDaemonStatus);
})();
