'use strict';
// The daemon's events for every page (loaded after client.js, whose helpers
// it uses): one stream shared by all the tabs of this UI, what each page
// does with each event, and the connection indicator's start.

// ---- Event stream -------------------------------------------------------

// One stream of the daemon's events for all the tabs of this UI: a browser
// keeps only about six connections to one host, and a stream holds one for
// as long as it is open, so a stream per tab would leave later tabs without
// a connection to load anything. A shared worker (events_worker.js) holds
// the one stream and hands each event to every tab; where none can run, the
// tabs choose one among them (a lock held while the tab lives) that holds
// the stream and passes its events to the others over a broadcast channel;
// a browser with neither gives each tab its own stream. The names are the
// daemon's events' (the build checks this list against them).
const EVENT_NAMES = ['RequestReceived', 'RequestResolved', 'BalanceUpdated', 'SlkChanged', 'WcSessionEvent',
  'AddressBookChanged', 'WalletChanged', 'SettingsChanged', 'EventsLost'];
const SSE_RETRY_MS = 5000;
// Whether the stream this tab follows is open (the daemon has subscribed
// it: an event sent from then on reaches this tab).
let eventStreamOpen = false;
// How this tab follows it: 'shared worker', 'leader', 'follower' or 'own'.
let eventStreamWay = null;

// What a page does itself with an event's data (its own wallet's balance,
// say), beside what the stream does with the event.
const pageEventHandlers = new Map();
function onDaemonEvent(name, fn) { pageEventHandlers.set(name, fn); }
function toPage(name, dataText) {
  const fn = pageEventHandlers.get(name);
  if (!fn) return;
  let data = null;
  try {
    data = JSON.parse(dataText).data;
  } catch (e) {
    return;
  }
  fn(data && typeof data === 'object' ? data : {});
}

// The indicator follows the daemon's real answer: a stream that opens says
// only that the web server is up.
async function checkDaemonStatus() {
  let ok = false;
  let upgrading = null;
  try {
    const answer = await getJson('/api/status');
    ok = !!answer && answer.ok === true;
    upgrading = upgradingOf(answer);
  } catch (e) {
    ok = false;
  }
  onReady(() => {
    const back = ok && daemonLost;
    setConnStatus(ok, upgrading);
    if (back) {
      daemonLost = false;
      daemonBack();
    }
  });
}

// The stream opened, or was lost (it is opened again by itself). One not
// open yet (a shared stream still opening) is no loss. Once it is open, a
// page that reads its lists in place reads them again: an event sent before
// the stream reached this tab is not missed.
function streamState(open) {
  const was = eventStreamOpen;
  eventStreamOpen = open;
  if (open && !was) {
    checkDaemonStatus();
    if (pageRefresh) reloadAfter(0);
  }
  // Out of reach, or still upgrading its database: the daemon's answer says.
  if (!open && was) checkDaemonStatus();
}

// What this tab does with each event.
const streamHandlers = {
  // A new request, or one asked again (its page shows its text now).
  RequestReceived: (path) => {
    showToast('New request pending');
    if (path === '/' || path === '/requests' || path.startsWith('/requests/')) reloadAfter(1000);
  },
  // A request was decided or its outcome kept: every tab shows it.
  RequestResolved: (path) => {
    if (path === '/' || path === '/requests' || path.startsWith('/requests/')) reloadAfter(1000);
  },
  BalanceUpdated: (path) => {
    if (path === '/' || path === '/wallets') reloadAfter(0);
  },
  // A wallet made, changed or deleted in any front end.
  WalletChanged: (path) => {
    if (path === '/' || path === '/wallets') reloadAfter(0);
  },
  SlkChanged: (path) => {
    // A key's own page reads it again in place; the creation form is left alone.
    if (path === '/' || path === '/keys' || (path.startsWith('/keys/') && pageRefresh)) reloadAfter(0);
  },
  // A contact added, changed or deleted in any front end.
  AddressBookChanged: (path) => {
    if (path === '/address-book') reloadAfter(0);
  },
  // The daemon's settings changed (here or elsewhere): the look follows them.
  SettingsChanged: () => { readLook(true); },
  // Events did not reach this UI (it fell behind a burst of them): what
  // they would have changed is not known, so the page reads what it shows
  // again (a page that reads its lists in place, or its own reading as
  // when the daemon comes back; else it is loaded again unless something
  // was typed), and the look.
  EventsLost: () => {
    readLook(true);
    if (pageRefresh) reloadAfter(0);
    else if (daemonBackHandler) daemonBackHandler();
    else if (!fieldsTouched) reloadAfter(0);
    else showToast('Some changes were not shown here. Reload the page to see the current data.');
  },
};

function streamEvent(name, dataText) {
  const handle = streamHandlers[name];
  if (handle) handle(location.pathname);
  toPage(name, dataText);
}

// A stream of this tab's own; `relay(message)` gets its events and states too.
function ownStream(relay) {
  let source = null;
  const connect = () => {
    const es = new EventSource('/api/events');
    source = es;
    es.onopen = () => {
      if (source !== es) return;
      streamState(true);
      relay({ kind: 'state', open: true });
    };
    es.onerror = () => {
      if (source !== es) return;
      es.close();
      source = null;
      streamState(false);
      relay({ kind: 'state', open: false });
      setTimeout(connect, SSE_RETRY_MS);
    };
    for (const name of EVENT_NAMES) {
      es.addEventListener(name, (ev) => {
        streamEvent(name, ev.data);
        relay({ kind: 'event', name: name, data: ev.data });
      });
    }
  };
  connect();
}

// A message of the shared stream (from the worker or the leading tab).
function streamMessage(m) {
  if (!m || typeof m !== 'object') return;
  if (m.kind === 'state') streamState(m.open === true);
  else if (m.kind === 'event' && typeof m.name === 'string') streamEvent(m.name, m.data);
}

// The tabs choose the one that holds the stream: whoever holds the lock
// (until its page goes; then the next tab waiting for it takes over).
function leaderStream() {
  const channel = new BroadcastChannel('zazu-events');
  let leading = false;
  let open = false;
  channel.onmessage = (m) => {
    if (leading) {
      if (m.data && m.data.kind === 'hello') channel.postMessage({ kind: 'state', open: open });
      return;
    }
    streamMessage(m.data);
  };
  eventStreamWay = 'follower';
  navigator.locks.request('zazu-events', () => new Promise(() => {
    leading = true;
    eventStreamWay = 'leader';
    // The stream this tab followed went with the tab that held it: open
    // once this tab's own is.
    eventStreamOpen = false;
    ownStream((message) => {
      if (message.kind === 'state') open = message.open;
      channel.postMessage(message);
    });
  }));
  channel.postMessage({ kind: 'hello' });
}

function sharedWorkerStream() {
  const worker = new SharedWorker('/assets/events_worker.js', { name: 'zazu-events' });
  const port = worker.port;
  port.onmessage = (m) => streamMessage(m.data);
  port.start();
  // A tab that goes says so: the worker no longer writes to it.
  window.addEventListener('pagehide', () => port.postMessage('bye'));
  eventStreamWay = 'shared worker';
  return worker;
}

function connectSSE() {
  if (typeof SharedWorker === 'function') {
    try {
      const worker = sharedWorkerStream();
      // A worker that cannot run here (refused by the browser): the tabs
      // choose one among them instead.
      worker.onerror = () => { if (!eventStreamOpen) fallbackStream(); };
      return;
    } catch (e) {
      // Below.
    }
  }
  fallbackStream();
}

let fallbackChosen = false;
function fallbackStream() {
  if (fallbackChosen) return;
  fallbackChosen = true;
  if (typeof BroadcastChannel === 'function' && navigator.locks && typeof navigator.locks.request === 'function') {
    leaderStream();
    return;
  }
  eventStreamWay = 'own';
  ownStream(() => {});
}

// A page brought back from the browser's history cache said goodbye when it
// was hidden: it joins the stream again.
window.addEventListener('pageshow', (ev) => {
  if (ev.persisted && eventStreamWay === 'shared worker') {
    eventStreamOpen = false;
    sharedWorkerStream();
  }
});

// ---- Start-up -----------------------------------------------------------

checkDaemonStatus();
connectSSE();
