// The streamable-HTTP half of mcp-link-check.mjs: `zazu link serve --mode
// http` on a free port, driven by the SDK's StreamableHTTPClientTransport.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

function startServer(zazu, socketPath) {
  const child = spawn(zazu, ['link', 'serve', '--mode', 'http', '--bind', '127.0.0.1:0'],
    { env: { PATH: process.env.PATH, ZAZU_SOCKET_PATH: socketPath } });
  let err = '';
  child.stderr.setEncoding('utf8');
  const exited = new Promise((r) => child.on('exit', (code) => r(code)));
  const port = new Promise((resolve, reject) => {
    child.stderr.on('data', (d) => {
      err += d;
      const m = err.match(/Listening on 127\.0\.0\.1:(\d+)/);
      if (m) resolve(Number(m[1]));
    });
    child.on('exit', () => reject(new Error(`server exited: ${err}`)));
  });
  return { child, port, exited, stderr: () => err };
}

async function connect(url) {
  const transport = new StreamableHTTPClientTransport(new URL(url));
  const client = new Client({ name: 'zazu-test', version: '1.0.0' });
  await client.connect(transport);
  return { client, transport };
}

const MCP_HEADERS = { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' };

// Reads server-sent events from a fetch answer: `take` events, or to the end.
async function readEvents(response, take = Infinity) {
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let text = '';
  const events = [];
  while (events.length < take) {
    const { value, done } = await reader.read();
    if (done) break;
    text += decoder.decode(value, { stream: true });
    let i;
    while ((i = text.indexOf('\n\n')) >= 0) {
      const block = text.slice(0, i);
      text = text.slice(i + 2);
      const ev = {};
      for (const line of block.split('\n')) {
        const c = line.indexOf(':');
        if (c === 0) continue;  // a comment
        const k = line.slice(0, c), v = line.slice(c + 1).replace(/^ /, '');
        ev[k] = ev[k] === undefined ? v : ev[k] + '\n' + v;
      }
      if (ev.data !== undefined) events.push(ev);
    }
  }
  return { events, reader };
}

export async function httpSuite({ zazu, socketPath, check, runCases, checkServer, setRespond, received, standIn }) {
  const server = startServer(zazu, socketPath);
  const port = await server.port;
  const url = `http://127.0.0.1:${port}/mcp`;
  await check('http start-up log', async () => {
    assert.match(server.stderr(), /Starting ZAZU Link server \(HTTP\) on 127\.0\.0\.1:0/);
    assert.match(server.stderr(), new RegExp(`Listening on 127\\.0\\.0\\.1:${port}`));
  });

  const a = await connect(url);
  await checkServer(a.client, 'http');
  await runCases(a.client, 'http');

  await check('http two clients get two sessions; a stalled call does not delay the other', async () => {
    const b = await connect(url);
    assert.ok(a.transport.sessionId && b.transport.sessionId);
    assert.notEqual(a.transport.sessionId, b.transport.sessionId);
    setRespond((line) => new Promise((r) => setTimeout(() => r(JSON.stringify(
      { type: 'wallet_address', request_id: 'r', address: line.includes('"slow"') ? 'SLOW' : 'FAST', network: 'n' })),
    line.includes('"slow"') ? 2500 : 0)));
    const t0 = Date.now();
    const slow = a.client.callTool({ name: 'wallet_receive', arguments: { wallet: 'slow' } });
    await new Promise((r) => setTimeout(r, 100));
    const fast = await b.client.callTool({ name: 'wallet_receive', arguments: { wallet: 'fast' } });
    assert.equal(fast.content[0].text, 'Receive address (n):\nFAST');
    assert.ok(Date.now() - t0 < 2000, 'the fast call waited for the slow one');
    assert.equal((await slow).content[0].text, 'Receive address (n):\nSLOW');
    await b.transport.terminateSession();
    await b.client.close();
  });

  await check('http DELETE ends a session; its id is then refused with 401', async () => {
    const c = await connect(url);
    const id = c.transport.sessionId;
    await c.transport.terminateSession();
    await c.client.close();
    for (const [method, body] of [['POST', JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'ping' })], ['GET'], ['DELETE']]) {
      const headers = { ...MCP_HEADERS, Accept: 'application/json, text/event-stream', 'Mcp-Session-Id': id };
      const r = await fetch(url, { method, headers, body });
      assert.equal(r.status, 401, method);
      assert.equal(await r.text(), 'Unauthorized: Session not found', method);
    }
  });

  await check('http a batch is answered on one stream, which a client can resume by its event id', async () => {
    const init = await fetch(url, { method: 'POST', headers: MCP_HEADERS, body: JSON.stringify(
      { jsonrpc: '2.0', id: 1, method: 'initialize', params: { protocolVersion: '2025-03-26', capabilities: {}, clientInfo: { name: 'raw', version: '1' } } }) });
    const session = init.headers.get('mcp-session-id');
    assert.ok(session);
    assert.equal(init.headers.get('content-type'), 'text/event-stream');
    const first = await readEvents(init);
    assert.equal(JSON.parse(first.events[0].data).result.protocolVersion, '2025-03-26');
    const headers = { ...MCP_HEADERS, 'Mcp-Session-Id': session };
    const note = await fetch(url, { method: 'POST', headers, body: JSON.stringify({ jsonrpc: '2.0', method: 'notifications/initialized' }) });
    assert.equal(note.status, 202);
    setRespond((line) => new Promise((r) => setTimeout(() => r(JSON.stringify(
      { type: 'wallet_address', request_id: 'r', address: line.includes('"slow"') ? 'SLOW' : 'FAST', network: 'n' })),
    line.includes('"slow"') ? 1500 : 0)));
    const batch = await fetch(url, { method: 'POST', headers, body: JSON.stringify([
      { jsonrpc: '2.0', id: 'f', method: 'tools/call', params: { name: 'wallet_receive', arguments: { wallet: 'fast' } } },
      { jsonrpc: '2.0', id: 's', method: 'tools/call', params: { name: 'wallet_receive', arguments: { wallet: 'slow' } } },
      { jsonrpc: '2.0', method: 'notifications/initialized' }]) });
    const got = await readEvents(batch, 1);
    assert.equal(JSON.parse(got.events[0].data).id, 'f');
    const lastId = got.events[0].id;
    assert.match(lastId, /^\d+\/1$/);
    await got.reader.cancel();  // the connection breaks before the slow answer
    const resumed = await fetch(url, { method: 'GET', headers: { Accept: 'text/event-stream', 'Mcp-Session-Id': session, 'Last-Event-Id': lastId } });
    assert.equal(resumed.status, 200);
    const rest = await readEvents(resumed);
    assert.equal(rest.events.length, 1);
    assert.equal(JSON.parse(rest.events[0].data).id, 's');
    assert.equal(rest.events[0].id, lastId.replace(/1$/, '2'));
    await fetch(url, { method: 'DELETE', headers: { 'Mcp-Session-Id': session } });
  });

  await check('http /health: 200 while the agent socket answers, one connection with an empty line; else 503', async () => {
    received.length = 0;
    const r = await fetch(`http://127.0.0.1:${port}/health`);
    assert.equal(r.status, 200);
    assert.equal(await r.text(), 'ok');
    await new Promise((res) => setTimeout(res, 100));
    assert.deepEqual(received, ['\n']);
    const post = await fetch(`http://127.0.0.1:${port}/health`, { method: 'POST' });
    assert.equal(post.status, 405);
    await new Promise((res) => standIn.close(res));
    const down = await fetch(`http://127.0.0.1:${port}/health`);
    assert.equal(down.status, 503);
    assert.equal(await down.text(), 'daemon unreachable');
    const tool = await a.client.callTool({ name: 'wallet_list', arguments: {} });
    assert.match(tool.content[0].text, /^ERROR: Could not reach ZAZU TUI: /);
    await new Promise((res) => standIn.listen(socketPath, res));
  });

  await check('http Ctrl-C ends open sessions and the server with status 0', async () => {
    server.child.kill('SIGINT');
    assert.equal(await server.exited, 0);
    assert.match(server.stderr(), /Shutting down HTTP server/);
  });
  await a.client.close().catch(() => {});
}
