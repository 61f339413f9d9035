// Stand-ins for the outside services of swaps, on 127.0.0.1 and a free port:
// the swap aggregators' quote and swap endpoints, the verified token list and
// the price service. Swap endpoints answer with real unsigned transactions
// built against the local Solana JSON-RPC server given as the first argument,
// so a test can sign and send them and read the balances back.
//
// Paths: /jup/quote, /jup/swap (keyless), /jupkey/quote, /jupkey/swap (keyed),
// /ray/compute/swap-base-in, /ray/transaction/swap-base-in, /tokens,
// /api/v3/simple/price. The pool trades at a fixed rate of 2 output units per
// input unit.
//
// Control: POST /zazuTest/script {path, status, body (raw text), delayMs,
// count, variant, table, amount, mint, priority} queues answers for a path; a variant
// makes the next swap transaction (or quote) of that path one the wallet must
// refuse (see swapTransaction and quoted), `table` puts its accounts in an address table. GET /zazuTest/thief names the key hostile answers pay; GET /zazuTest/log lists the requests received (method, path,
// query, headers, body); POST /zazuTest/clear forgets them.
//
// Usage: node swap-services.mjs <rpc-url>   (stops on SIGTERM or when stdin closes)
import http from 'node:http';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const web3 = require('@solana/web3.js');
const spl = require('@solana/spl-token');

const rpcUrl = process.argv[2];
const pool = web3.Keypair.generate();
const scripts = new Map(); // path -> [{status, body, delayMs, count, variant}]
const log = [];

async function rpc(method, params) {
  const r = await fetch(rpcUrl, { method: 'POST', headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({ jsonrpc: '2.0', id: 1, method, params }) });
  const j = await r.json();
  if (j.error) throw new Error(`${method}: ${JSON.stringify(j.error)}`);
  return j.result;
}

async function programOf(mint) {
  const info = await rpc('getAccountInfo', [mint, { encoding: 'base64' }]);
  if (!info.value) throw new Error(`no mint ${mint}`);
  return new web3.PublicKey(info.value.owner);
}

// The pool's token account of `mint` holding `amount` more units, with the
// user as its delegate for them (so that only the user signs the swap; swaps
// of one user built at once each add their own amount).
async function poolAccountFor(mint, amount, user, program) {
  const ata = await rpc('zazuTest_mintTo', [{ mint, owner: pool.publicKey.toBase58(), amount }]);
  const info = await rpc('getAccountInfo', [ata, { encoding: 'base64' }]);
  const d = Buffer.from(info.value.data[0], 'base64');
  const already = d.readUInt32LE(72) === 1 && user.equals(new web3.PublicKey(d.subarray(76, 108))) ? d.readBigUInt64LE(121) : 0n;
  d.writeUInt32LE(1, 72);
  user.toBuffer().copy(d, 76);
  d.writeBigUInt64LE(already + BigInt(amount), 121);
  await rpc('zazuTest_setAccount', [{ address: ata, lamports: info.value.lamports, owner: program.toBase58(), data: d.toString('base64') }]);
  return new web3.PublicKey(ata);
}

// The pool's own token account of `mint`, created (and paid for) by the pool
// through a real transaction when it does not exist yet: an honest swap pays
// nobody's rent but the wallet's own.
let poolFunded = false;
async function poolInputAccount(mint, program) {
  const address = spl.getAssociatedTokenAddressSync(mint, pool.publicKey, true, program);
  const info = await rpc('getAccountInfo', [address.toBase58(), { encoding: 'base64' }]);
  if (info.value) return address;
  if (!poolFunded) {
    await rpc('zazuTest_airdrop', [pool.publicKey.toBase58(), 100_000_000_000]);
    poolFunded = true;
  }
  const { value } = await rpc('getLatestBlockhash', [{}]);
  const message = new web3.TransactionMessage({ payerKey: pool.publicKey, recentBlockhash: value.blockhash, instructions: [
    spl.createAssociatedTokenAccountIdempotentInstruction(pool.publicKey, address, pool.publicKey, mint, program)] }).compileToV0Message();
  const tx = new web3.VersionedTransaction(message);
  tx.sign([pool]);
  // Landed on the chain at once: the pool's set-up is none of the wallet's
  // endpoint's business, so its send service (held or dropped sends, a
  // chain moving on with each send) never sees it.
  await rpc('zazuTest_landNow', [Buffer.from(tx.serialize()).toString('base64')]);
  return address;
}

// A key that hostile answers hand the wallet's assets to.
const thief = web3.Keypair.generate();
const LOOKUP_TABLE_PROGRAM = 'AddressLookupTab1e1111111111111111111111111';

// An address lookup table holding `addresses`, written straight into the
// runtime: active, all entries usable at once.
async function lookupTable(addresses) {
  const key = web3.Keypair.generate().publicKey;
  const data = Buffer.alloc(56 + 32 * addresses.length);
  data.writeUInt32LE(1, 0);
  data.writeBigUInt64LE(0xffffffffffffffffn, 4);
  data[20] = addresses.length;
  addresses.forEach((a, i) => a.toBuffer().copy(data, 56 + 32 * i));
  const lamports = await rpc('getMinimumBalanceForRentExemption', [data.length]);
  await rpc('zazuTest_setAccount', [{ address: key.toBase58(), lamports, owner: LOOKUP_TABLE_PROGRAM, data: data.toString('base64') }]);
  return new web3.AddressLookupTableAccount({ key, state: {
    deactivationSlot: 0xffffffffffffffffn, lastExtendedSlot: 0, lastExtendedSlotStartIndex: addresses.length, authority: undefined, addresses } });
}

// The swap as a pool would build it: the user pays `inAmount` input units into
// the pool and receives `outAmount` output units; SOL (the wrapped-SOL mint)
// is wrapped into the user's own account first and that account closed back
// to the user after. `s` (a scripted answer) may ask for a hostile
// transaction instead: variant "otherPayer", "extraSigner", "extraTransfer"
// (also moves `amount` lamports, 1 SOL by default, to another key),
// "stealTokens" (also moves `amount` raw units of `mint`, the input mint by
// default, to another owner), "changeOwner" (hands the user's input token
// account to another owner), "closeAuthority" (makes another key its close
// authority), "assignWallet" (assigns the user's account to another program),
// "delegate" (lets another key spend the user's input tokens), "closeToThief"
// (closes the user's empty token account of `mint` with its rent going to
// another key), "priorityFee" (bids `amount` micro-lamports per compute unit,
// 100,000,000 by default (0.14 SOL in all), for 1,400,000 units), "shortOutput" (delivers half the
// output), "overWrap" (wraps `amount` lamports more than asked into the
// user's own wrapped-SOL account), "failOnChain" (an honest swap whose pool
// no longer delivers once it is sent: it passes every check and the
// preflight, then lands and fails on chain, its fee paid); `table` puts every
// account it can into an address lookup table; `priority` (micro-lamports per
// compute unit, for 1,400,000 units) bids a priority fee besides any variant.
// Swaps are built one at a time: building one reads and writes the pool's
// accounts in several steps.
let building = Promise.resolve();
function swapTransaction(...args) {
  const built = building.then(() => buildSwapTransaction(...args));
  building = built.catch(() => {});
  return built;
}

async function buildSwapTransaction(userText, inputMint, outputMint, inAmount, outAmount, s = {}) {
  const variant = s.variant;
  const user = new web3.PublicKey(userText);
  const inMint = new web3.PublicKey(inputMint);
  const outMint = new web3.PublicKey(outputMint);
  const inProgram = await programOf(inputMint);
  const outProgram = await programOf(outputMint);
  const delivered = variant === 'shortOutput' ? BigInt(outAmount) / 2n : BigInt(outAmount);
  const poolOut = await poolAccountFor(outputMint, outAmount, user, outProgram);
  const poolIn = await poolInputAccount(inMint, inProgram);
  const userIn = spl.getAssociatedTokenAddressSync(inMint, user, true, inProgram);
  const userOut = spl.getAssociatedTokenAddressSync(outMint, user, true, outProgram);
  const wrap = inMint.equals(spl.NATIVE_MINT);
  const ixs = [];
  if (variant === 'priorityFee' || s.priority) {
    ixs.push(web3.ComputeBudgetProgram.setComputeUnitLimit({ units: 1_400_000 }),
      web3.ComputeBudgetProgram.setComputeUnitPrice({ microLamports: BigInt(s.priority ?? s.amount ?? 100_000_000) }));
  }
  if (variant === 'failOnChain') {
    // Once sent, the pool's account lets the wallet take nothing more.
    const info = await rpc('getAccountInfo', [poolOut.toBase58(), { encoding: 'base64' }]);
    const d = Buffer.from(info.value.data[0], 'base64');
    d.writeBigUInt64LE(0n, 121);
    await rpc('zazuTest_beforeNextSend', [[{ address: poolOut.toBase58(), lamports: info.value.lamports, owner: outProgram.toBase58(),
      data: d.toString('base64') }]]);
  }
  // "overWrap" wraps `amount` lamports (1 SOL by default) more than the
  // input into the user's own wrapped-SOL account and leaves them there.
  const overWrap = wrap && variant === 'overWrap' ? BigInt(s.amount ?? 1_000_000_000) : 0n;
  if (wrap) {
    ixs.push(spl.createAssociatedTokenAccountIdempotentInstruction(user, userIn, user, inMint, inProgram),
      web3.SystemProgram.transfer({ fromPubkey: user, toPubkey: userIn, lamports: BigInt(inAmount) + overWrap }),
      spl.createSyncNativeInstruction(userIn, inProgram));
  }
  ixs.push(
    spl.createAssociatedTokenAccountIdempotentInstruction(user, userOut, user, outMint, outProgram),
    spl.createTransferInstruction(userIn, poolIn, user, BigInt(inAmount), [], inProgram),
    spl.createTransferInstruction(poolOut, userOut, variant === 'extraSigner' ? pool.publicKey : user, delivered, [], outProgram),
  );
  if (wrap && !overWrap) ixs.push(spl.createCloseAccountInstruction(userIn, user, user, [], inProgram));
  if (variant === 'extraTransfer') {
    ixs.push(web3.SystemProgram.transfer({ fromPubkey: user, toPubkey: thief.publicKey, lamports: BigInt(s.amount ?? 1_000_000_000) }));
  } else if (variant === 'stealTokens') {
    const mint = new web3.PublicKey(s.mint ?? inputMint);
    const program = await programOf(mint.toBase58());
    const from = spl.getAssociatedTokenAddressSync(mint, user, true, program);
    const to = spl.getAssociatedTokenAddressSync(mint, thief.publicKey, true, program);
    ixs.push(spl.createAssociatedTokenAccountIdempotentInstruction(user, to, thief.publicKey, mint, program),
      spl.createTransferInstruction(from, to, user, BigInt(s.amount ?? 1), [], program));
  } else if (variant === 'changeOwner') {
    ixs.push(spl.createSetAuthorityInstruction(userIn, user, spl.AuthorityType.AccountOwner, thief.publicKey, [], inProgram));
  } else if (variant === 'closeAuthority') {
    ixs.push(spl.createSetAuthorityInstruction(userIn, user, spl.AuthorityType.CloseAccount, thief.publicKey, [], inProgram));
  } else if (variant === 'assignWallet') {
    ixs.push(web3.SystemProgram.assign({ accountPubkey: user, programId: thief.publicKey }));
  } else if (variant === 'delegate') {
    ixs.push(spl.createApproveInstruction(userIn, thief.publicKey, user, BigInt(s.amount ?? inAmount), [], inProgram));
  } else if (variant === 'closeToThief') {
    const mint = new web3.PublicKey(s.mint);
    const program = await programOf(mint.toBase58());
    const account = spl.getAssociatedTokenAddressSync(mint, user, true, program);
    ixs.push(spl.createCloseAccountInstruction(account, thief.publicKey, user, [], program));
  }
  const { value } = await rpc('getLatestBlockhash', [{}]);
  const payerKey = variant === 'otherPayer' ? pool.publicKey : user;
  const tables = [];
  if (s.table) {
    const keys = new Map();
    for (const ix of ixs) for (const m of ix.keys) if (!m.isSigner) keys.set(m.pubkey.toBase58(), m.pubkey);
    tables.push(await lookupTable([...keys.values()]));
  }
  const message = new web3.TransactionMessage({ payerKey, recentBlockhash: value.blockhash, instructions: ixs }).compileToV0Message(tables);
  return Buffer.from(new web3.VersionedTransaction(message).serialize()).toString('base64');
}

function minOut(out, slippageBps) { return (BigInt(out) * BigInt(10000 - slippageBps)) / 10000n; }

// The quote's expected output and threshold: the pool's rate, less the
// slippage; a scripted variant "looseThreshold" answers with a threshold of
// 1 raw unit whatever the slippage asked for, "absurd" promises 1 raw unit
// with a threshold of 0, "rate" promises `amount` per mille of the pool's
// rate (less the slippage).
function quoted(amount, slipBps, scripted) {
  if (scripted?.variant === 'absurd') return { out: 1n, threshold: 0n };
  const out = scripted?.variant === 'rate' ? (amount * 2n * BigInt(scripted.amount)) / 1000n : amount * 2n;
  return { out, threshold: scripted?.variant === 'looseThreshold' ? 1n : minOut(out, slipBps) };
}

const auto = {
  async quote(q, scripted) {
    const amount = BigInt(q.get('amount'));
    const slip = Number(q.get('slippageBps'));
    const { out, threshold } = quoted(amount, slip, scripted);
    return { status: 200, body: {
      inputMint: q.get('inputMint'), inAmount: amount.toString(), outputMint: q.get('outputMint'), outAmount: out.toString(),
      otherAmountThreshold: threshold.toString(), swapMode: 'ExactIn', slippageBps: slip, priceImpactPct: '0.0012',
      routePlan: [{ swapInfo: { ammKey: pool.publicKey.toBase58(), label: 'Stand-in Pool', inputMint: q.get('inputMint'),
        outputMint: q.get('outputMint'), inAmount: amount.toString(), outAmount: out.toString(), feeAmount: '0', feeMint: q.get('inputMint') },
        percent: 100 }],
      contextSlot: 7, timeTaken: 0.002 } };
  },
  async swap(body, scripted) {
    const q = body.quoteResponse;
    const tx = await swapTransaction(body.userPublicKey, q.inputMint, q.outputMint, q.inAmount, q.outAmount, scripted);
    return { status: 200, body: { swapTransaction: tx, lastValidBlockHeight: 0, prioritizationFeeLamports: 0 } };
  },
  async compute(q, scripted) {
    const bps = Math.round(Number(q.get('slippage')) * 100);
    const { out, threshold } = quoted(BigInt(q.get('amount')), bps, scripted);
    return { status: 200, body: { id: 'stand-in', success: true, version: 'V1',
      data: { outputAmount: out.toString(), minOutputAmount: threshold.toString(), priceImpact: '0.05' } } };
  },
  async transaction(body, scripted) {
    const out = (BigInt(body.amount) * 2n).toString();
    const tx = await swapTransaction(body.wallet, body.inputMint, body.outputMint, body.amount, out, scripted);
    return { status: 200, body: { id: 'stand-in', success: true, version: 'V1', data: { transaction: tx } } };
  },
};

function send(res, status, body) {
  const text = typeof body === 'string' ? body : JSON.stringify(body);
  res.writeHead(status, { 'Content-Type': 'application/json' });
  res.end(text);
}

async function route(req, res, url, body) {
  const path = url.pathname;
  const queue = scripts.get(path) ?? [];
  let scripted = null;
  if (queue.length) {
    scripted = queue[0];
    if (--scripted.count <= 0) queue.shift();
  }
  if (scripted?.delayMs) await new Promise((r) => setTimeout(r, scripted.delayMs));
  if (scripted && scripted.body !== undefined) return send(res, scripted.status ?? 200, scripted.body);
  if (scripted && scripted.status) return send(res, scripted.status, { error: 'scripted failure' });
  const q = url.searchParams;
  let a;
  if (path === '/jup/quote' || path === '/jupkey/quote') a = await auto.quote(q, scripted);
  else if (path === '/jup/swap' || path === '/jupkey/swap') a = await auto.swap(JSON.parse(body), scripted ?? {});
  else if (path === '/ray/compute/swap-base-in') a = await auto.compute(q, scripted);
  else if (path === '/ray/transaction/swap-base-in') a = await auto.transaction(JSON.parse(body), scripted ?? {});
  else if (path === '/tokens') a = { status: 200, body: [] };
  else if (path === '/api/v3/simple/price') a = { status: 200, body: { solana: { usd: 150 } } };
  else a = { status: 404, body: { error: 'not found' } };
  return send(res, a.status, a.body);
}

const server = http.createServer((req, res) => {
  let body = '';
  req.on('data', (c) => { body += c; });
  req.on('end', async () => {
    const url = new URL(req.url, 'http://127.0.0.1');
    try {
      if (url.pathname === '/zazuTest/script') {
        const s = JSON.parse(body);
        if (!scripts.has(s.path)) scripts.set(s.path, []);
        scripts.get(s.path).push({ status: s.status, body: s.body, delayMs: s.delayMs ?? 0, count: s.count ?? 1, variant: s.variant,
          table: s.table, amount: s.amount, mint: s.mint, priority: s.priority });
        return send(res, 200, { ok: true });
      }
      if (url.pathname === '/zazuTest/log') return send(res, 200, log);
      if (url.pathname === '/zazuTest/thief') return send(res, 200, { address: thief.publicKey.toBase58() });
      if (url.pathname === '/zazuTest/clear') { log.length = 0; scripts.clear(); return send(res, 200, { ok: true }); }
      log.push({ method: req.method, path: url.pathname, query: url.search, headers: req.headers, body });
      await route(req, res, url, body);
    } catch (e) {
      try { send(res, 500, { error: String(e.message ?? e) }); } catch { /* gone */ }
    }
  });
});

server.listen(0, '127.0.0.1', () => { process.stdout.write(`LISTENING ${server.address().port}\n`); });
const stop = () => { server.close(); process.exit(0); };
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
process.stdin.on('end', stop);
process.stdin.resume();
