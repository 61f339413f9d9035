// A dapp on the official WalletConnect sign client, for the tests: it pairs
// through a relay given on the command line, asks the wallet for a Solana
// session and sends it signing requests, each step asked for over a small
// HTTP control port (JSON bodies).
//
//   node wc-dapp.mjs <relay wss URL> [project id]
//
// The first stdout line is "LISTENING <control-port>". The relay's TLS
// certificate is trusted through NODE_EXTRA_CA_CERTS. Nothing here reaches
// beyond 127.0.0.1 and localhost: any other address fetched is refused.
//
//   POST /connect   {chains, methods, metadata}  -> {uri}  (a new pairing and proposal; `metadata`
//                                         {name, url} names the dapp from its first connection on)
//   POST /approval  {}                 -> {topic, namespaces, peer, expiry} once the
//                                         wallet settled the session, or {error}
//   POST /request   {method, params}   -> {result} or {error: {code, message}}
//   POST /requests  {method, params: [...]} -> {answers: [...]}: one request per
//                                         params, sent 2 ms apart without waiting for answers
//                                         (the client's ids are the time in milliseconds and three
//                                         random digits: two made in one millisecond may be alike),
//                                         each answer as /request's
//   POST /rawRequest {method, params, chainId} -> the same, sent without the
//                                         client's own checks (any chain)
//   POST /session   {}                 -> {topic, acknowledged} as the client keeps it
//   POST /transfer  {rpc, from, to, lamports}   -> {transaction}  (unsigned, base64)
//   POST /assign    {rpc, account, program}      -> {transaction}  (unsigned, base64)
//   POST /stakeAuthorize {rpc, stake, authority, to, role}  -> {transaction}  (role: "Staker" or "Withdrawer")
//   POST /setAuthority {rpc, account, authority, to, type}  -> {transaction}  (spl-token's AuthorityType name;
//                                         `to` null gives the authority up)
//   POST /token22Mint {rpc, authority, hook, metadata, feeBps, maxFee} -> {mint}  (made on the runtime, paid
//                                         by a key of its own: a Token-2022 mint whose mint, freeze, transfer-fee,
//                                         transfer-hook and metadata-pointer authority is `authority`)
//   POST /token22Update {rpc, mint, authority, kind, to, bps, maxFee, table} -> {transaction}  (kind:
//                                         "transferHook", "transferFee", "metadataPointer" or "frozenByDefault",
//                                         built by spl-token; `table` puts the mint into an address lookup table)
//   POST /stakeCreate {rpc, from, seed, staker, withdrawer, lamports} -> {transaction, stake}  (a stake account
//                                         made from a seed of `from` and funded by it)
//   POST /stakeWithdraw {rpc, stake, authority, to, lamports}   -> {transaction}
//   POST /nonceWithdraw {rpc, nonce, authority, to, lamports}   -> {transaction}
//   POST /durableTransfer {rpc, nonce, from, to, lamports} -> {transaction}  (a transfer paid by `from`
//                                         that carries the durable nonce of `nonce`, whose authority
//                                         `from` is, in place of a blockhash)
//   POST /lookupTable {rpc, authority} -> {table, lamports}: a lookup table of `authority`
//   POST /lookupTableIx {rpc, kind: freeze|deactivate|close, table, authority, to?, viaTable?}
//                                      -> {transaction}: that instruction of the table,
//                                         its address read from another table with `viaTable`
//   POST /verify    {transaction, pubkey}        -> {valid, signature}
//   POST /verifyMessage {message, signature, pubkey} -> {valid}
//   POST /disconnect {}                -> {ok}
//   GET  /events                       -> the session events seen, in order (a wallet's
//                                         wc_sessionDelete also as "session_delete_request"
//                                         with its {code, message})
//   GET  /responses                    -> every JSON-RPC response the client received, in
//                                         order, as {id, result, envelope} or {id, error,
//                                         envelope} (the envelope's SHA-256 in hex: one per
//                                         publication): also one for a request already
//                                         answered (an answer given again), which the client
//                                         itself passes over
import { createHash } from "node:crypto";
import { createServer } from "node:http";
import { SignClient } from "@walletconnect/sign-client";
import { getSdkError } from "@walletconnect/utils";
import {
  AddressLookupTableAccount,
  AddressLookupTableProgram,
  Authorized,
  Connection,
  Keypair,
  Lockup,
  PublicKey,
  StakeAuthorizationLayout,
  StakeProgram,
  SystemProgram,
  Transaction,
  TransactionInstruction,
  TransactionMessage,
  VersionedTransaction,
} from "@solana/web3.js";
import * as spl from "@solana/spl-token";
import { AuthorityType, createSetAuthorityInstruction } from "@solana/spl-token";
import { ed25519 } from "@noble/curves/ed25519";
import bs58 from "bs58";

const [relayUrl, projectId = "0123456789abcdef0123456789abcdef"] = process.argv.slice(2);

// Only this machine.
const realFetch = globalThis.fetch;
globalThis.fetch = (input, init) => {
  const url = new URL(typeof input === "string" ? input : input.url);
  if (!["127.0.0.1", "localhost"].includes(url.hostname)) return Promise.reject(new Error(`refused to reach ${url.host}`));
  return realFetch(input, init);
};

// Storage in memory: nothing written to disk.
const kept = new Map();
const storage = {
  getKeys: async () => [...kept.keys()],
  getEntries: async () => [...kept.entries()],
  getItem: async (k) => kept.get(k),
  setItem: async (k, v) => void kept.set(k, v),
  removeItem: async (k) => void kept.delete(k),
};

const events = [];
const responses = [];
let client;
let approval;
let session;

async function ensureClient(metadata = {}) {
  if (client) return client;
  client = await SignClient.init({
    projectId,
    relayUrl,
    storage,
    telemetryEnabled: false,
    logger: "silent",
    metadata: { name: "Test Dapp", description: "a dapp of the tests", url: "https://dapp.test", icons: [], ...metadata },
  });
  for (const name of ["session_delete", "session_event", "session_update", "session_expire", "session_ping"]) {
    client.on(name, (e) => events.push({ name, topic: e?.topic, params: e?.params ?? null }));
  }
  // Each response as it arrives, before the client matches it to a request
  // it waits on (a second answer to one finds none, and is dropped there),
  // with the digest of the envelope it came in: one publication handed over
  // twice is seen twice with one digest.
  const onRelayMessage = client.engine.onRelayMessage.bind(client.engine);
  client.engine.onRelayMessage = async (event) => {
    try {
      const m = await client.core.crypto.decode(event.topic, event.message);
      if (m && m.id !== undefined && m.method === undefined) {
        const envelope = createHash("sha256").update(event.message).digest("hex");
        responses.push(m.error !== undefined ? { id: m.id, error: m.error, envelope } : { id: m.id, result: m.result, envelope });
      }
    } catch {
      // not one this client can open: the client itself says so
    }
    return onRelayMessage(event);
  };
  // The client's "session_delete" event carries no reason: the wallet's
  // wc_sessionDelete request is kept as it arrives, its reason with it.
  const onDelete = client.engine.onSessionDeleteRequest;
  client.engine.onSessionDeleteRequest = (topic, payload) => {
    events.push({ name: "session_delete_request", topic, params: payload?.params ?? null });
    return onDelete(topic, payload);
  };
  return client;
}

const withTimeout = (p, ms, what) =>
  Promise.race([p, new Promise((_, rej) => setTimeout(() => rej(new Error(`${what}: no answer in ${ms} ms`)), ms))]);

// An unsigned transaction paid by `payer`: legacy, or v0 with the accounts of
// `inTable` in an address lookup table written into the runtime.
async function unsigned(rpc, payer, instructions, inTable = []) {
  const conn = new Connection(rpc, "confirmed");
  const { blockhash } = await conn.getLatestBlockhash();
  if (!inTable.length) {
    const tx = new Transaction().add(...instructions);
    tx.feePayer = payer;
    tx.recentBlockhash = blockhash;
    return tx.serialize({ requireAllSignatures: false, verifySignatures: false }).toString("base64");
  }
  const key = Keypair.generate().publicKey;
  const data = Buffer.alloc(56 + 32 * inTable.length);
  data.writeUInt32LE(1, 0);
  data.writeBigUInt64LE(0xffffffffffffffffn, 4);
  data[20] = inTable.length;
  inTable.forEach((a, i) => a.toBuffer().copy(data, 56 + 32 * i));
  const call = async (method, params) => {
    const r = await fetch(rpc, { method: "POST", headers: { "content-type": "application/json" },
      body: JSON.stringify({ jsonrpc: "2.0", id: 1, method, params }) });
    return (await r.json()).result;
  };
  const lamports = await call("getMinimumBalanceForRentExemption", [data.length]);
  await call("zazuTest_setAccount", [{ address: key.toBase58(), lamports, owner: "AddressLookupTab1e1111111111111111111111111",
    data: data.toString("base64") }]);
  const table = new AddressLookupTableAccount({ key, state: { deactivationSlot: 0xffffffffffffffffn, lastExtendedSlot: 0,
    lastExtendedSlotStartIndex: inTable.length, authority: undefined, addresses: inTable } });
  const message = new TransactionMessage({ payerKey: payer, recentBlockhash: blockhash, instructions }).compileToV0Message([table]);
  return Buffer.from(new VersionedTransaction(message).serialize()).toString("base64");
}

// Sends a transaction signed by `signers` (the first pays) and waits until it landed.
async function land(rpc, instructions, signers) {
  const conn = new Connection(rpc, "confirmed");
  const tx = new Transaction().add(...instructions);
  tx.feePayer = signers[0].publicKey;
  tx.recentBlockhash = (await conn.getLatestBlockhash()).blockhash;
  tx.sign(...signers);
  const signature = await conn.sendRawTransaction(tx.serialize());
  for (let i = 0; i < 200; i++) {
    const { value } = await conn.getSignatureStatuses([signature]);
    if (value[0]?.err) throw new Error("failed on the runtime: " + JSON.stringify(value[0].err));
    if (value[0]?.confirmationStatus) return signature;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error("not landed: " + signature);
}

const routes = {
  async "/connect"(b) {
    const c = await ensureClient(b.metadata);
    const chains = b.chains ?? ["solana:EtWTRABZaYq6iMfeYKouRu166VU2xqa1"];
    const methods = b.methods ?? ["solana_signTransaction", "solana_signMessage", "solana_signAndSendTransaction"];
    const r = await c.connect({ optionalNamespaces: { solana: { chains, methods, events: [] } } });
    approval = r.approval();
    approval.catch(() => {});
    return { uri: r.uri };
  },
  async "/approval"(b) {
    try {
      session = await withTimeout(approval, b.timeoutMs ?? 20000, "approval");
      return { topic: session.topic, namespaces: session.namespaces, peer: session.peer.metadata, expiry: session.expiry };
    } catch (e) {
      return { error: String(e?.message ?? e) };
    }
  },
  async "/request"(b) {
    const chainId = session.namespaces.solana.chains?.[0] ?? session.namespaces.solana.accounts[0].split(":").slice(0, 2).join(":");
    try {
      const result = await withTimeout(
        client.request({ topic: session.topic, chainId, request: { method: b.method, params: b.params } }),
        b.timeoutMs ?? 30000,
        b.method,
      );
      return { result };
    } catch (e) {
      return { error: { code: e?.code ?? null, message: String(e?.message ?? e) } };
    }
  },
  async "/requests"(b) {
    const chainId = session.namespaces.solana.chains?.[0] ?? session.namespaces.solana.accounts[0].split(":").slice(0, 2).join(":");
    const one = async (params) => {
      try {
        const result = await withTimeout(
          client.request({ topic: session.topic, chainId, request: { method: b.method, params } }),
          b.timeoutMs ?? 30000,
          b.method,
        );
        return { result };
      } catch (e) {
        return { error: { code: e?.code ?? null, message: String(e?.message ?? e) } };
      }
    };
    const asked = [];
    for (const params of b.params) {
      asked.push(one(params));
      await new Promise((r) => setTimeout(r, 2));
    }
    return { answers: await Promise.all(asked) };
  },
  async "/rawRequest"(b) {
    // The client's checks of a request (such as its chain) are skipped for this one.
    const check = client.engine.isValidRequest;
    client.engine.isValidRequest = async () => {};
    try {
      const result = await withTimeout(
        client.request({ topic: session.topic, chainId: b.chainId, request: { method: b.method, params: b.params } }),
        b.timeoutMs ?? 30000,
        b.method,
      );
      return { result };
    } catch (e) {
      return { error: { code: e?.code ?? null, message: String(e?.message ?? e) } };
    } finally {
      client.engine.isValidRequest = check;
    }
  },
  async "/session"() {
    const s = client.session.get(session.topic);
    return { topic: s.topic, acknowledged: s.acknowledged };
  },
  async "/transfer"(b) {
    const conn = new Connection(b.rpc, "confirmed");
    const tx = new Transaction().add(
      SystemProgram.transfer({ fromPubkey: new PublicKey(b.from), toPubkey: new PublicKey(b.to), lamports: b.lamports }),
    );
    tx.feePayer = new PublicKey(b.from);
    tx.recentBlockhash = (await conn.getLatestBlockhash()).blockhash;
    return { transaction: tx.serialize({ requireAllSignatures: false, verifySignatures: false }).toString("base64") };
  },
  // A token transfer (TransferChecked) from the wallet's associated token
  // account of `mint` to that of `to`, paid by the wallet.
  async "/tokenTransfer"(b) {
    const conn = new Connection(b.rpc, "confirmed");
    const token = new PublicKey("TokenkegQfeZyiNwAJbNbGKPFXCWuBvf9Ss623VQ5DA");
    const ataProgram = new PublicKey("ATokenGPvbdGVxr1b2hvZbsiqW5xWH25efTNsLJA8knL");
    const owner = new PublicKey(b.from);
    const mint = new PublicKey(b.mint);
    const ata = (w) => PublicKey.findProgramAddressSync([w.toBuffer(), token.toBuffer(), mint.toBuffer()], ataProgram)[0];
    const data = Buffer.alloc(10);
    data[0] = 12;
    data.writeBigUInt64LE(BigInt(b.amount), 1);
    data[9] = b.decimals;
    const tx = new Transaction().add(
      new TransactionInstruction({
        programId: token,
        keys: [
          { pubkey: ata(owner), isSigner: false, isWritable: true },
          { pubkey: mint, isSigner: false, isWritable: false },
          { pubkey: ata(new PublicKey(b.to)), isSigner: false, isWritable: true },
          { pubkey: owner, isSigner: true, isWritable: false },
        ],
        data,
      }),
    );
    tx.feePayer = owner;
    tx.recentBlockhash = (await conn.getLatestBlockhash()).blockhash;
    return { transaction: tx.serialize({ requireAllSignatures: false, verifySignatures: false }).toString("base64") };
  },
  async "/assign"(b) {
    const conn = new Connection(b.rpc, "confirmed");
    const tx = new Transaction().add(
      SystemProgram.assign({ accountPubkey: new PublicKey(b.account), programId: new PublicKey(b.program) }),
    );
    tx.feePayer = new PublicKey(b.account);
    tx.recentBlockhash = (await conn.getLatestBlockhash()).blockhash;
    return { transaction: tx.serialize({ requireAllSignatures: false, verifySignatures: false }).toString("base64") };
  },
  async "/stakeAuthorize"(b) {
    const conn = new Connection(b.rpc, "confirmed");
    const tx = StakeProgram.authorize({
      stakePubkey: new PublicKey(b.stake),
      authorizedPubkey: new PublicKey(b.authority),
      newAuthorizedPubkey: new PublicKey(b.to),
      stakeAuthorizationType: StakeAuthorizationLayout[b.role],
    });
    tx.feePayer = new PublicKey(b.authority);
    tx.recentBlockhash = (await conn.getLatestBlockhash()).blockhash;
    return { transaction: tx.serialize({ requireAllSignatures: false, verifySignatures: false }).toString("base64") };
  },
  async "/setAuthority"(b) {
    const conn = new Connection(b.rpc, "confirmed");
    const tx = new Transaction().add(
      createSetAuthorityInstruction(
        new PublicKey(b.account),
        new PublicKey(b.authority),
        AuthorityType[b.type],
        b.to ? new PublicKey(b.to) : null,
      ),
    );
    tx.feePayer = new PublicKey(b.authority);
    tx.recentBlockhash = (await conn.getLatestBlockhash()).blockhash;
    return { transaction: tx.serialize({ requireAllSignatures: false, verifySignatures: false }).toString("base64") };
  },
  async "/token22Mint"(b) {
    const conn = new Connection(b.rpc, "confirmed");
    const payer = Keypair.generate();
    const mint = Keypair.generate();
    await conn.requestAirdrop(payer.publicKey, 1_000_000_000);
    const authority = new PublicKey(b.authority);
    const T22 = spl.TOKEN_2022_PROGRAM_ID;
    const E = spl.ExtensionType;
    const space = spl.getMintLen([E.TransferFeeConfig, E.TransferHook, E.MetadataPointer, E.DefaultAccountState]);
    await land(b.rpc, [
      SystemProgram.createAccount({ fromPubkey: payer.publicKey, newAccountPubkey: mint.publicKey, space, programId: T22,
        lamports: await conn.getMinimumBalanceForRentExemption(space) }),
      spl.createInitializeTransferFeeConfigInstruction(mint.publicKey, authority, authority, b.feeBps, BigInt(b.maxFee), T22),
      spl.createInitializeTransferHookInstruction(mint.publicKey, authority, new PublicKey(b.hook), T22),
      spl.createInitializeMetadataPointerInstruction(mint.publicKey, authority, new PublicKey(b.metadata), T22),
      spl.createInitializeDefaultAccountStateInstruction(mint.publicKey, spl.AccountState.Initialized, T22),
      spl.createInitializeMintInstruction(mint.publicKey, 6, authority, authority, T22),
    ], [payer, mint]);
    return { mint: mint.publicKey.toBase58() };
  },
  async "/token22Update"(b) {
    const T22 = spl.TOKEN_2022_PROGRAM_ID;
    const mint = new PublicKey(b.mint);
    const authority = new PublicKey(b.authority);
    const ix = {
      transferHook: () => spl.createUpdateTransferHookInstruction(mint, authority, new PublicKey(b.to), [], T22),
      transferFee: () => spl.createSetTransferFeeInstruction(mint, authority, [], b.bps, BigInt(b.maxFee), T22),
      metadataPointer: () => spl.createUpdateMetadataPointerInstruction(mint, authority, new PublicKey(b.to), [], T22),
      frozenByDefault: () => spl.createUpdateDefaultAccountStateInstruction(mint, spl.AccountState.Frozen, authority, [], T22),
    }[b.kind]();
    return { transaction: await unsigned(b.rpc, authority, [ix], b.table ? [mint] : []) };
  },
  async "/stakeCreate"(b) {
    const from = new PublicKey(b.from);
    const stake = await PublicKey.createWithSeed(from, b.seed, StakeProgram.programId);
    const tx = StakeProgram.createAccountWithSeed({ fromPubkey: from, stakePubkey: stake, basePubkey: from, seed: b.seed,
      authorized: new Authorized(new PublicKey(b.staker), new PublicKey(b.withdrawer)), lockup: new Lockup(0, 0, PublicKey.default),
      lamports: b.lamports });
    return { transaction: await unsigned(b.rpc, from, tx.instructions), stake: stake.toBase58() };
  },
  // An address lookup table of `authority` (a stand-in account, as the
  // runtime's program lays it out), holding one address.
  async "/lookupTable"(b) {
    const key = Keypair.generate().publicKey;
    const data = Buffer.alloc(56 + 32);
    data.writeUInt32LE(1, 0);
    data.writeBigUInt64LE(0xffffffffffffffffn, 4);
    data[21] = 1;
    new PublicKey(b.authority).toBuffer().copy(data, 22);
    Keypair.generate().publicKey.toBuffer().copy(data, 56);
    const r = await fetch(b.rpc, { method: "POST", headers: { "content-type": "application/json" },
      body: JSON.stringify({ jsonrpc: "2.0", id: 1, method: "getMinimumBalanceForRentExemption", params: [data.length] }) });
    const lamports = (await r.json()).result;
    await fetch(b.rpc, { method: "POST", headers: { "content-type": "application/json" },
      body: JSON.stringify({ jsonrpc: "2.0", id: 1, method: "zazuTest_setAccount", params: [{ address: key.toBase58(),
        lamports, owner: "AddressLookupTab1e1111111111111111111111111", data: data.toString("base64") }] }) });
    return { table: key.toBase58(), lamports };
  },
  // The table's FreezeLookupTable, DeactivateLookupTable or
  // CloseLookupTable (its rent to `to`), paid by its authority; with
  // `viaTable`, the table's own address is read from another lookup table.
  async "/lookupTableIx"(b) {
    const P = AddressLookupTableProgram;
    const lookupTable = new PublicKey(b.table), authority = new PublicKey(b.authority);
    const ix = {
      freeze: () => P.freezeLookupTable({ lookupTable, authority }),
      deactivate: () => P.deactivateLookupTable({ lookupTable, authority }),
      close: () => P.closeLookupTable({ lookupTable, authority, recipient: new PublicKey(b.to) }),
    }[b.kind]();
    return { transaction: await unsigned(b.rpc, authority, [ix], b.viaTable ? [lookupTable] : []) };
  },
  async "/stakeWithdraw"(b) {
    const tx = StakeProgram.withdraw({ stakePubkey: new PublicKey(b.stake), authorizedPubkey: new PublicKey(b.authority),
      toPubkey: new PublicKey(b.to), lamports: b.lamports });
    return { transaction: await unsigned(b.rpc, new PublicKey(b.authority), tx.instructions) };
  },
  async "/nonceWithdraw"(b) {
    const ix = SystemProgram.nonceWithdraw({ noncePubkey: new PublicKey(b.nonce), authorizedPubkey: new PublicKey(b.authority),
      toPubkey: new PublicKey(b.to), lamports: b.lamports });
    return { transaction: await unsigned(b.rpc, new PublicKey(b.authority), [ix]) };
  },
  async "/durableTransfer"(b) {
    const conn = new Connection(b.rpc, "confirmed");
    const nonce = await conn.getNonce(new PublicKey(b.nonce));
    const from = new PublicKey(b.from);
    const tx = new Transaction();
    tx.add(SystemProgram.nonceAdvance({ noncePubkey: new PublicKey(b.nonce), authorizedPubkey: from }),
      SystemProgram.transfer({ fromPubkey: from, toPubkey: new PublicKey(b.to), lamports: b.lamports }));
    tx.feePayer = from;
    tx.recentBlockhash = nonce.nonce;
    return { transaction: tx.serialize({ requireAllSignatures: false, verifySignatures: false }).toString("base64") };
  },
  async "/verify"(b) {
    const tx = Transaction.from(Buffer.from(b.transaction, "base64"));
    const entry = tx.signatures.find((s) => s.publicKey.toBase58() === b.pubkey);
    return { valid: tx.verifySignatures(), signature: entry?.signature ? bs58.encode(entry.signature) : null };
  },
  async "/verifyMessage"(b) {
    const valid = ed25519.verify(bs58.decode(b.signature), bs58.decode(b.message), new PublicKey(b.pubkey).toBytes());
    return { valid };
  },
  async "/disconnect"() {
    await client.disconnect({ topic: session.topic, reason: getSdkError("USER_DISCONNECTED") });
    return { ok: true };
  },
  async "/events"() {
    return events;
  },
  async "/responses"() {
    return responses;
  },
  async "/sessions"() {
    return client ? client.session.getAll().map((s) => s.topic) : [];
  },
};

const server = createServer((req, res) => {
  let raw = "";
  req.on("data", (c) => (raw += c));
  req.on("end", async () => {
    const route = routes[req.url];
    if (!route) return res.writeHead(404).end("no such route");
    try {
      const out = await route(raw ? JSON.parse(raw) : {});
      res.writeHead(200, { "content-type": "application/json" }).end(JSON.stringify(out ?? null));
    } catch (e) {
      res.writeHead(500, { "content-type": "text/plain" }).end(String(e?.stack ?? e));
    }
  });
});
server.listen(0, "127.0.0.1", () => console.log(`LISTENING ${server.address().port}`));
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
process.on("SIGTERM", () => process.exit(0));
