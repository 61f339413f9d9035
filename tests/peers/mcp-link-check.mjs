// Drives `zazu link` with the official MCP TypeScript SDK as the client,
// against a scripted stand-in of the daemon's agent socket (a Unix socket
// served here). Usage:
//   node mcp-link-check.mjs <zazu binary> stdio|http
// Prints one line per check ("ok ..." or "FAIL ...") and exits 1 when any
// check failed.
import net from 'node:net';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [zazu, suite] = process.argv.slice(2);
let failures = 0;
async function check(name, fn) {
  try {
    await fn();
    console.log(`ok ${name}`);
  } catch (e) {
    failures++;
    console.log(`FAIL ${name}: ${e && e.stack ? e.stack : e}`);
  }
}

// ---------------------------------------------------------------------------
// The agent-socket stand-in: every connection is read to its end of input,
// recorded, and answered by `respond(line)`.
// ---------------------------------------------------------------------------
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'zazu-mcp-'));
const socketPath = path.join(tmp, 'link.sock');
const received = [];
let respond = () => '';
let connections = 0;
let writeErrors = 0;  // answers that found the client gone
const standIn = net.createServer({ allowHalfOpen: true }, (c) => {
  connections++;
  let data = '';
  c.setEncoding('utf8');
  c.on('data', (d) => (data += d));
  c.on('end', async () => {
    received.push(data);
    const answer = await respond(data);
    if (answer) c.end(answer + '\n');
    else c.end();
  });
  c.on('error', () => writeErrors++);
});
await new Promise((r) => standIn.listen(socketPath, r));

const UUID = /"request_id":"([0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12})"/;
function normalise(line) {
  assert.match(line, UUID, `no fresh request id in ${line}`);
  return line.replace(UUID, '"request_id":"RID"');
}

// ---------------------------------------------------------------------------
// What the tools must publish, written from the tool tables.
// ---------------------------------------------------------------------------
const WALLET = 'Wallet identifier - use short ID (4 chars from wallet_list) or wallet name';
const WALLET2 = 'Wallet identifier - use short ID (4 chars) or wallet name from wallet_list';
const SLK_BYPASS = 'Optional SLK token for autonomous execution (bypasses TUI approval)';
const SLK = 'Optional SLK token for autonomous execution';
// [name, type, presence, description]; presence: req | opt | def
const RECORDS = {
  WalletReceiveInput: [['wallet', 'text', 'req', WALLET], ['slk', 'text', 'opt', SLK_BYPASS]],
  WalletSendInput: [
    ['wallet', 'text', 'req', WALLET], ['recipient', 'text', 'req', 'Recipient address'],
    ['amount', 'text', 'req', 'Amount to send (e.g., "1.5")'], ['slk', 'text', 'opt', SLK_BYPASS]],
  WalletListInput: [['slk', 'text', 'opt', 'Optional SLK token for autonomous execution (filters to SLK-permitted wallets)']],
  RequestSlkInput: [
    ['name', 'text', 'req', 'Human-readable name for this SLK'],
    ['wallet_names', 'list', 'req', 'Wallet names to include (must match TUI wallet names)'],
    ['can_balance', 'bool', 'def', 'Permission: Can check balance'],
    ['can_receive', 'bool', 'def', 'Permission: Can receive (get addresses)'],
    ['can_send', 'bool', 'def', 'Permission: Can send SOL'],
    ['can_sign', 'bool', 'def', 'Permission: Can sign messages'],
    ['max_amount_per_tx', 'text', 'opt', 'Max SOL amount per transaction (e.g., "0.1")'],
    ['total_amount', 'text', 'opt', 'Total SOL budget for all transactions (e.g., "1.0")'],
    ['whitelist', 'list', 'def', 'Whitelist of allowed recipient addresses for SOL'],
    ['duration_secs', 'uint64', 'req', 'Duration in seconds (e.g., 3600 for 1 hour)'],
    ['can_send_tokens', 'bool', 'def', 'Permission: Can send any SPL token'],
    ['allowed_tokens', 'list', 'def', 'Specific token mints allowed (if can_send_tokens is false)'],
    ['denied_tokens', 'list', 'def', 'Token mints explicitly denied (even if can_send_tokens is true)'],
    ['token_constraints', 'map', 'def', 'Per-token constraints (keyed by mint address)'],
    ['can_swap', 'bool', 'def', 'Permission: Can swap tokens via DEX'],
    ['max_slippage_bps', 'uint16', 'opt', 'Max slippage tolerance for swaps in basis points (e.g., 50 = 0.5%)']],
  GetSlkInfoInput: [['token', 'text', 'req', 'The SLK token to query']],
  WalletTokenListInput: [['wallet', 'text', 'req', WALLET], ['slk', 'text', 'opt', SLK_BYPASS]],
  WalletTokenSendInput: [
    ['wallet', 'text', 'req', WALLET], ['mint', 'text', 'req', 'Token mint address'],
    ['recipient', 'text', 'req', 'Recipient address'],
    ['amount', 'text', 'req', 'Amount to send in UI format (e.g., "100.5")'], ['slk', 'text', 'opt', SLK_BYPASS]],
  WalletDetailsInput: [['wallet', 'text', 'req', WALLET2], ['slk', 'text', 'opt', SLK]],
  WalletBalanceInput: [['wallet', 'text', 'req', WALLET2], ['slk', 'text', 'opt', SLK]],
  WalletTransactionsInput: [
    ['wallet', 'text', 'req', WALLET2], ['filter', 'filter', 'opt', 'Optional transaction filter'],
    ['slk', 'text', 'opt', SLK]],
  AddressBookListInput: [['slk', 'text', 'opt', SLK]],
  AddressBookAddInput: [
    ['name', 'text', 'req', 'Contact name (required)'], ['address', 'text', 'req', 'Wallet address (required)'],
    ['network', 'text', 'opt', 'Network (default: "solana")'], ['memo', 'text', 'opt', 'Optional memo/note'],
    ['slk', 'text', 'opt', SLK]],
  SlkRevokeInput: [['token', 'text', 'req', 'The SLK token to revoke']],
  WalletSwapInput: [
    ['wallet', 'text', 'req', WALLET],
    ['input_mint', 'text', 'req', 'Input token to sell: mint address (base58) or symbol (SOL, USDC, BONK, etc.)'],
    ['output_mint', 'text', 'req', 'Output token to buy: mint address (base58) or symbol (SOL, USDC, BONK, etc.)'],
    ['amount', 'text', 'req', 'Amount of input token to swap (human-readable, e.g., "1.5" for 1.5 SOL). Use "max" to swap entire balance (closes token sub-account for SPL tokens)'],
    ['slippage_bps', 'uint16', 'opt', 'Slippage tolerance in basis points (optional, default: 50 = 0.5%)'],
    ['platform', 'text', 'opt', 'DEX platform: "jupiter", "raydium", or omit for auto (priority-based fallback)'],
    ['slk', 'text', 'opt', 'Optional SLK token for autonomous execution (bypasses TUI approval). SLK must have can_swap permission.']],
  WcConnectInput: [['uri', 'text', 'req', "WalletConnect pairing URI (starts with 'wc:')"]],
  WcSessionsInput: null,
  WcDisconnectInput: [['session', 'text', 'req', 'Session identifier: topic prefix (first 8+ chars) or peer DApp name']],
  TxFilterInput: [
    ['direction', 'text', 'opt', 'Filter by direction: "sent" or "received"'],
    ['min_amount', 'text', 'opt', 'Minimum amount (e.g. "0.5")'], ['max_amount', 'text', 'opt', 'Maximum amount'],
    ['counterparty', 'text', 'opt', 'Filter by counterparty address'],
    ['token_mint', 'text', 'opt', 'Filter by token mint address'],
    ['after', 'int64', 'opt', 'Unix timestamp lower bound (seconds)'],
    ['before', 'int64', 'opt', 'Unix timestamp upper bound (seconds)'],
    ['limit', 'uint32', 'opt', 'Max results (default 20, max 100)'], ['offset', 'uint32', 'opt', 'Pagination offset']],
};
const TOKEN_CONSTRAINT_DEF = {
  type: 'object', description: 'Token constraint input for MCP SLK requests.',
  properties: {
    max_amount_per_tx: { type: 'string', nullable: true }, total_budget: { type: 'string', nullable: true },
    recipient_whitelist: { type: 'array', items: { type: 'string' }, default: [] } } };

function objectSchema(fields, defs) {
  const properties = {};
  const required = [];
  for (const [name, type, presence, description] of fields) {
    let s;
    switch (type) {
      case 'text': s = { type: 'string' }; break;
      case 'bool': s = { type: 'boolean' }; break;
      case 'uint16': s = { type: 'integer', format: 'uint16', minimum: 0, maximum: 65535 }; break;
      case 'uint32': s = { type: 'integer', format: 'uint32', minimum: 0 }; break;
      case 'uint64': s = { type: 'integer', format: 'uint64', minimum: 0 }; break;
      case 'int64': s = { type: 'integer', format: 'int64' }; break;
      case 'list': s = { type: 'array', items: { type: 'string' } }; break;
      case 'map':
        defs.TokenConstraintInput = TOKEN_CONSTRAINT_DEF;
        s = { type: 'object', additionalProperties: { $ref: '#/$defs/TokenConstraintInput' } };
        break;
      case 'filter':
        defs.TxFilterInput = objectSchema(RECORDS.TxFilterInput, defs);
        s = { anyOf: [{ $ref: '#/$defs/TxFilterInput' }, { type: 'null' }] };
        break;
    }
    if (presence === 'opt' && type !== 'filter') s.nullable = true;
    if (presence === 'def') s.default = type === 'bool' ? false : type === 'list' ? [] : {};
    s.description = description;
    properties[name] = s;
    if (presence === 'req') required.push(name);
  }
  const out = { type: 'object', properties };
  if (required.length) out.required = required;
  return out;
}
function toolSchema(record) {
  const defs = {};
  const s = RECORDS[record] ? objectSchema(RECORDS[record], defs) : { type: 'object' };
  s.$schema = 'https://json-schema.org/draft/2020-12/schema';
  s.title = record;
  if (Object.keys(defs).length) s.$defs = defs;
  return s;
}
// JSON text with every object's members sorted by name.
function canonical(v) {
  if (Array.isArray(v)) return '[' + v.map(canonical).join(',') + ']';
  if (v && typeof v === 'object') {
    return '{' + Object.keys(v).sort().map((k) => JSON.stringify(k) + ':' + canonical(v[k])).join(',') + '}';
  }
  return JSON.stringify(v);
}

const TOOLS = [
  ['wallet_receive', 'WalletReceiveInput', 'Get wallet receive address for receiving funds. Use wallet ID from wallet_list (4-char short ID) or wallet name. Supports SLK for autonomous execution.'],
  ['wallet_send', 'WalletSendInput', 'Send funds from a wallet. Use wallet ID from wallet_list (4-char short ID) or wallet name. Requires password approval via TUI, or use SLK for autonomous execution.'],
  ['wallet_list', 'WalletListInput', 'List available wallets. Requires TUI approval (user selects which wallets to expose). With SLK, returns only permitted wallets immediately.'],
  ['request_slk', 'RequestSlkInput', 'Request creation of a Short Lived Key (SLK) for autonomous wallet operations. The TUI will prompt the user for approval.'],
  ['get_slk_info', 'GetSlkInfoInput', 'Get information about an SLK token: status, remaining budget, expiry, permitted wallets, permissions, and whitelist. Does not require TUI approval.'],
  ['wallet_token_list', 'WalletTokenListInput', 'List SPL tokens in a wallet. Returns mint address, symbol, name, balance, and decimals for each token. Use wallet ID from wallet_list (4-char short ID) or wallet name. Supports SLK for autonomous execution.'],
  ['wallet_token_send', 'WalletTokenSendInput', 'Send SPL tokens from a wallet. Use wallet ID from wallet_list (4-char short ID) or wallet name. Provide token mint address, recipient address, and amount. Requires password approval via TUI, or use SLK for autonomous execution.'],
  ['wallet_details', 'WalletDetailsInput', 'Get wallet details (name, address, network). Use wallet ID from wallet_list (4-char short ID) or wallet name. Requires TUI approval or SLK with can_balance permission.'],
  ['wallet_balance', 'WalletBalanceInput', 'Get wallet SOL and token balances. Triggers an RPC refresh. Use wallet ID from wallet_list (4-char short ID) or wallet name. Requires TUI approval or SLK with can_balance permission.'],
  ['wallet_transactions', 'WalletTransactionsInput', 'Get transaction history for a wallet. Supports filtering by direction (sent/received), amount range, counterparty, token mint, time window, and pagination. Requires TUI approval or SLK with can_balance permission.'],
  ['address_book_list', 'AddressBookListInput', 'List saved address book contacts. Requires TUI approval or SLK with can_balance permission. With SLK, returns only contacts visible to the SLK address scope.'],
  ['address_book_add', 'AddressBookAddInput', 'Add a contact to the address book. Requires TUI approval or SLK with can_send permission. The contact is added globally.'],
  ['slk_revoke', 'SlkRevokeInput', 'Revoke an active SLK by its token. Always allowed without TUI approval (permission-reducing operation).'],
  ['wallet_swap', 'WalletSwapInput', "Swap tokens via DEX (Jupiter/Raydium). Provide input and output tokens as mint addresses or symbols (SOL, USDC, BONK, etc.). The TUI fetches a quote, shows a preview, and executes the swap. Requires TUI approval or SLK with can_swap permission. Swaps count against the SLK's SOL budget."],
  ['wallet_connect', 'WcConnectInput', "Initiate WalletConnect pairing with a DApp. Provide the WC pairing URI (starts with 'wc:'). After pairing, a session proposal will appear in the TUI DApps tab for human approval. Use wallet_sessions to check if the session was approved."],
  ['wallet_sessions', 'WcSessionsInput', 'List active WalletConnect sessions. Shows connected DApps with their name, wallet address, and session details. No approval needed.'],
  ['wallet_disconnect', 'WcDisconnectInput', 'Disconnect an active WalletConnect session. Provide the peer DApp name or session topic prefix to identify the session. No approval needed.'],
];
const SORTED = [...TOOLS].sort((a, b) => (a[0] < b[0] ? -1 : 1));
const EXPECTED_LIST = '{"tools":[' + SORTED.map(([n, r, d]) =>
  `{"name":${JSON.stringify(n)},"description":${JSON.stringify(d)},"inputSchema":${canonical(toolSchema(r))}}`).join(',') + ']}';
const INSTRUCTIONS = "ZAZU: Human-in-the-loop authorization for AI agents with SLK support. Use 'wallet_list' to list wallets (requires TUI approval to select which wallets to expose). Use 'wallet_details' to get wallet name, address, and network. Use 'wallet_balance' to get SOL and token balances (triggers RPC refresh). Use 'wallet_receive' to get a wallet's receive address (use wallet ID from wallet_list). Use 'wallet_send' to send funds (use wallet ID from wallet_list). Use 'wallet_transactions' to get transaction history with optional filters. Use 'wallet_token_list' to list SPL tokens. Use 'wallet_token_send' to send SPL tokens. Use 'wallet_swap' to swap tokens via DEX (Jupiter/Raydium). Provide input/output tokens as mint addresses or symbols. Use 'address_book_list' to list saved contacts. Use 'address_book_add' to add a contact. Use 'request_slk' to request a Short Lived Key (SLK) for autonomous wallet operations. Use 'get_slk_info' to check an SLK's status, remaining budget, expiry, wallets, and permissions. Use 'slk_revoke' to revoke an active SLK (no approval needed). Use 'wallet_connect' to initiate WalletConnect pairing with a DApp URI (human approves session proposal in TUI). Use 'wallet_sessions' to list active WalletConnect sessions. Use 'wallet_disconnect' to disconnect a WalletConnect session. With SLK, wallet operations bypass TUI approval within the SLK's scope.";

// ---------------------------------------------------------------------------
// Tool calls: arguments, the request line expected on the agent socket, the
// daemon's answer, and the tool text.
// ---------------------------------------------------------------------------
const err = (message) => JSON.stringify({ type: 'error', request_id: null, message });
const refusal = JSON.stringify({ type: 'slk_validation_error', request_id: 'r', error: { code: 'TOKEN_NOT_FOUND' } });
const UNEXPECTED = 'ERROR: Unexpected response type';
const info = {
  name: 'bot', status: 'active', remaining_budget: '0.4', total_budget: '1', amount_used: '0.6', valid_until: 'U',
  valid_from: 'F', wallets: [{ id: 'w1', name: 'main', address: 'A1' }, { id: 'w2', name: 'two', address: 'A2' }],
  can_balance: true, can_receive: false, can_send: true, can_sign: false, can_swap: true, can_send_tokens: false,
  allowed_tokens: ['T1'], denied_tokens: ['T2', 'T3'],
  token_constraints: { M1: { max_amount_per_tx: '5', recipient_whitelist: [] } },
  max_slippage_bps: 50, max_amount_per_tx: '0.1', whitelist: ['W1'] };
const bareInfo = {
  name: 'k', status: 'expired', amount_used: '0', valid_until: 'U', valid_from: 'F', wallets: [],
  can_balance: false, can_receive: false, can_send: false, can_sign: false, whitelist: [] };
const swapOk = { type: 'swap_result', request_id: 'r', success: true, input_mint: 'SOL', output_mint: 'USDC', input_amount: '1.5' };
const topic = 'a'.repeat(64);
// Mint addresses of the swap cases (sent as they are given); symbols are sent
// as their mints.
const MINT_A = 'A'.repeat(32);
const MINT_B = 'B'.repeat(32);
const WSOL = 'So11111111111111111111111111111111111111112';
const USDC_MINT = 'EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v';
// Whether a tool's text tells of a refusal or a failure: the tool answers it
// with isError set.
const REFUSED = [/^ERROR: /, /^SLK ERROR: /, /^SLK DENIED: /, /^SLK APPROVED but no token returned: /,
  /^(Transaction|Token transfer|Swap) failed: /, /^SLK revocation failed: /];
const refused = (text) => REFUSED.some((re) => re.test(text));

const CASES = [
  // wallet queries
  ['wallet_list empty', 'wallet_list', {}, { type: 'wallet_list', request_id: 'r', wallets: [] },
    '{"type":"wallet_list","request_id":"RID"}', 'No wallets available.'],
  ['wallet_list one', 'wallet_list', { slk: 'tok' },
    { type: 'wallet_list', request_id: 'r', wallets: [{ id: 'ab12', name: 'main', address: 'A1', network: 'devnet', balance: '1.50' }] },
    '{"slk":"tok","request":{"type":"wallet_list","request_id":"RID"}}',
    'Found 1 wallet(s):\n\n- [ab12] main (devnet):\n  Address: A1\n  Balance: 1.50\n'],
  ['wallet_list two, slk null', 'wallet_list', { slk: null },
    { type: 'wallet_list', request_id: 'r', wallets: [{ id: 'a', name: 'n', address: 'A', network: 'x', balance: '1' }, { id: 'b', name: 'm', address: 'B', network: 'y', balance: '2' }] },
    '{"type":"wallet_list","request_id":"RID"}',
    'Found 2 wallet(s):\n\n- [a] n (x):\n  Address: A\n  Balance: 1\n\n- [b] m (y):\n  Address: B\n  Balance: 2\n'],
  ['wallet_receive', 'wallet_receive', { wallet: ' main ', extra: 5 },
    { type: 'wallet_address', request_id: 'r', address: 'A1', network: 'devnet' },
    '{"type":"wallet_receive","request_id":"RID","wallet_name":" main "}', 'Receive address (devnet):\nA1'],
  ['wallet_details with empty key', 'wallet_details', { wallet: 'ab12', slk: '' },
    { type: 'wallet_details', request_id: 'r', name: 'main', short_id: 'ab12', address: 'A1', network: 'devnet' },
    '{"slk":"","request":{"type":"wallet_details","request_id":"RID","wallet_name":"ab12"}}',
    'Wallet: main [ab12]\nNetwork: devnet\nAddress: A1'],
  ['wallet_balance no tokens', 'wallet_balance', { wallet: 'main' },
    { type: 'wallet_balance', request_id: 'r', sol_balance: '2.000000000', tokens: [] },
    '{"type":"wallet_balance","request_id":"RID","wallet_name":"main"}', 'SOL Balance: 2.000000000\nNo SPL tokens.'],
  ['wallet_balance tokens', 'wallet_balance', { wallet: 'main' },
    { type: 'wallet_balance', request_id: 'r', sol_balance: '2', tokens: [{ mint: 'M1', symbol: 'USDC', balance: '1.5', decimals: 6 }, { mint: 'M2', balance: '3', decimals: 0 }] },
    '{"type":"wallet_balance","request_id":"RID","wallet_name":"main"}',
    'SOL Balance: 2\n\n2 token(s):\n- USDC : 1.5 (mint: M1)\n- Unknown : 3 (mint: M2)'],
  ['wallet_balance answered with a wallet list', 'wallet_balance', { wallet: 'main' },
    { type: 'wallet_list', request_id: 'r', wallets: [] },
    '{"type":"wallet_balance","request_id":"RID","wallet_name":"main"}', UNEXPECTED],
  ['wallet_token_list empty', 'wallet_token_list', { wallet: 'w' }, { type: 'token_list', request_id: 'r', tokens: [] },
    '{"type":"wallet_token_list","request_id":"RID","wallet_name":"w"}', 'No SPL tokens found in this wallet.'],
  ['wallet_token_list', 'wallet_token_list', { wallet: 'w' },
    { type: 'token_list', request_id: 'r', tokens: [{ mint: 'M1', name: 'Named', balance: '1', decimals: 9 }, { mint: 'M2', symbol: 'S', balance: '2', decimals: 255 }] },
    '{"type":"wallet_token_list","request_id":"RID","wallet_name":"w"}',
    'Found 2 token(s):\n\n- Unknown (Named):\n  Mint: M1\n  Balance: 1\n  Decimals: 9\n\n- S (Unknown):\n  Mint: M2\n  Balance: 2\n  Decimals: 255\n'],
  ['wallet_transactions empty page', 'wallet_transactions', { wallet: 'w' },
    { type: 'wallet_transactions', request_id: 'r', transactions: [], total_count: 9 },
    '{"type":"wallet_transactions","request_id":"RID","wallet_name":"w","filter":null}', 'No transactions found.'],
  ['wallet_transactions empty filter', 'wallet_transactions', { wallet: 'w', filter: {} },
    { type: 'wallet_transactions', request_id: 'r', transactions: [], total_count: 0 },
    '{"type":"wallet_transactions","request_id":"RID","wallet_name":"w","filter":{}}', 'No transactions found.'],
  ['wallet_transactions page', 'wallet_transactions',
    { wallet: 'w', filter: { direction: 'sent', after: -5, limit: 2, offset: 0 } },
    { type: 'wallet_transactions', request_id: 'r', total_count: 7, transactions: [
      { signature: 'S1', timestamp: -3, direction: 'sent', amount: '0.5', counterparty: 'C', token_symbol: 'USDC', memo: '', success: true },
      { signature: 'S2', timestamp: 17, direction: 'received', amount: '1', success: false, memo: 'hi' },
      { signature: 'S3', timestamp: 18, direction: 'x', amount: '2', success: true }] },
    '{"type":"wallet_transactions","request_id":"RID","wallet_name":"w","filter":{"direction":"sent","after":-5,"limit":2,"offset":0}}',
    'Showing 3 of 7 transaction(s):\n\n- sent 0.5 USDC -3 -> C [ok]\n  sig: S1\n  memo: \n- received 1 SOL 17 -> unknown [FAILED]\n  sig: S2\n  memo: hi\n- x 2 SOL 18 -> unknown [ok]\n  sig: S3'],
  // transfers and swaps
  ['wallet_send ok', 'wallet_send', { wallet: 'main', recipient: 'R', amount: '1.5' },
    { type: 'transaction_result', request_id: 'r', success: true, signature: 'SIG' },
    '{"type":"wallet_send","request_id":"RID","wallet_name":"main","recipient":"R","amount":"1.5"}',
    'Transaction successful!\nSignature: SIG'],
  ['wallet_send ok without signature', 'wallet_send', { wallet: 'main', recipient: 'R', amount: '' },
    { type: 'transaction_result', request_id: 'r', success: true },
    '{"type":"wallet_send","request_id":"RID","wallet_name":"main","recipient":"R","amount":""}',
    'Transaction successful!\nSignature: N/A'],
  ['wallet_send failed', 'wallet_send', { wallet: 'main', recipient: 'R', amount: '1', slk: 'k' },
    { type: 'transaction_result', request_id: 'r', success: false, signature: 'S', error: 'boom' },
    '{"slk":"k","request":{"type":"wallet_send","request_id":"RID","wallet_name":"main","recipient":"R","amount":"1"}}',
    'Transaction failed: boom'],
  ['wallet_send failed without error', 'wallet_send', { wallet: 'main', recipient: 'R', amount: '1' },
    { type: 'transaction_result', request_id: 'r', success: false },
    '{"type":"wallet_send","request_id":"RID","wallet_name":"main","recipient":"R","amount":"1"}',
    'Transaction failed: Unknown error'],
  ['wallet_send denied', 'wallet_send', { wallet: 'main', recipient: 'R', amount: '1' }, err('Request denied by user'),
    '{"type":"wallet_send","request_id":"RID","wallet_name":"main","recipient":"R","amount":"1"}',
    'ERROR: Request denied by user'],
  ['wallet_send key refusal', 'wallet_send', { wallet: 'main', recipient: 'R', amount: '1', slk: 'bad' }, refusal,
    '{"slk":"bad","request":{"type":"wallet_send","request_id":"RID","wallet_name":"main","recipient":"R","amount":"1"}}',
    'SLK ERROR: SLK token not found'],
  ['wallet_token_send ok', 'wallet_token_send', { wallet: 'main', mint: 'Min', recipient: 'R', amount: '100.5' },
    { type: 'token_transaction_result', request_id: 'r', success: true, signature: 'S', mint: 'Mout' },
    '{"type":"wallet_token_send","request_id":"RID","wallet_name":"main","mint":"Min","recipient":"R","amount":"100.5"}',
    'Token transfer successful!\nMint: Mout\nSignature: S'],
  ['wallet_token_send ok without signature', 'wallet_token_send', { wallet: 'main', mint: 'M', recipient: 'R', amount: '1' },
    { type: 'token_transaction_result', request_id: 'r', success: true, mint: 'M' },
    '{"type":"wallet_token_send","request_id":"RID","wallet_name":"main","mint":"M","recipient":"R","amount":"1"}',
    'Token transfer successful!\nMint: M\nSignature: N/A'],
  ['wallet_token_send failed', 'wallet_token_send', { wallet: 'main', mint: 'M', recipient: 'R', amount: '1' },
    { type: 'token_transaction_result', request_id: 'r', success: false, error: 'no funds', mint: 'M' },
    '{"type":"wallet_token_send","request_id":"RID","wallet_name":"main","mint":"M","recipient":"R","amount":"1"}',
    'Token transfer failed: no funds'],
  ['wallet_token_send answered with a transaction result', 'wallet_token_send', { wallet: 'main', mint: 'M', recipient: 'R', amount: '1' },
    { type: 'transaction_result', request_id: 'r', success: true },
    '{"type":"wallet_token_send","request_id":"RID","wallet_name":"main","mint":"M","recipient":"R","amount":"1"}', UNEXPECTED],
  ['wallet_swap minimal', 'wallet_swap', { wallet: 'main', input_mint: 'SOL', output_mint: 'USDC', amount: 'max' }, swapOk,
    `{"type":"wallet_swap","request_id":"RID","wallet_name":"main","input_mint":"${WSOL}","output_mint":"${USDC_MINT}","amount":"max","slippage_bps":null,"platform":null}`,
    'Swap successful!\nSignature: unknown\nSwapped: 1.5 SOL -> ? USDC'],
  ['wallet_swap full', 'wallet_swap', { wallet: 'main', input_mint: MINT_A, output_mint: MINT_B, amount: '1', slippage_bps: 0, platform: 'jupiter' },
    { ...swapOk, signature: 'S', output_amount: '3', price_impact: '', platform: '', platform_fee_bps: 25 },
    `{"type":"wallet_swap","request_id":"RID","wallet_name":"main","input_mint":"${MINT_A}","output_mint":"${MINT_B}","amount":"1","slippage_bps":0,"platform":"jupiter"}`,
    'Swap successful!\nSignature: S\nSwapped: 1.5 SOL -> 3 USDC\nPrice impact: %\nPlatform: \nPlatform fee: 0.25%'],
  ['wallet_swap fee 1', 'wallet_swap', { wallet: 'w', input_mint: MINT_A, output_mint: MINT_B, amount: '1', slippage_bps: 65535 },
    { ...swapOk, platform_fee_bps: 1 },
    `{"type":"wallet_swap","request_id":"RID","wallet_name":"w","input_mint":"${MINT_A}","output_mint":"${MINT_B}","amount":"1","slippage_bps":65535,"platform":null}`,
    'Swap successful!\nSignature: unknown\nSwapped: 1.5 SOL -> ? USDC\nPlatform fee: 0.01%'],
  ['wallet_swap fee 100 and 65535', 'wallet_swap', { wallet: 'w', input_mint: MINT_A, output_mint: MINT_B, amount: '1' },
    { ...swapOk, price_impact: '0.3', platform_fee_bps: 65535 },
    `{"type":"wallet_swap","request_id":"RID","wallet_name":"w","input_mint":"${MINT_A}","output_mint":"${MINT_B}","amount":"1","slippage_bps":null,"platform":null}`,
    'Swap successful!\nSignature: unknown\nSwapped: 1.5 SOL -> ? USDC\nPrice impact: 0.3%\nPlatform fee: 655.35%'],
  ['wallet_swap failed', 'wallet_swap', { wallet: 'w', input_mint: MINT_A, output_mint: MINT_B, amount: '1' },
    { ...swapOk, success: false, signature: 'S', error: 'no route' },
    `{"type":"wallet_swap","request_id":"RID","wallet_name":"w","input_mint":"${MINT_A}","output_mint":"${MINT_B}","amount":"1","slippage_bps":null,"platform":null}`,
    'Swap failed: no route'],
  ['wallet_swap key refusal', 'wallet_swap', { wallet: 'w', input_mint: MINT_A, output_mint: MINT_B, amount: '1', slk: 't' }, refusal,
    `{"slk":"t","request":{"type":"wallet_swap","request_id":"RID","wallet_name":"w","input_mint":"${MINT_A}","output_mint":"${MINT_B}","amount":"1","slippage_bps":null,"platform":null}}`,
    'SLK ERROR: SLK token not found'],
  // short-lived keys
  ['request_slk approved', 'request_slk', { name: 'bot', wallet_names: [], duration_secs: 0 },
    { type: 'slk_created', request_id: 'r', token: 'TOKEN', approved: true, message: 'ok' },
    '{"type":"request_slk","request_id":"RID","name":"bot","wallet_names":[],"can_balance":false,"can_receive":false,"can_send":false,"can_sign":false,"max_amount_per_tx":null,"total_amount":null,"whitelist":[],"duration_secs":0,"can_send_tokens":false,"allowed_tokens":[],"denied_tokens":[],"token_constraints":{},"can_swap":false,"max_slippage_bps":null}',
    "SLK APPROVED: ok\nToken: TOKEN\n\nUse this token in the 'slk' field of wallet_receive or wallet_send for autonomous execution."],
  ['request_slk everything', 'request_slk',
    { name: 'bot', wallet_names: ['a', 'b'], can_balance: true, can_receive: true, can_send: true, can_sign: true,
      max_amount_per_tx: 'x', total_amount: '1.0', whitelist: ['W'], duration_secs: 3600, can_send_tokens: true,
      allowed_tokens: ['T1'], denied_tokens: ['T2'], token_constraints: { Z: { total_budget: '9' }, A: {} }, can_swap: true, max_slippage_bps: 65535 },
    { type: 'slk_created', request_id: 'r', approved: true, message: 'granted' },
    '{"type":"request_slk","request_id":"RID","name":"bot","wallet_names":["a","b"],"can_balance":true,"can_receive":true,"can_send":true,"can_sign":true,"max_amount_per_tx":"x","total_amount":"1.0","whitelist":["W"],"duration_secs":3600,"can_send_tokens":true,"allowed_tokens":["T1"],"denied_tokens":["T2"],"token_constraints":{"A":{"recipient_whitelist":[]},"Z":{"total_budget":"9","recipient_whitelist":[]}},"can_swap":true,"max_slippage_bps":65535}',
    'SLK APPROVED but no token returned: granted'],
  ['request_slk denied', 'request_slk', { name: 'bot', wallet_names: [], duration_secs: 1 },
    { type: 'slk_created', request_id: 'r', token: 'T', approved: false, message: 'no' },
    null, 'SLK DENIED: no'],
  ['request_slk error', 'request_slk', { name: 'bot', wallet_names: [], duration_secs: 1 }, err('needs approval'), null,
    'ERROR: needs approval'],
  ['request_slk key refusal is unexpected', 'request_slk', { name: 'bot', wallet_names: [], duration_secs: 1 }, refusal, null, UNEXPECTED],
  ['get_slk_info not found', 'get_slk_info', { token: 'tok' }, { type: 'slk_info', request_id: 'r', found: false, info },
    '{"type":"get_slk_info","request_id":"RID","token":"tok"}', 'SLK not found. The token may be invalid or expired.'],
  ['get_slk_info without info', 'get_slk_info', { token: 'tok' }, { type: 'slk_info', request_id: 'r', found: true }, null,
    'SLK found but no info returned.'],
  ['get_slk_info full', 'get_slk_info', { token: 'tok' }, { type: 'slk_info', request_id: 'r', found: true, info }, null,
    'SLK: bot\nStatus: active\nValid from: F\nValid until: U\n\nBudget: 0.6 used of 1 total (0.4 remaining)\nMax per tx: 0.1\n\n' +
    'Permitted wallets:\n  - main (id: w1, addr: A1)\n  - two (id: w2, addr: A2)\n\nPermissions:\n  - Balance: yes\n  - Receive: no\n' +
    '  - Send: yes\n  - Sign: no\n  - Send tokens: no\n  - Swap: yes\n\nAllowed tokens (only these):\n  - T1\n\n' +
    'Denied tokens (blocked):\n  - T2\n  - T3\n\nToken constraints:\n  - M1 max/tx: 5 budget: unlimited\n\nWhitelist:\n  - W1\n'],
  ['get_slk_info bare', 'get_slk_info', { token: 'tok' },
    { type: 'slk_info', request_id: 'r', found: true, info: { ...bareInfo, remaining_budget: '3' } }, null,
    'SLK: k\nStatus: expired\nValid from: F\nValid until: U\n\n\nPermitted wallets:\n\nPermissions:\n  - Balance: no\n' +
    '  - Receive: no\n  - Send: no\n  - Sign: no\n  - Send tokens: no\n  - Swap: no\n'],
  ['get_slk_info key refusal is unexpected', 'get_slk_info', { token: 'tok' }, refusal, null, UNEXPECTED],
  ['slk_revoke ok', 'slk_revoke', { token: 'tok' }, { type: 'slk_revoked', request_id: 'r', revoked: true, message: 'done' },
    '{"type":"slk_revoke","request_id":"RID","token":"tok"}', 'SLK revoked: done'],
  ['slk_revoke failed', 'slk_revoke', { token: 'tok' }, { type: 'slk_revoked', request_id: 'r', revoked: false, message: 'already' },
    null, 'SLK revocation failed: already'],
  ['slk_revoke key refusal is unexpected', 'slk_revoke', { token: 'tok' }, refusal, null, UNEXPECTED],
  // contacts and dapp sessions
  ['address_book_list empty', 'address_book_list', undefined, { type: 'address_book_entries', request_id: 'r', contacts: [] },
    '{"type":"address_book_list","request_id":"RID"}', 'Address book is empty.'],
  ['address_book_list', 'address_book_list', { slk: 'k' },
    { type: 'address_book_entries', request_id: 'r', contacts: [{ id: -1, name: 'Bob', address: 'B', network: 'solana', memo: '' }, { id: 2, name: 'Eve', address: 'E', network: 'devnet' }] },
    '{"slk":"k","request":{"type":"address_book_list","request_id":"RID"}}',
    'Address book (2 contact(s)):\n\n- [-1] Bob (solana)\n  Address: B\n  Memo: \n- [2] Eve (devnet)\n  Address: E'],
  ['address_book_add default network', 'address_book_add', { name: 'Bob', address: 'B' },
    { type: 'address_book_entry', request_id: 'r', id: 7, name: 'Robert', address: 'B', network: 'solana' },
    '{"type":"address_book_add","request_id":"RID","name":"Bob","address":"B","network":"solana"}',
    'Contact added (id: 7):\n  Name: Robert\n  Address: B\n  Network: solana'],
  ['address_book_add network and memo', 'address_book_add', { name: 'Bob', address: 'B', network: '', memo: 'm' },
    { type: 'address_book_entry', request_id: 'r', id: 7, name: 'Bob', address: 'B', network: '', memo: '' },
    '{"type":"address_book_add","request_id":"RID","name":"Bob","address":"B","network":"","memo":"m"}',
    'Contact added (id: 7):\n  Name: Bob\n  Address: B\n  Network: \n  Memo: '],
  ['address_book_add key refusal', 'address_book_add', { name: 'Bob', address: 'B', slk: 'k' }, refusal, null, 'SLK ERROR: SLK token not found'],
  ['address_book_add answered with entries', 'address_book_add', { name: 'Bob', address: 'B' },
    { type: 'address_book_entries', request_id: 'r', contacts: [] }, null, UNEXPECTED],
  ['wallet_connect ok', 'wallet_connect', { uri: 'x' }, { type: 'wc_connect_result', request_id: 'r', success: true, message: '' },
    '{"type":"wc_connect","request_id":"RID","uri":"x"}', 'OK: '],
  ['wallet_connect refused', 'wallet_connect', { uri: 'wc:1' }, { type: 'wc_connect_result', request_id: 'r', success: false, message: 'bad' },
    null, 'ERROR: bad'],
  ['wallet_connect key refusal is unexpected', 'wallet_connect', { uri: 'wc:1' }, refusal, null, UNEXPECTED],
  ['wallet_sessions empty', 'wallet_sessions', { anything: [1] }, { type: 'wc_session_list', request_id: 'r', sessions: [] },
    '{"type":"wc_sessions","request_id":"RID"}', 'No active WalletConnect sessions.'],
  ['wallet_sessions', 'wallet_sessions', undefined,
    { type: 'wc_session_list', request_id: 'r', sessions: [
      { topic, peer_name: 'Dapp', peer_url: 'https://d', wallet_address: 'A', expiry: 1, created_at: 0 },
      { topic: '0123456789', peer_name: 'Two', peer_url: 'u', wallet_address: 'B', expiry: 2, created_at: 1 }] },
    null,
    'Active WalletConnect sessions (2):\n\n1. Dapp (https://d)\n   Wallet: A\n   Topic: aaaaaaaaaaaaaaaa...\n\n2. Two (u)\n   Wallet: B\n   Topic: 0123456789...\n'],
  ['wallet_disconnect ok', 'wallet_disconnect', { session: 'Dapp' }, { type: 'wc_disconnect_result', request_id: 'r', success: true, message: 'gone' },
    '{"type":"wc_disconnect","request_id":"RID","session":"Dapp"}', 'OK: gone'],
  ['wallet_disconnect failed', 'wallet_disconnect', { session: 'x' }, { type: 'wc_disconnect_result', request_id: 'r', success: false, message: 'none' },
    null, 'ERROR: none'],
  // unreadable answers
  ['closed without an answer', 'wallet_list', {}, '', null, 'ERROR: Could not reach ZAZU TUI: EOF while parsing a value at line 1 column 0'],
  ['unreadable answer', 'wallet_list', {}, '{"type":"wallet_list","request_id":"r"}', null,
    'ERROR: Could not reach ZAZU TUI: missing field `wallets` at line 1 column 39'],
];

// Arguments refused before any request is sent: [tool, arguments, text the message must hold].
const REFUSALS = [
  ['wallet_send', {}, 'missing field `wallet`'],
  ['wallet_send', { wallet: 'w', amount: '1' }, 'missing field `recipient`'],
  ['request_slk', { name: 'n', duration_secs: 1 }, 'missing field `wallet_names`'],
  ['request_slk', { name: 'n', wallet_names: [], duration_secs: '3600' }, 'expected u64'],
  ['request_slk', { name: 'n', wallet_names: [], duration_secs: 1, can_send: null }, 'expected a boolean'],
  ['request_slk', { name: 'n', wallet_names: [], duration_secs: 1, can_send: 'true' }, 'expected a boolean'],
  ['request_slk', { name: 'n', wallet_names: [], duration_secs: 1, max_slippage_bps: 65536 }, 'u16'],
  ['request_slk', { name: 'n', wallet_names: [], duration_secs: 1, max_slippage_bps: 50.0 + 0.5 }, 'u16'],
  ['request_slk', { name: 'n', wallet_names: [], duration_secs: 1, token_constraints: { M: 5 } }, 'TokenConstraintInput'],
  ['wallet_swap', { wallet: 'w', input_mint: 'a', output_mint: 'b', amount: '1', slippage_bps: -1 }, 'u16'],
  ['wallet_transactions', { wallet: 'w', filter: 'x' }, 'struct TxFilterInput'],
  ['wallet_transactions', { wallet: 'w', filter: { limit: -1 } }, 'u32'],
  ['get_slk_info', {}, 'missing field `token`'],
  ['wallet_connect', {}, 'missing field `uri`'],
  ['wallet_disconnect', {}, 'missing field `session`'],
  ['address_book_add', { address: 'a' }, 'missing field `name`'],
  ['wallet_receive', { wallet: 5 }, 'expected a string'],
];

async function runCases(client, label) {
  for (const [name, tool, args, answer, sent, text] of CASES) {
    await check(`${label} ${name}`, async () => {
      received.length = 0;
      const line = typeof answer === 'string' ? answer : JSON.stringify(answer);
      respond = () => line;
      const r = await client.callTool(args === undefined ? { name: tool } : { name: tool, arguments: args });
      assert.deepEqual(r.content, [{ type: 'text', text }]);
      assert.equal(r.isError, refused(text));
      assert.equal(r.structuredContent, undefined);
      assert.equal(received.length, 1);
      const got = normalise(received[0]);
      if (sent) assert.equal(got, sent + '\n');
    });
  }
  await check(`${label} every refusal names its field and sends nothing`, async () => {
    received.length = 0;
    for (const [tool, args, part] of REFUSALS) {
      await assert.rejects(client.callTool({ name: tool, arguments: args }), (e) => {
        assert.equal(e.code, -32602, `${tool} ${JSON.stringify(args)}: ${e.message}`);
        assert.ok(e.message.includes('failed to deserialize parameters: '), e.message);
        assert.ok(e.message.includes(part), `${tool}: ${e.message} lacks ${part}`);
        return true;
      });
    }
    await assert.rejects(client.callTool({ name: 'no_such_tool', arguments: {} }), (e) => {
      assert.equal(e.code, -32602);
      assert.ok(e.message.endsWith('tool not found'), e.message);
      return true;
    });
    assert.equal(received.length, 0);
  });
  await check(`${label} two calls send two request ids`, async () => {
    received.length = 0;
    respond = () => JSON.stringify({ type: 'wallet_list', request_id: 'r', wallets: [] });
    await client.callTool({ name: 'wallet_list', arguments: {} });
    await client.callTool({ name: 'wallet_list', arguments: {} });
    const ids = received.map((l) => JSON.parse(l).request_id);
    assert.equal(ids.length, 2);
    assert.notEqual(ids[0], ids[1]);
  });
}

async function checkServer(client, label) {
  await check(`${label} server information`, async () => {
    assert.deepEqual(client.getServerVersion(), { name: 'zazu-link', version: '0.1.5-dev' });
    assert.deepEqual(client.getServerCapabilities(), { tools: {} });
    assert.equal(client.getInstructions(), INSTRUCTIONS);
    assert.equal(Buffer.byteLength(INSTRUCTIONS), 1382);
  });
  await check(`${label} tool list`, async () => {
    const { tools, nextCursor } = await client.listTools();
    assert.equal(nextCursor, undefined);
    assert.deepEqual(tools.map((t) => t.name), SORTED.map((t) => t[0]));
    const expected = JSON.parse(EXPECTED_LIST).tools;
    for (let i = 0; i < tools.length; i++) assert.deepEqual(tools[i], expected[i], tools[i].name);
  });
}

// ---------------------------------------------------------------------------
// Raw exchanges with a `zazu link` child over its standard streams.
// ---------------------------------------------------------------------------
function startRaw(env = {}) {
  const child = spawn(zazu, ['link'], { env: { PATH: process.env.PATH, ZAZU_SOCKET_PATH: socketPath, ...env } });
  let out = '';
  let errText = '';
  const waiting = [];
  child.stdout.setEncoding('utf8');
  child.stdout.on('data', (d) => {
    out += d;
    let i;
    while ((i = out.indexOf('\n')) >= 0) {
      const line = out.slice(0, i);
      out = out.slice(i + 1);
      (waiting.shift() || (() => {}))(line);
    }
  });
  child.stderr.setEncoding('utf8');
  child.stderr.on('data', (d) => (errText += d));
  const exited = new Promise((r) => child.on('exit', (code) => r(code)));
  return {
    child, exited, stderr: () => errText,
    send(obj) { child.stdin.write((typeof obj === 'string' ? obj : JSON.stringify(obj)) + '\n'); },
    next() { return new Promise((r) => waiting.push(r)); },
  };
}
const INIT = (version) => ({ jsonrpc: '2.0', id: 1, method: 'initialize',
  params: { protocolVersion: version, capabilities: {}, clientInfo: { name: 'raw', version: '1' } } });

async function rawStdio() {
  await check('stdio byte-exact initialize and tools/list answers', async () => {
    const p = startRaw({ SPDLOG_LEVEL: 'trace' });
    p.send(INIT('2025-03-26'));
    const init = await p.next();
    assert.equal(init, '{"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-03-26","capabilities":{"tools":{}},' +
      '"serverInfo":{"name":"zazu-link","version":"0.1.5-dev"},"instructions":' + JSON.stringify(INSTRUCTIONS) + '}}');
    p.send({ jsonrpc: '2.0', method: 'notifications/initialized' });
    p.send({ jsonrpc: '2.0', id: 'two', method: 'tools/list' });
    assert.equal(await p.next(), '{"jsonrpc":"2.0","id":"two","result":' + EXPECTED_LIST + '}');
    p.send({ jsonrpc: '2.0', id: 3, method: 'ping' });
    assert.equal(await p.next(), '{"jsonrpc":"2.0","id":3,"result":{}}');
    p.send({ jsonrpc: '2.0', id: 4, method: 'resources/list' });
    assert.equal(await p.next(), '{"jsonrpc":"2.0","id":4,"error":{"code":-32601,"message":"Method not found"}}');
    p.send({ jsonrpc: '2.0', id: 5, method: 'tools/call', params: { name: 'wallet_list', task: { ttl: 1 } } });
    assert.equal(await p.next(), '{"jsonrpc":"2.0","id":5,"error":{"code":-32602,"message":"Tool does not support task-based invocation"}}');
    p.send('{not json');
    const bad = JSON.parse(await p.next());
    assert.equal(bad.error.code, -32700);
    assert.equal(bad.id, null);
    // A line that is not UTF-8 is no JSON either; the next line is read.
    p.child.stdin.write(Buffer.from([0x7b, 0xff, 0xfe, 0x7d, 0x0a]));
    assert.deepEqual(JSON.parse(await p.next()),
      { jsonrpc: '2.0', id: null, error: { code: -32700, message: 'Parse error: stream did not contain valid UTF-8' } });
    p.send({ jsonrpc: '2.0', id: 6, method: 'ping' });
    assert.equal(await p.next(), '{"jsonrpc":"2.0","id":6,"result":{}}');
    p.child.stdin.end();
    assert.equal(await p.exited, 0);
    // Logging was on: it went to standard error only.
    assert.match(p.stderr(), /Starting ZAZU Link server \(stdio\)/);
  });
  for (const [asked, answered] of [['2024-11-05', '2024-11-05'], ['2025-11-25', '2025-03-26'], ['1999-01-01', '2025-03-26']]) {
    await check(`stdio protocol version ${asked} is answered with ${answered}`, async () => {
      const p = startRaw();
      p.send(INIT(asked));
      assert.equal(JSON.parse(await p.next()).result.protocolVersion, answered);
      p.child.stdin.end();
      assert.equal(await p.exited, 0);
    });
  }
  await check('stdio end of input before the handshake fails with status 1', async () => {
    const p = startRaw();
    p.child.stdin.end();
    assert.equal(await p.exited, 1);
    assert.match(p.stderr(), /^Error: ConnectionClosed\("initialize request"\)\n$/m);
  });
  await check('stdio a first message other than initialize fails with status 1', async () => {
    const p = startRaw();
    p.send({ jsonrpc: '2.0', id: 1, method: 'tools/list' });
    assert.equal(await p.exited, 1);
    assert.match(p.stderr(), /Error: ExpectedInitializeRequest/);
  });
  await check('stdio a cancelled call gets no answer and drops its connection', async () => {
    const p = startRaw();
    p.send(INIT('2025-03-26'));
    await p.next();
    received.length = 0;
    let closedByClient;
    const gone = new Promise((r) => (closedByClient = r));
    respond = () => new Promise((r) => setTimeout(() => { r('{"type":"wallet_list","request_id":"r","wallets":[]}'); setTimeout(closedByClient, 200); }, 1000));
    const errorsBefore = writeErrors;
    const before = connections;
    p.send({ jsonrpc: '2.0', id: 9, method: 'tools/call', params: { name: 'wallet_list', arguments: {} } });
    while (connections === before) await new Promise((r) => setTimeout(r, 10));
    p.send({ jsonrpc: '2.0', method: 'notifications/cancelled', params: { requestId: 9, reason: 'test' } });
    p.send({ jsonrpc: '2.0', id: 10, method: 'ping' });
    assert.equal(await p.next(), '{"jsonrpc":"2.0","id":10,"result":{}}');
    await gone;
    assert.equal(writeErrors, errorsBefore + 1, 'the link closed the cancelled call\'s connection');
    p.send({ jsonrpc: '2.0', id: 11, method: 'ping' });
    assert.equal(await p.next(), '{"jsonrpc":"2.0","id":11,"result":{}}', 'no late answer to the cancelled call');
    p.child.stdin.end();
    assert.equal(await p.exited, 0);
  });
  await check('stdio calls run side by side: a slow one does not hold up the next', async () => {
    const p = startRaw();
    p.send(INIT('2025-03-26'));
    await p.next();
    respond = (line) => new Promise((r) => setTimeout(() => r(JSON.stringify(
      { type: 'wallet_address', request_id: 'r', address: line.includes('"slow"') ? 'SLOW' : 'FAST', network: 'n' })),
    line.includes('"slow"') ? 1500 : 0));
    p.send({ jsonrpc: '2.0', id: 1, method: 'tools/call', params: { name: 'wallet_receive', arguments: { wallet: 'slow' } } });
    p.send({ jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'wallet_receive', arguments: { wallet: 'fast' } } });
    assert.match(await p.next(), /"id":2,.*FAST/);
    assert.match(await p.next(), /"id":1,.*SLOW/);
    p.child.stdin.end();
    assert.equal(await p.exited, 0);
  });
  await check('stdio no key token reaches the log', async () => {
    const p = startRaw({ SPDLOG_LEVEL: 'trace' });
    p.send(INIT('2025-03-26'));
    await p.next();
    respond = (line) => (line.includes('request_slk')
      ? JSON.stringify({ type: 'slk_created', request_id: 'r', token: 'SECRET-TOKEN-OUT', approved: true, message: 'ok' })
      : JSON.stringify({ type: 'wallet_list', request_id: 'r', wallets: [] }));
    p.send({ jsonrpc: '2.0', id: 2, method: 'tools/call', params: { name: 'request_slk', arguments: { name: 'n', wallet_names: [], duration_secs: 1 } } });
    assert.match(await p.next(), /SECRET-TOKEN-OUT/);
    p.send({ jsonrpc: '2.0', id: 3, method: 'tools/call', params: { name: 'wallet_list', arguments: { slk: 'SECRET-TOKEN-IN' } } });
    await p.next();
    p.child.stdin.end();
    assert.equal(await p.exited, 0);
    assert.match(p.stderr(), /TUI response: /);
    assert.match(p.stderr(), /Sending request with SLK token/);
    assert.ok(!p.stderr().includes('SECRET-TOKEN'), p.stderr());
  });
}

// ---------------------------------------------------------------------------
// Suites
// ---------------------------------------------------------------------------
async function stdioSuite() {
  const transport = new StdioClientTransport({
    command: zazu, args: ['link'], env: { ZAZU_SOCKET_PATH: socketPath }, stderr: 'pipe' });
  const client = new Client({ name: 'zazu-test', version: '1.0.0' });
  await client.connect(transport);
  await checkServer(client, 'stdio');
  await runCases(client, 'stdio');
  await check('stdio no daemon: every tool says so', async () => {
    const saved = respond;
    standIn.close();
    await new Promise((r) => setTimeout(r, 50));
    for (const [tool] of TOOLS) {
      const args = { wallet: 'w', recipient: 'r', amount: '1', name: 'n', wallet_names: [], duration_secs: 1, token: 't',
        mint: 'm', address: 'a', input_mint: 'SOL', output_mint: 'USDC', uri: 'u', session: 's' };
      const r = await client.callTool({ name: tool, arguments: args });
      assert.equal(r.isError, true);
      assert.match(r.content[0].text, /^ERROR: Could not reach ZAZU TUI: (No such file or directory \(os error 2\)|Connection refused \(os error 111\))$/, tool);
    }
    respond = saved;
    await new Promise((r) => standIn.listen(socketPath, r));
  });
  await client.close();
  await rawStdio();
}

try {
  if (suite === 'stdio') await stdioSuite();
  else if (suite === 'http') await (await import('./mcp-link-http.mjs')).httpSuite({ zazu, socketPath, check, runCases, checkServer, setRespond: (f) => (respond = f), received, standIn });
  else throw new Error(`unknown suite ${suite}`);
} catch (e) {
  failures++;
  console.log(`FAIL ${suite} suite: ${e && e.stack ? e.stack : e}`);
}
standIn.close();
fs.rmSync(tmp, { recursive: true, force: true });
console.log(failures ? `${failures} check(s) failed` : 'all checks passed');
process.exit(failures ? 1 : 0);
