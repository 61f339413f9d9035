'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  // One wallet per press: the button is busy until the daemon has answered.
  onePressAtATime($('cw-create'), async () => {
    const name = $('cw-name').value.trim();
    if (!name) {
      showToast('Enter name', 'error');
      return;
    }
    const password = $('cw-password').value;
    const res = await apiPost('/api/wallets/create', { name: name, password: password ? password : null });
    if (!res) return;
    await applyNetworkChoice($('cw-network').value, res.id);
    setLine('cw-result', 'Created: ' + String(res.address || '').slice(0, 12) + '...', 'green');
    // Busy until the page leaves: a press now would make a second wallet.
    setTimeout(() => { location.href = '/wallets/' + encodeURIComponent(res.id); }, 1500);
    await new Promise(() => {});
  });
})();
