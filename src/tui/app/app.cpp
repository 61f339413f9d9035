/*
 * Implements the small state changes and lookups behind the UI's records: secret editing, wallet
 * status and balances, the combined dapp list and the closing notices. Pairing ages pass through
 * one clock reader and one clamped subtraction, so a bad clock makes a pairing look new, not
 * ancient. Lookups return pointers into the state's own containers, or null when nothing matches,
 * so a caller must not hold one across a change to that container.
 */
#include "tui/app/app.hpp"

#include <array>
#include <ctime>

namespace zazu_tui::app {

namespace {

// Indexed by the enumerator's value in debug_name without a bounds check, so the names must follow
// the order of WalletView exactly. A view inserted in the middle of the enum needs its name at the
// same place here.
constexpr std::array<std::string_view, 38> kWalletViewNames = {
    "List", "SelectChainNetwork", "Create", "Import", "SelectDerivation", "ImportSeed", "ImportPrivateKey",
    "SelectProtection", "EnterKeyFilePath", "SetPassword", "ConfirmPassword", "EnterPassword", "ShowSeed", "Details",
    "Receive", "Transfer", "TransferConfirm", "TransferPassword", "Airdrop", "DeleteConfirm",
    "ChangeProtectionCurrentPassword", "ChangeProtectionSelect", "ChangeProtectionNewPassword",
    "ChangeProtectionKeyFile", "ImportCheckingBalances", "ImportSelectCandidate", "ImportManualAccountIndex", "Rename",
    "TokenTransfer", "TokenTransferConfirm", "TokenTransferPassword", "CloseEmptyTokens", "CloseTokensPassword",
    "TokenDetails", "History", "Swap", "SwapQuote", "SwapPassword"};

// Unix seconds now; nullopt when the clock reads before 1970.
std::optional<std::uint64_t> unix_now() {
  const std::time_t t = std::time(nullptr);
  // std::time also reports failure as -1, which ends up here as well.
  if (t < 0) return std::nullopt;
  return static_cast<std::uint64_t>(t);
}

// A start later than now counts as age 0; the unsigned subtraction would otherwise wrap to a huge
// age and expire a new pairing at once.
std::uint64_t age_at(std::uint64_t started, std::optional<std::uint64_t> now) {
  if (!now || *now < started) return 0;
  return *now - started;
}

}  // namespace

std::string_view debug_name(WalletView v) { return kWalletViewNames[static_cast<std::size_t>(v)]; }

std::string_view link_state_text(LinkState state) {
  switch (state) {
    case LinkState::Connected: return "connected";
    case LinkState::Reconnecting: return "reconnecting";
    case LinkState::Gone: return "not running";
    case LinkState::Upgrading: return "upgrading its database";
  }
  // Reached only by a value outside the enumerators.
  return "connected";
}

CommandFailure no_daemon_link() { return CommandFailure{CommandFailure::Kind::Unreachable, "Connection closed", {}}; }

// Encodes the character as one to four UTF-8 bytes in a stack buffer. U+00E9, for example, becomes
// C3 A9.
void SecretField::push(char32_t c) {
  char buf[4];
  std::size_t n = 0;
  if (c < 0x80) {
    buf[n++] = static_cast<char>(c);
  } else if (c < 0x800) {
    buf[n++] = static_cast<char>(0xC0 | (c >> 6));
    buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    buf[n++] = static_cast<char>(0xE0 | (c >> 12));
    buf[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    buf[n++] = static_cast<char>(0xF0 | (c >> 18));
    buf[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    buf[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
  }
  // Growing the string moves it into a new buffer; the allocator wipes the old one.
  text.append(buf, n);
  // The buffer holds a piece of the secret, so it is zeroed before the stack space is reused.
  zazu_base::secure_zero(buf, sizeof buf);
}

// Steps back over continuation bytes (10xxxxxx) to the lead byte. For "a" followed by C3 A9, cut
// goes from 2 to 1 and both bytes go; an empty field stays as it is.
void SecretField::pop() {
  if (text.empty()) return;
  std::size_t cut = text.size() - 1;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  // Shrinking keeps the buffer, so the bytes are zeroed while they still belong to the text.
  zazu_base::secure_zero(text.data() + cut, text.size() - cut);
  text.resize(cut);
}

void WalletState::set_status(std::string message, StatusKind kind) {
  status_message = std::move(message);
  status_since = Clock::now();
  status_kind = kind;
}


void WalletState::record_balance(const std::string& id, std::uint64_t lamports) {
  for (auto& w : wallets)
    if (w.id == id) w.balance = lamports;
  // The id is noted even when no listed wallet has it, and a reading of 0 lamports counts as read
  // like any other.
  balances_read.insert(id);
}

const zazu_wallet::Wallet* WalletState::find(std::string_view id) const {
  for (const auto& w : wallets)
    if (w.id == id) return &w;
  return nullptr;
}

// Null means the daemon gave no network for this id; callers must handle that and not assume one.
const zazu_config::WalletNetwork* WalletState::network_of(std::string_view id) const {
  const auto it = networks.find(id);
  return it == networks.end() ? nullptr : &it->second;
}

// Minutes are rounded down: 59 gives "59s ago" and 119 gives "1m ago". Without a readable clock
// the text is "0s ago".
std::string PairingInfo::age_display() const {
  const std::uint64_t age = age_at(started_at, unix_now());
  if (age < 60) return std::to_string(age) + "s ago";
  return std::to_string(age / 60) + "m ago";
}

// The cursor is one index over pairings, then proposals, then sessions. With 2 pairings, 1
// proposal and 3 sessions, selected 4 is session 1, and 6 is past the end and gives None. The
// order here must match the order in which the rows are listed.
WcState::Selected WcState::selected_item() const {
  const std::size_t p = pairings.size(), q = proposals.size(), s = sessions.size();
  if (selected < p) return {ItemKind::Pairing, selected};
  if (selected < p + q) return {ItemKind::Proposal, selected - p};
  if (selected < p + q + s) return {ItemKind::Session, selected - p - q};
  return {ItemKind::None, selected - p - q};
}

std::size_t WcState::expire_pairings(std::uint64_t now) {
  std::size_t changed = 0;
  for (auto& pi : pairings) {
    // Proposed and Connected pairings have had an answer, so they do not time out.
    if (pi.status != PairingStatus::Connecting && pi.status != PairingStatus::Waiting) continue;
    if (age_at(pi.started_at, now) > 120) {
      pi.status = PairingStatus::Failed;
      pi.failure = std::string(kLoginCodeExpired);
      ++changed;
    }
  }
  const std::size_t before = pairings.size();
  std::erase_if(pairings, [now](const PairingInfo& pi) {
    // The age still counts from started_at, not from the failure: an offer failed at 121 s goes
    // once it is 301 s old. Pairings that failed for another reason go by the same limit.
    return pi.status == PairingStatus::Failed && age_at(pi.started_at, now) > 300;
  });
  return changed + (before - pairings.size());
}

std::size_t WcState::expire_pairings() {
  const auto now = unix_now();
  if (!now) {
    // Without a clock no offer ages; failed ones count as age 0.
    return 0;
  }
  return expire_pairings(*now);
}

ClosedNotice* App::shown_notice() {
  for (auto& n : closed_notices)
    if (n.screen == screen) return &n;
  return nullptr;
}

// Must pick the same notice as the overload above, so that what is read is also what the keys
// change.
const ClosedNotice* App::shown_notice() const {
  for (const auto& n : closed_notices)
    if (n.screen == screen) return &n;
  return nullptr;
}

App::App() {
  logs.push_back(LogEntry::create(zazu_logs::LogLevel::Info, zazu_logs::LogCategory::System,
                                  zazu_logs::LogAction::Startup, std::string(kStartupMessage)));
}

}  // namespace zazu_tui::app
