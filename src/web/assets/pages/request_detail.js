'use strict';
(() => {
  const pathId = document.getElementById('page-id').dataset.id;
  fetchAndRender('/api/requests', 'req-info', (c, list) => {
    const r = (Array.isArray(list) ? list : []).find((x) => x.id === pathId);
    if (!r) {
      c.replaceChildren(emptyBlock('Request not found'));
      return;
    }
    const pending = isPending(r.status);
    c.replaceChildren(
      infoRow('ID', r.id),
      el('div', { class: 'info-row' }, el('span', { class: 'info-label' }, 'Action'),
        el('span', { class: 'info-value request-action' }, r.action)),
      el('div', { class: 'info-row' }, el('span', { class: 'info-label' }, 'Description'),
        el('span', { class: 'info-value request-description', id: 'req-description' }, r.description || '')),
      infoRow('Status', statusLabel(r)),
      infoRow('Time', timeFmt(r.received_at)),
      r.decided_at ? infoRow('Decided', timeFmt(r.decided_at)) : null,
      pending ? null : outcomeLine(r),
      pending
        ? el('div', { class: 'btn-group' },
          el('button', { class: 'btn btn-approve', type: 'button', onclick: () => approveReq(r.id, r.description, r.action) }, 'Approve'),
          el('button', { class: 'btn btn-deny', type: 'button', onclick: () => denyReq(r.id, r.action) }, 'Deny'))
        : el('div', { class: 'btn-group' },
          el('button', { class: 'btn btn-deny', type: 'button', onclick: () => deleteReq(r.id) }, 'Delete from history')));
  });
})();
