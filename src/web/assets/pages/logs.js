'use strict';
(() => {
  const $ = (id) => document.getElementById(id);
  const POLL_MS = 10000;
  const MAX_POLL_MS = 160000;
  let current = [];
  let pollDelay = POLL_MS;
  let pollTimer = null;

  const levelColour = { error: 'var(--ctp-red)', warn: 'var(--ctp-yellow)', debug: 'var(--ctp-overlay0)' };
  const text = (v) => (v === undefined || v === null ? '' : String(v));
  const level = (e) => text(e.level) || 'info';
  const message = (e) => (e.message === undefined || e.message === null ? JSON.stringify(e) : String(e.message));
  const timeOf = (e) => {
    const t = e.timestamp ? new Date(e.timestamp).getTime() : 0;
    return Number.isFinite(t) ? t : 0;
  };

  function render() {
    const box = $('log-list');
    const q = $('log-search').value.toLowerCase();
    const shown = q
      ? current.filter((e) => [level(e), text(e.category), text(e.action), message(e)].join(' ').toLowerCase().includes(q))
      : current;
    if (current.length === 0) {
      box.replaceChildren(emptyBlock('No logs'));
      return;
    }
    if (shown.length === 0) {
      box.replaceChildren(emptyBlock('No matching logs'));
      return;
    }
    box.replaceChildren(...shown.map((e) => {
      const lv = level(e);
      return el('div', { class: 'log-row', onclick: () => openDetail(e) },
        el('span', { class: 'log-level', style: 'color:' + (levelColour[lv.toLowerCase()] || 'var(--ctp-text)') }, lv.toUpperCase()),
        el('span', { class: 'log-text' },
          e.category ? el('span', { style: 'color:var(--ctp-mauve)' }, '[' + text(e.category) + '] ') : null,
          e.action ? el('span', { style: 'color:var(--ctp-peach)' }, text(e.action) + ' ') : null,
          message(e)),
        el('span', { class: 'log-time' }, e.timestamp ? new Date(e.timestamp).toLocaleTimeString() : ''));
    }));
  }

  function openDetail(entry) {
    $('log-detail').textContent = shown(JSON.stringify(entry, null, 2));
    $('log-overlay').hidden = false;
  }
  $('log-close').addEventListener('click', () => { $('log-overlay').hidden = true; });
  $('log-overlay').addEventListener('click', (ev) => { if (ev.target === $('log-overlay')) $('log-overlay').hidden = true; });

  // One load; true when the daemon answered.
  async function load() {
    let url = '/api/logs?limit=' + encodeURIComponent($('log-count').value);
    const lv = $('log-level').value;
    if (lv) url += '&level=' + encodeURIComponent(lv);
    const answer = await getAnswer(url);
    if (!answer) {
      $('log-list').replaceChildren(emptyBlock('Daemon not reachable'));
      return false;
    }
    if (answer.ok !== true) {
      $('log-list').replaceChildren(emptyBlock('Error: ' + friendlyError(answer.error || 'unknown')));
      return daemonAnswered(answer);
    }
    const asc = $('log-order').value === 'asc';
    current = (Array.isArray(answer.data) ? answer.data : []).filter((e) => e && typeof e === 'object');
    current.sort((a, b) => (asc ? timeOf(a) - timeOf(b) : timeOf(b) - timeOf(a)));
    render();
    return true;
  }

  // Polls every 10 s; while the daemon cannot be reached the wait doubles.
  async function poll() {
    const ok = await load();
    pollDelay = ok ? POLL_MS : Math.min(pollDelay * 2, MAX_POLL_MS);
    pollTimer = setTimeout(poll, pollDelay);
  }

  $('log-search').addEventListener('input', render);
  for (const id of ['log-level', 'log-count', 'log-order']) $(id).addEventListener('change', load);
  $('log-refresh').addEventListener('click', load);
  onDaemonBack(load);
  poll();
})();
