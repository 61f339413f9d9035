'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const TEN_YEARS = 315360000;
  const presets = {
    ro: { name: 'Read Only Agent', send: false, swap: false },
    rw: { name: 'Read+Send Agent', send: true, swap: false },
    full: { name: 'Full Access Agent', send: true, swap: true },
  };
  let preset = 'rw';
  let relay = null;

  function copyText(text) {
    navigator.clipboard.writeText(text).then(() => showToast('Copied'), () => showToast('Copy failed', 'error'));
  }

  // ---- Tabs ----
  for (const tab of document.querySelectorAll('.agent-tab')) {
    tab.addEventListener('click', () => {
      for (const t of document.querySelectorAll('.agent-tab')) t.classList.toggle('active', t === tab);
      for (const p of document.querySelectorAll('.agent-panel')) p.hidden = p.id !== 'panel-' + tab.dataset.panel;
    });
  }
  for (const tab of document.querySelectorAll('.sub-tab')) {
    tab.addEventListener('click', () => {
      for (const t of document.querySelectorAll('.sub-tab')) t.classList.toggle('active', t === tab);
      for (const p of document.querySelectorAll('.sub-panel')) p.hidden = p.id !== 'sub-' + tab.dataset.sub;
    });
  }

  // ---- Instructions ----
  // Remote MCP clients reach the relay service at "/mcp" on its base address;
  // the server writes the daemon's default relay address into the markup.
  // Until the daemon names a relay service, the address is not shown: the
  // built-in one names no service.
  let relayMcpUrl = '';
  const NO_RELAY = 'No relay service is set up for this daemon, so remote MCP clients cannot reach it. '
    + 'Clients on this machine need none: they run "zazu link" (see Claude Code and Other).';
  function showRelayAddress(base) {
    relayMcpUrl = base ? String(base).replace(/\/+$/, '') + '/mcp' : '';
    for (const e of document.querySelectorAll('.mcp-url')) e.textContent = relayMcpUrl || NO_RELAY;
    for (const b of document.querySelectorAll('.copy-mcp')) b.hidden = !relayMcpUrl;
  }
  for (const b of document.querySelectorAll('.copy-mcp')) b.addEventListener('click', () => copyText(relayMcpUrl));
  showRelayAddress('');
  // The local client runs this program's own MCP server over stdio: by its
  // whole path, which the API gives (the page itself never carries it), else
  // by its name.
  const config = { mcpServers: { zazu: { command: 'zazu', args: ['link'] } } };
  const showConfig = () => { $('mcp-config').textContent = JSON.stringify(config, null, 2); };
  showConfig();
  (async () => {
    try {
      // Answered by this server, not the daemon: the indicator is not touched.
      const a = await getJson('/api/mcp-command');
      if (a && a.ok === true && a.data && a.data.command) {
        config.mcpServers.zazu.command = String(a.data.command);
        showConfig();
      }
    } catch (e) {
      // The name stays.
    }
  })();
  $('copy-config').addEventListener('click', () => copyText(JSON.stringify(config, null, 2)));

  // ---- Relay ----
  function dot(colour) {
    return el('span', { style: 'display:inline-block;width:8px;height:8px;border-radius:50%;margin-right:0.375rem;background:var(--ctp-' + colour + ')' });
  }

  async function loadRelay() {
    const area = $('relay-status');
    const a = await getAnswer('/api/relay/status');
    if (!a) return;
    if (a.ok !== true) {
      area.replaceChildren(el('div', { style: 'color:var(--ctp-red)' }, 'Failed to get relay status'));
      return;
    }
    relay = a.data || {};
    showRelayAddress(relay.relay_url);
    const toggle = $('relay-toggle');
    toggle.hidden = false;
    if (relay.enabled) {
      // "Connected" only when the relay's connection is really up.
      const state = relay.connected
        ? el('div', {}, dot('green'), el('span', { style: 'color:var(--ctp-green);font-weight:600' }, 'Connected'))
        : el('div', {}, dot('yellow'), el('span', { style: 'color:var(--ctp-yellow);font-weight:600' }, 'Enabled, not connected'));
      const code = relay.relay_code ? String(relay.relay_code) : 'N/A';
      area.replaceChildren(state,
        el('div', { style: 'margin-top:0.5rem;font-size:0.8125rem' }, el('b', {}, 'Relay Code:'), ' ',
          el('span', { class: 'code-box', id: 'relay-code', style: 'font-size:1rem;font-weight:600' }, code), ' ',
          el('button', { class: 'btn', type: 'button', onclick: () => copyText(code) }, 'Copy')));
      toggle.textContent = 'Disable Relay';
      toggle.className = 'btn';
    } else {
      area.replaceChildren(el('div', {}, dot('overlay0'), el('span', { style: 'color:var(--ctp-subtext0)' }, 'Not enabled')));
      toggle.textContent = 'Enable Relay';
      toggle.className = 'btn btn-primary';
    }
  }

  $('relay-toggle').addEventListener('click', async () => {
    const toggle = $('relay-toggle');
    // Nothing to register at: said here, not as the failure of an address
    // that names no service.
    if (relay && !relay.enabled && !relay.relay_url) {
      showToast('Cannot enable the relay: ' + NO_RELAY, 'error');
      return;
    }
    toggle.disabled = true;
    toggle.textContent = 'Working...';
    await apiPost(relay && relay.enabled ? '/api/relay/disable' : '/api/relay/enable', {},
      relay && relay.enabled ? 'Relay disabled' : 'Relay enabled');
    await loadRelay();
    toggle.disabled = false;
  });

  // ---- Keys ----
  for (const tile of document.querySelectorAll('.preset')) {
    tile.addEventListener('click', () => {
      preset = tile.dataset.preset;
      for (const t of document.querySelectorAll('.preset')) t.classList.toggle('chosen', t === tile);
    });
  }

  // What the key list calls each permission flag (the build checks that it
  // names every one).
  const PERMISSION_WORDS = {
    can_balance: 'balance',
    can_receive: 'receive',
    can_send: 'send',
    can_send_tokens: 'tokens',
    can_swap: 'swap',
    can_sign: 'sign',
  };

  function permissionWords(p) {
    if (!p) return '';
    return Object.keys(PERMISSION_WORDS).filter((flag) => p[flag]).map((flag) => PERMISSION_WORDS[flag]).join(', ');
  }

  async function loadKeys() {
    const area = $('agent-slks');
    const a = await getAnswer('/api/slks');
    if (!a) return;
    if (a.ok !== true || !Array.isArray(a.data) || a.data.length === 0) {
      area.replaceChildren(emptyBlock('No active SLKs. Create one above.'));
      return;
    }
    const rows = a.data.filter((k) => isActive(k.status)).map((k) => el('tr', {},
      el('td', {}, k.name ? k.name : String(k.id).slice(0, 8)),
      el('td', {}, permissionWords(k.permissions)),
      el('td', {}, k.valid_until ? timeFmt(k.valid_until) : 'never')));
    area.replaceChildren(el('table', { class: 'slk-table' },
      el('thead', {}, el('tr', {}, el('th', {}, 'Name'), el('th', {}, 'Permissions'), el('th', {}, 'Expires'))),
      el('tbody', {}, rows)));
  }

  onePressAtATime($('agent-create'), async () => {
    const wallets = await getAnswer('/api/wallets');
    if (!wallets || wallets.ok !== true || !Array.isArray(wallets.data) || wallets.data.length === 0) {
      showToast('Create a wallet first', 'error');
      return;
    }
    let duration = parseInt($('agent-duration').value, 10);
    if (!Number.isFinite(duration)) duration = 3600;
    if (duration === 0) duration = TEN_YEARS;
    const p = presets[preset];
    // A key that can send covers every wallet: each one with a password is
    // unlocked now, or the key could not spend from it.
    if (p.send || p.swap) {
      const locked = await unlockWalletsForKey(true, []);
      if (locked && locked.error) return;
      if (locked) {
        showToast('Key not created: wallet ' + locked.name + ' stays locked.', 'error');
        return;
      }
    }
    const res = await apiPost('/api/slks/create', {
      name: p.name,
      wallet_ids: [],
      all_wallets: true,
      duration_secs: duration,
      can_balance: true,
      can_receive: true,
      can_send: p.send,
      can_send_tokens: p.send,
      can_swap: p.swap,
      can_sign: false,
      max_amount_per_tx: null,
      total_amount: null,
      allowed_tokens: null,
      denied_tokens: null,
      token_constraints: null,
      max_slippage_bps: null,
    });
    if (res) showToast('SLK created');
    loadKeys();
  });

  loadRelay();
  loadKeys();
})();
