'use strict';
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
  } else {
    setLine('wc-result', 'Pairing: ' + (res.status === undefined ? JSON.stringify(res) : String(res.status)), 'green');
  }
});
