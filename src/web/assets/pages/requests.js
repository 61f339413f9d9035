'use strict';
// The rows on the list hold their places on the screen, so that a human who
// read a row can decide it whatever else happens meanwhile: a request that
// arrives waits above the list ("2 new requests: show") until the human
// shows it (on an empty list it is drawn at once: no row there can move),
// and a listed request decided or deleted elsewhere stays where it
// is, greyed and without buttons, saying what became of it, until the list
// is shown again. A row keeps its height when what it says changes (its
// buttons give way to its outcome); only a request asked again takes the
// room its new text needs, for that text is read whole. The list is read
// again in place when a request arrives or is decided: a password being
// typed into an approval stays.
(() => {
  const list = document.getElementById('request-list');
  const clear = document.getElementById('clear-resolved');
  const waiting = document.getElementById('new-requests');
  // id -> { r: the request as its row shows it, row, greyed } for the rows
  // on the list; null until the list is drawn.
  let listed = null;

  function drawAll(requests) {
    listed = new Map();
    if (!listOrEmpty(list, requests, 'No requests')) return;
    list.replaceChildren(...requests.map((r) => {
      const row = requestRow(r, true);
      listed.set(r.id, { r, row, greyed: false });
      return row;
    }));
  }

  // A row decided or deleted elsewhere: greyed, its link and its buttons
  // gone, so that a press there acts on nothing.
  function greyedRow(r, gone) {
    if (!gone) return el('div', { class: 'list-item list-item-greyed' }, ...requestRow(r, false).childNodes);
    return el('div', { class: 'list-item list-item-greyed' },
      el('div', { class: 'list-item-main' },
        el('div', { class: 'request-action' }, r.action),
        r.description ? el('div', { class: 'request-description' }, r.description) : null,
        el('div', { class: 'request-time' }, timeFmt(r.received_at)),
        el('div', { class: 'request-outcome outcome-expired' }, 'Deleted from history')),
      el('div', { class: 'list-item-side' }, badge('Deleted')));
  }

  // `row` takes the place of the listed row `was`, at its height.
  function holdIn(was, row) {
    row.style.height = was.row.offsetHeight + 'px';
    row.classList.add('list-item-held');
    was.row.replaceWith(row);
  }

  // The daemon's list now, against the rows shown: each row says what its
  // request is now, in its place; the requests not on the list are counted.
  function update(requests) {
    const now = new Map(requests.map((r) => [r.id, r]));
    for (const [id, was] of listed) {
      const r = now.get(id);
      if (!r) {
        if (!was.gone) {
          const row = greyedRow(was.r, true);
          holdIn(was, row);
          listed.set(id, { r: was.r, row, greyed: true, gone: true });
        }
        continue;
      }
      if (JSON.stringify(r) === JSON.stringify(was.r)) continue;
      if (isPending(r.status)) {
        // Asked again: its new text, whole, and buttons that act on it.
        const row = requestRow(r, true);
        was.row.replaceWith(row);
        listed.set(id, { r, row, greyed: false });
        continue;
      }
      const greyed = was.greyed || (isPending(was.r.status) && !decidedHere.has(id));
      const row = greyed ? greyedRow(r, false) : requestRow(r, true);
      holdIn(was, row);
      listed.set(id, { r, row, greyed });
    }
    const fresh = requests.filter((r) => !listed.has(r.id)).length;
    const changed = [...listed.values()].some((x) => x.greyed);
    if (!fresh && !changed) {
      waiting.hidden = true;
      waiting.replaceChildren();
      return;
    }
    waiting.replaceChildren(
      fresh ? fresh + (fresh === 1 ? ' new request' : ' new requests') + ': ' : 'The list changed: ',
      el('button', { class: 'btn-link', type: 'button', id: 'show-requests', onclick: () => showRequests(true) }, 'show'));
    waiting.hidden = false;
  }

  // One reading at a time, in order: an older answer never overwrites a
  // newer one. `all`: the list drawn again as the daemon lists it now.
  let reading = Promise.resolve();
  function showRequests(all) {
    reading = reading.then(() => fetchAndRender('/api/requests', 'request-list', (c, d) => {
      const requests = Array.isArray(d) ? d : [];
      const kept = listed && listed.size > 0 && [...listed.values()].every((x) => x.row.isConnected);
      if (all || !kept) {
        drawAll(requests);
        waiting.hidden = true;
        waiting.replaceChildren();
      } else {
        update(requests);
      }
      clear.hidden = !requests.some((r) => !isPending(r.status));
    }));
    return reading;
  }

  clear.addEventListener('click', async () => {
    if (await clearResolved()) showRequests(true);
  });
  showRequests(true);
  onPageRefresh(() => showRequests(false));
})();
