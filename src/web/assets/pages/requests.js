'use strict';
document.getElementById('clear-resolved').addEventListener('click', () => clearResolved());
fetchAndRender('/api/requests', 'request-list', (c, d) => {
  renderRequestList(c, d, true);
  if (Array.isArray(d) && d.some((r) => !isPending(r.status))) document.getElementById('clear-resolved').hidden = false;
});
