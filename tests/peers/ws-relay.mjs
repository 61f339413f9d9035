// A WebSocket server for the tests: a stand-in of the WalletConnect relay
// (irn_subscribe, irn_publish, irn_unsubscribe, deliveries as
// irn_subscription) that also lets a test push any frame, close or drop
// connections and read every frame it received.
//
//   node ws-relay.mjs [--cert FILE --key FILE]
//
// With a certificate it serves wss:// (offering ALPN "http/1.1"), else ws://.
// Both listen on 127.0.0.1 and a free port. The first stdout line is
// "LISTENING <ws-port> <control-port>". Exits on SIGTERM or when stdin closes.
//
// Control (plain HTTP on the control port, JSON bodies):
//   GET  /log             every event seen, in order: {conn, kind, ...}
//   POST /clear           forget the log
//   POST /script          {method, action, result?, error?, count?}: the next
//                         `count` requests of `method` are answered by `action`:
//                         "drop" (no answer), "result" (the given result),
//                         "error" (the given error value), "close" (a close
//                         frame instead of an answer), "destroy" (the TCP
//                         connection is dropped without a close frame)
//   POST /send            {conn?, text?, binary? (base64), ping?, repeat?, count?}
//                         sends a frame to one connection or to all
//                         (repeat/count: the text `repeat` `count` times)
//   POST /close           {conn?, code?, reason?}: a close frame
//   POST /destroy         {conn?}: drop the TCP connection(s)
import { createServer as createHttps } from "node:https";
import { createServer as createHttp } from "node:http";
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { WebSocketServer } from "ws";

const args = process.argv.slice(2);
const opt = (name) => {
  const i = args.indexOf(name);
  return i >= 0 ? args[i + 1] : undefined;
};
const certFile = opt("--cert");
const keyFile = opt("--key");

const log = [];
const scripts = [];
const conns = new Map(); // id -> {ws, subs: Map(topic -> subId)}
let nextConn = 1;
let nextDelivery = 1;

const tlsInfo = new WeakMap();
const server = certFile
  ? createHttps({ cert: readFileSync(certFile), key: readFileSync(keyFile), ALPNProtocols: ["http/1.1"] })
  : createHttp();
if (certFile) {
  server.on("secureConnection", (s) => tlsInfo.set(s, { alpn: s.alpnProtocol || "", servername: s.servername || "" }));
  server.on("tlsClientError", (e) => log.push({ conn: 0, kind: "tlsError", message: String(e.message) }));
}
const wss = new WebSocketServer({ server, maxPayload: 256 * 1024 * 1024 });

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

function takeScript(method) {
  const i = scripts.findIndex((s) => s.method === method && s.count > 0);
  if (i < 0) return null;
  const s = scripts[i];
  if (--s.count === 0) scripts.splice(i, 1);
  return s;
}

function handleRequest(conn, req) {
  const s = takeScript(req.method);
  if (s) {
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
      const subId = createHash("sha256").update(`${conn}:${p.topic}`).digest("hex");
      c.subs.set(p.topic, subId);
      return answerTo(conn, req, { jsonrpc: "2.0", result: subId });
    }
    case "irn_unsubscribe":
      c.subs.delete(p.topic);
      return answerTo(conn, req, { jsonrpc: "2.0", result: true });
    case "irn_publish": {
      for (const [other, oc] of conns) {
        if (other === conn || !oc.subs.has(p.topic)) continue;
        send(other, {
          id: nextDelivery++,
          jsonrpc: "2.0",
          method: "irn_subscription",
          params: {
            id: oc.subs.get(p.topic),
            data: { topic: p.topic, message: p.message, publishedAt: Date.now(), tag: p.tag },
          },
        });
      }
      return answerTo(conn, req, { jsonrpc: "2.0", result: true });
    }
    default:
      return answerTo(conn, req, { jsonrpc: "2.0", error: { code: -32601, message: "method not found" } });
  }
}

wss.on("connection", (ws, req) => {
  const conn = nextConn++;
  conns.set(conn, { ws, subs: new Map() });
  const info = tlsInfo.get(req.socket) || { alpn: "", servername: "" };
  log.push({ conn, kind: "open", url: req.url, host: req.headers.host || "", ...info });
  ws.on("message", (data, isBinary) => {
    if (isBinary) {
      log.push({ conn, kind: "binary", data: Buffer.from(data).toString("base64") });
      return;
    }
    const text = data.toString("utf8");
    log.push({ conn, kind: "text", data: text });
    let msg;
    try {
      msg = JSON.parse(text);
    } catch {
      return;
    }
    if (msg && typeof msg === "object" && typeof msg.method === "string" && msg.method.startsWith("irn_")) {
      const raw = /^\{"id":(-?\d+)[,}]/.exec(text);
      msg.rawId = raw ? raw[1] : JSON.stringify(msg.id ?? null);
      handleRequest(conn, msg);
    }
  });
  ws.on("ping", (d) => log.push({ conn, kind: "ping", data: d.toString("utf8") }));
  ws.on("pong", (d) => log.push({ conn, kind: "pong", data: d.toString("utf8") }));
  ws.on("close", (code, reason) => {
    log.push({ conn, kind: "close", code, reason: reason.toString("utf8") });
    conns.delete(conn);
  });
  ws.on("error", (e) => log.push({ conn, kind: "error", message: String(e.message) }));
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
          else if (body.repeat !== undefined) c.ws.send(String(body.repeat).repeat(body.count ?? 1));
          else c.ws.send(typeof body.text === "string" ? body.text : JSON.stringify(body.text));
        }
        return ok();
      case "/close":
        for (const t of targets(body)) conns.get(t)?.ws.close(body.code ?? 1000, body.reason ?? "");
        return ok();
      case "/destroy":
        for (const t of targets(body)) conns.get(t)?.ws._socket.destroy();
        return ok();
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
