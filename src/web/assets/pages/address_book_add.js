'use strict';
onePressAtATime(document.getElementById('contact-add'), async () => {
  const name = document.getElementById('contact-name').value.trim();
  const address = document.getElementById('contact-address').value.trim();
  if (!name || !address) {
    showToast('Fill all fields', 'error');
    return;
  }
  // A contact's address is where sends to it go: it must be one.
  const bad = await addressRefusal(address);
  if (bad) {
    showToast(bad, 'error');
    return;
  }
  const res = await apiPost('/api/address-book/add', { name: name, address: address });
  if (res) location.href = '/address-book';
});
