// Independent answers from npm implementations, for cross-checks in tests.
// Reads one JSON array of requests on standard input and writes one JSON array
// of answers (same order) on standard output. Each request is an object with
// an "op" member:
//   {op:"transfer", seed:hex32, to, lamports:"decimal", blockhash}  -> base64 of the signed legacy transaction
//   {op:"ata", wallet, mint, program}                              -> address
//   {op:"metadata", mint}                                          -> address
//   {op:"pda", seeds:[hex...], program}                           -> [address, bump]
//   {op:"oncurve", key:hex32}                                      -> boolean
//   {op:"derive", mnemonic, path}                                  -> address ("raw" path: first 32 seed bytes)
//   {op:"seed", mnemonic}                                          -> hex of the 64-byte seed
//   {op:"v0", payer_seed:hex32, other_seed:hex32|null, blockhash, lookup_table, lookup_addresses:[...], to_static, lamports}
//                                                                 -> base64 of a v0 transaction (unsigned slots zero)
//   {op:"authority", kind, ...}  -> {program, accounts:[...], data: base64}: an instruction that hands over an
//                                   authority, built by web3.js or spl-token (kind: stakeAuthorize, stakeAuthorizeWithSeed,
//                                   nonceAuthorize, assign, assignWithSeed, setAuthority, and the address lookup
//                                   table's lookupCreate, lookupFreeze, lookupDeactivate, lookupClose, lookupExtend)
//   {op:"mint2022", mint_authority, freeze_authority, decimals, supply:"decimal", extensions:[{type, ...}]}
//                                -> base64 of a Token-2022 mint's account data as spl-token lays it out (type:
//                                   TransferFeeConfig {config_authority, withdraw_authority, withheld, older, newer:
//                                   {epoch, max, bps}}, TransferHook {authority, program}, MetadataPointer {authority,
//                                   address}, DefaultAccountState {state}, PausableConfig {authority, paused},
//                                   InterestBearingConfig {authority, rate}; a key null is none)
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const web3 = require('@solana/web3.js');
const spl = require('@solana/spl-token');
const bip39 = require('bip39');
const { derivePath } = require('ed25519-hd-key');

const { PublicKey, Keypair, SystemProgram, Transaction, TransactionMessage, VersionedTransaction } = web3;
const hex = (h) => Buffer.from(h, 'hex');

function answer(r) {
  switch (r.op) {
    case 'transfer': {
      const from = Keypair.fromSeed(hex(r.seed));
      const tx = new Transaction({ feePayer: from.publicKey, recentBlockhash: r.blockhash });
      tx.add(SystemProgram.transfer({ fromPubkey: from.publicKey, toPubkey: new PublicKey(r.to), lamports: BigInt(r.lamports) }));
      tx.sign(from);
      return tx.serialize().toString('base64');
    }
    case 'ata':
      return spl.getAssociatedTokenAddressSync(new PublicKey(r.mint), new PublicKey(r.wallet), true, new PublicKey(r.program)).toBase58();
    case 'metadata': {
      const meta = new PublicKey('metaqbxxUerdq28cj1RbAWkYQm3ybzjb6a8bt518x1s');
      return PublicKey.findProgramAddressSync([Buffer.from('metadata'), meta.toBuffer(), new PublicKey(r.mint).toBuffer()], meta)[0].toBase58();
    }
    case 'pda': {
      const [k, bump] = PublicKey.findProgramAddressSync(r.seeds.map(hex), new PublicKey(r.program));
      return [k.toBase58(), bump];
    }
    case 'oncurve':
      return PublicKey.isOnCurve(hex(r.key));
    case 'seed':
      return bip39.mnemonicToSeedSync(r.mnemonic).toString('hex');
    case 'derive': {
      const seed = bip39.mnemonicToSeedSync(r.mnemonic);
      const key = r.path === 'raw' ? seed.subarray(0, 32) : derivePath(r.path, seed.toString('hex')).key;
      return Keypair.fromSeed(key).publicKey.toBase58();
    }
    case 'v0': {
      const payer = Keypair.fromSeed(hex(r.payer_seed));
      const table = new web3.AddressLookupTableAccount({
        key: new PublicKey(r.lookup_table),
        state: { deactivationSlot: BigInt('18446744073709551615'), lastExtendedSlot: 0, lastExtendedSlotStartIndex: 0,
          authority: undefined, addresses: r.lookup_addresses.map((a) => new PublicKey(a)) },
      });
      const ixs = [
        SystemProgram.transfer({ fromPubkey: payer.publicKey, toPubkey: new PublicKey(r.lookup_addresses[0]), lamports: BigInt(r.lamports) }),
        SystemProgram.transfer({ fromPubkey: payer.publicKey, toPubkey: new PublicKey(r.to_static), lamports: BigInt(r.lamports) }),
      ];
      const signers = [payer];
      if (r.other_seed) {
        const other = Keypair.fromSeed(hex(r.other_seed));
        ixs.push(SystemProgram.transfer({ fromPubkey: other.publicKey, toPubkey: payer.publicKey, lamports: 1n }));
        signers.push(other);
      }
      const msg = new TransactionMessage({ payerKey: payer.publicKey, recentBlockhash: r.blockhash, instructions: ixs })
        .compileToV0Message([table]);
      const tx = new VersionedTransaction(msg);
      if (r.sign) tx.sign(signers);
      return Buffer.from(tx.serialize()).toString('base64');
    }
    case 'authority': {
      const k = (x) => new PublicKey(x);
      const role = (x) => web3.StakeAuthorizationLayout[x];
      let ix;
      switch (r.kind) {
        case 'stakeAuthorize':
          ix = web3.StakeProgram.authorize({ stakePubkey: k(r.account), authorizedPubkey: k(r.authority),
            newAuthorizedPubkey: k(r.to), stakeAuthorizationType: role(r.role) }).instructions[0];
          break;
        case 'stakeAuthorizeWithSeed':
          ix = web3.StakeProgram.authorizeWithSeed({ stakePubkey: k(r.account), authorityBase: k(r.authority),
            authoritySeed: r.seed, authorityOwner: k(r.owner), newAuthorizedPubkey: k(r.to),
            stakeAuthorizationType: role(r.role) }).instructions[0];
          break;
        case 'nonceAuthorize':
          ix = SystemProgram.nonceAuthorize({ noncePubkey: k(r.account), authorizedPubkey: k(r.authority),
            newAuthorizedPubkey: k(r.to) });
          break;
        case 'assign':
          ix = SystemProgram.assign({ accountPubkey: k(r.account), programId: k(r.to) });
          break;
        case 'assignWithSeed':
          ix = SystemProgram.assign({ accountPubkey: k(r.account), basePubkey: k(r.authority), seed: r.seed,
            programId: k(r.to) });
          break;
        case 'setAuthority':
          ix = spl.createSetAuthorityInstruction(k(r.account), k(r.authority), spl.AuthorityType[r.type],
            r.to ? k(r.to) : null, [], k(r.program));
          break;
        case 'lookupCreate':
          ix = web3.AddressLookupTableProgram.createLookupTable({ authority: k(r.to), payer: k(r.authority),
            recentSlot: 1000 })[0];
          break;
        case 'lookupFreeze':
          ix = web3.AddressLookupTableProgram.freezeLookupTable({ lookupTable: k(r.account), authority: k(r.authority) });
          break;
        case 'lookupDeactivate':
          ix = web3.AddressLookupTableProgram.deactivateLookupTable({ lookupTable: k(r.account), authority: k(r.authority) });
          break;
        case 'lookupClose':
          ix = web3.AddressLookupTableProgram.closeLookupTable({ lookupTable: k(r.account), authority: k(r.authority),
            recipient: k(r.to) });
          break;
        case 'lookupExtend':
          ix = web3.AddressLookupTableProgram.extendLookupTable({ lookupTable: k(r.account), authority: k(r.authority),
            payer: k(r.authority), addresses: [k(r.to)] });
          break;
        default:
          throw new Error(`unknown authority kind ${r.kind}`);
      }
      return { program: ix.programId.toBase58(), accounts: ix.keys.map((m) => m.pubkey.toBase58()),
        data: Buffer.from(ix.data).toString('base64') };
    }
    case 'mint2022': {
      const key = (x) => (x ? new PublicKey(x) : PublicKey.default);
      const E = spl.ExtensionType;
      const types = r.extensions.map((e) => E[e.type]);
      const data = Buffer.alloc(spl.getMintLen(types));
      spl.MintLayout.encode({
        mintAuthorityOption: r.mint_authority ? 1 : 0, mintAuthority: key(r.mint_authority), supply: BigInt(r.supply ?? 0),
        decimals: r.decimals ?? 0, isInitialized: true, freezeAuthorityOption: r.freeze_authority ? 1 : 0,
        freezeAuthority: key(r.freeze_authority),
      }, data);
      data[spl.ACCOUNT_SIZE] = spl.AccountType.Mint;
      let at = spl.ACCOUNT_SIZE + spl.ACCOUNT_TYPE_SIZE;
      const fee = (f) => ({ epoch: BigInt(f.epoch), maximumFee: BigInt(f.max), transferFeeBasisPoints: f.bps });
      for (const e of r.extensions) {
        const [layout, value] = {
          TransferFeeConfig: () => [spl.TransferFeeConfigLayout, { transferFeeConfigAuthority: key(e.config_authority),
            withdrawWithheldAuthority: key(e.withdraw_authority), withheldAmount: BigInt(e.withheld ?? 0),
            olderTransferFee: fee(e.older), newerTransferFee: fee(e.newer) }],
          TransferHook: () => [spl.TransferHookLayout, { authority: key(e.authority), programId: key(e.program) }],
          MetadataPointer: () => [spl.MetadataPointerLayout, { authority: key(e.authority), metadataAddress: key(e.address) }],
          DefaultAccountState: () => [spl.DefaultAccountStateLayout, { state: e.state }],
          PausableConfig: () => [spl.PausableConfigLayout, { authority: key(e.authority), paused: e.paused }],
          InterestBearingConfig: () => [spl.InterestBearingMintConfigStateLayout, { rateAuthority: key(e.authority),
            initializationTimestamp: 0, preUpdateAverageRate: 0, lastUpdateTimestamp: 0, currentRate: e.rate }],
        }[e.type]();
        data.writeUInt16LE(E[e.type], at);
        data.writeUInt16LE(layout.span, at + 2);
        layout.encode(value, data, at + 4);
        at += 4 + layout.span;
      }
      return data.toString('base64');
    }
    default:
      throw new Error(`unknown op ${r.op}`);
  }
}

let input = '';
process.stdin.on('data', (c) => { input += c; });
process.stdin.on('end', () => {
  const out = JSON.parse(input).map((r) => {
    try { return answer(r); } catch (e) { return { error: e.message }; }
  });
  process.stdout.write(JSON.stringify(out));
});
