'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const method = $('iw-method');
  method.addEventListener('change', () => {
    $('iw-seed-group').hidden = method.value !== 'seed';
    $('iw-key-group').hidden = method.value !== 'privkey';
  });
  // One wallet per press: the button is busy until the daemon has answered.
  onePressAtATime($('iw-import'), async () => {
    const name = $('iw-name').value.trim();
    if (!name) {
      showToast('Enter name', 'error');
      return;
    }
    const password = $('iw-password').value;
    const body = { name: name, password: password ? password : null };
    if (method.value === 'seed') {
      // As a person types it: any letter case, any spaces or line breaks
      // between the words.
      const phrase = $('iw-seed').value.trim().toLowerCase().split(/\s+/).join(' ');
      if (!phrase) {
        showToast('Enter seed phrase', 'error');
        return;
      }
      body.seed_phrase = phrase;
    } else {
      const key = $('iw-key').value.trim();
      if (!key) {
        showToast('Enter private key', 'error');
        return;
      }
      body.private_key = key;
    }
    const res = await apiPost('/api/wallets/import', body);
    if (!res) return;
    await applyNetworkChoice($('iw-network').value, res.id);
    setLine('iw-result', 'Imported: ' + String(res.address || '').slice(0, 12) + '...', 'green');
    // Busy until the page leaves: a press now would import it again.
    setTimeout(() => { location.href = '/wallets'; }, 1500);
    await new Promise(() => {});
  });
})();
