// The comparison point of the link benchmark: a minimal MCP server written
// with the official TypeScript SDK, serving 17 tools over standard
// input/output. Each tool answers a fixed text; nothing else is done.
// Run with the test peers installed (scripts/setup.sh --tests).
import { McpServer } from '../../tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm/server/mcp.js';
import { StdioServerTransport } from '../../tests/peers/node_modules/@modelcontextprotocol/sdk/dist/esm/server/stdio.js';
import { z } from '../../tests/peers/node_modules/zod/index.js';

const server = new McpServer({ name: 'sdk-minimal', version: '0.0.0' }, { instructions: 'A minimal server.' });
const names = [
  'wallet_receive', 'wallet_send', 'wallet_list', 'request_slk', 'get_slk_info', 'wallet_token_list',
  'wallet_token_send', 'wallet_details', 'wallet_balance', 'wallet_transactions', 'address_book_list',
  'address_book_add', 'slk_revoke', 'wallet_swap', 'wallet_connect', 'wallet_sessions', 'wallet_disconnect',
];
for (const name of names) {
  server.registerTool(
    name,
    { description: `The ${name} tool.`, inputSchema: { wallet: z.string().optional(), slk: z.string().optional() } },
    async () => ({ content: [{ type: 'text', text: 'ok' }] }),
  );
}
await server.connect(new StdioServerTransport());
