// A WebSocket server for the tests: a stand-in of the WalletConnect relay
// (irn_subscribe, irn_publish, irn_unsubscribe, deliveries as
// irn_subscription) that also lets a test push any frame, close or drop
// connections and read every frame it received.
//
//   node ws-relay.mjs [--cert FILE --key FILE] [--service] [--store]
//
// With --store a message published on a topic that no other connection
// subscribes to is kept (for its ttl) and delivered once to the next
// connection that subscribes to the topic, as the WalletConnect relay does
// for a peer that is not listening yet. The batch forms irn_batchSubscribe,
// irn_batchUnsubscribe and irn_batchFetchMessages are served as well, and
// wc_proposeSession: a dapp's proposal, kept on its pairing topic (tag 1100)
// with the dapp subscribed to that topic.
//
// With a certificate it serves wss:// (offering ALPN "http/1.1"), else ws://.
// Both listen on 127.0.0.1 and a free port. The first stdout line is
// "LISTENING <ws-port> <control-port>". Exits on SIGTERM or when stdin closes.
//
// With --service it stands in for the remote relay service that forwards
// agent requests to a daemon, on the same port as its WebSocket:
//   POST   /v1/register   {relay_code, relay_secret} (a fresh pair each time),
//                         or the next answer given to /register
//   DELETE /v1/register   always 200
//   GET    /v1/ws?secret= the WebSocket; another path is refused 404, a
//                         secret never handed out 401, a refusal asked for
//                         with /refuse 503
//
// Control (plain HTTP on the control port, JSON bodies):
//   GET  /log             every event seen, in order: {t, conn, kind, ...}
//   POST /clear           forget the log
//   POST /script          {method, action, result?, error?, count?, topic?,
//                         deliverFirst?}: the next `count` requests of `method`
//                         (on `topic` when given) are answered by `action`:
//                         "drop" (no answer), "result" (the given result),
//                         "error" (the given error value), "close" (a close
//                         frame instead of an answer), "destroy" (the TCP
//                         connection is dropped without a close frame), or
//                         "serve" (as when unscripted). With deliverFirst
//                         {count, bytes}, the connection is first handed
//                         `count` deliveries on the request's topic, each
//                         `bytes` random bytes in base64 (junk no key opens,
//                         meant for connections of its user agent alone), sent
//                         as fast as the connection takes them (never more
//                         than 8 MiB waiting to go out)
//   POST /send            {conn?, text?, binary? (base64), ping?, repeat?, count?,
//                         prefix?, suffix?}: sends a frame to one connection
//                         or to all (repeat/count: the text `repeat` `count`
//                         times, between `prefix` and `suffix`)
//   POST /close           {conn?, code?, reason?}: a close frame
//   POST /destroy         {conn?}: drop the TCP connection(s)
//   POST /register        {status?, body?, contentType?}: the next registration's
//                         answer (a string body as is, anything else as JSON);
//                         a relay_secret in it opens the WebSocket at once
//   POST /refuse          {count, set?}: refuse the next `count` upgrades with
//                         503 (with or without --service); with `set`, from
//                         now on `count` of them (0: none)
//   POST /redeliver       {topic?, ua?}: every message published so far on the
//                         topic (on every topic when none is named) is
//                         delivered again to each connection subscribed to it
//                         whose URL contains `ua` (any when none), except its
//                         publisher, as the WalletConnect relay does for a
//                         client it has not seen acknowledge them
//   POST /acks            {on}: deliveries wait for their acknowledgement; one
//                         not acknowledged when its connection ends is handed
//                         to the next subscriber of its topic (kept until one
//                         comes), as the WalletConnect relay does
//   POST /dropEvery       {ms, ua?}: every `ms` milliseconds, drop (TCP) every
//                         connection whose URL contains `ua` (all when none);
//                         ms 0 stops
//   POST /redeliverOnSubscribe {on}: each subscription of a topic is handed
//                         every message published on it by another client
//                         (acknowledged or not), as a relay that lost track of
//                         acknowledgements does
//   POST /backlogFirst    {on}: a subscription is answered only after what
//                         waits for it (the messages kept for its topic, and
//                         those handed over again) has been handed over, as a
//                         relay may do for a client that comes back
//   POST /publish         {topic, count?, bytes?, message?, ua?, tag?}: `count`
//                         messages published on `topic` by a client that is
//                         not connected (`message`, else `bytes` random bytes
//                         in base64: junk no key opens), meant for the
//                         connections whose URL contains `ua` (all when none):
//                         delivered to those subscribed, else kept for the
//                         next of them to subscribe (with --store); with
//                         /acks, one such connection leaves unacknowledged
//                         goes to the next of them only
//
// A client is the relay identity of its token (the "iss" of `auth`), else its
// connection.
import { createServer as createHttps } from "node:https";
import { createServer as createHttp } from "node:http";
import { createHash, randomBytes } from "node:crypto";
import { readFileSync } from "node:fs";
import { WebSocketServer } from "ws";

const args = process.argv.slice(2);
const opt = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const certFile = opt("--cert");
const keyFile = opt("--key");
const service = args.includes("--service");
const store = args.includes("--store");
const mailbox = new Map(); // topic -> [{message, tag, publishedAt, expires, from}]
const published = new Map(); // topic -> [{message, tag, publishedAt, from, client}]: every publish, for /redeliver
let trackAcks = false;
let redeliverOnSubscribe = false;
let backlogFirst = false;
let dropTimer = null;

const log = [];
const started = Date.now();
// Every log entry carries its time in ms since start (`t`).
const note = (e) => log.push({ t: Date.now() - started, ...e });
const scripts = [];
const conns = new Map(); // id -> {ws, subs: Map(topic -> subId), url, client, unacked: Map(deliveryId -> message)}
let nextConn = 1;
let nextDelivery = 1;

const tlsInfo = new WeakMap();
const server = certFile
  ? createHttps({ cert: readFileSync(certFile), key: readFileSync(keyFile), ALPNProtocols: ["http/1.1"] })
  : createHttp();
if (certFile) {
  server.on("secureConnection", (s) => tlsInfo.set(s, { alpn: s.alpnProtocol || "", servername: s.servername || "" }));
  server.on("tlsClientError", (e) => note({ conn: 0, kind: "tlsError", message: String(e.message) }));
}

// The relay service's side (--service): registrations, and the secrets that
// open its WebSocket.
const secrets = new Set();
const registerScripts = [];
let refuse = 0;
let nextCode = 1;

function readBody(req) {
  return new Promise((resolve) => {
    let raw = "";
    req.on("data", (c) => (raw += c));
    req.on("end", () => resolve(raw));
  });
}

if (service) {
  server.on("request", async (req, res) => {
    const body = await readBody(req);
    const path = new URL(req.url, "http://localhost").pathname;
    if (path !== "/v1/register") return res.writeHead(404).end();
    if (req.method === "DELETE") {
      note({ conn: 0, kind: "unregister", body });
      return res.writeHead(200, { "content-type": "application/json" }).end('{"ok":true}');
    }
    if (req.method !== "POST") return res.writeHead(405).end();
    note({ conn: 0, kind: "register", body });
    const s = registerScripts.shift();
    if (s) {
      const text = typeof s.body === "string" ? s.body : JSON.stringify(s.body ?? {});
      return res.writeHead(s.status ?? 200, { "content-type": s.contentType ?? "application/json" }).end(text);
    }
    // Characters that must be percent-encoded in a query.
    const secret = "s3cr+t/" + randomBytes(6).toString("hex") + "=&x";
    secrets.add(secret);
    const reply = { relay_code: `CODE-${nextCode++}`, relay_secret: secret };
    res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(reply));
  });
}

function verifyClient(info, done) {
  const url = new URL(info.req.url, "http://localhost");
  const refused = (status) => {
    note({ conn: 0, kind: "refused", status, url: info.req.url });
    done(false, status);
  };
  if (service && url.pathname !== "/v1/ws") return refused(404);
  if (refuse > 0) {
    refuse -= 1;
    return refused(503);
  }
  if (!service) return done(true);
  if (!secrets.has(url.searchParams.get("secret") ?? "")) return refused(401);
  done(true);
}

const wss = new WebSocketServer({ server, verifyClient, maxPayload: 256 * 1024 * 1024 });

function send(conn, obj) {
  const c = conns.get(conn);
  if (c && c.ws.readyState === 1) c.ws.send(typeof obj === "string" ? obj : JSON.stringify(obj));
}

// Request ids are 64-bit integers, beyond the numbers JavaScript holds
// exactly: answers carry the id's text exactly as it came.
const ID_MARK = "\u0000id\u0000";
function answerTo(conn, req, body) {
  const text = JSON.stringify({ id: ID_MARK, ...body }).replace(JSON.stringify(ID_MARK), req.rawId);
  send(conn, text);
}

// The client a connection's URL names: its token's issuer.
function clientOf(url, conn) {
  try {
    const token = new URL(url, "http://localhost").searchParams.get("auth") ?? "";
    const payload = JSON.parse(Buffer.from(token.split(".")[1] ?? "", "base64url").toString("utf8"));
    if (typeof payload.iss === "string") return payload.iss;
  } catch {}
  return `conn:${conn}`;
}

function takeScript(method, topic) {
  const i = scripts.findIndex((s) => s.method === method && s.count > 0 && (!s.topic || s.topic === topic));
  if (i < 0) return null;
  const s = scripts[i];
  if (--s.count === 0) scripts.splice(i, 1);
  return s;
}

function subscribe(conn, topic) {
  const subId = createHash("sha256").update(`${conn}:${topic}`).digest("hex");
  conns.get(conn).subs.set(topic, subId);
  return subId;
}

// Whether a message meant for the connections whose URL contains `to` (all
// when none) is for connection `c`.
const meantFor = (c, to) => !to || c.url.includes(to);

function deliver(conn, topic, message, tag, publishedAt, from = 0, to = undefined) {
  const c = conns.get(conn);
  const id = nextDelivery++;
  if (trackAcks && c && c.ws.readyState === 1) c.unacked.set(id, { topic, message, tag, publishedAt, from, to });
  send(conn, {
    id,
    jsonrpc: "2.0",
    method: "irn_subscription",
    params: { id: c.subs.get(topic), data: { topic, message, publishedAt, tag } },
  });
}

function publish(conn, topic, message, tag, ttl, to = undefined) {
  let delivered = false;
  const publishedAt = Date.now();
  const all = published.get(topic) || [];
  all.push({ message, tag, publishedAt, from: conn, client: conns.get(conn)?.client });
  published.set(topic, all);
  for (const [other, oc] of conns) {
    if (other === conn || !oc.subs.has(topic) || !meantFor(oc, to)) continue;
    delivered = true;
    deliver(other, topic, message, tag, publishedAt, conn, to);
  }
  if (store && !delivered) {
    const kept = mailbox.get(topic) || [];
    kept.push({ message, tag, publishedAt, expires: publishedAt + (ttl || 300) * 1000, from: conn, to });
    mailbox.set(topic, kept);
  }
}

// The user agent a connection's URL names ("ua=..."), or none.
function uaOf(url) {
  const ua = new URL(url, "http://localhost").searchParams.get("ua");
  return ua ? `ua=${ua}` : undefined;
}

// `count` deliveries of `bytes` random bytes (base64) on `topic` to one
// connection, sent as fast as it takes them; resolves once all went out (or
// the connection ended). They are meant for the connections of its kind
// (its user agent) alone.
async function deliverJunk(conn, topic, count, bytes) {
  const message = randomBytes(bytes).toString("base64");
  const to = uaOf(conns.get(conn)?.url ?? "");
  for (let i = 0; i < count; i++) {
    const c = conns.get(conn);
    if (!c || c.ws.readyState !== 1) return;
    while (c.ws.readyState === 1 && c.ws.bufferedAmount > 8 * 1024 * 1024) await new Promise((r) => setTimeout(r, 5));
    deliver(conn, topic, message, 0, Date.now(), 0, to);
  }
}

// Messages kept for a topic nobody listened to go to the first subscriber.
function deliverStored(conn, topics) {
  const now = Date.now();
  for (const topic of topics) {
    const kept = mailbox.get(topic);
    if (!kept) continue;
    const rest = [];
    for (const m of kept) {
      if (m.expires < now) continue;
      if (m.from === conn || !meantFor(conns.get(conn), m.to)) rest.push(m);
      else deliver(conn, topic, m.message, m.tag, m.publishedAt, m.from, m.to);
    }
    if (rest.length) mailbox.set(topic, rest);
    else mailbox.delete(topic);
  }
}

// A connection that ended left deliveries unacknowledged (with --acks): each
// goes to another subscriber of its topic, else waits for the next one.
function requeue(conn) {
  const c = conns.get(conn);
  if (!c) return;
  for (const [id, m] of c.unacked) {
    note({ conn, kind: "unacknowledged", id, topic: m.topic });
    let handed = false;
    for (const [other, oc] of conns) {
      if (other === conn || other === m.from || !oc.subs.has(m.topic) || oc.ws.readyState !== 1 || !meantFor(oc, m.to))
        continue;
      deliver(other, m.topic, m.message, m.tag, m.publishedAt, m.from, m.to);
      handed = true;
      break;
    }
    if (handed) continue;
    const kept = mailbox.get(m.topic) || [];
    kept.push({ ...m, expires: Date.now() + 300_000 });
    mailbox.set(m.topic, kept);
  }
  c.unacked.clear();
}

// Everything published on the topics by other clients, handed over again.
function redeliverPublished(conn, topics) {
  const c = conns.get(conn);
  for (const topic of topics)
    for (const m of published.get(topic) || [])
      if (m.client !== c.client) deliver(conn, topic, m.message, m.tag, m.publishedAt, m.from);
}

function handleRequest(conn, req) {
  const s = takeScript(req.method, req.params?.topic);
  if (s?.deliverFirst) {
    const { count = 1, bytes = 64 } = s.deliverFirst;
    delete s.deliverFirst;
    deliverJunk(conn, req.params?.topic ?? "", count, bytes).then(() => carryOut(conn, req, s));
    return;
  }
  carryOut(conn, req, s);
}

function carryOut(conn, req, s) {
  if (!conns.has(conn)) return;
  if (s && s.action !== "serve") {
    const c = conns.get(conn);
    switch (s.action) {
      case "drop":
        return;
      case "result":
        return answerTo(conn, req, { jsonrpc: "2.0", result: s.result ?? null });
      case "error":
        return answerTo(conn, req, { jsonrpc: "2.0", error: s.error ?? null });
      case "close":
        return c.ws.close(s.code ?? 1000, s.reason ?? "");
      case "destroy":
        return c.ws._socket.destroy();
    }
  }
  const c = conns.get(conn);
  const p = req.params || {};
  switch (req.method) {
    case "irn_subscribe": {
      const subId = subscribe(conn, p.topic);
      if (!backlogFirst) answerTo(conn, req, { jsonrpc: "2.0", result: subId });
      if (redeliverOnSubscribe) redeliverPublished(conn, [p.topic]);
      deliverStored(conn, [p.topic]);
      if (backlogFirst) answerTo(conn, req, { jsonrpc: "2.0", result: subId });
      return;
    }
    case "irn_batchSubscribe": {
      const topics = Array.isArray(p.topics) ? p.topics : [];
      const ids = topics.map((t) => subscribe(conn, t));
      if (!backlogFirst) answerTo(conn, req, { jsonrpc: "2.0", result: ids });
      if (redeliverOnSubscribe) redeliverPublished(conn, topics);
      deliverStored(conn, topics);
      if (backlogFirst) answerTo(conn, req, { jsonrpc: "2.0", result: ids });
      return;
    }
    case "irn_unsubscribe":
      c.subs.delete(p.topic);
      return answerTo(conn, req, { jsonrpc: "2.0", result: true });
    case "irn_batchUnsubscribe":
      for (const s of Array.isArray(p.subscriptions) ? p.subscriptions : []) c.subs.delete(s.topic);
      return answerTo(conn, req, { jsonrpc: "2.0", result: true });
    case "irn_batchFetchMessages":
      // Stored messages go out as deliveries when a topic is subscribed.
      return answerTo(conn, req, { jsonrpc: "2.0", result: { messages: [], hasMore: false } });
    case "wc_proposeSession":
      // A dapp's proposal: the dapp listens on its pairing topic from now
      // on, and the proposal waits there (tag 1100) for the wallet.
      subscribe(conn, p.pairingTopic);
      publish(conn, p.pairingTopic, p.sessionProposal, 1100, p.ttl);
      return answerTo(conn, req, { jsonrpc: "2.0", result: true });
    case "irn_publish":
      publish(conn, p.topic, p.message, p.tag, p.ttl);
      return answerTo(conn, req, { jsonrpc: "2.0", result: true });

    default:
      return answerTo(conn, req, { jsonrpc: "2.0", error: { code: -32601, message: "method not found" } });
  }
}

wss.on("connection", (ws, req) => {
  const conn = nextConn++;
  conns.set(conn, { ws, subs: new Map(), url: req.url || "", client: clientOf(req.url || "", conn), unacked: new Map() });
  const info = tlsInfo.get(req.socket) || { alpn: "", servername: "" };
  note({ conn, kind: "open", url: req.url, host: req.headers.host || "", ...info });
  ws.on("message", (data, isBinary) => {
    if (isBinary) {
      note({ conn, kind: "binary", data: Buffer.from(data).toString("base64") });
      return;
    }
    const text = data.toString("utf8");
    note({ conn, kind: "text", data: text });
    let msg;
    try {
      msg = JSON.parse(text);
    } catch {
      return;
    }
    // An answer to a delivery acknowledges it.
    if (msg && typeof msg === "object" && msg.method === undefined && "result" in msg)
      conns.get(conn)?.unacked.delete(Number(msg.id));
    if (msg && typeof msg === "object" && typeof msg.method === "string" &&
        (msg.method.startsWith("irn_") || msg.method === "wc_proposeSession")) {
      const raw = /^\{"id":(-?\d+)[,}]/.exec(text);
      msg.rawId = raw ? raw[1] : JSON.stringify(msg.id ?? null);
      handleRequest(conn, msg);
    }
  });
  ws.on("ping", (d) => note({ conn, kind: "ping", data: d.toString("utf8") }));
  ws.on("pong", (d) => note({ conn, kind: "pong", data: d.toString("utf8") }));
  ws.on("close", (code, reason) => {
    note({ conn, kind: "close", code, reason: reason.toString("utf8") });
    requeue(conn);
    conns.delete(conn);
  });
  ws.on("error", (e) => note({ conn, kind: "error", message: String(e.message) }));
});

function targets(body) {
  return body.conn ? [body.conn] : [...conns.keys()];
}

const control = createHttp((req, res) => {
  let raw = "";
  req.on("data", (c) => (raw += c));
  req.on("end", () => {
    let body = {};
    try {
      body = raw ? JSON.parse(raw) : {};
    } catch {
      res.writeHead(400).end("bad json");
      return;
    }
    const ok = (v = { ok: true }) => res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(v));
    switch (req.url) {
      case "/log":
        return ok(log);
      case "/clear":
        log.length = 0;
        return ok();
      case "/script":
        scripts.push({ count: 1, ...body });
        return ok();
      case "/send":
        for (const t of targets(body)) {
          const c = conns.get(t);
          if (!c) continue;
          if (body.ping !== undefined) c.ws.ping(Buffer.from(String(body.ping)));
          else if (body.binary !== undefined) c.ws.send(Buffer.from(body.binary, "base64"), { binary: true });
          else if (body.repeat !== undefined) c.ws.send((body.prefix ?? "") + String(body.repeat).repeat(body.count ?? 1) + (body.suffix ?? ""));
          else c.ws.send(typeof body.text === "string" ? body.text : JSON.stringify(body.text));
        }
        return ok();
      case "/close":
        for (const t of targets(body)) conns.get(t)?.ws.close(body.code ?? 1000, body.reason ?? "");
        return ok();
      case "/destroy":
        for (const t of targets(body)) conns.get(t)?.ws._socket.destroy();
        return ok();
      case "/register":
        // A scripted secret opens the WebSocket from now on.
        if (body.body && typeof body.body.relay_secret === "string") secrets.add(body.body.relay_secret);
        registerScripts.push(body);
        return ok();
      case "/refuse":
        refuse = body.set ? body.count ?? 0 : refuse + (body.count ?? 1);
        return ok();
      case "/acks":
        trackAcks = body.on !== false;
        return ok();
      case "/redeliverOnSubscribe":
        redeliverOnSubscribe = body.on !== false;
        return ok();
      case "/backlogFirst":
        backlogFirst = body.on !== false;
        return ok();
      case "/publish": {
        const junk = body.message === undefined ? randomBytes(body.bytes ?? 64).toString("base64") : null;
        for (let i = 0; i < (body.count ?? 1); i++)
          publish(0, body.topic, body.message ?? junk, body.tag ?? 0, body.ttl ?? 300, body.ua || undefined);
        return ok();
      }
      case "/dropEvery":
        if (dropTimer) clearInterval(dropTimer);
        dropTimer = null;
        if (body.ms > 0)
          dropTimer = setInterval(() => {
            for (const [id, c] of conns) {
              if (body.ua && !c.url.includes(body.ua)) continue;
              note({ conn: id, kind: "dropped" });
              c.ws._socket.destroy();
            }
          }, body.ms);
        return ok();
      case "/redeliver": {
        let count = 0;
        for (const [topic, all] of published) {
          if (body.topic && topic !== body.topic) continue;
          for (const [id, c] of conns) {
            if (!c.subs.has(topic) || (body.ua && !c.url.includes(body.ua))) continue;
            for (const m of all) {
              if (m.from === id) continue;
              deliver(id, topic, m.message, m.tag, m.publishedAt);
              count += 1;
            }
          }
        }
        return ok({ delivered: count });
      }
      default:
        res.writeHead(404).end();
    }
  });
});

server.listen(0, "127.0.0.1", () => {
  control.listen(0, "127.0.0.1", () => {
    process.stdout.write(`LISTENING ${server.address().port} ${control.address().port}\n`);
  });
});

const stop = () => process.exit(0);
process.on("SIGTERM", stop);
process.stdin.on("end", stop);
process.stdin.on("error", stop);
process.stdin.resume();
