#pragma once
// The service layer's user-visible texts.
namespace zazu_service::texts {

inline constexpr const char* kFailedToLoadWallets = "Failed to load wallets: ";
inline constexpr const char* kFailedToGenerate = "Failed to generate wallet: ";
inline constexpr const char* kFailedToImport = "Failed to import: ";
inline constexpr const char* kInvalidBase58Key = "Invalid base58 private key: ";
inline constexpr const char* kEncryptionFailed = "Encryption failed: ";
inline constexpr const char* kFailedToSave = "Failed to save wallet: ";
inline constexpr const char* kFailedToDelete = "Failed to delete wallet: ";
inline constexpr const char* kFailedToRename = "Failed to rename wallet: ";
inline constexpr const char* kNameHasControls = "Invalid wallet name: it must not contain control characters";
// A new or changed name another wallet already has: an agent's request by
// that name could not say which wallet it means.
inline constexpr const char* kNameTaken = "Wallet with this name already exists";
inline constexpr const char* kFailedToUpdateSettings = "Failed to update settings: ";
inline constexpr const char* kFailedToUpdatePin = "Failed to update pin: ";

inline constexpr const char* kFailedToListContacts = "Failed to list address book: ";
inline constexpr const char* kFailedToAddContact = "Failed to add contact: ";
inline constexpr const char* kFailedToUpdateContact = "Failed to update contact: ";
inline constexpr const char* kFailedToDeleteContact = "Failed to delete contact: ";
// Text that reads as an address is that address wherever it is typed: a
// contact named by one would stand for another address.
inline constexpr const char* kContactNameIsAddress =
    "A contact's name cannot be a Solana address: give the contact a name that is not an address";
// A contact's address is unique on its network: "Another contact already
// has the address <address>".
inline constexpr const char* kContactAddressTaken = "Another contact already has the address ";
// A contact deleted meanwhile (by another front end, or an agent).
inline constexpr const char* kContactAlreadyDeleted = "The contact was already deleted";
inline constexpr const char* kContactNoLongerExists = "The contact no longer exists: it was deleted";
inline constexpr const char* kFailedToListRequests = "Failed to list requests: ";
inline constexpr const char* kFailedToDeleteRequest = "Failed to delete request: ";
inline constexpr const char* kFailedToStoreRequest = "Failed to store request: ";
inline constexpr const char* kFailedToApproveRequest = "Failed to approve request: ";
inline constexpr const char* kFailedToDenyRequest = "Failed to deny request: ";
inline constexpr const char* kFailedToAskAgain = "Failed to put the request back to waiting: ";
inline constexpr const char* kFailedToRecordOutcome = "Failed to record the outcome of a request: ";

inline constexpr const char* kFailedToLookUpKey = "Failed to look up SLK: ";
inline constexpr const char* kKeyLookupFailed = "SLK lookup failed: ";
inline constexpr const char* kFailedToCharge = "Failed to record the use of the SLK: ";
// What the usage history says of a use an earlier run left in flight.
inline constexpr const char* kStoppedBeforeSent = "The daemon stopped before the transaction was sent";
inline constexpr const char* kExpiredUnsent =
    "The daemon stopped after signing; the transaction never landed and its blockhash has expired";
inline constexpr const char* kInterruptedFailed = "Transaction failed: ";
// A transaction whose outcome was not known, found later never to have
// landed: the chain is past the life of its blockhash and no history holds it.
inline constexpr const char* kNeverLanded = "The transaction never landed and its blockhash has expired";
inline constexpr const char* kInterruptedUnknown =
    "The daemon stopped while the transaction was under way; its outcome is not known (check the history)";
inline constexpr const char* kInterruptedNoOutcome = "The daemon stopped before the outcome was recorded";
// A use or request whose recorded transaction belongs to another (two rows
// with one signature, written by an older build): not its own.
inline constexpr const char* kAnotherOwnsIt =
    "Not sent as its own: the same transaction (the same transfer, with the same blockhash) belongs to another "
    "request, and the network ran it once";
// What an agent's send is answered when every read found its transaction
// nowhere once its blockhash had expired: reads can be wrong ("… (signature
// <signature>)"; under a key, given back and held back, and until when:
// "…); what it took from the key (<what>) is given back but held back until
// <time>, while the network may still show it").
inline constexpr const char* kGivenBackOnAbsence =
    "Transaction not confirmed: it was found nowhere once its blockhash had expired, but it may still land: check the "
    "history before sending again (signature ";
inline constexpr const char* kGivenBackOnAbsenceEnd = "); what it took from the key (";
inline constexpr const char* kGivenBackOnAbsenceHeld = ") is given back but held back until ";
inline constexpr const char* kGivenBackOnAbsenceWhile = ", while the network may still show it";
// What a keyed send whose transaction may still land (sent, its outcome not
// known) adds to its answer: what the key keeps charged, and until when it
// holds it back should it never land ("…; the key keeps 0.04 SOL and
// 0.000005 SOL in fees and rent charged until …").
inline constexpr const char* kKeyKeeps = "; the key keeps ";
inline constexpr const char* kKeyKeepsUntil =
    " charged until the network tells whether it landed; should it never land, they are given back but held back "
    "until ";
// What a key's use took, in those texts: "0.04 SOL", "40 of token <mint>",
// and " and 0.000005 SOL in fees and rent".
inline constexpr const char* kKeyTookSol = " SOL";
inline constexpr const char* kKeyTookToken = " of token ";
inline constexpr const char* kKeyTookCost = " SOL in fees and rent";
// An approved request's transaction whose signature could not be stored on
// its row before sending: not sent.
inline constexpr const char* kFailedToRecordSigned = "Failed to record the transaction on its request: ";
// A front end's send whose transaction could not be stored as its own
// before sending: not sent.
inline constexpr const char* kFailedToRecordSent = "Failed to record the transaction before sending it: ";

inline constexpr const char* kWalletNotFound = "Wallet not found";
inline constexpr const char* kDbError = "DB error: ";
inline constexpr const char* kWrongPassword = "Wrong password";
inline constexpr const char* kInvalidProtection = "Invalid protection level: ";
inline constexpr const char* kSecretsNotFound = "Wallet secrets not found";
inline constexpr const char* kDecrypt = "Decrypt: ";
inline constexpr const char* kEncrypt = "Encrypt: ";
inline constexpr const char* kDbUpdate = "DB update: ";

inline constexpr const char* kWalletLocked = "Wallet is locked";
inline constexpr const char* kInvalidKey = "Invalid key: ";
inline constexpr const char* kInvalidKeypair = "Invalid keypair: ";
inline constexpr const char* kSendFailed = "Send failed: ";
// A transaction nothing of which was handed to the network, and why.
inline constexpr const char* kNotSent = "Transaction not sent: ";
// "not enough SOL (balance 0.500000000 SOL, needed 1.000005000 SOL)"
inline constexpr const char* kNotEnoughSol = "not enough SOL (balance ";
inline constexpr const char* kNotEnoughSolNeeded = " SOL, needed ";
inline constexpr const char* kNotEnoughSolEnd = " SOL)";
// A first transfer to an account that does not exist yet, below what such an
// account must hold: "the recipient {address} is a new account: it must
// receive at least {minimum} SOL (the rent-exempt minimum)".
inline constexpr const char* kRecipientRentPrefix = "the recipient ";
inline constexpr const char* kRecipientRentMiddle = " is a new account: it must receive at least ";
inline constexpr const char* kRentEnd = " SOL (the rent-exempt minimum)";
// A send that would leave the wallet holding less than that minimum (but not
// nothing): "the wallet would keep {left} SOL, less than {minimum} SOL (the
// rent-exempt minimum): send at most {most} SOL, or all {all} SOL".
inline constexpr const char* kSenderRentPrefix = "the wallet would keep ";
inline constexpr const char* kSenderRentLess = " SOL, less than ";
inline constexpr const char* kSenderRentMost = ": send at most ";
inline constexpr const char* kSenderRentAll = " SOL, or all ";
inline constexpr const char* kSenderRentEnd = " SOL";
inline constexpr const char* kTokenSendFailed = "Token send failed: ";
// A token send beyond what the wallet's account of it holds: "not enough
// USDC: holds 1.500000, needs 2.000000" (the symbol, else the mint).
inline constexpr const char* kNotEnoughToken = "not enough ";
inline constexpr const char* kNotEnoughTokenHolds = ": holds ";
inline constexpr const char* kNotEnoughTokenNeeds = ", needs ";
// A recipient that is no address, refused before the chain is asked:
// "Invalid recipient: "hello world" is not a Solana address".
inline constexpr const char* kNotAnAddress = "Invalid recipient: \"";
inline constexpr const char* kNotAnAddressEnd = "\" is not a Solana address";
inline constexpr const char* kAirdropFailed = "Airdrop failed: ";
inline constexpr const char* kCloseFailed = "Close failed: ";
inline constexpr const char* kQuoteFailed = "Quote failed: ";
inline constexpr const char* kSwapTxBuildFailed = "Swap tx build failed: ";
// A fresh quote below the confirmed minimum: "{new} where {confirmed}".
inline constexpr const char* kSwapBelowConfirmed = "Swap refused: the price moved; the swap now promises at least ";
// A swap sent with a confirmed minimum output of 0.
inline constexpr const char* kSwapZeroMinimum =
    "Swap refused: a minimum output of 0 would accept receiving nothing; quote again";
// A swap asked with a slippage that gives up all of its output:
// "{kSwapSlippageAll}{bps}{kSwapSlippageAllMost}{most} bps".
inline constexpr const char* kSwapSlippageAll = "Swap refused: a slippage of ";
inline constexpr const char* kSwapSlippageAllMost = " bps would accept receiving nothing; ask for at most ";
// A quote refused by its check against the other platform's.
inline constexpr const char* kSwapRefused = "Swap refused: ";
// A quote no reference could check, where one must: "{platform}: {why}".
inline constexpr const char* kSwapUnchecked = "Swap refused: no independent quote could check it (";
inline constexpr const char* kSwapSendFailed = "Swap send failed: ";
inline constexpr const char* kFailedToGetTransactions = "Failed to get transactions: ";
// A read whose endpoint gave no answer: "The network could not be reached at
// {host} ({cause})".
inline constexpr const char* kNetworkUnreachable = "The network could not be reached at ";
// History read from the chain that the database could not keep: "... ({the
// database's error})", then what the chain alone could not give.
inline constexpr const char* kHistoryDiskFull =
    "Failed to get transactions: the disk is full, so the history read could not be stored (";
inline constexpr const char* kHistoryNotStored = "Failed to get transactions: the history read could not be stored (";
// A page whose stretch of history the chain kept giving without an end.
inline constexpr const char* kHistoryNotReadWhole =
    "Failed to get transactions: the history up to this page could not be read whole from the network";
inline constexpr const char* kInvalidAmount = "Invalid amount";
inline constexpr const char* kInvalidAmountPrefix = "Invalid amount: ";
inline constexpr const char* kInvalidMint = "Invalid mint address: ";
inline constexpr const char* kInvalidWalletAddress = "Invalid wallet address: ";
inline constexpr const char* kMintUnreadable = "Could not read the mint's decimals: ";
// Why the rent of a new token account of a mint cannot be said.
inline constexpr const char* kMintNotFound = "no mint account at ";
inline constexpr const char* kMintNotSized = "not a mint whose token accounts' size is known here: ";

// Relay registration.
inline constexpr const char* kRegistrationFailed = "Relay registration failed: ";
inline constexpr const char* kRegistrationFailedStatus = "Relay registration failed (";
inline constexpr const char* kInvalidRelayReply = "Invalid relay response: ";
inline constexpr const char* kMissingRelayCode = "Missing relay_code in response";
inline constexpr const char* kMissingRelaySecret = "Missing relay_secret in response";

// Settings and endpoint overrides.
inline constexpr const char* kInvalidSettings = "Invalid settings JSON: ";
inline constexpr const char* kSaveSettingsFailed = "Failed to save settings: ";
inline constexpr const char* kSaveFailed = "Failed to save: ";
inline constexpr const char* kInvalidRpcUrl = " RPC URL: must be an http:// or https:// URL";

}  // namespace zazu_service::texts
