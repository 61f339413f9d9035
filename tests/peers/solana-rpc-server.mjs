// A local Solana JSON-RPC endpoint over the litesvm runtime, for tests.
//
// Listens on 127.0.0.1 and a free port, prints "LISTENING <port>" on its first
// line of standard output, and serves the JSON-RPC methods the wallet engine
// calls in the shapes of the Solana JSON-RPC API. The runtime checks
// signatures and runs the real System, SPL Token, Token-2022 and Associated
// Token Account programs; this server keeps what the runtime does not keep:
// signatures per address, statuses, slots and transaction details.
//
// Test control methods (prefix "zazuTest_"): inject failures, create mints and
// token accounts, read the request log, advance the block height, answer
// simulations as a node without the `accounts` option, lag as a node behind
// (or with a short history) does, keep a queue of blockhashes as a cluster
// does (zazuTest_blockhashQueue).
//
// Usage: node solana-rpc-server.mjs [--genesis <hash>]
//        (stops on SIGTERM or when stdin closes; getGenesisHash answers the
//        hash given, devnet's by default)
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const { LiteSVM } = require('litesvm');
const internal = require('litesvm/dist/internal');
const web3 = require('@solana/web3.js');
const bs58 = require('bs58').default ?? require('bs58');

const { PublicKey } = web3;
const here = path.dirname(fileURLToPath(import.meta.url));

// Names of the runtime's error enumerations, in their declared order.
function enumNames(name) {
  const dts = fs.readFileSync(path.join(here, 'node_modules/litesvm/dist/internal.d.ts'), 'utf8');
  const m = dts.match(new RegExp(`enum ${name} \\{([^}]*)\\}`));
  const names = [];
  for (const line of m[1].split('\n')) {
    const t = line.trim().match(/^(\w+)\s*=\s*(\d+)/);
    if (t) names[Number(t[2])] = t[1];
  }
  return names;
}
const TX_ERR = enumNames('TransactionErrorFieldless');
const IX_ERR = enumNames('InstructionErrorFieldless');

const TOKEN = 'TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA';
const TOKEN22 = 'TokenzQdBNbLqP5VEhdkAS6EPFLC1PHnBqCXEpPxuEb';
const SYSTEM = '11111111111111111111111111111111';
const ATA = 'ATokenGPvbdGVxr1b2hvZbsiqW5xWH25efTNsLJA8knL';

const svm = new LiteSVM().inner;

const genesisArg = process.argv.indexOf('--genesis');
let genesisHash = genesisArg > 0 ? process.argv[genesisArg + 1] : 'EtWTRABZaYq6iMfeYKouRu166VU2xqa1wcaWoxPkrZBG';

// ---------------------------------------------------------------- state
let slot = 1000;            // our own slot and block height
let blockHeight = 1000;
const statuses = new Map();   // signature -> { slot, err, pendingPolls, blockTime }
const bySignature = new Map(); // signature -> transaction record for getTransaction
const sigsByAddress = new Map(); // address -> [signature...] oldest first
const injections = [];       // { method, kind, count, delayMs, message, code }
const requestLog = [];       // { method, at }
let statusDelayPolls = 0;    // polls a new signature stays unseen before confirmation
let dropSends = false;       // accept sendTransaction but never process it
let tokenListEncoding = null; // getTokenAccountsByOwner answers in this encoding whatever was asked
let simulateWithoutAccounts = false; // simulateTransaction answers as a node that does not know the `accounts` option
const beforeNextSend = [];   // account writes applied after the next send's preflight, before it runs
// A node that lags behind, or whose history is short (zazuTest_lag): its
// statuses (null for every signature, answered at the slot the lag began or
// at the current one),
// its ledger (getTransaction null, or held until the lag ends), its view of
// blockhashes (isBlockhashValid false), its first available block, and a
// chain that moves on by `heightPerSend` blocks with every send. And a
// load-balanced endpoint: its "processed" reads of the newest blockhash
// answered by a backend `staleWindow` blocks behind, its send service
// holding what it is sent (`holdSends`) until zazuTest_landHeldSends lands
// it, late.
let lag = {};
let lagSlot = 0;
const heldTransactions = []; // getTransaction answers held until the lag ends
const heldSends = [];        // { bytes, tx } accepted and not yet run
// The last block height at which each blockhash handed out can land (the
// latest lastValidBlockHeight answered with it): isBlockhashValid says
// whether the chain is still within it.
const blockhashLife = new Map();
// Methods answered by a pruned backend of a load-balanced endpoint that
// claims history from block 0 (zazuTest_lag's `prunedFor`): null statuses,
// getTransaction null, an empty signature list, first available block 0.
const pruned = (method) => Array.isArray(lag.prunedFor) && lag.prunedFor.includes(method);
// A chain that keeps a queue of blockhashes, as a cluster does
// (zazuTest_blockhashQueue): each new block (a landed transaction, the chain
// moved on) has a blockhash of its own, and one handed out stays valid for
// its life (150 blocks from where it was handed out), not only the newest.
// Off: the runtime's one newest blockhash, changed only by
// zazuTest_expireBlockhash.
let blockhashQueue = false;
function newBlock() { if (blockhashQueue) svm.expireBlockhash(); }
// Whether a transaction carrying `hash` can land now.
function blockhashAlive(hash) {
  if (hash === svm.latestBlockhash()) return true;
  return blockhashQueue && blockhashLife.has(hash) && blockHeight <= blockhashLife.get(hash);
}
// Its blockhash out of the queue's life: what the runtime answers when it
// checks blockhashes itself (off while the queue is kept here).
function outOfQueue(tx) { return blockhashQueue && !blockhashAlive(tx.message.recentBlockhash); }

const b58 = (bytes) => bs58.encode(Buffer.from(bytes));
const pk = (text) => new PublicKey(text).toBytes();
const ctx = () => ({ context: { apiVersion: '2.0.0', slot }, });

class RpcError extends Error {
  constructor(code, message, data) { super(message); this.code = code; this.data = data; }
}

// ---------------------------------------------------------------- errors
function instructionErrorJson(e) {
  if (typeof e === 'number') return IX_ERR[e] ?? `InstructionError${e}`;
  if (e instanceof internal.InstructionErrorCustom) return { Custom: e.code };
  if (e && 'msg' in e) return { BorshIoError: e.msg };
  return String(e);
}
function txErrorJson(err) {
  if (typeof err === 'number') return TX_ERR[err] ?? `TransactionError${err}`;
  if (err instanceof internal.TransactionErrorInstructionError) return { InstructionError: [err.index, instructionErrorJson(err.err())] };
  if (err instanceof internal.TransactionErrorInsufficientFundsForRent) return { InsufficientFundsForRent: { account_index: err.accountIndex } };
  if (err instanceof internal.TransactionErrorDuplicateInstruction) return { DuplicateInstruction: err.index };
  if (err instanceof internal.TransactionErrorProgramExecutionTemporarilyRestricted) return { ProgramExecutionTemporarilyRestricted: { account_index: err.accountIndex } };
  return String(err);
}
function txErrorText(json) {
  if (typeof json === 'string') return json;
  if (json.InstructionError) {
    const [i, e] = json.InstructionError;
    const inner = typeof e === 'string' ? e : e.Custom !== undefined ? `custom program error: 0x${e.Custom.toString(16)}` : JSON.stringify(e);
    return `Error processing Instruction ${i}: ${inner}`;
  }
  return JSON.stringify(json);
}

// ---------------------------------------------------------------- transactions
function decodeTx(param, encoding) {
  const enc = encoding ?? 'base58';
  if (enc === 'base64') return Buffer.from(param, 'base64');
  if (enc === 'base58') return Buffer.from(bs58.decode(param));
  throw new RpcError(-32602, `unsupported encoding: ${enc}`);
}
function parseTx(bytes) {
  try {
    return web3.VersionedTransaction.deserialize(bytes);
  } catch (e) {
    throw new RpcError(-32602, `failed to deserialize transaction: ${e.message}`);
  }
}
function accountKeysOf(tx) {
  return tx.message.staticAccountKeys.map((k) => k.toBase58());
}
function isLegacy(tx) { return tx.version === 'legacy'; }

function snapshot(keys) {
  return keys.map((k) => {
    const a = svm.getAccount(pk(k));
    return a ? { lamports: a.lamports(), owner: b58(a.owner()), data: Buffer.from(a.data()) } : null;
  });
}

function tokenBalances(keys, snap) {
  const out = [];
  snap.forEach((a, i) => {
    if (!a || (a.owner !== TOKEN && a.owner !== TOKEN22) || a.data.length < 165) return;
    const mint = b58(a.data.subarray(0, 32));
    const owner = b58(a.data.subarray(32, 64));
    const amount = a.data.readBigUInt64LE(64);
    const decimals = mintDecimals(mint) ?? 0;
    out.push({ accountIndex: i, mint, owner, programId: a.owner, uiTokenAmount: uiAmount(amount, decimals) });
  });
  return out;
}
function mintDecimals(mint) {
  const a = svm.getAccount(pk(mint));
  if (!a) return null;
  const d = Buffer.from(a.data());
  return d.length >= 82 ? d[44] : null;
}
function uiAmount(amount, decimals) {
  const s = amount.toString().padStart(decimals + 1, '0');
  const whole = s.slice(0, s.length - decimals);
  const frac = s.slice(s.length - decimals).replace(/0+$/, '');
  const str = frac ? `${whole}.${frac}` : whole;
  return { amount: amount.toString(), decimals, uiAmount: Number(str), uiAmountString: str };
}

function record(signature, tx, bytes, err, pre, post, preTok, postTok, logs, fee) {
  slot += 1;
  blockHeight += 1;
  newBlock();
  const blockTime = Math.floor(Date.now() / 1000);
  statuses.set(signature, { slot, err, pendingPolls: statusDelayPolls, blockTime });
  const keys = accountKeysOf(tx);
  bySignature.set(signature, { slot, blockTime, tx, bytes, err, pre, post, preTok, postTok, logs, fee });
  for (const k of new Set(keys)) {
    if (!sigsByAddress.has(k)) sigsByAddress.set(k, []);
    sigsByAddress.get(k).push(signature);
  }
}

function execute(bytes, tx) {
  if (outOfQueue(tx)) return { signature: b58(tx.signatures[0]), err: 'BlockhashNotFound', logs: [], units: 0, landed: false };
  const keys = accountKeysOf(tx);
  const pre = snapshot(keys);
  const r = isLegacy(tx) ? svm.sendLegacyTransaction(bytes) : svm.sendVersionedTransaction(bytes);
  const failed = r instanceof internal.FailedTransactionMetadata;
  const meta = failed ? r.meta() : r;
  const err = failed ? txErrorJson(r.err()) : null;
  const signature = b58(tx.signatures[0]);
  const post = snapshot(keys);
  // A transaction that could not even be loaded (bad signature, unknown
  // blockhash, no fee) never lands: it leaves no status.
  const landed = !failed || (post[0] && pre[0] && post[0].lamports !== pre[0].lamports);
  if (landed) {
    // The fee the runtime charged: all a failed transaction took from its
    // payer, else the fee its message asks for (priority fee included).
    const fee = failed ? Number(pre[0].lamports - post[0].lamports) : messageFee(tx.message);
    record(signature, tx, bytes, err, pre, post, tokenBalances(keys, pre), tokenBalances(keys, post), meta.logs(), fee);
  }
  return { signature, err, logs: meta.logs(), units: Number(meta.computeUnitsConsumed()), landed };
}

// Simulates; `sigVerify` false (the JSON-RPC default) lets unsigned
// transactions through, as nodes do. The post states are those of the
// accounts the transaction writes.
function simulate(bytes, tx, sigVerify = true) {
  if (outOfQueue(tx)) return { err: 'BlockhashNotFound', logs: [], unitsConsumed: 0, post: null };
  const was = svm.getSigverify();
  svm.setSigverify(was && sigVerify);
  let r;
  try {
    r = isLegacy(tx) ? svm.simulateLegacyTransaction(bytes) : svm.simulateVersionedTransaction(bytes);
  } finally {
    svm.setSigverify(was);
  }
  if (r instanceof internal.FailedTransactionMetadata) {
    const meta = r.meta();
    return { err: txErrorJson(r.err()), logs: meta.logs(), unitsConsumed: Number(meta.computeUnitsConsumed()), post: null };
  }
  const meta = r.meta();
  const post = new Map(r.postAccounts().map((x) => [b58(x.address), x.account()]));
  return { err: null, logs: meta.logs(), unitsConsumed: Number(meta.computeUnitsConsumed()), post };
}

// Every account a transaction names: its static keys, then the writable and
// the read-only entries of its address lookup tables.
const LOOKUP_TABLE_PROGRAM = 'AddressLookupTab1e1111111111111111111111111';
function transactionKeys(tx) {
  const keys = accountKeysOf(tx);
  if (isLegacy(tx)) return keys;
  const writable = [];
  const readonly = [];
  for (const l of tx.message.addressTableLookups) {
    const a = svm.getAccount(l.accountKey.toBytes());
    if (!a || b58(a.owner()) !== LOOKUP_TABLE_PROGRAM) throw new RpcError(-32602, `invalid address lookup table: ${l.accountKey.toBase58()}`);
    const d = Buffer.from(a.data());
    const at = (i) => b58(d.subarray(56 + 32 * i, 88 + 32 * i));
    writable.push(...l.writableIndexes.map(at));
    readonly.push(...l.readonlyIndexes.map(at));
  }
  return [...keys, ...writable, ...readonly];
}

// The `accounts` option of simulateTransaction as a node answers it: at most
// as many addresses as the transaction names; the state after the
// transaction of each one it names (the default empty account for one that
// does not exist), null for any other and for all of them when the
// transaction fails.
function simulatedAccounts(tx, sim, option) {
  const addresses = option.addresses ?? [];
  const keys = transactionKeys(tx);
  if (addresses.length > keys.length) throw new RpcError(-32602, `Too many accounts provided; max ${keys.length}`);
  return addresses.map((address) => {
    if (!sim.post || !keys.includes(address)) return null;
    const a = sim.post.get(address) ?? svm.getAccount(pk(address)) ?? new internal.Account(0n, new Uint8Array(0), pk(SYSTEM), false, 0n);
    return encodeAccount(a, option.encoding ?? 'base64');
  });
}

// The balances a simulation starts from, as a node gives them beside its
// result: the lamports of every account the transaction loads, in its order,
// and the token accounts among them (`preBalances`, `preTokenBalances`).
function balancesBefore(tx) {
  const keys = transactionKeys(tx);
  const preBalances = [];
  const preTokenBalances = [];
  keys.forEach((k, accountIndex) => {
    const a = svm.getAccount(pk(k));
    preBalances.push(a ? Number(a.lamports()) : 0);
    if (!a) return;
    const owner = b58(a.owner());
    const d = Buffer.from(a.data());
    if ((owner !== TOKEN && owner !== TOKEN22) || d.length < 165 || (d.length > 165 && d[165] !== 2) || d[108] === 0) return;
    const mint = b58(d.subarray(0, 32));
    const decimals = mintDecimals(mint) ?? 0;
    const amount = d.readBigUInt64LE(64).toString();
    preTokenBalances.push({ accountIndex, mint, owner: b58(d.subarray(32, 64)), programId: owner,
      uiTokenAmount: { amount, decimals, uiAmount: null, uiAmountString: amount } });
  });
  return { preBalances, preTokenBalances };
}
// ---------------------------------------------------------------- zstd (raw-block frames)
// A valid Zstandard frame whose blocks are stored uncompressed: enough for a
// client to exercise its decoder.
function zstdFrame(data) {
  const parts = [Buffer.from([0x28, 0xb5, 0x2f, 0xfd])];
  // Frame header: single segment, 4-byte content size.
  const fhd = Buffer.alloc(5);
  fhd[0] = 0b10100000; // FCS_flag=2 (4 bytes), single segment
  fhd.writeUInt32LE(data.length, 1);
  parts.push(fhd);
  const max = 128 * 1024;
  let off = 0;
  do {
    const chunk = data.subarray(off, off + max);
    off += chunk.length;
    const last = off >= data.length ? 1 : 0;
    const hdr = (chunk.length << 3) | (0 << 1) | last; // Raw block
    parts.push(Buffer.from([hdr & 0xff, (hdr >> 8) & 0xff, (hdr >> 16) & 0xff]), chunk);
  } while (off < data.length);
  return Buffer.concat(parts);
}

// ---------------------------------------------------------------- accounts
function parsedTokenData(owner, data) {
  if (data.length === 82 || (data.length > 165 && data[165] === 1)) {
    const hasAuth = data.readUInt32LE(0) === 1;
    const hasFreeze = data.readUInt32LE(46) === 1;
    return {
      program: owner === TOKEN ? 'spl-token' : 'spl-token-2022',
      parsed: { type: 'mint', info: {
        mintAuthority: hasAuth ? b58(data.subarray(4, 36)) : null,
        supply: data.readBigUInt64LE(36).toString(), decimals: data[44], isInitialized: data[45] === 1,
        freezeAuthority: hasFreeze ? b58(data.subarray(50, 82)) : null } },
      space: data.length,
    };
  }
  if (data.length >= 165) {
    const mint = b58(data.subarray(0, 32));
    const decimals = mintDecimals(mint) ?? 0;
    const state = ['uninitialized', 'initialized', 'frozen'][data[108]] ?? 'uninitialized';
    return {
      program: owner === TOKEN ? 'spl-token' : 'spl-token-2022',
      parsed: { type: 'account', info: {
        isNative: data.readUInt32LE(109) === 1, mint, owner: b58(data.subarray(32, 64)), state,
        tokenAmount: uiAmount(data.readBigUInt64LE(64), decimals) } },
      space: data.length,
    };
  }
  return null;
}

function encodeAccount(a, encoding) {
  const data = Buffer.from(a.data());
  const owner = b58(a.owner());
  let encoded;
  switch (encoding ?? 'base64') {
    case 'base64': encoded = [data.toString('base64'), 'base64']; break;
    case 'base58': encoded = [bs58.encode(data), 'base58']; break;
    case 'base64+zstd': encoded = [zstdFrame(data).toString('base64'), 'base64+zstd']; break;
    case 'jsonParsed': {
      const p = (owner === TOKEN || owner === TOKEN22) ? parsedTokenData(owner, data) : null;
      encoded = p ?? [data.toString('base64'), 'base64'];
      break;
    }
    default: throw new RpcError(-32602, `unsupported encoding: ${encoding}`);
  }
  return { data: encoded, executable: a.executable(), lamports: Number(a.lamports()), owner,
    rentEpoch: 0, space: data.length };
}

function writeAccount(address, lamports, owner, data) {
  svm.setAccount(pk(address), new internal.Account(BigInt(lamports), data, pk(owner), false, 0n));
}
function rentFor(len) { return svm.minimumBalanceForRentExemption(BigInt(len)); }

function mintData(authority, supply, decimals) {
  const d = Buffer.alloc(82);
  d.writeUInt32LE(1, 0); Buffer.from(pk(authority)).copy(d, 4);
  d.writeBigUInt64LE(BigInt(supply), 36); d[44] = decimals; d[45] = 1;
  return d;
}
function tokenAccountData(mint, owner, amount) {
  const d = Buffer.alloc(165);
  Buffer.from(pk(mint)).copy(d, 0); Buffer.from(pk(owner)).copy(d, 32);
  d.writeBigUInt64LE(BigInt(amount), 64); d[108] = 1;
  return d;
}
function ataOf(owner, mint, program) {
  return PublicKey.findProgramAddressSync([pk(owner), pk(program), pk(mint)], new PublicKey(ATA))[0].toBase58();
}

// The fee of a message: 5,000 lamports per signature plus its priority fee
// (compute-unit price × limit, rounded up to a lamport).
function messageFee(m) {
  let limit = null; let price = 0n; let others = 0;
  for (const ix of m.compiledInstructions) {
    const data = Buffer.from(ix.data);
    if (m.staticAccountKeys[ix.programIdIndex].toBase58() !== 'ComputeBudget111111111111111111111111111111') { others += 1; continue; }
    if (data[0] === 2 && data.length === 5) limit = data.readUInt32LE(1);
    if (data[0] === 3 && data.length === 9) price = data.readBigUInt64LE(1);
  }
  const units = BigInt(Math.min(limit ?? others * 200_000, 1_400_000));
  const priority = (price * units + 999_999n) / 1_000_000n;
  return Number(5000n * BigInt(m.header.numRequiredSignatures) + priority);
}

// ---------------------------------------------------------------- methods
function commitmentOk(status) { return status.pendingPolls <= 0; }

const methods = {
  getBalance([address]) {
    const v = svm.getBalance(pk(address));
    return { ...ctx(), value: Number(v ?? 0n) };
  },
  getAccountInfo([address, cfg]) {
    const a = svm.getAccount(pk(address));
    if (!a || (a.lamports() === 0n && a.data().length === 0)) return { ...ctx(), value: null };
    return { ...ctx(), value: encodeAccount(a, cfg?.encoding) };
  },
  getMultipleAccounts([addresses, cfg]) {
    if (addresses.length > 100) throw new RpcError(-32602, 'Too many inputs provided; max 100');
    return { ...ctx(), value: addresses.map((x) => {
      const a = svm.getAccount(pk(x));
      return a && !(a.lamports() === 0n && a.data().length === 0) ? encodeAccount(a, cfg?.encoding) : null;
    }) };
  },
  getLatestBlockhash([cfg]) {
    // Asked of a node at a slot it has not reached: refused, as nodes do.
    const answering = lag.staleWindow && cfg?.commitment === 'processed' ? slot - lag.staleWindow : slot;
    if (cfg?.minContextSlot !== undefined && cfg.minContextSlot > answering)
      throw new RpcError(-32016, 'Minimum context slot has not been reached', { contextSlot: answering });
    if (lag.staleWindow && cfg?.commitment === 'processed') {
      const behind = lag.staleWindow;
      const hash = svm.latestBlockhash();
      if (!blockhashLife.has(hash)) blockhashLife.set(hash, blockHeight - behind + 150);
      return { context: { apiVersion: '2.0.0', slot: slot - behind },
        value: { blockhash: hash, lastValidBlockHeight: blockHeight - behind + 150 } };
    }
    const hash = svm.latestBlockhash();
    blockhashLife.set(hash, Math.max(blockhashLife.get(hash) ?? 0, blockHeight + 150));
    return { ...ctx(), value: { blockhash: hash, lastValidBlockHeight: blockHeight + 150 } };
  },
  // The fee of a message: 5,000 lamports per signature plus its priority
  // fee (compute-unit price × limit); null once its blockhash has expired.
  getFeeForMessage([param]) {
    let m;
    try {
      m = web3.VersionedMessage.deserialize(Buffer.from(param, 'base64'));
    } catch (e) {
      throw new RpcError(-32602, `failed to deserialize message: ${e.message}`);
    }
    if (!blockhashAlive(m.recentBlockhash)) return { ...ctx(), value: null };
    return { ...ctx(), value: messageFee(m) };
  },
  getBlockHeight() { return blockHeight; },
  getSlot() { return slot; },
  // The network this runtime stands in for, by its genesis hash (devnet's
  // unless `--genesis <hash>` names another).
  getGenesisHash() { return genesisHash; },
  getEpochInfo() {
    return { absoluteSlot: slot, blockHeight, epoch: 0, slotIndex: slot, slotsInEpoch: 432000, transactionCount: bySignature.size };
  },
  getFirstAvailableBlock() { return pruned('getFirstAvailableBlock') ? 0 : lag.firstAvailableBlock ?? 0; },
  // Valid while the chain is within the life of a blockhash handed out (the
  // runtime's newest one, never handed out, is valid).
  isBlockhashValid([hash]) {
    if (lag.blockhashValid === false) return { ...ctx(), value: false };
    const life = blockhashLife.get(hash);
    const valid = life === undefined ? hash === svm.latestBlockhash() : blockHeight <= life;
    return { ...ctx(), value: valid };
  },
  getMinimumBalanceForRentExemption([len]) { return Number(rentFor(len ?? 0)); },
  sendTransaction([param, cfg]) {
    const bytes = decodeTx(param, cfg?.encoding);
    const tx = parseTx(bytes);
    if (!cfg?.skipPreflight) {
      const sim = simulate(bytes, tx);
      if (sim.err) {
        throw new RpcError(-32002, `Transaction simulation failed: ${txErrorText(sim.err)}`,
          { accounts: null, err: sim.err, logs: sim.logs, returnData: null, unitsConsumed: sim.unitsConsumed });
      }
    }
    const signature = b58(tx.signatures[0]);
    if (lag.heightPerSend) { blockHeight += lag.heightPerSend; slot += lag.heightPerSend; newBlock(); }
    if (dropSends) return signature;
    if (lag.holdSends) { heldSends.push({ bytes, tx }); return signature; }
    // The chain moves between the preflight and the run (a price that
    // slipped): the writes a test queued for this send.
    for (const w of beforeNextSend.splice(0)) writeAccount(w.address, w.lamports, w.owner ?? SYSTEM, Buffer.from(w.data ?? '', 'base64'));
    execute(bytes, tx);
    return signature;
  },
  simulateTransaction([param, cfg]) {
    const bytes = decodeTx(param, cfg?.encoding);
    const tx = parseTx(bytes);
    const before = balancesBefore(tx);
    const sim = simulate(bytes, tx, cfg?.sigVerify === true);
    const accounts = cfg?.accounts ? simulatedAccounts(tx, sim, cfg.accounts) : null;
    if (simulateWithoutAccounts) return { ...ctx(), value: { err: sim.err, logs: sim.logs, unitsConsumed: sim.unitsConsumed } };
    return { ...ctx(), value: { accounts, err: sim.err, logs: sim.logs, returnData: null, unitsConsumed: sim.unitsConsumed, ...before } };
  },
  getSignatureStatuses([sigs]) {
    if (lag.statuses || pruned('getSignatureStatuses'))
      return { context: { apiVersion: '2.0.0', slot: lag.statuses === 'behind' ? lagSlot : slot }, value: sigs.map(() => null) };
    return { ...ctx(), value: sigs.map((s) => {
      const st = statuses.get(s);
      if (!st) return null;
      if (st.pendingPolls > 0) {
        st.pendingPolls -= 1;
        return { slot: st.slot, confirmations: 0, err: st.err, status: st.err ? { Err: st.err } : { Ok: null }, confirmationStatus: 'processed' };
      }
      return { slot: st.slot, confirmations: null, err: st.err, status: st.err ? { Err: st.err } : { Ok: null }, confirmationStatus: 'finalized' };
    }) };
  },
  requestAirdrop([address, lamports]) {
    const r = svm.airdrop(pk(address), BigInt(lamports));
    if (!r || r instanceof internal.FailedTransactionMetadata) throw new RpcError(-32603, 'airdrop failed');
    const signature = b58(r.signature());
    slot += 1; blockHeight += 1; newBlock();
    statuses.set(signature, { slot, err: null, pendingPolls: statusDelayPolls, blockTime: Math.floor(Date.now() / 1000) });
    if (!sigsByAddress.has(address)) sigsByAddress.set(address, []);
    sigsByAddress.get(address).push(signature);
    return signature;
  },
  getTokenAccountsByOwner([owner, filter, cfg]) {
    if (tokenListEncoding) cfg = { ...(cfg ?? {}), encoding: tokenListEncoding };
    const programs = filter?.programId ? [filter.programId] : [TOKEN, TOKEN22];
    const value = [];
    for (const prog of programs) {
      for (const entry of svm.getProgramAccounts(pk(prog))) {
        const a = entry.account();
        const d = Buffer.from(a.data());
        if (d.length < 165 || (d.length > 165 && d[165] !== 2)) continue;
        if (b58(d.subarray(32, 64)) !== owner) continue;
        if (filter?.mint && b58(d.subarray(0, 32)) !== filter.mint) continue;
        value.push({ pubkey: b58(entry.address), account: encodeAccount(a, cfg?.encoding) });
      }
    }
    return { ...ctx(), value };
  },
  getSignaturesForAddress([address, cfg]) {
    if (pruned('getSignaturesForAddress')) return [];
    const all = (sigsByAddress.get(address) ?? []).slice().reverse();
    let start = 0;
    if (cfg?.before) { const i = all.indexOf(cfg.before); start = i < 0 ? all.length : i + 1; }
    const out = [];
    for (let i = start; i < all.length && out.length < (cfg?.limit ?? 1000); i++) {
      if (cfg?.until && all[i] === cfg.until) break;
      const st = statuses.get(all[i]);
      out.push({ signature: all[i], slot: st.slot, err: st.err, memo: null, blockTime: st.blockTime, confirmationStatus: 'finalized' });
    }
    return out;
  },
  getTransaction([signature, cfg]) {
    const r = lag.transactions === 'null' || pruned('getTransaction') ? undefined : bySignature.get(signature);
    if (!r) return null;
    const encoding = cfg?.encoding ?? 'json';
    if (!isLegacy(r.tx) && cfg?.maxSupportedTransactionVersion === undefined) {
      throw new RpcError(-32015, 'Transaction version (0) is not supported by the requesting client. Please try the request again with the following configuration parameter: "maxSupportedTransactionVersion": 0');
    }
    const keys = accountKeysOf(r.tx);
    const header = r.tx.message.header;
    const nsig = header.numRequiredSignatures;
    const writable = (i) => i < nsig ? i < nsig - header.numReadonlySignedAccounts : i < keys.length - header.numReadonlyUnsignedAccounts;
    const meta = {
      err: r.err, status: r.err ? { Err: r.err } : { Ok: null }, fee: r.fee,
      preBalances: r.pre.map((a) => Number(a?.lamports ?? 0n)), postBalances: r.post.map((a) => Number(a?.lamports ?? 0n)),
      preTokenBalances: r.preTok, postTokenBalances: r.postTok, logMessages: r.logs, innerInstructions: [], rewards: [],
      loadedAddresses: { writable: [], readonly: [] }, computeUnitsConsumed: 0,
    };
    let transaction;
    const ixs = r.tx.message.compiledInstructions;
    if (encoding === 'base64') {
      transaction = [r.bytes.toString('base64'), 'base64'];
    } else if (encoding === 'jsonParsed') {
      transaction = {
        signatures: r.tx.signatures.map(b58),
        message: {
          accountKeys: keys.map((k, i) => ({ pubkey: k, signer: i < nsig, writable: writable(i), source: 'transaction' })),
          recentBlockhash: r.tx.message.recentBlockhash,
          instructions: ixs.map((ix) => parsedInstruction(keys, ix)),
        },
      };
    } else {
      transaction = {
        signatures: r.tx.signatures.map(b58),
        message: { header, accountKeys: keys, recentBlockhash: r.tx.message.recentBlockhash,
          instructions: ixs.map((ix) => ({ programIdIndex: ix.programIdIndex, accounts: ix.accountKeyIndexes, data: bs58.encode(Buffer.from(ix.data)), stackHeight: null })) },
      };
    }
    return { slot: r.slot, blockTime: r.blockTime, meta, transaction, version: isLegacy(r.tx) ? 'legacy' : 0 };
  },

  // ------------------------------------------------ test control
  zazuTest_inject([spec]) {
    injections.push({ method: spec.method ?? '*', kind: spec.kind, count: spec.count ?? 1, delayMs: spec.delayMs ?? 0,
      message: spec.message, code: spec.code, depth: spec.depth, skip: spec.skip ?? 0 });
    return true;
  },
  zazuTest_clearInjections() { injections.length = 0; return true; },
  zazuTest_requests() { return requestLog; },
  zazuTest_clearRequests() { requestLog.length = 0; return true; },
  zazuTest_setStatusDelay([n]) { statusDelayPolls = n; return true; },
  zazuTest_dropSends([on]) { dropSends = !!on; return true; },
  zazuTest_tokenListEncoding([enc]) { tokenListEncoding = enc ?? null; return true; },
  zazuTest_simulateWithoutAccounts([on]) { simulateWithoutAccounts = !!on; return true; },
  zazuTest_advanceBlockHeight([n]) { blockHeight += n; slot += n; newBlock(); return blockHeight; },
  // Keeps a queue of blockhashes from now on (on), or the runtime's one
  // newest blockhash (off): see `blockhashQueue`.
  zazuTest_blockhashQueue([on]) { blockhashQueue = !!on; svm.setBlockhashCheck(!blockhashQueue); return true; },
  // A new blockhash; the chain moves past the last valid height of every
  // one handed out before.
  zazuTest_expireBlockhash() { svm.expireBlockhash(); blockHeight += 151; slot += 151; return svm.latestBlockhash(); },
  // The network this runtime answers it stands for from now on (the same URL
  // now reaching another network).
  zazuTest_setGenesis([hash]) { genesisHash = hash; return true; },
  // Lags as `cfg` says ({statuses: 'behind' | 'forgotten', transactions: 'null' | 'hold',
  // blockhashValid: false, firstAvailableBlock: n, heightPerSend: n, staleWindow: n,
  // holdSends: true, prunedFor: [method...]});
  // {} ends every lag and answers the held getTransaction calls.
  zazuTest_lag([cfg]) {
    lag = cfg ?? {};
    lagSlot = slot;
    if (lag.transactions !== 'hold') for (const answer of heldTransactions.splice(0)) answer();
    return true;
  },
  zazuTest_held() { return heldTransactions.length; },
  zazuTest_heldSends() { return heldSends.length; },
  // Runs the sends held so far, in the order they came (each lands at the
  // current height); how many.
  zazuTest_landHeldSends() {
    const held = heldSends.splice(0);
    for (const h of held) execute(h.bytes, h.tx);
    return held.length;
  },
  // Lands another party's transaction (base64) at once, as the chain would
  // without the wallet's endpoint: no lag, hold or drop of that endpoint's
  // send service applies, and no preflight. Its signature, or an error when
  // it did not land.
  zazuTest_landNow([param]) {
    const bytes = decodeTx(param, 'base64');
    const r = execute(bytes, parseTx(bytes));
    if (!r.landed || r.err) throw new RpcError(-32002, `not landed: ${JSON.stringify(r.err)}`);
    return r.signature;
  },
  zazuTest_airdrop([address, lamports]) { svm.airdrop(pk(address), BigInt(lamports)); return Number(svm.getBalance(pk(address)) ?? 0n); },
  // Creates a mint at `address` (or a fresh one) owned by the given token program.
  zazuTest_createMint([cfg]) {
    const address = cfg.address ?? web3.Keypair.generate().publicKey.toBase58();
    const program = cfg.program === 'token2022' ? TOKEN22 : TOKEN;
    writeAccount(address, rentFor(82), program, mintData(cfg.authority ?? SYSTEM, 0, cfg.decimals ?? 6));
    return address;
  },
  // Credits `amount` raw units to the owner's associated token account,
  // creating it when missing; returns the account address.
  zazuTest_mintTo([cfg]) {
    const mintAcc = svm.getAccount(pk(cfg.mint));
    const program = b58(mintAcc.owner());
    const ata = cfg.account ?? ataOf(cfg.owner, cfg.mint, program);
    const existing = svm.getAccount(pk(ata));
    let prev = 0n;
    let data;
    if (existing && existing.data().length >= 165) {
      data = Buffer.from(existing.data());
      prev = data.readBigUInt64LE(64);
      data.writeBigUInt64LE(prev + BigInt(cfg.amount), 64);
    } else {
      data = tokenAccountData(cfg.mint, cfg.owner, cfg.amount);
    }
    writeAccount(ata, existing ? existing.lamports() : rentFor(data.length), program, data);
    const md = Buffer.from(mintAcc.data());
    md.writeBigUInt64LE(md.readBigUInt64LE(36) + BigInt(cfg.amount), 36);
    writeAccount(cfg.mint, mintAcc.lamports(), program, md);
    return ata;
  },
  // Account writes ({address, lamports, owner, data}) applied when the next
  // sendTransaction has passed its preflight, before it runs: a transaction
  // that lands and fails on chain.
  zazuTest_beforeNextSend([writes]) { beforeNextSend.push(...writes); return true; },
  zazuTest_setAccount([cfg]) {
    writeAccount(cfg.address, cfg.lamports, cfg.owner ?? SYSTEM, Buffer.from(cfg.data ?? '', 'base64'));
    return true;
  },
};

// ---------------------------------------------------------------- sends answered "already processed"
// A load-balanced endpoint that passed a send on to a node, then retried it
// on a second one, which found it processed already: the send runs as any
// other (preflight, lag, hold and drop of the send service as set), and the
// answer is the second node's JSON-RPC error -32002 with `data.err`
// "AlreadyProcessed" in place of the signature.
// zazuTest_answerSendsAlreadyProcessed([n]): the next n sends (true: every
// send; 0 or false: none) are answered so.
{
  let alreadyProcessedAnswers = 0;
  const runSend = methods.sendTransaction;
  methods.sendTransaction = (params) => {
    const signature = runSend(params);
    if (alreadyProcessedAnswers === 0) return signature;
    if (alreadyProcessedAnswers > 0) alreadyProcessedAnswers -= 1;
    throw new RpcError(-32002, 'Transaction simulation failed: This transaction has already been processed',
      { accounts: null, err: 'AlreadyProcessed', logs: [], returnData: null, unitsConsumed: 0 });
  };
  methods.zazuTest_answerSendsAlreadyProcessed = ([n]) => {
    alreadyProcessedAnswers = n === true ? -1 : Number(n) || 0;
    return true;
  };
}

// ---------------------------------------------------------------- a node behind for slot-bound reads
// A load-balanced endpoint whose reads asked for a `minContextSlot` reach a
// node that has not reached it, however far the chain has moved on
// (zazuTest_minContextSlotBehind, on): getLatestBlockhash with one is
// refused -32016 as nodes refuse it, while the same read without one is
// answered at the tip. Off ends it.
{
  let behind = false;
  const latest = methods.getLatestBlockhash;
  methods.getLatestBlockhash = (params) => {
    const cfg = params?.[0];
    if (behind && cfg?.minContextSlot !== undefined)
      throw new RpcError(-32016, 'Minimum context slot has not been reached', { contextSlot: cfg.minContextSlot - 1 });
    return latest(params);
  };
  methods.zazuTest_minContextSlotBehind = ([on]) => { behind = !!on; return true; };
}

// Instruction in the jsonParsed form for the programs the wallet uses.
function parsedInstruction(keys, ix) {
  const programId = keys[ix.programIdIndex];
  const acc = ix.accountKeyIndexes.map((i) => keys[i]);
  const data = Buffer.from(ix.data);
  if (programId === SYSTEM && data.length === 12 && data.readUInt32LE(0) === 2) {
    return { program: 'system', programId, parsed: { type: 'transfer', info: { source: acc[0], destination: acc[1], lamports: Number(data.readBigUInt64LE(4)) } }, stackHeight: null };
  }
  // Both token programs' instructions are parsed under the name "spl-token",
  // as real nodes do.
  if ((programId === TOKEN || programId === TOKEN22) && data[0] === 3 && data.length === 9) {
    return { program: 'spl-token', programId, parsed: { type: 'transfer', info: {
      source: acc[0], destination: acc[1], authority: acc[2], amount: data.readBigUInt64LE(1).toString() } }, stackHeight: null };
  }
  if ((programId === TOKEN || programId === TOKEN22) && data[0] === 12 && data.length === 10) {
    const decimals = data[9];
    return { program: 'spl-token', programId, parsed: { type: 'transferChecked', info: {
      source: acc[0], mint: acc[1], destination: acc[2], authority: acc[3], tokenAmount: uiAmount(data.readBigUInt64LE(1), decimals) } }, stackHeight: null };
  }
  if ((programId === TOKEN || programId === TOKEN22) && data[0] === 9) {
    return { program: 'spl-token', programId, parsed: { type: 'closeAccount', info: { account: acc[0], destination: acc[1], owner: acc[2] } }, stackHeight: null };
  }
  if (programId === ATA) {
    return { program: 'spl-associated-token-account', programId, parsed: { type: data[0] === 1 ? 'createIdempotent' : 'create', info: {
      source: acc[0], account: acc[1], wallet: acc[2], mint: acc[3], systemProgram: acc[4], tokenProgram: acc[5] } }, stackHeight: null };
  }
  return { programId, accounts: acc, data: bs58.encode(data), stackHeight: null };
}

// ---------------------------------------------------------------- HTTP
function takeInjection(method) {
  const i = injections.findIndex((x) => (x.method === '*' || x.method === method) && x.count > 0);
  if (i < 0) return null;
  const inj = injections[i];
  // The first `skip` matching calls are answered as usual.
  if (inj.skip > 0) { inj.skip -= 1; return null; }
  inj.count -= 1;
  if (inj.count <= 0) injections.splice(i, 1);
  return inj;
}

function reply(res, status, body) {
  const text = JSON.stringify(body, (_k, v) => (typeof v === 'bigint' ? Number(v) : v));
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(text);
}

function handle(msg) {
  const fn = methods[msg.method];
  if (!fn) return { jsonrpc: '2.0', id: msg.id, error: { code: -32601, message: 'Method not found' } };
  try {
    return { jsonrpc: '2.0', id: msg.id, result: fn(msg.params ?? []) };
  } catch (e) {
    if (e instanceof RpcError) return { jsonrpc: '2.0', id: msg.id, error: { code: e.code, message: e.message, ...(e.data ? { data: e.data } : {}) } };
    return { jsonrpc: '2.0', id: msg.id, error: { code: -32602, message: `Invalid params: ${e.message}` } };
  }
}

// Plain HTTP routes for tests of the HTTP client itself.
function httpRoute(req, res) {
  const url = new URL(req.url, 'http://127.0.0.1');
  if (url.pathname === '/zazuTest/redirect') {
    res.writeHead(Number(url.searchParams.get('status') ?? 302), { Location: url.searchParams.get('to') });
    res.end();
    return true;
  }
  if (url.pathname === '/zazuTest/big') {
    const n = Number(url.searchParams.get('n'));
    res.writeHead(200, url.searchParams.get('length') === '0' ? { 'Content-Type': 'text/plain' }
      : { 'Content-Type': 'text/plain', 'Content-Length': String(n) });
    res.end('x'.repeat(n));
    return true;
  }
  if (url.pathname === '/zazuTest/echo') {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      // The client's port tells a test whether an exchange reused a connection.
      res.end(JSON.stringify({ method: req.method, headers: req.headers, body, port: req.socket.remotePort }));
    });
    return true;
  }
  return false;
}

const server = http.createServer((req, res) => {
  if (req.url.startsWith('/zazuTest/') && httpRoute(req, res)) return;
  let body = '';
  req.on('data', (c) => { body += c; });
  req.on('end', () => {
    let msg;
    try { msg = JSON.parse(body); } catch { return reply(res, 200, { jsonrpc: '2.0', id: null, error: { code: -32700, message: 'Parse error' } }); }
    const method = Array.isArray(msg) ? 'batch' : msg.method;
    if (!String(method).startsWith('zazuTest_')) requestLog.push({ method, at: Date.now(), params: msg.params });
    const inj = String(method).startsWith('zazuTest_') ? null : takeInjection(method);
    if (inj) {
      switch (inj.kind) {
        case 'http429': return reply(res, 429, { jsonrpc: '2.0', id: msg.id, error: { code: 429, message: 'Too many requests for a specific RPC call' } });
        case 'http502': res.writeHead(502, { 'Content-Type': 'text/plain' }); return res.end('Bad Gateway');
        case 'http503': res.writeHead(503, { 'Content-Type': 'text/plain' }); return res.end('Service Unavailable');
        case 'timeout': setTimeout(() => { try { reply(res, 200, handle(msg)); } catch { /* client gone */ } }, inj.delayMs || 5000); return;
        case 'late': {
          // Answered from the state now, delivered later.
          const answer = Array.isArray(msg) ? msg.map(handle) : handle(msg);
          setTimeout(() => { try { reply(res, 200, answer); } catch { /* client gone */ } }, inj.delayMs || 5000);
          return;
        }
        case 'close': req.socket.destroy(); return;
        case 'deepValue': {
          // A hostile endpoint: a value nested `depth` arrays deep (300,000 by default, 600 KB).
          const depth = inj.depth ?? 300000;
          res.writeHead(200, { 'Content-Type': 'application/json' });
          return res.end(`{"jsonrpc":"2.0","id":${JSON.stringify(msg.id ?? null)},"result":{"context":{"slot":1},"value":` +
            '['.repeat(depth) + ']'.repeat(depth) + '}}');
        }
        case 'rpcError': return reply(res, 200, { jsonrpc: '2.0', id: msg.id, error: { code: inj.code ?? -32602, message: inj.message ?? 'Invalid params' } });
        case 'simulationError':
          if (method === 'simulateTransaction') {
            return reply(res, 200, { jsonrpc: '2.0', id: msg.id, result: { ...ctx(), value: { accounts: null, err: inj.message ?? { InstructionError: [0, { Custom: 1 }] }, logs: [], returnData: null, unitsConsumed: 0 } } });
          }
          break;
        default: break;
      }
    }
    if (Array.isArray(msg)) return reply(res, 200, msg.map(handle));
    if (method === 'getTransaction' && lag.transactions === 'hold') {
      // Answered from the state when the lag ends.
      heldTransactions.push(() => { try { reply(res, 200, handle(msg)); } catch { /* client gone */ } });
      return;
    }
    return reply(res, 200, handle(msg));
  });
});

server.listen(0, '127.0.0.1', () => {
  process.stdout.write(`LISTENING ${server.address().port}\n`);
});
const stop = () => { server.close(); process.exit(0); };
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
process.stdin.on('end', stop);
process.stdin.resume();
