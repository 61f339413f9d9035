'use strict';
(() => {
  const pathId = document.getElementById('page-id').dataset.id;
  const show = () => fetchAndRender('/api/requests', 'req-info', (c, list) => {
    const r = (Array.isArray(list) ? list : []).find((x) => x.id === pathId);
    if (!r) {
      c.replaceChildren(emptyBlock('Request not found'));
      return;
    }
    const pending = isPending(r.status);
    // Rows a request does not have (a decision time, an outcome) are left out.
    c.replaceChildren(...[
      infoRow('ID', r.id),
      el('div', { class: 'info-row' }, el('span', { class: 'info-label' }, 'Action'),
        el('span', { class: 'info-value request-action' }, r.action)),
      el('div', { class: 'info-row' }, el('span', { class: 'info-label' }, 'Description'),
        el('span', { class: 'info-value request-description', id: 'req-description' }, r.description || '')),
      infoRow('Status', statusLabel(r)),
      infoRow('Time', timeFmt(r.received_at)),
      r.decided_at ? infoRow('Decided', timeFmt(r.decided_at)) : null,
      pending ? null : outcomeLine(r),
      pending ? null : dappLine(r),
      pending
        ? el('div', { class: 'btn-group' },
          rowButton('Approve', 'btn-approve', () => approveReq(r.id, r.description, r.action, r.revision)),
          rowButton('Deny', 'btn-deny', () => denyReq(r.id, r.action)))
        : el('div', { class: 'btn-group' }, rowButton('Delete from history', 'btn-deny', () => deleteReq(r.id))),
    ].filter((row) => row !== null && row !== undefined));
  });
  show();
  // Decided here or elsewhere: read again in place.
  onPageRefresh(show);
})();
