'use strict';
document.getElementById('contact-add').addEventListener('click', async () => {
  const name = document.getElementById('contact-name').value.trim();
  const address = document.getElementById('contact-address').value.trim();
  if (!name || !address) {
    showToast('Fill all fields', 'error');
    return;
  }
  const res = await apiPost('/api/address-book/add', { name: name, address: address });
  if (res) location.href = '/address-book';
});
