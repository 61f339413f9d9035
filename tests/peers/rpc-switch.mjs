// One JSON-RPC URL whose backend a test switches while the wallet uses it:
// an endpoint that starts serving another network (a load balancer moved, a
// provider's node replaced).
//
// Listens on 127.0.0.1 and a free port, prints "LISTENING <port>" on its
// first line of standard output, and hands every POST body to the backend
// it points at (a `solana-rpc-server.mjs` of the network it stands in for),
// answering with the backend's status and body. Control, as plain HTTP:
// `POST /zazuTest/target` with {"url": <backend URL>} points it at another
// backend from the next request on; `GET /zazuTest/target` says where it
// points.
//
// Usage: node rpc-switch.mjs <backend URL>
//        (stops on SIGTERM or when stdin closes)
import http from 'node:http';

let target = process.argv[2];
if (!target) {
  process.stderr.write('usage: node rpc-switch.mjs <backend URL>\n');
  process.exit(2);
}

function body(req) {
  return new Promise((resolve, reject) => {
    const parts = [];
    req.on('data', (d) => parts.push(d));
    req.on('end', () => resolve(Buffer.concat(parts)));
    req.on('error', reject);
  });
}

const server = http.createServer(async (req, res) => {
  try {
    const data = await body(req);
    if (req.url === '/zazuTest/target') {
      if (req.method === 'POST') target = JSON.parse(data.toString()).url;
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ url: target }));
      return;
    }
    const answer = await fetch(target, {
      method: req.method,
      headers: { 'Content-Type': req.headers['content-type'] || 'application/json' },
      body: req.method === 'POST' ? data : undefined,
    });
    const text = Buffer.from(await answer.arrayBuffer());
    res.writeHead(answer.status, { 'Content-Type': answer.headers.get('content-type') || 'application/json' });
    res.end(text);
  } catch (e) {
    res.writeHead(502, { 'Content-Type': 'text/plain' });
    res.end('backend unreachable: ' + e.message);
  }
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write('LISTENING ' + server.address().port + '\n');
});
process.on('SIGTERM', () => process.exit(0));
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
