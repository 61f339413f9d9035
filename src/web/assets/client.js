'use strict';
// The script every page carries: API calls, the connection indicator,
// toasts, formatting, the shared list renderers and actions, tabs, the
// clipboard and the settings the pages follow (the event stream is
// events.js, loaded after it). Text from the API only ever reaches the
// page as text nodes (el() and textContent), never as markup.

// ---- DOM building -------------------------------------------------------

// Characters that hide or reorder text (controls other than tab and line
// feed, bidirectional overrides and isolates, zero-width characters) are
// shown as their code point, so that a name an agent or a dapp chose reads
// as it is stored.
const HIDDEN_CHARS = /[\u0000-\u0008\u000B-\u001F\u007F-\u009F\u00AD\u061C\u115F\u1160\u180E\u200B-\u200F\u2028-\u202E\u2060-\u206F\u3164\uFE00-\uFE0F\uFEFF\uFFA0\uFFF9-\uFFFB]/g;
function shown(text) {
  return String(text).replace(HIDDEN_CHARS,
    (c) => '\u27E6U+' + c.codePointAt(0).toString(16).toUpperCase().padStart(4, '0') + '\u27E7');
}

// el('a', {class: 'x', href: '/y', onclick: f}, 'text', child, ...): an
// element whose string children become text nodes.
function el(tag, props, ...children) {
  const e = document.createElement(tag);
  if (props) {
    for (const [k, v] of Object.entries(props)) {
      if (v === undefined || v === null || v === false) continue;
      if (k === 'class') e.className = v;
      else if (k === 'style') e.style.cssText = v;
      else if (k === 'title') e.title = shown(v);
      else if (k.startsWith('on') && typeof v === 'function') e.addEventListener(k.slice(2), v);
      else if (k in e && k !== 'list' && k !== 'type') e[k] = v;
      else e.setAttribute(k, v === true ? '' : String(v));
    }
  }
  for (const c of children.flat()) {
    if (c === undefined || c === null || c === false) continue;
    e.append(c instanceof Node ? c : shown(c));
  }
  return e;
}

function emptyBlock(text) { return el('div', { class: 'empty' }, text); }
function loadingBlock(text) { return el('div', { class: 'loading' }, text); }

// Runs `action` for a press of `button`, one press at a time: the button is
// busy (disabled) until the action's answer is in, so a double press acts
// once.
async function busyWhile(button, action) {
  if (button.disabled) return;
  button.disabled = true;
  button.classList.add('busy');
  try {
    await action();
  } finally {
    button.disabled = false;
    button.classList.remove('busy');
  }
}

// A button whose press runs `action` once at a time (see busyWhile).
function onePressAtATime(button, action) {
  button.addEventListener('click', () => busyWhile(button, action));
}

// A button for a row inside a link: the click never opens the link, and
// the button is busy until its action has finished.
function rowButton(label, cls, action) {
  const button = el('button', {
    class: 'btn' + (cls ? ' ' + cls : ''),
    type: 'button',
    onclick: (ev) => { ev.preventDefault(); ev.stopPropagation(); busyWhile(button, action); },
  }, label);
  return button;
}

// ---- Rows read where the human looks ------------------------------------

// A press on a request row's Approve or Deny acts only on what the human's
// screen showed at that place for the read pause. Each such button names
// what it acts on (its key: the action, the request and the revision
// shown), and the page notes where on the screen each stands and since when
// it has stood there in view. A place is a place on the screen, not in the
// page: a scroll (the human's, or the browser's own when the page got
// shorter), a resize or a change of the layout that brings a button to
// another place starts its pause. Only time while the page is in view
// counts: a hidden tab, or a dialog over the page (the page's own or the
// browser's), starts every pause again when it goes. A button that has not
// stood the pause is drawn faded, and a press on it does nothing but say so.
// Approve's confirmation is not opened either: it would ask about a request
// the human did not aim at.
const READ_PAUSE_MS = 1000;
const ROW_CHANGED_TEXT = 'The row under the pointer changed as it was clicked: the list was just drawn and put this '
  + 'request there. Nothing was approved or denied; read it again and decide.';
// key -> { place, since }: the button's place on the screen, and since when
// it has stood there with the page in view (null: not in view since it came
// there).
let standing = new Map();
let standingQueued = false;
let readableTimer = null;
let watchingPlaces = false;

// A box's place on the screen as laid out: its offsets in the page less
// what the page and the boxes around it are scrolled by. A pressed button
// shrinks a little (a transform): that moves nothing the human reads, and
// is left out.
function placeOf(e) {
  let x = -window.scrollX;
  let y = -window.scrollY;
  for (let n = e; n; n = n.offsetParent) {
    x += n.offsetLeft;
    y += n.offsetTop;
  }
  for (let n = e.parentElement; n && n !== document.body; n = n.parentElement) {
    x -= n.scrollLeft;
    y -= n.scrollTop;
  }
  return Math.round(x) + ',' + Math.round(y) + ',' + e.offsetWidth + ',' + e.offsetHeight;
}

function pageInView() { return document.visibilityState === 'visible' && !overlayOpen(); }

// Notes where each such button stands once the task that moved it is done
// (so what that task changed after the list, above it, counts too).
function noteWhereButtonsStand() {
  if (standingQueued) return;
  standingQueued = true;
  queueMicrotask(() => {
    standingQueued = false;
    const now = performance.now();
    const inView = pageInView();
    const next = new Map();
    for (const b of document.querySelectorAll('button[data-read-key]')) {
      const place = placeOf(b);
      const was = standing.get(b.dataset.readKey);
      const stood = inView && was && was.place === place && was.since !== null;
      next.set(b.dataset.readKey, { place, since: stood ? was.since : (inView ? now : null) });
    }
    standing = next;
    showReadable();
  });
}

// The browser's own dialog (a confirmation, a question) covered the page
// and stopped it while it was open: every pause starts again from now.
function pageUncovered() {
  for (const s of standing.values()) s.since = null;
  noteWhereButtonsStand();
}
function confirmed(text) {
  const yes = confirm(text);
  pageUncovered();
  return yes;
}
function asked(text) {
  const answer = prompt(text);
  pageUncovered();
  return answer;
}

// How long a button has yet to stand where it is (0: it has stood the
// pause; Infinity: not seen there yet, or the page is not in view).
function readPauseLeft(button, now) {
  const s = standing.get(button.dataset.readKey);
  if (!pageInView() || !s || s.since === null || s.place !== placeOf(button)) return Infinity;
  return Math.max(0, READ_PAUSE_MS - (now - s.since));
}

// Fades the buttons that have not stood the pause, until they have.
function showReadable() {
  clearTimeout(readableTimer);
  const now = performance.now();
  let next = Infinity;
  for (const b of document.querySelectorAll('button[data-read-key]')) {
    const left = readPauseLeft(b, now);
    b.classList.toggle('btn-settling', left > 0);
    if (left > 0) next = Math.min(next, left);
  }
  if (next !== Infinity) readableTimer = setTimeout(showReadable, Math.ceil(next));
}

// From the first such button on, the page follows what can move one on the
// screen or take the page out of view: scrolls of the page or of any box,
// resizes, changes of the page (rows drawn, a dialog opened or closed, a
// line shown above the list) and of its size, the tab hidden or shown.
function watchPlaces() {
  if (watchingPlaces) return;
  watchingPlaces = true;
  document.addEventListener('visibilitychange', noteWhereButtonsStand);
  document.addEventListener('scroll', noteWhereButtonsStand, { capture: true, passive: true });
  window.addEventListener('resize', noteWhereButtonsStand);
  window.addEventListener('pageshow', noteWhereButtonsStand);
  new MutationObserver(noteWhereButtonsStand).observe(document.documentElement, {
    childList: true, subtree: true, characterData: true, attributes: true, attributeFilter: ['class', 'style', 'hidden'],
  });
  new ResizeObserver(noteWhereButtonsStand).observe(document.documentElement);
}

// A row's button (rowButton) whose press acts only once what `key` names
// has stood at the button's place on the screen for the read pause.
function readRowButton(key, label, cls, action) {
  const button = rowButton(label, 'btn-settling' + (cls ? ' ' + cls : ''), () => {
    if (readPauseLeft(button, performance.now()) > 0) {
      noteWhereButtonsStand();
      showToast(ROW_CHANGED_TEXT, 'error');
      return undefined;
    }
    return action();
  });
  button.dataset.readKey = key;
  watchPlaces();
  noteWhereButtonsStand();
  return button;
}

function onReady(fn) {
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', fn, { once: true });
  else fn();
}

// What the page shows again after a change (a request arrived or was
// decided, a key or a balance changed): a page that registers a refresh
// reads its lists again in place, so nothing typed is lost; any other page
// is loaded again, but never while a dialog of the page is open (then once
// it closes).
let pageRefresh = null;
let reloadWaiting = false;
function onPageRefresh(fn) { pageRefresh = fn; }
function overlayOpen() { return document.querySelector('.overlay') !== null; }
function overlayClosed() {
  // What the dialog covered is seen from now on.
  noteWhereButtonsStand();
  if (!reloadWaiting || overlayOpen()) return;
  reloadWaiting = false;
  location.reload();
}
function reloadAfter(ms) {
  setTimeout(() => {
    if (pageRefresh) {
      pageRefresh();
      return;
    }
    if (overlayOpen()) {
      reloadWaiting = true;
      return;
    }
    location.reload();
  }, ms);
}

// ---- Calling the API ----------------------------------------------------

// The daemon's refusal as it wrote it: the "Daemon error: " this server puts
// before it says nothing to the person (the text names what failed).
function plainError(text) {
  const t = String(text === undefined || text === null ? '' : text);
  const rest = t.startsWith('Daemon error: ') ? t.slice('Daemon error: '.length) : t;
  return rest && rest !== 'Unknown error' ? rest : t;
}

// An error as the human reads it: the raw texts of a stopped daemon, of a
// shortage of funds and of a duplicate entry become sentences that say what
// to do next; any other text stays as the daemon wrote it. `fromDaemon`: the
// text is the daemon's own (an approved request's outcome), never one of
// this server's connection to it, whatever its first words.
function friendlyError(text, fromDaemon) {
  // What the daemon said is never taken for this server's connection to it,
  // whatever its first words ("Send failed: ..." is a refused send).
  const daemonSaid = fromDaemon || String(text === undefined || text === null ? '' : text).startsWith('Daemon error: ');
  const t = plainError(text);
  if (!t) return 'Something went wrong. Try again.';
  if (!daemonSaid && /^(Failed to connect to daemon: |Connection failed: )/.test(t)) {
    return t + ' \u2014 the daemon is not running. Start it with "zazu daemon" (or just "zazu"), then try again.';
  }
  if (!daemonSaid && /^(Send failed|Receive failed): |^Connection closed$/.test(t)) {
    return t + ' \u2014 the connection to the daemon broke. Check that it still runs, then try again.';
  }
  if (/insufficient funds for rent/i.test(t)) {
    return 'The transaction would leave an account below its rent-exempt minimum: a new account must receive at '
      + 'least that minimum, and the wallet must keep it or be emptied (' + t + ').';
  }
  if (/insufficient (funds|lamports)|InsufficientFunds|insufficient balance/i.test(t)) {
    return 'This wallet does not hold enough for this amount and the network fee. Add funds or send less.';
  }
  if (/^Wallet with this name already exists/.test(t)) return t + '. Choose another name.';
  if (/UNIQUE constraint failed|already exists/i.test(t)) {
    return 'An entry with this name or address already exists. Choose another one, or edit the existing entry.';
  }
  return t;
}

// A send or swap whose answer was lost once it was asked for (the connection
// broke) may still land: the page says so, never that it failed.
function notConfirmedText(detail) {
  return 'Not confirmed: check the history before sending again' + (detail ? ' (' + plainError(detail) + ')' : '') + '.';
}

// Amounts as the daemon reads them: digits with at most one decimal point,
// no signs, no exponents, no thousands or locale separators.
function plainDecimal(text) {
  const t = String(text || '').trim();
  return /^(\d+(\.\d*)?|\.\d+)$/.test(t) && /[1-9]/.test(t) ? t : null;
}
const AMOUNT_HELP = 'Enter the amount as a plain decimal number above zero, such as 1.5 (a point, no commas).';

// The largest amount of any asset, in base units (an unsigned 64-bit count).
const MAX_BASE_UNITS = 18446744073709551615n;

// Why an amount cannot be sent of an asset with `decimals` decimals (as its
// `unit` names it), or null when it can: a plain decimal above zero with no
// more decimals than the asset has and no more base units than any amount
// can hold. `decimals` null: unknown (only the form is checked).
function amountRefusal(text, decimals, unit) {
  const amount = plainDecimal(text);
  if (!amount) return AMOUNT_HELP;
  if (decimals === null || decimals === undefined) return null;
  const [whole, frac = ''] = amount.split('.');
  const digits = frac.replace(/0+$/, '');
  if (digits.length > decimals) {
    return amount + ' has more decimals than ' + unit + ' has (' + decimals + '): use at most ' + decimals + '.';
  }
  const units = BigInt(whole || '0') * 10n ** BigInt(decimals) + BigInt((digits + '0'.repeat(decimals)).slice(0, decimals) || '0');
  if (units > MAX_BASE_UNITS) {
    return amount + ' ' + unit + ' is more than any amount can be (at most ' + baseUnitsText(MAX_BASE_UNITS, decimals)
      + ').';
  }
  return null;
}

// Base units (a BigInt, or a whole number of a stored row) in an asset of
// `decimals` decimals, exactly: no trailing zeros after the point.
function baseUnitsText(units, decimals) {
  const n = typeof units === 'bigint' ? units : BigInt(Math.trunc(Number(units)));
  const neg = n < 0n;
  const digits = String(neg ? -n : n).padStart(decimals + 1, '0');
  const whole = decimals ? digits.slice(0, -decimals) : digits;
  const frac = decimals ? digits.slice(-decimals).replace(/0+$/, '') : '';
  return (neg ? '-' : '') + whole + (frac ? '.' + frac : '');
}

// Whether `text` is a Solana address (the page's server reads it): null
// when it is, else why not. Null too when the server cannot be asked (the
// daemon then answers).
async function addressRefusal(text) {
  const t = String(text || '').trim();
  if (!t) return 'Enter an address.';
  try {
    const a = await getJson('/api/address-check?address=' + encodeURIComponent(t));
    if (a && a.ok === true && a.data && a.data.valid === false) return '"' + t + '" is not a Solana address.';
  } catch (e) {
    // Left to the daemon.
  }
  return null;
}

// Where a send goes, as its recipient field was filled in: an address as it
// is (whatever a contact is named), or the name of a contact (its whole
// name) as that contact's address.
// {address, label} (the label names the contact too), or {refusal} saying
// why the text can be neither: checked before anything is confirmed.
async function resolveRecipient(text) {
  const t = String(text || '').trim();
  const bad = await addressRefusal(t);
  if (!bad) return { address: t, label: t };
  if (!t) return { refusal: bad };
  let contacts = null;
  try {
    const a = await getJson('/api/address-book');
    if (a && a.ok === true && Array.isArray(a.data)) contacts = a.data;
  } catch (e) {
    // Said below.
  }
  // A contact's name as the terminal UI takes it: whole, ASCII letter case
  // aside, blanks around it aside. A contact named by an address (an older
  // build stored such names) is never found by its name: that text is an
  // address, and so is it where it cannot be checked.
  const lower = (s) => String(s).trim().replace(/[A-Z]/g, (c) => c.toLowerCase());
  const named = [];
  for (const c of contacts || []) {
    if (c && lower(c.name) === lower(t) && await addressRefusal(c.name)) named.push(c);
  }
  if (named.length === 1) {
    const address = String(named[0].address || '');
    if (await addressRefusal(address)) {
      return { refusal: 'The contact ' + shown(named[0].name) + ' has no Solana address: nothing can be sent to it.' };
    }
    return { address: address, label: shown(named[0].name) + ' (' + address + ')' };
  }
  if (named.length > 1) return { refusal: 'More than one contact is named "' + t + '": enter the address itself.' };
  if (contacts === null) return { refusal: bad + ' (The contacts could not be read to look for one of this name.)' };
  return { refusal: '"' + t + '" is neither a Solana address nor the name of a contact.' };
}

// A failure answer that the daemon itself gave (it was reached); other
// failures (no connection, connection closed, ...) never reached it.
function daemonAnswered(answer) {
  if (!answer || typeof answer !== 'object') return false;
  if (answer.ok === true || answer.password_required === true) return true;
  const e = typeof answer.error === 'string' ? answer.error : '';
  return e.startsWith('Daemon error: ') || e.startsWith('Password required for wallet');
}

// The daemon's words when it is still upgrading its database at start (it
// carried nothing out and serves nothing until it is done); null otherwise.
function upgradingOf(answer) {
  return answer && typeof answer === 'object' && answer.upgrading === true ? String(answer.error || '') : null;
}

// GET and read the answer as JSON; throws when the request fails or the
// answer is not JSON. An answer is handed over only once the settings that
// say whether balances are hidden have been read (or could not be), so that
// nothing is drawn with a balance that should be hidden.
async function getJson(url) {
  const r = await fetch(url, { headers: { Accept: 'application/json' } });
  const answer = await r.json();
  if (lookRead) await lookRead;
  return answer;
}

// GET whose answer the page reads itself: the answer, or undefined when
// none came; the indicator follows either way.
async function getAnswer(url) {
  try {
    const answer = await getJson(url);
    if (answer && typeof answer === 'object') {
      setConnStatus(daemonAnswered(answer), upgradingOf(answer));
      return answer;
    }
  } catch (e) {
    // No answer.
  }
  setConnStatus(false);
  return undefined;
}

async function postJson(url, body) {
  const r = await fetch(url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify(body === undefined ? {} : body),
  });
  return await r.json();
}

async function fetchAndRender(url, containerId, renderFn) {
  const box = document.getElementById(containerId);
  if (!box) return;
  let answer;
  try {
    answer = await getJson(url);
  } catch (e) {
    box.replaceChildren(emptyBlock('Daemon not reachable'));
    setConnStatus(false);
    return;
  }
  if (!answer || typeof answer !== 'object') {
    box.replaceChildren(emptyBlock('Daemon not reachable'));
    setConnStatus(false);
    return;
  }
  if (answer.ok === true) {
    const loading = box.querySelector('.loading');
    if (loading) loading.remove();
    setConnStatus(true);
    try {
      renderFn(box, answer.data);
    } catch (e) {
      box.replaceChildren(emptyBlock('Could not show the answer: ' + (e && e.message ? e.message : e)));
    }
    return;
  }
  const upgrading = upgradingOf(answer);
  box.replaceChildren(emptyBlock(upgrading || 'Error: ' + friendlyError(answer.error || 'unknown')));
  setConnStatus(daemonAnswered(answer), upgrading);
}

// POST with the toast of the outcome: `doneText` on success (none when
// absent: the caller shows what happened), the error otherwise.
async function apiPost(url, body, doneText) {
  let answer;
  try {
    answer = await postJson(url, body);
  } catch (e) {
    showToast('Connection error', 'error');
    setConnStatus(false);
    return undefined;
  }
  if (answer && answer.ok === true) {
    setConnStatus(true);
    if (doneText) showToast(doneText);
    return answer.data === undefined || answer.data === null ? {} : answer.data;
  }
  setConnStatus(daemonAnswered(answer), upgradingOf(answer));
  showToast(upgradingOf(answer) || friendlyError(answer && answer.error), 'error');
  return undefined;
}

// POST whose answer the page reads itself (password prompts, error lines).
// The answer, or undefined when there was none (the toast says so).
async function directPost(url, body) {
  let answer;
  try {
    answer = await postJson(url, body);
  } catch (e) {
    setConnStatus(false);
    showToast('Connection error', 'error');
    return undefined;
  }
  if (!answer || typeof answer !== 'object') {
    showToast('Connection error', 'error');
    return undefined;
  }
  setConnStatus(daemonAnswered(answer), upgradingOf(answer));
  return answer;
}

// ---- Page utilities -----------------------------------------------------

// Whether the page has seen the daemon out of reach since it loaded or
// since it last came back.
let daemonLost = false;
let daemonBackHandler = null;

// Whether the person has typed or chosen anything in this page's fields.
let fieldsTouched = false;
document.addEventListener('input', (ev) => { if (ev.isTrusted) fieldsTouched = true; }, true);

// What the page does when the daemon comes back after it was out of reach:
// a page that registers a handler reads its data again itself (what was
// typed stays); any other page is loaded again, unless the person has typed
// into it (then a toast says so, and nothing typed is lost).
function onDaemonBack(fn) { daemonBackHandler = fn; }

function daemonBack() {
  if (daemonBackHandler) daemonBackHandler();
  else if (!fieldsTouched) location.reload();
  else showToast('The daemon is back. Reload the page to see its current data.');
}

// The indicator: connected, disconnected, or the daemon upgrading its
// database at start (`upgrading`: its words, with how far it has come). A
// page that saw the daemon out of service is refreshed once it serves again.
function setConnStatus(ok, upgrading) {
  if (!ok || upgrading) daemonLost = true;
  const box = document.getElementById('conn-status');
  if (!box) return;
  if (upgrading) {
    box.title = upgrading;
    box.replaceChildren(el('span', { class: 'conn-dot busy' }), 'upgrading its database');
    return;
  }
  box.title = '';
  box.replaceChildren(el('span', { class: 'conn-dot ' + (ok ? 'ok' : 'err') }), ok ? 'connected' : 'disconnected');
}

// Sets a result line: text in a colour of the palette (none: plain).
function setLine(id, text, colour) {
  const line = typeof id === 'string' ? document.getElementById(id) : id;
  if (!line) return;
  line.textContent = shown(text || '');
  line.style.color = colour ? 'var(--ctp-' + colour + ')' : '';
}

function showToast(message, type) {
  const t = el('div', { class: 'toast toast-' + (type || 'success') }, String(message));
  document.body.appendChild(t);
  setTimeout(() => t.remove(), 3000);
}

function badge(status) {
  const s = status === undefined || status === null ? '' : String(status);
  return el('span', { class: 'badge badge-' + s.toLowerCase().replace(/\s+/g, '-') }, s);
}

function timeFmt(iso) {
  if (!iso) return '';
  const d = new Date(iso);
  if (isNaN(d.getTime())) return String(iso);
  return d.toLocaleString();
}

function humanDuration(seconds) {
  if (!seconds || !(seconds > 0)) return 'expired';
  const s = Math.floor(seconds);
  const d = Math.floor(s / 86400);
  const h = Math.floor((s % 86400) / 3600);
  const m = Math.floor((s % 3600) / 60);
  const parts = [];
  if (d) parts.push(d + 'd');
  if (h) parts.push(h + 'h');
  if (m) parts.push(m + 'm');
  return parts.length ? parts.join(' ') : '< 1m';
}

function timeRemaining(isoStr) {
  if (!isoStr) return '';
  const secs = (new Date(isoStr).getTime() - Date.now()) / 1000;
  if (!(secs > 0)) return 'expired';
  return humanDuration(secs);
}

function switchTab(tabGroup, tabName) {
  for (const e of document.querySelectorAll('[data-tab-group]')) {
    if (e.dataset.tabGroup !== tabGroup) continue;
    if (e.classList.contains('tab') || e.classList.contains('tab-content')) {
      e.classList.toggle('active', e.dataset.tab === tabName);
    }
  }
}

function copyToClipboard(text) {
  const fallback = () => {
    const area = el('textarea', { style: 'position:fixed;left:-1000px;top:0;opacity:0' });
    area.value = text;
    document.body.appendChild(area);
    area.select();
    try { document.execCommand('copy'); } catch (e) { /* nothing more to try */ }
    area.remove();
    showToast('Copied!');
  };
  try {
    navigator.clipboard.writeText(text).then(() => showToast('Copied!'), fallback);
  } catch (e) {
    fallback();
  }
}

// ---- List renderers -----------------------------------------------------

function listOrEmpty(container, items, emptyText) {
  if (!Array.isArray(items) || items.length === 0) {
    container.replaceChildren(emptyBlock(emptyText));
    return false;
  }
  return true;
}

// A wallet's network as the daemon names it: the network its endpoint
// serves, and whether that is another than the cluster it was set for, or
// not known ("Solana Devnet", "Solana Mainnet (custom RPC, set for
// Devnet)"); nothing here works it out from the wallet's settings.
function networkName(w) {
  const chain = capitalised(w && w.network ? String(w.network).toLowerCase() : 'solana');
  if (!w || !w.network_name) return chain + ' (network not known)';
  return chain + ' ' + w.network_name;
}

function renderWalletList(container, wallets) {
  if (!listOrEmpty(container, wallets, 'No wallets')) return;
  container.replaceChildren(...wallets.map((w) => el('a', { class: 'list-item', href: '/wallets/' + encodeURIComponent(w.id) },
    el('div', { class: 'list-item-main' },
      el('div', { class: 'wallet-name' }, w.name),
      el('div', { class: 'wallet-address', title: w.address }, w.address),
      el('div', { class: 'wallet-network' }, networkName(w))),
    el('div', { class: 'list-item-side' },
      el('div', { class: 'wallet-balance balance' }, solBalanceText(w))))));
}

function tokenLabel(t) {
  return t.symbol ? t.symbol : String(t.mint || '').slice(0, 6) + '...';
}

function renderTokenList(container, tokens) {
  if (!listOrEmpty(container, tokens, 'No tokens')) return;
  container.replaceChildren(...tokens.map((t) => el('div', { class: 'list-item' },
    el('div', { class: 'list-item-main' },
      el('div', {},
        el('span', { style: 'color:var(--ctp-teal);font-weight:600' }, tokenLabel(t)),
        t.name ? el('span', { style: 'color:var(--ctp-overlay0)' }, ' (' + t.name + ')') : null),
      el('div', { class: 'wallet-address', title: t.mint }, t.mint)),
    el('div', { class: 'list-item-side' },
      el('div', { style: 'color:var(--ctp-green);font-weight:600' }, balanceText(t.balance)),
      el('div', { style: 'font-size:0.6875rem;color:var(--ctp-overlay0)' }, t.decimals + ' decimals')))));
}

function isActive(status) { return String(status || '').toLowerCase() === 'active'; }
function isPending(status) { return String(status || '').toLowerCase() === 'pending'; }

function renderSlkList(container, slks, showActions) {
  if (!listOrEmpty(container, slks, 'No SLKs')) return;
  container.replaceChildren(...slks.map((k) => {
    const active = isActive(k.status);
    const main = el('div', { class: 'list-item-main' },
      el('div', { class: 'slk-name' }, k.name),
      el('div', { class: 'slk-expiry' }, timeFmt(k.valid_until) + (active ? ' (' + timeRemaining(k.valid_until) + ')' : '')));
    if (showActions) {
      main.appendChild(el('div', { class: 'btn-group' },
        rowButton('Duplicate', '', () => duplicateSlk(k.id)),
        active ? rowButton('Revoke', 'btn-deny', () => revokeSlk(k)) : null,
        rowButton('Delete', 'btn-deny', () => deleteSlk(k))));
    }
    return el('a', { class: 'list-item', href: '/keys/' + encodeURIComponent(String(k.id).slice(0, 8)) },
      main, el('div', { class: 'list-item-side' }, badge(k.status)));
  }));
}

// A request's row, a link to its page: what it asks, when, and once it is
// decided what became of it; `showActions`: a waiting request's Approve and
// Deny.
function requestRow(r, showActions) {
  const main = el('div', { class: 'list-item-main' },
    el('div', { class: 'request-action' }, r.action),
    r.description ? el('div', { class: 'request-description' }, r.description) : null,
    el('div', { class: 'request-time' }, timeFmt(r.received_at)),
    isPending(r.status) ? null : outcomeLine(r),
    isPending(r.status) ? null : dappLine(r));
  if (showActions && isPending(r.status)) {
    main.appendChild(el('div', { class: 'btn-group' },
      readRowButton('approve ' + r.id + ' ' + r.revision, 'Approve', 'btn-approve',
        () => approveReq(r.id, r.description, r.action, r.revision)),
      readRowButton('deny ' + r.id + ' ' + r.revision, 'Deny', 'btn-deny', () => denyReq(r.id, r.action))));
  }
  return el('a', { class: 'list-item', href: '/requests/' + encodeURIComponent(r.id) },
    main, el('div', { class: 'list-item-side' }, badge(statusLabel(r))));
}

function renderRequestList(container, requests, showActions) {
  if (!listOrEmpty(container, requests, 'No requests')) return;
  container.replaceChildren(...requests.map((r) => requestRow(r, showActions)));
}

function renderAddressBook(container, entries, showActions) {
  if (!listOrEmpty(container, entries, 'No contacts')) return;
  container.replaceChildren(...entries.map((c) => el('div', { class: 'list-item' },
    el('div', { class: 'list-item-main' },
      el('div', { style: 'font-weight:bold' }, c.name),
      el('div', { class: 'wallet-address', title: c.address }, c.address)),
    el('div', { class: 'list-item-side' },
      el('div', { style: 'font-size:0.6875rem;color:var(--ctp-overlay0)' }, c.network || ''),
      showActions ? el('div', { class: 'btn-group' },
        rowButton('Edit', '', () => editContact(c)),
        rowButton('Delete', 'btn-deny', () => deleteContact(c))) : null))));
}

function infoRow(label, value, valueStyle) {
  return el('div', { class: 'info-row' },
    el('span', { class: 'info-label' }, label),
    el('span', { class: 'info-value', style: valueStyle }, value === undefined || value === null ? '' : String(value)));
}

function renderDaemonStatus(container, status) {
  const s = status || {};
  container.replaceChildren(
    infoRow('Status', s.status, 'color:var(--ctp-green)'),
    infoRow('Device', s.device_name),
    infoRow('PID', s.pid));
}

// ---- Shared actions -----------------------------------------------------

// ---- Approvals ----------------------------------------------------------

// What an approval ended in, kept for the session so that the request's row
// shows it after the page reloads: {ok, signature} or {ok: false, error}.
function rememberOutcome(id, outcome) {
  try { sessionStorage.setItem('outcome:' + id, JSON.stringify(outcome)); } catch (e) { /* shown once only */ }
}
function outcomeOf(id) {
  try {
    const v = sessionStorage.getItem('outcome:' + id);
    return v ? JSON.parse(v) : null;
  } catch (e) {
    return null;
  }
}

// The explorer link of a transaction from a wallet's template as the daemon
// gave it ("{tx}" stands for the signature); null without one.
function explorerUrl(template, signature) {
  if (!template) return null;
  return String(template).split('{tx}').join(encodeURIComponent(String(signature)));
}

// A signature linked to the explorer address the daemon built (on the
// wallet's own network); without one, or one that is not a web address,
// the signature alone.
function explorerLink(signature, url) {
  const text = String(signature).slice(0, 16) + '...';
  if (!url || !/^https?:\/\//i.test(String(url))) return el('span', { class: 'tx-signature', title: String(signature) }, text);
  return el('a', { href: String(url), target: '_blank', rel: 'noopener noreferrer', class: 'tx-link' }, text);
}

// A request nobody decided in time reads as expired, not denied; one still
// waiting when the daemon stopped, as closed; one whose agent hung up before
// anyone decided, as such.
function statusLabel(r) {
  if (!r) return '';
  if (r.outcome === 'expired') return 'Expired';
  if (r.outcome === 'closed') return 'Closed';
  if (r.outcome === 'not_delivered' && !String(r.action || '').startsWith(DAPP_ACTION_PREFIX)) return 'Agent gone';
  return r.status;
}

function capitalised(text) {
  const t = String(text || '');
  return t ? t.charAt(0).toUpperCase() + t.slice(1) : t;
}

// A request done without a transaction to link: an agent got the result on
// its own connection; of a dapp's, the daemon says what it knows (the row's
// reason, or the approval's note), nothing more.
function doneText(r, note) {
  if (!String(r.action || '').startsWith(DAPP_ACTION_PREFIX)) return 'Done: the agent received the result.';
  return note ? 'Done; ' + note : 'Done.';
}

// The outcome line of a decided request, from what the daemon keeps with it
// (the same in every tab and after a reload): the signature with a link to
// the explorer, or why it failed, was not confirmed or not delivered. A
// daemon that keeps no outcome falls back on what this tab saw.
function outcomeLine(r) {
  const line = (cls, ...parts) => el('div', { class: 'request-outcome ' + cls }, ...parts);
  const reason = r.outcome_reason ? String(r.outcome_reason) : '';
  switch (r.outcome) {
    case 'success':
      // A reason beside a success is a fact apart from it, such as a dapp
      // that could not be told of a transaction that left.
      if (r.tx_signature) {
        return line('outcome-ok', 'Signature: ', explorerLink(r.tx_signature, r.explorer_url),
          reason ? el('span', { class: 'outcome-aside' }, ' \u2014 sent; ' + reason) : null);
      }
      if (reason) return line('outcome-ok', 'Done; ' + reason);
      return line('outcome-ok', doneText(r));
    case 'failed': return line('outcome-failed', 'Failed: ' + friendlyError(reason || 'no reason given', true));
    case 'unknown': return line('outcome-unknown', capitalised(reason || 'not confirmed: check the history'));
    case 'expired': return line('outcome-expired', 'Expired: nobody decided in time');
    case 'closed': return line('outcome-expired', capitalised(reason || 'closed when the daemon stopped'));
    // Approved and stored by an older version, which kept no outcome.
    case 'not_recorded': return line('outcome-unknown', 'Outcome not recorded');
    case 'not_delivered':
      if (!String(r.action || '').startsWith(DAPP_ACTION_PREFIX)) {
        return line('outcome-expired', 'Agent gone: ' + (reason || 'the agent disconnected before anyone decided'));
      }
      return line('outcome-failed', 'Not delivered: ' + (reason || 'the dapp\'s relay went away'));
    default: break;
  }
  const o = outcomeOf(r.id);
  if (o && o.ok === false) {
    return line('outcome-failed', 'Failed: ' + friendlyError(o.error, true));
  }
  const sig = (o && o.signature) || r.tx_signature;
  if (sig) return line('outcome-ok', 'Signature: ', explorerLink(sig, sig === r.tx_signature ? r.explorer_url : null));
  if (o && o.ok === true) return line('outcome-ok', doneText(r, o.warning));
  return null;
}

// Whether a dapp's request had its answer given to its dapp, as the daemon
// keeps it apart from the outcome (the outcome reads what ran); nothing for
// other requests, nor for rows an older version kept.
function dappLine(r) {
  let text;
  switch (r.dapp_answer) {
    case 'waiting': text = 'DApp not told yet: its answer is kept, and given once the relay connection is back'; break;
    case 'told': text = 'DApp told: the relay took its answer'; break;
    case 'not_told': text = 'DApp not told: its answer could not be given'; break;
    default: return null;
  }
  return el('div', { class: 'request-dapp' + (r.dapp_answer === 'told' ? '' : ' dapp-waiting') }, text);
}

// A password typed into the page itself (the browser's own prompt would
// show it in the clear); resolves with the text, or null when cancelled.
function askPassword(title, detail, okLabel) {
  return new Promise((resolve) => {
    const input = el('input', { class: 'form-input', id: 'approval-password', type: 'password', autocomplete: 'current-password' });
    const overlay = el('div', { class: 'overlay', id: 'password-overlay' });
    const finish = (value) => { overlay.remove(); resolve(value); overlayClosed(); };
    const card = el('form', { class: 'card overlay-card', onsubmit: (ev) => { ev.preventDefault(); finish(input.value); } },
      el('h2', {}, title),
      detail ? el('div', { class: 'form-hint' }, detail) : null,
      el('div', { class: 'form-group' }, el('label', { class: 'form-label', for: 'approval-password' }, 'Password'), input),
      el('div', { class: 'btn-group' },
        el('button', { class: 'btn btn-approve', type: 'submit', id: 'approval-password-ok' }, okLabel || 'Unlock and approve'),
        el('button', { class: 'btn', type: 'button', onclick: () => finish(null) }, 'Cancel')));
    overlay.appendChild(card);
    document.body.appendChild(overlay);
    input.focus();
  });
}

// Unlocks a wallet the daemon holds locked: a wallet without a password at
// once, any other with the password the human types. True when unlocked.
async function unlockForApproval(walletId) {
  let protection = '';
  try {
    const d = await getJson('/api/wallets/' + encodeURIComponent(walletId));
    if (d && d.ok === true && d.data) protection = String(d.data.protection_level || '').toLowerCase();
  } catch (e) {
    // Asked for below.
  }
  if (protection === 'cleartext') {
    const a = await directPost('/api/wallets/unlock', { wallet_id: walletId, password: '' });
    if (a && a.ok === true) return true;
  }
  for (let detail = 'The request uses wallet ' + walletId + ', which is locked. Enter its password to approve.'; ;) {
    const password = await askPassword('Wallet password', detail);
    if (password === null) return false;
    const a = await directPost('/api/wallets/unlock', { wallet_id: walletId, password: password });
    if (a && a.ok === true) return true;
    detail = friendlyError(a && a.error) + ' Try again.';
  }
}

// A key spends from wallets the daemon holds unlocked: each wallet with a
// password that a key able to move funds covers is unlocked before the key
// is made (a wallet without one is unlocked by the daemon when the key
// needs it). `walletIds` names the wallets when `allWallets` is false.
// Resolves with null when every such wallet is unlocked, else with the
// wallet that stays locked (the human cancelled), or with {error} when the
// wallets could not be listed (the toast says so).
async function unlockWalletsForKey(allWallets, walletIds) {
  const a = await getAnswer('/api/wallets');
  if (!a || a.ok !== true || !Array.isArray(a.data)) {
    showToast(friendlyError(a && a.error), 'error');
    return { error: true };
  }
  const covered = a.data.filter((w) => (allWallets || walletIds.includes(w.id))
    && String(w.protection_level || '').toLowerCase() === 'password');
  for (const w of covered) {
    for (let detail = 'The key includes wallet ' + w.name + ', which has a password. Enter it so that the key can use '
      + 'the wallet.'; ;) {
      const password = await askPassword('Unlock ' + w.name, detail, 'Unlock');
      if (password === null) return w;
      const u = await directPost('/api/wallets/unlock', { wallet_id: w.id, password: password });
      if (u && u.ok === true) break;
      detail = friendlyError(u && u.error) + ' Try again.';
    }
  }
  return null;
}

// The action name of a dapp's session proposal; every dapp action begins
// with the prefix, no agent action does.
const WC_SESSION_PROPOSAL = 'wc_session_proposal';
const DAPP_ACTION_PREFIX = 'wc_';

// The routes that decide a waiting request: the daemon routes a decision by
// who holds the request, so one pair serves every request; only a dapp's
// session proposal is approved with the wallet the human names.
function decisionRoutes(action) {
  const proposal = String(action || '') === WC_SESSION_PROPOSAL;
  return { proposal: proposal, approve: proposal ? '/api/wc/proposals/approve' : '/api/requests/approve',
    deny: '/api/requests/deny' };
}

// The requests a decision of this page is under way for: a second press
// on the same request does nothing until the first has its answer.
const deciding = new Set();
// The requests this page decided: the requests page tells them from those
// decided elsewhere.
const decidedHere = new Set();
async function oneDecisionAtATime(id, decide) {
  if (deciding.has(id)) return;
  deciding.add(id);
  try {
    await decide();
  } finally {
    deciding.delete(id);
  }
}

// Approving runs what the agent asked for, so the human confirms it with
// the request's whole description in front of them, and the approval names
// the revision of that text (the daemon runs no other: a request asked again
// meanwhile is refused, and the reload shows its text now). A locked wallet
// is unlocked in the approval step; then the outcome the agent received is
// shown, never a success that did not happen.
function approveReq(id, description, action, revision) {
  return oneDecisionAtATime(id, () => approveOnce(id, description, action, revision));
}

async function approveOnce(id, description, action, revision) {
  const what = description ? String(description) : (action ? String(action) : '(no description)');
  if (!confirmed('Approve this request?\n\n' + shown(what) + await contactNote(what))) return;
  const routes = decisionRoutes(action);
  if (routes.proposal) {
    // A dapp's session: the human names the wallet it gets.
    const wallet = asked('Connect which wallet (name or id)?');
    if (!wallet) return;
    if (await apiPost(routes.approve, { request_id: id, wallet_id: wallet }, 'DApp connected')) decidedHere.add(id);
    reloadAfter(1500);
    return;
  }
  const route = routes.approve;
  for (;;) {
    const a = await directPost(route, { request_id: id, revision: revision });
    if (!a) return;
    if (a.password_required === true) {
      if (!await unlockForApproval(a.wallet_id || '')) {
        showToast('Not approved: the wallet stays locked and the request is still waiting.', 'error');
        return;
      }
      continue;
    }
    if (a.ok !== true) {
      showToast(friendlyError(a.error), 'error');
      reloadAfter(1500);
      return;
    }
    decidedHere.add(id);
    const o = a.data && a.data.outcome;
    // A fact beside the outcome (a dapp not told yet, and when it is).
    const aside = o && o.warning ? ' (' + String(o.warning) + ')' : '';
    if (o && o.outcome_unknown === true) {
      showToast('Approved, but not confirmed: check the history before trying again.' + aside, 'error');
    } else if (o && o.ok === false) {
      rememberOutcome(id, { ok: false, error: o.error || '' });
      showToast('Approved, but it failed: ' + friendlyError(o.error, true) + aside, 'error');
    } else if (o && o.signature) {
      rememberOutcome(id, { ok: true, signature: o.signature });
      showToast('Approved: sent, signature ' + String(o.signature).slice(0, 16) + '...' + aside, aside ? 'error' : undefined);
    } else {
      if (o) rememberOutcome(id, { ok: true });
      showToast('Approved' + aside);
    }
    reloadAfter(1500);
    return;
  }
}

// Names of saved contacts whose address a description mentions: a whole
// address of the text, never a part of a longer one.
async function contactNote(text) {
  let list = [];
  try {
    const a = await getJson('/api/address-book');
    if (a && a.ok === true && Array.isArray(a.data)) list = a.data;
  } catch (e) {
    return '';
  }
  const words = new Set(String(text).match(/[1-9A-HJ-NP-Za-km-z]+/g) || []);
  const known = list.filter((c) => c && c.address && words.has(String(c.address)));
  if (!known.length) return '';
  return '\n\n' + known.map((c) => 'Contact: ' + shown(c.name) + ' = ' + shown(c.address)).join('\n');
}

function denyReq(id, action) {
  return oneDecisionAtATime(id, async () => {
    const d = await apiPost(decisionRoutes(action).deny, { request_id: id });
    // Denied all the same: when its dapp is told, if not yet.
    if (d) {
      decidedHere.add(id);
      showToast('Request denied' + (d.warning ? ' (' + String(d.warning) + ')' : ''));
    }
    reloadAfter(300);
  });
}

async function deleteReq(id) {
  if (!confirmed('Delete this request from history?')) return;
  await apiPost('/api/requests/delete', { request_id: id }, 'Request deleted');
  reloadAfter(300);
}

// True once it has deleted them (the list is then drawn again).
async function clearResolved() {
  if (!confirmed('Delete all approved and denied requests from history?')) return false;
  let answer;
  try {
    answer = await getJson('/api/requests');
  } catch (e) {
    return false;
  }
  if (!answer || answer.ok !== true || !Array.isArray(answer.data)) return false;
  const resolved = answer.data.filter((r) => !isPending(r.status));
  for (const r of resolved) {
    try { await postJson('/api/requests/delete', { request_id: r.id }); } catch (e) { /* the reload shows what is left */ }
  }
  showToast('Cleared ' + resolved.length + ' requests');
  return true;
}

// A key as a confirmation names it: its name and the start of its id.
function keyNamed(k) {
  return '"' + shown(k.name) + '" (' + String(k.id).slice(0, 8) + ')';
}

async function revokeSlk(k) {
  if (!confirm('Revoke the key ' + keyNamed(k) + '? Agents holding it can no longer use it.')) return;
  await apiPost('/api/slks/revoke', { slk_id: k.id }, 'Key revoked');
  reloadAfter(300);
}

async function deleteSlk(k) {
  if (!confirm('Delete the key ' + keyNamed(k) + ' permanently?')) return;
  await apiPost('/api/slks/delete', { slk_id: k.id }, 'Key deleted');
  reloadAfter(300);
}

function duplicateSlk(id) {
  location.href = '/keys/create?from=' + encodeURIComponent(String(id).slice(0, 8));
}

async function deleteContact(c) {
  if (!confirm('Delete the contact "' + shown(c.name) + '" (' + shown(c.address) + ')?')) return;
  await apiPost('/api/address-book/delete', { id: c.id }, 'Contact deleted');
  reloadAfter(300);
}

// The contact's edit form: name, address and memo as stored (the network
// it was saved on stays), each sent as the form shows it.
function editContact(c) {
  const input = (id, value) => {
    const i = el('input', { class: 'form-input', id: id, type: 'text', autocomplete: 'off' });
    i.value = value === undefined || value === null ? '' : String(value);
    return i;
  };
  const nameInput = input('edit-contact-name', c.name);
  const addressInput = input('edit-contact-address', c.address);
  const memoInput = input('edit-contact-memo', c.memo);
  const overlay = el('div', { class: 'overlay', id: 'edit-contact-overlay' });
  const close = () => { overlay.remove(); overlayClosed(); };
  const save = el('button', { class: 'btn btn-primary', type: 'button', id: 'edit-contact-save' }, 'Save');
  onePressAtATime(save, async () => {
    if (await submitEditContact(c)) close();
  });
  const card = el('div', { class: 'card overlay-card' },
    el('h2', {}, 'Edit Contact'),
    el('div', { class: 'form-group' }, el('label', { class: 'form-label', for: 'edit-contact-name' }, 'Name'), nameInput),
    el('div', { class: 'form-group' }, el('label', { class: 'form-label', for: 'edit-contact-address' }, 'Address'), addressInput),
    el('div', { class: 'form-group' }, el('label', { class: 'form-label', for: 'edit-contact-memo' }, 'Memo (optional)'), memoInput),
    el('div', { class: 'btn-group' }, save, el('button', { class: 'btn', type: 'button', onclick: close }, 'Cancel')));
  overlay.appendChild(card);
  overlay.addEventListener('click', (ev) => { if (ev.target === overlay) close(); });
  document.body.appendChild(overlay);
}

// True when the contact was saved.
async function submitEditContact(c) {
  const name = document.getElementById('edit-contact-name').value.trim();
  const address = document.getElementById('edit-contact-address').value.trim();
  const memo = document.getElementById('edit-contact-memo').value.trim();
  if (!name || !address) {
    showToast('Fill in the name and the address', 'error');
    return false;
  }
  const bad = await addressRefusal(address);
  if (bad) {
    showToast(bad, 'error');
    return false;
  }
  const res = await apiPost('/api/address-book/update', {
    id: c.id, name: name, address: address, network: c.network || null, memo: memo ? memo : null,
  });
  if (!res) return false;
  showToast('Contact updated');
  reloadAfter(300);
  return true;
}

// The create and import forms' "Network" choice becomes the new wallet's
// cluster, so that the wallet really is on the network the form showed.
async function applyNetworkChoice(choice, walletId) {
  const clusters = { 'solana': 'mainnet', 'solana-devnet': 'devnet', 'solana-testnet': 'testnet' };
  const cluster = clusters[choice];
  if (!cluster || !walletId) return;
  const a = await directPost('/api/wallets/settings', { wallet_id: walletId, cluster: cluster });
  if (a && a.ok !== true) showToast('Wallet saved, but its network was not set: ' + friendlyError(a.error), 'error');
}

// ---- Settings the pages follow ------------------------------------------

// The theme flavour and whether balances are hidden, from the daemon's
// settings; remembered for the next page so that it opens in the same look.
let hideBalances = false;
function applyLook(s) {
  if (!s || typeof s !== 'object') return;
  const theme = String(s.theme || '').toLowerCase();
  if (theme && theme !== 'mocha') document.documentElement.dataset.theme = theme;
  else delete document.documentElement.dataset.theme;
  const hide = s.hide_balance === true;
  try { localStorage.setItem('zazu-look', JSON.stringify({ theme: theme, hide_balance: hide })); } catch (e) { /* once only */ }
  if (hide !== hideBalances) {
    hideBalances = hide;
    onReady(() => document.body.classList.toggle('balances-hidden', hide));
  }
}
function balanceText(text) { return hideBalances ? '\u2022\u2022\u2022\u2022' : String(text); }
// A wallet's SOL balance as the daemon gives it (a list row, a balance
// answer): a balance never read on the wallet's network is shown as not
// read, never as a figure; one read before the wallet's last transaction
// says so. Hidden balances show none of this.
function solBalanceText(b) {
  if (hideBalances) return balanceText('') + ' SOL';
  if (!b || b.balance_unknown === true) return 'not read';
  return b.balance_sol + ' SOL' + (b.balance_outdated === true ? ' (read before the last transaction)' : '');
}
try { applyLook(JSON.parse(localStorage.getItem('zazu-look') || 'null')); } catch (e) { /* defaults */ }
// The daemon's settings read (at start, and again when they changed): the
// look follows them. `redraw`: a page whose lists show balances draws them
// again when hiding them was turned on or off.
async function readLook(redraw) {
  try {
    const r = await fetch('/api/settings', { headers: { Accept: 'application/json' } });
    const a = await r.json();
    if (a && a.ok === true) {
      const hidden = hideBalances;
      applyLook(a.data);
      const path = location.pathname;
      if (redraw && hidden !== hideBalances && (pageRefresh || path === '/' || path === '/wallets')) reloadAfter(0);
    }
  } catch (e) {
    // The remembered look stays.
  }
}
// Declared with var: getJson may run before this line and then finds none.
var lookRead = readLook(false);
