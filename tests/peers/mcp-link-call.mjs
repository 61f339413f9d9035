// Calls tools of `zazu link` with the official MCP TypeScript SDK as the
// client, over standard input/output or streamable HTTP. Usage:
//   node mcp-link-call.mjs <zazu binary> <agent socket path> stdio|http '<calls>'
// where <calls> is a JSON array of {"name": ..., "arguments": {...}}. The
// calls run one after the other; prints one JSON array of their results
// ({"text": ..., "isError": ...}) and exits 0, or prints the failure and
// exits 1.
import { spawn } from 'node:child_process';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [zazu, socketPath, mode, callsText] = process.argv.slice(2);
const calls = JSON.parse(callsText);

// Starts `zazu link serve --mode http` on a free port; its MCP address.
async function startHttp() {
  const child = spawn(zazu, ['link', 'serve', '--mode', 'http', '--bind', '127.0.0.1:0'],
    { env: { PATH: process.env.PATH, ZAZU_SOCKET_PATH: socketPath }, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.setEncoding('utf8');
  const port = await new Promise((resolve, reject) => {
    child.stderr.on('data', (d) => {
      log += d;
      const m = log.match(/Listening on 127\.0\.0\.1:(\d+)/);
      if (m) resolve(Number(m[1]));
    });
    child.on('exit', (code) => reject(new Error(`zazu link exited with ${code}: ${log}`)));
  });
  return { child, url: new URL(`http://127.0.0.1:${port}/mcp`) };
}

let server = null;
try {
  let transport;
  if (mode === 'http') {
    server = await startHttp();
    transport = new StreamableHTTPClientTransport(server.url);
  } else {
    transport = new StdioClientTransport({
      command: zazu, args: ['link'], env: { ZAZU_SOCKET_PATH: socketPath }, stderr: 'ignore' });
  }
  const client = new Client({ name: 'zazu-e2e', version: '1.0.0' });
  await client.connect(transport);
  const results = [];
  for (const c of calls) {
    // A call may wait for the human's decision: no client-side time limit
    // shorter than the daemon's own.
    const r = await client.callTool({ name: c.name, arguments: c.arguments }, undefined, { timeout: 600000 });
    results.push({ text: r.content.map((x) => x.text).join(''), isError: r.isError === true });
  }
  await client.close();
  console.log(JSON.stringify(results));
  if (server) server.child.kill('SIGINT');
  process.exit(0);
} catch (e) {
  console.log(`FAIL ${e && e.stack ? e.stack : e}`);
  if (server) server.child.kill('SIGKILL');
  process.exit(1);
}
