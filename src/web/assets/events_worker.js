'use strict';
// The one stream of the daemon's events that every tab of this UI shares (a
// shared worker of the page's origin). A browser keeps only about six
// connections to one host, and an event stream holds one for as long as it
// is open: a stream per tab left the sixth tab without a connection for its
// own requests, and the seventh without any. Here one stream serves them
// all: each event goes to every tab, with the stream's state (open or not).

// The events the daemon sends, by their names on the stream (the build
// checks this list against the daemon's).
const EVENT_NAMES = ['RequestReceived', 'RequestResolved', 'BalanceUpdated', 'SlkChanged', 'WcSessionEvent',
  'AddressBookChanged', 'WalletChanged', 'SettingsChanged', 'EventsLost'];
const RETRY_MS = 5000;

const tabs = new Set();
let source = null;
let open = false;
let retry = null;

function toTabs(message) {
  for (const port of tabs) port.postMessage(message);
}

function connect() {
  retry = null;
  const es = new EventSource('/api/events');
  source = es;
  es.onopen = () => {
    if (source !== es) return;
    open = true;
    toTabs({ kind: 'state', open: true });
  };
  es.onerror = () => {
    if (source !== es) return;
    es.close();
    source = null;
    open = false;
    toTabs({ kind: 'state', open: false });
    retry = setTimeout(connect, RETRY_MS);
  };
  for (const name of EVENT_NAMES) {
    es.addEventListener(name, (ev) => toTabs({ kind: 'event', name: name, data: ev.data }));
  }
}

self.onconnect = (e) => {
  const port = e.ports[0];
  tabs.add(port);
  port.onmessage = (m) => {
    // A tab that is closing (its page is gone) is no longer written to.
    if (m.data === 'bye') tabs.delete(port);
  };
  port.start();
  port.postMessage({ kind: 'state', open: open });
  if (!source && !retry) connect();
};
