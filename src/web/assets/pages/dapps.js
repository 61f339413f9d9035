'use strict';
// The relay connection's real state, as the daemon reports it.
async function loadWcStatus() {
  const a = await getAnswer('/api/wc/status');
  const box = document.getElementById('wc-status');
  if (!a || a.ok !== true || !a.data) {
    box.textContent = 'WalletConnect status unavailable';
    return;
  }
  const s = a.data;
  const sessions = Number(s.sessions) || 0;
  if (!s.running) {
    box.textContent = 'WalletConnect: stopped (the relay connection ended). Restart the daemon to reconnect.';
    box.style.color = 'var(--ctp-red)';
  } else if (!s.connected && s.reconnecting === true) {
    box.textContent = 'WalletConnect: ' + String(s.reason || 'relay connection lost; connecting again');
    box.style.color = 'var(--ctp-yellow)';
  } else if (!s.connected) {
    box.textContent = 'WalletConnect: relay not connected (it connects when a dapp is paired)';
    box.style.color = 'var(--ctp-yellow)';
  } else {
    box.textContent = 'WalletConnect: relay connected \u00b7 ' + sessions + (sessions === 1 ? ' session' : ' sessions');
    box.style.color = 'var(--ctp-green)';
  }
}
loadWcStatus();
setInterval(() => { if (!document.hidden) loadWcStatus(); }, 10000);

document.getElementById('wc-connect').addEventListener('click', async () => {
  const uri = document.getElementById('wc-uri').value.trim();
  if (!uri) {
    showToast('Enter WalletConnect URI', 'error');
    return;
  }
  setLine('wc-result', 'Connecting...');
  const res = await apiPost('/api/wc/connect', { uri: uri });
  if (!res) {
    setLine('wc-result', '');
    return;
  }
  // Say only what the daemon reported.
  if (res.status === 'pairing initiated') {
    setLine('wc-result', 'Pairing initiated. Check Requests tab for session proposal.', 'green');
    loadWcStatus();
  } else {
    setLine('wc-result', 'Pairing: ' + (res.status === undefined ? JSON.stringify(res) : String(res.status)), 'green');
  }
});
