// Answers from the official WalletConnect JavaScript packages, for
// cross-checks in tests. Reads one JSON array of requests on standard input
// and writes one JSON array of answers (same order) on standard output; a
// request that throws answers {error: message}. Nothing here uses the network.
//   {op:"keypair"}                                   -> {privateKey, publicKey} (X25519, hex)
//   {op:"deriveSymKey", privateKey, publicKey}       -> hex of the session key
//   {op:"hashKey", key}                              -> topic (hex SHA-256 of the key bytes)
//   {op:"encrypt", symKey, message, iv?, type?, senderPublicKey?} -> base64 envelope
//   {op:"decrypt", symKey, encoded}                  -> the message as text
//   {op:"formatUri", topic, symKey, relayProtocol, expiryTimestamp?, methods?} -> "wc:" URI
//   {op:"verifyJWT", jwt}                            -> true or false
//   {op:"decodeJWT", jwt}                            -> {header, payload, issuerKey (hex)}
import * as utils from "@walletconnect/utils";
import * as relayAuth from "@walletconnect/relay-auth";

async function answer(r) {
  switch (r.op) {
    case "keypair":
      return utils.generateKeyPair();
    case "deriveSymKey":
      return utils.deriveSymKey(r.privateKey, r.publicKey);
    case "hashKey":
      return utils.hashKey(r.key);
    case "encrypt": {
      const params = { symKey: r.symKey, message: r.message };
      if (r.iv) params.iv = r.iv;
      if (r.type !== undefined) params.type = r.type;
      if (r.senderPublicKey) params.senderPublicKey = r.senderPublicKey;
      return utils.encrypt(params);
    }
    case "decrypt":
      return utils.decrypt({ symKey: r.symKey, encoded: r.encoded });
    case "formatUri": {
      const params = { protocol: "wc", version: 2, topic: r.topic, symKey: r.symKey, relay: { protocol: r.relayProtocol } };
      if (r.expiryTimestamp !== undefined) params.expiryTimestamp = r.expiryTimestamp;
      if (r.methods !== undefined) params.methods = r.methods;
      return utils.formatUri(params);
    }
    case "verifyJWT":
      return await relayAuth.verifyJWT(r.jwt);
    case "decodeJWT": {
      const d = relayAuth.decodeJWT(r.jwt);
      return {
        header: d.header,
        payload: d.payload,
        issuerKey: Buffer.from(relayAuth.decodeIss(d.payload.iss)).toString("hex"),
      };
    }
    default:
      throw new Error(`unknown op ${r.op}`);
  }
}

let input = "";
process.stdin.on("data", (c) => {
  input += c;
});
process.stdin.on("end", async () => {
  const out = [];
  for (const r of JSON.parse(input)) {
    try {
      out.push(await answer(r));
    } catch (e) {
      out.push({ error: e.message });
    }
  }
  process.stdout.write(JSON.stringify(out));
});
