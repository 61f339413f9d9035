'use strict';
document.getElementById('clear-resolved').addEventListener('click', () => clearResolved());
// Read again in place when a request arrives or is decided: a password being
// typed into an approval stays.
const showRequests = () => fetchAndRender('/api/requests', 'request-list', (c, d) => {
  renderRequestList(c, d, true);
  if (Array.isArray(d) && d.some((r) => !isPending(r.status))) document.getElementById('clear-resolved').hidden = false;
});
showRequests();
onPageRefresh(showRequests);
