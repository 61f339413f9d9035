// The dialogs that move money, as key sequences -> the daemon commands sent
// -> state and texts, with a scripted daemon and instant stand-ins for the
// chain calls: what the review shows is what is sent, once.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "fake_daemon.hpp"
#include "tui/app/services.hpp"
#include "solana/keys.hpp"
#include "tui/handlers/money.hpp"

// A namespace of their own: the test files are compiled together.
namespace zazu_tui::testing::money_tests {
namespace {

using app::WalletView;
using zazu_wallet::ProtectionLevel;

constexpr const char* kBob = "9WzDXwBbmkg8ZTbNMqUxvQRAyrZzDsGYdLVL9zYtAWWM";
constexpr const char* kMint = "4zMMC9srt5Ri5X14GAgXhaHii3GnPAEERYPJgZJDncDU";
constexpr const char* kOutMint = "Gh9ZwEmdLJ8DscKNTkTqPbNwLNNBjuSzaG9Vp2KGtKJr";
constexpr const char* kSig = "5VERv8NMvzbJMEkV8xnrLkEaWRtSz9CosKDYjCJjBRnbJLgp8uirBgmQpjKhoR4tjF3ZpRzrFmBV6UjKdiSZkQUW";

// Opens the transfer form from the wallet list: the SOL form, or with
// `token_form` the form of the wallet's first token.
void open_transfer_form(app::App& a, bool token_form) {
  a.wallet_state.view = WalletView::List;
  if (token_form) {
    a.wallet_state.selected_token = 0;
    handlers::begin_token_transfer(a);
  } else {
    handlers::open_transfer(a);
  }
}

app::CommandFailure daemon_error(std::string text) {
  return app::CommandFailure{app::CommandFailure::Kind::Daemon, std::move(text), {}};
}

zazu_wallet::TokenBalance token(std::string mint, std::string account, std::uint64_t amount, std::uint8_t decimals,
                                std::optional<std::string> symbol) {
  return zazu_wallet::TokenBalance::create(std::move(mint), std::move(account), amount, decimals, std::move(symbol),
                                           std::nullopt);
}

struct Money : ::testing::Test {
  app::App a;
  FakeDaemon d{a};
  std::shared_ptr<app::ChainPort> chain = std::make_shared<app::ChainPort>();
  std::vector<std::string> resolved;  // the typed destinations resolved

  void SetUp() override {
    a.screen = app::Screen::Wallets;
    a.content_focus = true;
    auto w = wallet("w1", "Main", false, std::nullopt, 2'000'000'000);
    w.protection_level = ProtectionLevel::Cleartext;
    list_wallets(a, {w});
    chain->max_sendable = [](const std::string&, const std::string&, const std::string&) {
      return std::expected<app::MaxSendable, std::string>(app::MaxSendable{1'999'104'120, 890'880, 5'000});
    };
    chain->resolve_token = [this](const std::string& text) {
      resolved.push_back(text);
      return std::expected<std::string, std::string>(text);
    };
    chain->prefetch_tokens = [] {};
    a.services->chain = chain;
    d.answer<cmd::UnlockWallet>({});
  }
  void key(KeyCode c) { d.press(a, KeyEvent::named(c)); }
  // Answers the oldest waiting command only (what its handling sends waits).
  void step() {
    ASSERT_FALSE(d.waiting.empty());
    auto r = std::move(d.waiting.front());
    d.waiting.pop_front();
    auto it = d.answers.find(command_name(r.action));
    ASSERT_NE(it, d.answers.end()) << command_name(r.action);
    handlers::apply_rpc_result(a, app::CommandDone{r.id, FakeDaemon::result_of(it->second)});
  }
  void type(std::string_view s) { d.press(a, s); }
  WalletView view() const { return a.wallet_state.view; }
  std::string status() const { return a.wallet_state.status_message.value_or(""); }
  const nlohmann::json& params(std::size_t i) const { return d.sent.at(i).command["action"]["params"]; }
  std::string screen() const { return screen_text(frame(a, 100, 30)); }
  void protect(ProtectionLevel p) { a.wallet_state.wallets[0].protection_level = p; }
  // The newest transaction record of the log.
  const zazu_logs::LogEntry& last_transaction() const {
    for (auto it = a.logs.rbegin(); it != a.logs.rend(); ++it)
      if (it->category == zazu_logs::LogCategory::Transaction) return *it;
    throw std::runtime_error("no transaction record");
  }
};

// ---------------------------------------------------------------- SOL transfer

TEST_F(Money, ATransferSendsExactlyWhatTheReviewShowsOnce) {
  handlers::open_transfer(a);
  d.clear_sent();
  type(std::string("  ") + kBob + "  ");
  key(KeyCode::Tab);
  type("1.5");
  key(KeyCode::Enter);
  ASSERT_EQ(view(), WalletView::TransferConfirm) << status();
  const std::string shown = screen();
  EXPECT_NE(shown.find(std::string("To: ") + kBob), std::string::npos) << shown;
  EXPECT_NE(shown.find("Amount: 1.5 SOL"), std::string::npos) << shown;
  EXPECT_NE(shown.find("The network fee (about 0.000005 SOL) comes on top"), std::string::npos) << shown;

  d.holding = true;
  type("y");
  key(KeyCode::Enter);  // a second confirmation while the first is on its way
  type("y");
  // An unprotected wallet opens with the empty password, then the send.
  ASSERT_EQ(d.sent_names(), std::vector<std::string>{"UnlockWallet"});
  EXPECT_EQ(params(0), (nlohmann::json{{"wallet_id", "w1"}, {"password", ""}}));
  step();
  ASSERT_EQ(d.sent_names(), (std::vector<std::string>{"UnlockWallet", "WalletSend"}));
  // The send names the network its review named: the daemon sends nothing
  // on another.
  const std::string chain = a.wallet_state.network_of("w1")->chain_id;
  ASSERT_FALSE(chain.empty());
  EXPECT_EQ(params(1), (nlohmann::json{{"wallet_id", "w1"}, {"recipient", kBob}, {"amount", "1.5"},
                                       {"confirmed_chain_id", chain}}));
  EXPECT_NE(screen().find("Submitting transaction..."), std::string::npos);

  d.answer<cmd::WalletSend>({kSig, "1.5", kBob});
  step();
  EXPECT_EQ(status(), "Transfer complete! Sig: 5VERv8NM...diSZkQUW");
  EXPECT_EQ(view(), WalletView::List);
  EXPECT_TRUE(a.money.transfer.recipient.value().empty());
  EXPECT_EQ(a.logs.back().message, std::string("Transaction successful: ") + kSig);
  EXPECT_EQ(a.logs.back().amount, "1.5");
  EXPECT_EQ(a.logs.back().recipient, kBob);
  // The balance after the send is the daemon's to read and announce
  // (balance_updated): this terminal does not read it again.
  EXPECT_EQ(d.sent_names(), (std::vector<std::string>{"UnlockWallet", "WalletSend"}));
}

TEST_F(Money, TheTransferFormRefusesWhatCannotBeSent) {
  struct Case {
    std::string recipient, amount, refusal;
  };
  const std::vector<Case> cases = {
      {"", "1", "Recipient address required"},
      {"   ", "1", "Recipient address required"},
      {kBob, "", "Amount required"},
      {kBob, " ", "Amount required"},
      {kBob, "0", "Invalid amount: 0 (must be greater than zero)"},
      {kBob, "0.000", "Invalid amount: 0.000 (must be greater than zero)"},
      {kBob, "1.0000000001", "Invalid amount: 1.0000000001 (SOL has 9 decimal places)"},
      {kBob, "1e3", "Invalid amount format"},
      {kBob, "1,5", "Invalid amount format"},
  };
  for (const auto& c : cases) {
    handlers::open_transfer(a);
    a.money.transfer.recipient.set_value(c.recipient);
    a.money.transfer.amount.set_value(c.amount);
    key(KeyCode::Enter);
    EXPECT_EQ(status(), c.refusal) << c.recipient << " / " << c.amount;
    EXPECT_EQ(view(), WalletView::Transfer);
  }
  // Typed, the amount field takes digits and one point only.
  handlers::open_transfer(a);
  key(KeyCode::Tab);
  type("1a.2.5x");
  EXPECT_EQ(a.money.transfer.amount.value(), "1.25");
}

// A key an amount field does not take is refused where the person types,
// with the reason; it is never dropped silently ("1,5" never becomes 15).
TEST_F(Money, AmountKeysThatAreNotTakenSaySo) {
  a.wallet_state.token_lists["w1"] = {token(kMint, "acct1", 2'500'000, 6, "TOK")};
  struct Case {
    std::string typed, value, message;
  };
  const Case cases[] = {
      {"1,5", "15", "Not typed: use a point for decimals"},
      {"1e3", "13", "Not typed: an amount is digits and one point (such as 1.5)"},
      {"-1", "1", "Not typed: an amount is above zero"},
      {"1.2.5", "1.25", "Not typed: an amount has one point"},
  };
  enum class Form { Sol, Token, Swap };
  for (const Form form : {Form::Sol, Form::Token, Form::Swap}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(static_cast<int>(form)) + " " + c.typed);
      a.content_focus = true;
      a.wallet_state.view = WalletView::List;
      a.wallet_state.status_message.reset();
      a.money.swap.error.reset();
      const zazu_term::TextInput* field = &a.money.transfer.amount;
      if (form == Form::Sol) {
        handlers::open_transfer(a);
        key(KeyCode::Tab);
      } else if (form == Form::Token) {
        a.wallet_state.view = WalletView::Details;
        a.wallet_state.selected_token = 0;
        handlers::begin_token_transfer(a);
        key(KeyCode::Tab);
      } else {
        handlers::open_swap(a);
        key(KeyCode::Down);
        key(KeyCode::Down);
        ASSERT_EQ(a.money.swap.field, 2);
        field = &a.money.swap.amount;
      }
      // Each refused key shows its reason at once, in the form's message row.
      std::string last_message;
      for (char ch : c.typed) {
        type(std::string(1, ch));
        const auto& m = form == Form::Swap ? a.money.swap.error : a.wallet_state.status_message;
        if (m) last_message = *m;
        if (!m && ch >= '0' && ch <= '9') continue;
        if (m && *m == c.message) {
          std::string flat;
          for (char x : screen_text(frame(a, 80, 24))) flat += x == '\n' ? ' ' : x;
          EXPECT_NE(flat.find("Not typed:"), std::string::npos) << flat;
        }
      }
      EXPECT_EQ(field->value(), c.value);
      EXPECT_EQ(last_message, c.message);
    }
  }
}

TEST_F(Money, MaxFillsTheLargestAmountExactly) {
  handlers::open_transfer(a);
  type("m");  // in the recipient field: a letter
  EXPECT_EQ(a.money.transfer.recipient.value(), "m");
  key(KeyCode::Tab);
  type("M");
  EXPECT_EQ(a.money.transfer.amount.value(), "1.99910412");
  EXPECT_EQ(status(), "Max: 1.9991 SOL (reserves 0.000891 SOL rent + 0.000005000 SOL fee)");

  chain->max_sendable = [](const std::string&, const std::string&, const std::string&) {
    return std::expected<app::MaxSendable, std::string>(app::MaxSendable{0, 890'880, 5'000});
  };
  type("m");
  EXPECT_EQ(a.money.transfer.amount.value(), "1.99910412");
  EXPECT_EQ(status(), "Balance too low. Need at least 0.000896 SOL for rent + fee");
  chain->max_sendable = [](const std::string&, const std::string&, const std::string&) {
    return std::expected<app::MaxSendable, std::string>(std::unexpected(std::string("RPC error: down")));
  };
  type("m");
  EXPECT_EQ(status(), "Failed to calculate max: RPC error: down");
  EXPECT_EQ(a.wallet_state.status_kind, app::StatusKind::Error);
}

TEST_F(Money, AContactIsPickedFromTheSuggestions) {
  a.address_book.contacts = {{1, "Alice", "AL1CEaddr1111111111111111111111111111111111", "solana", {}, 0},
                             {2, "Bob", kBob, "solana", {}, 0},
                             {3, "Albert", "ALBERTaddr11111111111111111111111111111111", "solana", {}, 0}};
  handlers::open_transfer(a);
  type("a");
  EXPECT_FALSE(a.money.transfer.suggestions_shown);
  type("L");  // "aL": Alice and Albert, in any letter case
  ASSERT_TRUE(a.money.transfer.suggestions_shown);
  ASSERT_EQ(a.money.transfer.suggestions.size(), 2u);
  EXPECT_NE(screen().find("Alice (AL1CEa..1111)"), std::string::npos);
  key(KeyCode::Down);
  key(KeyCode::Tab);  // takes Albert, and moves on to the amount
  EXPECT_EQ(a.money.transfer.recipient.value(), "ALBERTaddr11111111111111111111111111111111");
  EXPECT_FALSE(a.money.transfer.suggestions_shown);
  EXPECT_TRUE(a.money.transfer.amount_focus);
  type("1.5");
  EXPECT_EQ(a.money.transfer.amount.value(), "1.5");
  // Esc with suggestions shown only hides them.
  key(KeyCode::Tab);
  type("zz");
  a.money.transfer.recipient.set_value("bo");
  handlers::update_transfer_suggestions(a);
  ASSERT_TRUE(a.money.transfer.suggestions_shown);
  key(KeyCode::Escape);
  EXPECT_EQ(view(), WalletView::Transfer);
  key(KeyCode::Escape);
  EXPECT_EQ(view(), WalletView::List);
}

// Nothing is reviewed that would be refused for its recipient: on both send
// forms the recipient is an address, or the name of one contact (taken as
// its address, the review naming the contact); anything else is refused in
// the form. The token form suggests contacts as the SOL form does.
TEST_F(Money, ARecipientIsAnAddressOrAContactsNameBeforeAnyReview) {
  a.address_book.contacts = {{1, "Bob", kBob, "solana", {}, 0},
                             {2, "Twin", "AL1CEaddr1111111111111111111111111111111111", "solana", {}, 0},
                             {3, "twin", kBob, "solana", {}, 0},
                             {4, "Eth", "0x52908400098527886E0F7030069857D2E4169EE7", "ethereum", {}, 0}};
  a.wallet_state.token_lists["w1"] = {token(kMint, "acct1", 2'500'000, 6, "TOK")};
  struct Case {
    std::string typed, refusal;
  };
  const Case refused[] = {
      {"hello world", "Not a Solana address or a contact's name: hello world"},
      {"Bo", "Not a Solana address or a contact's name: Bo"},
      {kBob + std::string("x"), std::string("Not a Solana address or a contact's name: ") + kBob + "x"},
      {"Twin", "Several contacts are named Twin: pick one from the suggestions"},
      {"Eth", "The contact Eth has no Solana address: nothing can be sent to it"},
  };
  for (const bool token_form : {false, true}) {
    const auto open = [&] { open_transfer_form(a, token_form); };
    for (const auto& c : refused) {
      open();
      a.money.transfer.recipient.set_value(c.typed);
      a.money.transfer.amount.set_value("1");
      key(KeyCode::Enter);
      EXPECT_EQ(status(), c.refusal) << token_form;
      EXPECT_EQ(view(), token_form ? WalletView::TokenTransfer : WalletView::Transfer) << c.typed;
      EXPECT_FALSE(a.money.transfer.reviewed) << c.typed;
    }
    // A contact's name, typed by hand in any letter case: its address.
    open();
    type("bOB");
    EXPECT_TRUE(a.money.transfer.suggestions_shown) << token_form;
    key(KeyCode::Escape);  // the suggestions go, the form stays
    key(KeyCode::Tab);
    type("1");
    key(KeyCode::Enter);
    ASSERT_EQ(view(), token_form ? WalletView::TokenTransferConfirm : WalletView::TransferConfirm) << status();
    EXPECT_EQ(a.money.transfer.reviewed->recipient, kBob);
    const std::string shown = screen();
    EXPECT_NE(shown.find(std::string("To: ") + kBob), std::string::npos) << shown;
    EXPECT_NE(shown.find("Contact: Bob"), std::string::npos) << shown;
    d.clear_sent();
    type("y");
    ASSERT_FALSE(d.sent.empty());
    EXPECT_EQ(d.sent.back().command["action"]["params"]["recipient"], kBob);
    d.waiting.clear();
    a.money.transfer.submitting = false;
    // Reviewed while its suggestions were open: they close with the review.
    open();
    type("bOB");
    ASSERT_TRUE(a.money.transfer.suggestions_shown) << token_form;
    a.money.transfer.amount.set_value("1");
    a.money.transfer.amount_focus = true;
    key(KeyCode::Enter);
    ASSERT_EQ(view(), token_form ? WalletView::TokenTransferConfirm : WalletView::TransferConfirm) << status();
    EXPECT_FALSE(a.money.transfer.suggestions_shown) << token_form;
  }
}

// Text that reads as an address is that address on both send forms,
// whatever a contact is named: a contact an older build named by an address
// (here the very address typed, standing for another) is never found by its
// name, a suggestion never replaces the typed address, and a contact named
// by another address is not shown as the recipient's.
TEST_F(Money, ATypedAddressIsThatAddressWhateverAContactIsNamed) {
  const std::string carol = "GmaDrppBC7P5ARKV8g3djiwP89vz1jLK23V2GBjuAEGB";
  const std::string mallory = "oapfTk8FG2np1vSoGANkbijWiQApHZMFAytSdCoass9";
  const std::string trent = "FMUEmtxhU46GzhKF4FW9MLJdQWiLgjiXP9TYRWSrqTpV";
  a.address_book.contacts = {{1, carol, mallory, "solana", {}, 0},
                             {2, "old " + carol, trent, "solana", {}, 0},
                             {3, " " + mallory + " ", carol, "solana", {}, 0}};
  a.wallet_state.token_lists["w1"] = {token(kMint, "acct1", 2'500'000, 6, "TOK")};
  for (const bool token_form : {false, true}) {
    SCOPED_TRACE(token_form);
    const auto open = [&] { open_transfer_form(a, token_form); };
    open();
    type(carol);
    ASSERT_TRUE(a.money.transfer.suggestions_shown);  // "old <carol>" (and the contact at carol's address)
    for (const auto& c : a.money.transfer.suggestions) EXPECT_NE(c.address, mallory);
    key(KeyCode::Down);
    key(KeyCode::Tab);  // the typed address stays; the amount is next
    EXPECT_EQ(a.money.transfer.recipient.value(), carol);
    EXPECT_TRUE(a.money.transfer.amount_focus);
    type("1");
    key(KeyCode::Enter);
    ASSERT_EQ(view(), token_form ? WalletView::TokenTransferConfirm : WalletView::TransferConfirm) << status();
    EXPECT_EQ(a.money.transfer.reviewed->recipient, carol);
    EXPECT_FALSE(a.money.transfer.reviewed->contact);
    const std::string shown = screen();
    EXPECT_NE(shown.find("To: " + carol), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Contact:"), std::string::npos) << shown;
    EXPECT_EQ(shown.find(mallory), std::string::npos) << shown;
    // The stored name typed otherwise (letter case changed, no longer an
    // address) finds no contact either.
    open();
    std::string lower = carol;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    a.money.transfer.recipient.set_value(lower);
    a.money.transfer.amount.set_value("1");
    key(KeyCode::Enter);
    EXPECT_EQ(status(), "Not a Solana address or a contact's name: " + lower);
    EXPECT_FALSE(a.money.transfer.reviewed);
  }
}

// With balances hidden, a refusal for more than the wallet holds does not
// show the balance either.
TEST_F(Money, HiddenBalancesStayHiddenInAnOverBalanceRefusal) {
  a.wallet_state.balances_read.insert("w1");
  a.config.settings.hide_balance = true;
  handlers::open_transfer(a);
  a.money.transfer.recipient.set_value(kBob);
  a.money.transfer.amount.set_value("25");
  key(KeyCode::Enter);
  EXPECT_EQ(status(), "Not enough SOL (balance ******, needed 25.000005000 SOL with the network fee)");
  a.wallet_state.view = WalletView::List;
  a.wallet_state.token_lists["w1"] = {token(kMint, "acct1", 2'500'000, 6, "TOK")};
  a.wallet_state.selected_token = 0;
  handlers::begin_token_transfer(a);
  a.money.transfer.recipient.set_value(kBob);
  a.money.transfer.amount.set_value("3");
  key(KeyCode::Enter);
  EXPECT_EQ(status(), "Not enough TOK (balance ******, needed 3)");
  EXPECT_EQ(screen().find("2.5"), std::string::npos) << screen();
}

TEST_F(Money, APasswordWalletUnlocksFirstAndAWrongPasswordSendsNothing) {
  protect(ProtectionLevel::Password);
  handlers::open_transfer(a);
  a.money.transfer.recipient.set_value(kBob);
  a.money.transfer.amount.set_value("0.25");
  key(KeyCode::Enter);
  d.clear_sent();
  type("y");
  ASSERT_EQ(view(), WalletView::TransferPassword);
  EXPECT_TRUE(d.sent.empty());
  d.fail<cmd::UnlockWallet>(daemon_error("Wrong password"));
  type("secret");
  key(KeyCode::Enter);
  EXPECT_EQ(d.sent_names(), std::vector<std::string>{"UnlockWallet"});
  EXPECT_EQ(params(0)["password"], "secret");
  // The daemon's own words, said once.
  EXPECT_EQ(status(), "Wrong password");
  EXPECT_EQ(view(), WalletView::TransferPassword);
  EXPECT_TRUE(a.money.transfer.password.empty());

  d.answer<cmd::UnlockWallet>({});
  d.fail<cmd::WalletSend>(daemon_error("Send failed: insufficient funds"));
  type("right");
  key(KeyCode::Enter);
  EXPECT_EQ(d.sent_names(), (std::vector<std::string>{"UnlockWallet", "UnlockWallet", "WalletSend"}));
  EXPECT_EQ(params(2)["amount"], "0.25");
  EXPECT_EQ(status(), "Transfer failed: Send failed: insufficient funds");
  EXPECT_EQ(a.logs.back().message, "Transaction failed: Send failed: insufficient funds");
  EXPECT_EQ(view(), WalletView::List);
}

// A key-file wallet: the confirmed dialog reads the file and unlocks with
// its contents before it sends; an unreadable file is shown and sends nothing.
TEST_F(Money, AKeyFileWalletUnlocksWithTheFilesContentsOrSendsNothing) {
  const auto path = std::filesystem::temp_directory_path() / ("zazu-money-key-" + std::to_string(::getpid()));
  {
    std::ofstream out(path);
    out << "key file secret";
  }
  struct Case {
    const char* name;
    bool token;
    bool file_there;
  };
  for (const Case& c : {Case{"transfer", false, true}, Case{"token transfer", true, true},
                        Case{"transfer, no file", false, false}, Case{"token transfer, no file", true, false}}) {
    SCOPED_TRACE(c.name);
    protect(ProtectionLevel::KeyFile);
    a.wallet_state.wallets[0].key_file_path = c.file_there ? path.string() : path.string() + ".missing";
    a.wallet_state.view = WalletView::List;
    if (c.token) {
      a.wallet_state.token_lists["w1"] = {token(kMint, "acct1", 2'500'000, 6, "TOK")};
      a.wallet_state.selected_token = 0;
      handlers::begin_token_transfer(a);
    } else {
      handlers::open_transfer(a);
    }
    a.money.transfer.recipient.set_value(kBob);
    a.money.transfer.amount.set_value("0.5");
    key(KeyCode::Enter);
    const WalletView confirm = c.token ? WalletView::TokenTransferConfirm : WalletView::TransferConfirm;
    ASSERT_EQ(view(), confirm) << status();
    d.clear_sent();
    type("y");
    if (!c.file_there) {
      EXPECT_TRUE(d.sent.empty());
      EXPECT_EQ(status(), "Key file error: File not found: " + path.string() + ".missing");
      EXPECT_EQ(view(), confirm);
      key(KeyCode::Escape);
      continue;
    }
    ASSERT_EQ(d.sent_names(), (std::vector<std::string>{"UnlockWallet", c.token ? "WalletTokenSend" : "WalletSend"}));
    EXPECT_EQ(params(0)["password"], "key file secret");
    EXPECT_EQ(params(1)["amount"], "0.5");
  }
  std::filesystem::remove(path);
}

TEST_F(Money, AResultArrivingInAnotherFlowReportsTheSubmittedValuesAndLeavesTheScreen) {
  handlers::open_transfer(a);
  a.money.transfer.recipient.set_value(kBob);
  a.money.transfer.amount.set_value("2");
  key(KeyCode::Enter);
  d.holding = true;
  type("y");
  // The person starts another transfer before the answer comes.
  a.wallet_state.view = WalletView::List;
  handlers::open_transfer(a);
  type("other");
  d.fail<cmd::WalletSend>(
      app::CommandFailure{app::CommandFailure::Kind::TimedOut, "No answer from the daemon within 120 s", {}, true});
  d.release(a);
  EXPECT_EQ(view(), WalletView::Transfer);
  EXPECT_EQ(a.money.transfer.recipient.value(), "other");
  EXPECT_EQ(last_transaction().amount, "2");
  EXPECT_EQ(last_transaction().recipient, kBob);
  EXPECT_EQ(status(),
            "Transfer not confirmed: No answer from the daemon within 120 s - check the history before sending again");
}

// A send whose answer was lost after it reached the daemon (the connection
// broke, or no answer in time) may have landed: it reads as not confirmed.
// Only a failure known to have moved nothing reads as failed.
TEST_F(Money, ALostAnswerIsNotConfirmedNotFailed) {
  using K = app::CommandFailure::Kind;
  struct Case {
    app::CommandFailure failure;
    std::string shown;
  };
  const Case cases[] = {
      {{K::Unreachable, "Connection closed", {}, true},
       "Transfer not confirmed: Connection closed - check the history before sending again"},
      {{K::Unreachable, "Receive failed: Connection reset by peer", {}, true},
       "Transfer not confirmed: Receive failed: Connection reset by peer - check the history before sending again"},
      {{K::Daemon, "Transaction failed: not confirmed within 120 s", {}, true},
       "Transfer not confirmed: Transaction failed: not confirmed within 120 s - check the history "
       "before sending again"},
      {{K::Unreachable, "Connection failed: Connection refused", {}, false},
       "Transfer failed: Connection failed: Connection refused"},
      {{K::Daemon, "insufficient funds", {}, false}, "Transfer failed: insufficient funds"},
  };
  for (const auto& c : cases) {
    handlers::open_transfer(a);
    a.money.transfer.recipient.set_value(kBob);
    a.money.transfer.amount.set_value("2");
    key(KeyCode::Enter);
    d.fail<cmd::WalletSend>(c.failure);
    type("y");
    EXPECT_EQ(status(), c.shown);
    EXPECT_EQ(last_transaction().level, c.failure.outcome_unknown ? zazu_logs::LogLevel::Warn : zazu_logs::LogLevel::Error);
    EXPECT_TRUE(last_transaction().message.starts_with(c.failure.outcome_unknown ? "Transaction not confirmed: "
                                                                                 : "Transaction failed: "))
        << last_transaction().message;
  }
  // A token transfer reads and is logged the same way.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failure.message);
    a.wallet_state.view = WalletView::List;
    a.wallet_state.token_lists["w1"] = {token(kMint, "acct1", 2'500'000, 6, "TOK")};
    a.wallet_state.selected_token = 0;
    handlers::begin_token_transfer(a);
    a.money.transfer.recipient.set_value(kBob);
    a.money.transfer.amount.set_value("0.5");
    key(KeyCode::Enter);
    ASSERT_EQ(view(), WalletView::TokenTransferConfirm) << status();
    d.fail<cmd::WalletTokenSend>(c.failure);
    type("y");
    const std::string word = c.failure.outcome_unknown ? "Token transfer not confirmed: " : "Token transfer failed: ";
    EXPECT_TRUE(status().starts_with(word)) << status();
    const auto& logged = a.logs.back();
    EXPECT_TRUE(logged.message.starts_with(word)) << logged.message;
    EXPECT_EQ(logged.level, c.failure.outcome_unknown ? zazu_logs::LogLevel::Warn : zazu_logs::LogLevel::Error);
  }
}

// ---------------------------------------------------------------- airdrop

TEST_F(Money, AirdropChecksNetworkAndLimitInTheForm) {
  struct Case {
    std::string amount, outcome;
    std::optional<double> sent;
  };
  const std::vector<Case> cases = {
      {"1.0", "Requesting 1.0 SOL airdrop...", 1.0},
      {"5", "Requesting 5 SOL airdrop...", 5.0},
      {"0.000000001", "Requesting 0.000000001 SOL airdrop...", 1e-9},
      {"5.000000001", "Amount must be between 0 and 5 SOL", std::nullopt},
      {"0", "Amount must be between 0 and 5 SOL", std::nullopt},
      {"1..0", "Invalid amount", std::nullopt},
      {"0.0000000001", "Invalid amount: 0.0000000001 (SOL has 9 decimal places)", std::nullopt},
  };
  for (const auto& c : cases) {
    d.clear_sent();
    d.holding = true;
    handlers::open_airdrop(a);
    ASSERT_EQ(view(), WalletView::Airdrop);
    EXPECT_EQ(a.money.airdrop.amount.value(), "1.0");
    a.money.airdrop.amount.set_value(c.amount);
    key(KeyCode::Enter);
    EXPECT_EQ(status(), c.outcome) << c.amount;
    if (c.sent) {
      ASSERT_EQ(d.sent_names(), std::vector<std::string>{"WalletAirdrop"});
      EXPECT_DOUBLE_EQ(params(0)["amount_sol"].get<double>(), *c.sent);
      EXPECT_EQ(view(), WalletView::List);
    } else {
      EXPECT_TRUE(d.sent.empty());
      EXPECT_EQ(view(), WalletView::Airdrop);
    }
    d.waiting.clear();
  }
  d.answer<cmd::WalletAirdrop>({kSig});
  handlers::open_airdrop(a);
  key(KeyCode::Enter);
  step();
  EXPECT_EQ(status(), std::string("Airdrop complete! 1.0 SOL received. Sig: 5VERv8NM...diSZkQUW"));
  d.waiting.clear();
  // No airdrop on mainnet.
  auto on_mainnet = a.wallet_state.wallets[0];
  on_mainnet.custom_cluster = "Mainnet-Beta";
  list_wallets(a, {on_mainnet});
  a.wallet_state.view = WalletView::List;
  handlers::open_airdrop(a);
  EXPECT_EQ(view(), WalletView::List);
  EXPECT_EQ(status(), "Airdrop not available on mainnet");
}

// ---------------------------------------------------------------- token transfer

TEST_F(Money, ATokenTransferUsesTheTokensOwnDecimals) {
  a.wallet_state.token_lists["w1"] = {token(kMint, "acct1", 2'500'000, 6, "TOK"), token(kOutMint, "acct2", 0, 3, "ZERO")};
  a.wallet_state.view = WalletView::Details;
  a.wallet_state.selected_token = 1;
  handlers::begin_token_transfer(a);
  EXPECT_EQ(status(), "Cannot transfer: token balance is zero");
  EXPECT_EQ(view(), WalletView::Details);
  a.wallet_state.selected_token = 0;
  handlers::begin_token_transfer(a);
  ASSERT_EQ(view(), WalletView::TokenTransfer);
  type(kBob);
  key(KeyCode::Tab);
  type("m");
  EXPECT_EQ(a.money.transfer.amount.value(), "2.500000");
  a.money.transfer.amount.set_value("1.1234567");
  key(KeyCode::Enter);
  EXPECT_EQ(status(), "Invalid amount: 1.1234567 (this token has 6 decimal places)");
  a.money.transfer.amount.set_value(" 0.000001 ");
  key(KeyCode::Enter);
  ASSERT_EQ(view(), WalletView::TokenTransferConfirm);
  const std::string shown = screen();
  EXPECT_NE(shown.find("Amount: 0.000001 TOK"), std::string::npos) << shown;
  EXPECT_NE(shown.find(std::string("To: ") + kBob), std::string::npos) << shown;
  d.clear_sent();
  d.holding = true;
  type("y");
  key(KeyCode::Enter);
  step();  // the unlock
  ASSERT_EQ(d.sent_names(), (std::vector<std::string>{"UnlockWallet", "WalletTokenSend"}));
  EXPECT_EQ(params(1),
            (nlohmann::json{{"wallet_id", "w1"}, {"mint", kMint}, {"recipient", kBob}, {"amount", "0.000001"},
                            {"confirmed_chain_id", a.wallet_state.network_of("w1")->chain_id}}));
  d.answer<cmd::WalletTokenSend>({kSig, kMint});
  step();
  EXPECT_EQ(status(), "Token transfer complete! Sig: 5VERv8NM...diSZkQUW");
  EXPECT_EQ(view(), WalletView::Details);
  EXPECT_EQ(d.sent_names(),
            (std::vector<std::string>{"UnlockWallet", "WalletTokenSend", "WalletTokenList"}));
  EXPECT_EQ(a.logs.back().message, std::string("Token transfer: 0.000001 TOK to ") + kBob);
}

// A recipient off the ed25519 curve (here a derived account) can never sign:
// the review of a SOL or token transfer says so, and the first confirmation
// only acknowledges the warning; the second sends. An ordinary address takes
// one confirmation as before.
TEST_F(Money, ARecipientNoKeyControlsIsWarnedAboutAndConfirmedTwice) {
  const std::string seed = "vault";
  const auto program = zazu_solana::Pubkey::parse(kOutMint);
  ASSERT_TRUE(program);
  const auto derived = zazu_solana::find_program_address(
      {std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(seed.data()), seed.size())}, *program);
  ASSERT_TRUE(derived);
  const std::string off_curve = derived->first.to_base58();
  EXPECT_TRUE(handlers::is_off_curve_address(off_curve));
  EXPECT_FALSE(handlers::is_off_curve_address(kBob));
  EXPECT_FALSE(handlers::is_off_curve_address("not an address"));

  for (const bool token_transfer : {false, true}) {
    SCOPED_TRACE(token_transfer ? "token" : "SOL");
    a.wallet_state.view = WalletView::List;
    if (token_transfer) {
      a.wallet_state.token_lists["w1"] = {token(kMint, "acct1", 2'500'000, 6, "TOK")};
      a.wallet_state.view = WalletView::Details;
      a.wallet_state.selected_token = 0;
      handlers::begin_token_transfer(a);
    } else {
      handlers::open_transfer(a);
    }
    type(off_curve);
    key(KeyCode::Tab);
    type("0.01");
    key(KeyCode::Enter);
    ASSERT_EQ(view(), token_transfer ? WalletView::TokenTransferConfirm : WalletView::TransferConfirm) << status();
    std::string shown = screen_text(frame(a, 80, 24));
    std::string flat;
    for (char c : shown) flat += c == '\n' ? ' ' : c;
    EXPECT_NE(flat.find("No private key exists"), std::string::npos) << shown;
    EXPECT_NE(flat.find("recovered."), std::string::npos) << shown;
    EXPECT_NE(shown.find(": I understand"), std::string::npos) << shown;
    d.clear_sent();
    type("y");
    EXPECT_TRUE(d.sent.empty()) << "the first confirmation only acknowledges the warning";
    shown = screen_text(frame(a, 80, 24));
    EXPECT_NE(shown.find(": send anyway"), std::string::npos) << shown;
    if (token_transfer) d.answer<cmd::WalletTokenSend>({kSig, kMint});
    else d.answer<cmd::WalletSend>({kSig, "0.01", off_curve});
    type("y");
    ASSERT_GE(d.sent.size(), 2u);
    EXPECT_EQ(d.sent[1].name, token_transfer ? "WalletTokenSend" : "WalletSend");
    EXPECT_EQ(params(1)["recipient"], off_curve);
  }
  // Cancelling and reviewing again asks for both confirmations again.
  handlers::open_transfer(a);
  type(off_curve);
  key(KeyCode::Tab);
  type("0.01");
  key(KeyCode::Enter);
  type("y");
  EXPECT_TRUE(a.money.transfer.off_curve_accepted);
  key(KeyCode::Escape);
  key(KeyCode::Enter);
  ASSERT_EQ(view(), WalletView::TransferConfirm);
  EXPECT_FALSE(a.money.transfer.off_curve_accepted);
}

TEST_F(Money, TokenDetailsShowTheTokenAndStartItsTransfer) {
  a.wallet_state.token_lists["w1"] = {token(kMint, "acct1", 2'500'000, 6, "TOK"), token(kOutMint, "acct2", 0, 3, {})};
  a.wallet_state.selected_token = 1;
  a.wallet_state.view = WalletView::TokenDetails;
  std::string shown = screen();
  EXPECT_NE(shown.find(" Token Details "), std::string::npos) << shown;
  EXPECT_NE(shown.find(std::string("Mint:    ") + kOutMint), std::string::npos) << shown;
  EXPECT_NE(shown.find("Raw:     0"), std::string::npos) << shown;
  EXPECT_NE(shown.find("[c] Copy Mint  [Esc] Back"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("] Transfer"), std::string::npos) << shown;
  type("t");
  EXPECT_EQ(status(), "Cannot transfer: token balance is zero");
  a.config.settings.hide_balance = true;
  a.wallet_state.selected_token = 0;
  shown = screen();
  EXPECT_NE(shown.find("Balance: ******"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Raw:"), std::string::npos) << shown;
  EXPECT_NE(shown.find("[t] Transfer  [c] Copy Mint  [Esc] Back"), std::string::npos) << shown;
  type("t");
  EXPECT_EQ(view(), WalletView::TokenTransfer);
  EXPECT_NE(screen().find(" Transfer TOK "), std::string::npos);
  key(KeyCode::Escape);
  EXPECT_EQ(view(), WalletView::Details);
}

// ---------------------------------------------------------------- closing empty token accounts

TEST_F(Money, EmptyAccountsCloseOneAtATimeAndAFailureLeavesTheRestListed) {
  a.wallet_state.token_lists["w1"] = {token(kMint, "full", 5, 6, "TOK"), token(kOutMint, "e1", 0, 3, {}),
                                      token(kOutMint, "e2", 0, 3, {}), token(kOutMint, "e3", 0, 3, {})};
  a.wallet_state.view = WalletView::Details;
  handlers::open_close_empty_tokens(a);
  ASSERT_EQ(view(), WalletView::CloseEmptyTokens);
  EXPECT_NE(screen().find("3 empty token accounts will be closed"), std::string::npos);
  EXPECT_NE(screen().find("Estimated rent recovery: ~0.006090 SOL"), std::string::npos);
  d.clear_sent();
  d.holding = true;
  type("y");
  type("y");
  step();  // the unlock
  ASSERT_EQ(d.sent_names(), (std::vector<std::string>{"UnlockWallet", "WalletCloseTokenAccount"}));
  EXPECT_EQ(params(1)["token_account"], "e1");
  EXPECT_EQ(view(), WalletView::Details);
  EXPECT_EQ(status(), "Closing 3 empty token accounts...");
  // The first closes; the second fails; the third is never asked for.
  d.holding = false;
  app::CommandDone first{d.waiting.front().id, FakeDaemon::result_of(nlohmann::json{{"signature", kSig}})};
  d.waiting.pop_front();
  d.fail<cmd::WalletCloseTokenAccount>(daemon_error("Close failed: account not empty"));
  handlers::apply_rpc_result(a, std::move(first));
  d.settle(a);
  std::vector<std::string> closes;
  for (const auto& s : d.sent)
    if (s.name == "WalletCloseTokenAccount") closes.push_back(s.command["action"]["params"]["token_account"]);
  EXPECT_EQ(closes, (std::vector<std::string>{"e1", "e2"}));
  EXPECT_EQ(status(), "Failed to close token account: Close failed: account not empty (1 more left open)");
  const auto& left = a.wallet_state.token_lists["w1"];
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[1].token_account, "e2");
  EXPECT_EQ(left[2].token_account, "e3");
  // Nothing to close: said so, nothing opens.
  a.wallet_state.token_lists["w1"] = {token(kMint, "full", 5, 6, "TOK")};
  handlers::open_close_empty_tokens(a);
  EXPECT_EQ(status(), "No empty token accounts to close");
  EXPECT_EQ(view(), WalletView::Details);
}

// ---------------------------------------------------------------- swap

constexpr const char* kSol = "So11111111111111111111111111111111111111112";

// The daemon's quote as WalletSwapQuote answers it, checked against Jupiter.
zazu_proto::SwapQuoteResponse quote_of(std::string input_mint, std::string output_mint) {
  zazu_proto::SwapQuoteResponse q;
  q.platform = "Raydium";
  q.input_mint = std::move(input_mint);
  q.output_mint = std::move(output_mint);
  q.out_amount = "1.500000";
  q.min_out = "1.492500";
  q.min_out_amount = 1'492'500;
  q.slippage_bps = 50;
  q.reference_platform = "Jupiter";
  q.reference_out_amount = "1.501000";
  q.price_impact = "0.12";
  q.route_label = "Raydium AMM";
  q.platform_fee_bps = 0;
  return q;
}

// The colour of the first cell of `text` on the screen (none when it is not
// shown).
std::optional<zazu_term::Color> colour_of(const zazu_term::Buffer& b, std::string_view text) {
  const auto area = b.area();
  for (std::uint16_t y = 0; y < area.height; ++y) {
    for (std::uint16_t x = 0; x + text.size() <= area.width; ++x) {
      bool here = true;
      for (std::size_t i = 0; i < text.size() && here; ++i)
        here = b.at(static_cast<std::uint16_t>(x + i), y).symbol == std::string(1, text[i]);
      if (here) return b.at(x, y).fg;
    }
  }
  return std::nullopt;
}

TEST_F(Money, ASwapShowsItsQuoteAndSwapsWhatWasQuotedOnce) {
  a.wallet_state.token_lists["w1"] = {token(kMint, "acct1", 2'500'000, 6, "TOK")};
  handlers::open_swap(a);
  ASSERT_EQ(view(), WalletView::Swap);
  ASSERT_EQ(a.money.swap.from.size(), 2u);  // SOL and TOK
  key(KeyCode::Down);                       // the destination
  key(KeyCode::Left);                       // "Custom..."
  key(KeyCode::Enter);
  ASSERT_TRUE(a.money.swap.custom_mode);
  type(kOutMint);
  key(KeyCode::Down);  // the amount
  type("1.5");
  d.clear_sent();
  d.answer<cmd::WalletSwapQuote>(quote_of(kSol, kOutMint));
  // The daemon is asked; while it quotes, the form waits and says so.
  d.holding = true;
  key(KeyCode::Enter);
  EXPECT_EQ(view(), WalletView::Swap);
  EXPECT_NE(screen().find("Fetching swap quote..."), std::string::npos) << screen();
  key(KeyCode::Enter);   // a second request while the first is on its way
  key(KeyCode::Escape);  // and no way out of the wait
  EXPECT_EQ(view(), WalletView::Swap);
  ASSERT_EQ(d.sent_names(), std::vector<std::string>{"WalletSwapQuote"});
  EXPECT_EQ(d.sent[0].command["action"]["params"], (nlohmann::json{{"wallet_id", "w1"},
                                                                    {"input_mint", kSol},
                                                                    {"output_mint", kOutMint},
                                                                    {"amount", "1.5"},
                                                                    {"slippage_bps", 50},
                                                                    {"platform", "raydium"}}));
  EXPECT_EQ(resolved, std::vector<std::string>{kOutMint});
  d.release(a);
  ASSERT_EQ(view(), WalletView::SwapQuote) << a.money.swap.error.value_or("");
  const std::string shown = screen();
  EXPECT_NE(shown.find("Swap 1.5 SOL -> ~1.500000 Gh9ZwEmd..."), std::string::npos) << shown;
  EXPECT_NE(shown.find("Min received: 1.492500 Gh9ZwEmd... (slippage 0.50%)"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Reference: Jupiter quotes 1.501000 Gh9ZwEmd..."), std::string::npos) << shown;
  EXPECT_NE(shown.find("Price impact: 0.12%"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Route: Raydium AMM"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Platform: raydium"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Network: devnet"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Platform fee"), std::string::npos) << shown;
  EXPECT_EQ(a.logs.back().message,
            "Swap quote: SOL -> Gh9ZwEmd... via Raydium (expected 1.500000, at least 1.492500; Jupiter quotes 1.501000)");

  d.clear_sent();
  d.holding = true;
  type("y");
  key(KeyCode::Enter);
  step();  // the unlock
  ASSERT_EQ(d.sent_names(), (std::vector<std::string>{"UnlockWallet", "WalletSwap"}));
  EXPECT_EQ(params(1), (nlohmann::json{{"wallet_id", "w1"},
                                       {"input_mint", "So11111111111111111111111111111111111111112"},
                                       {"output_mint", kOutMint},
                                       {"amount", "1.5"},
                                       {"slippage_bps", 50},
                                       {"platform", "raydium"},
                                       {"min_out_amount", 1'492'500},
                                       // the network the review named: the daemon swaps on no other
                                       {"confirmed_chain_id", a.wallet_state.network_of("w1")->chain_id}}));
  d.answer<cmd::WalletSwap>({kSig, "So11111111111111111111111111111111111111112", kOutMint});
  step();
  EXPECT_EQ(status(), "Swap complete! Sig: 5VERv8NM...diSZkQUW");
  EXPECT_EQ(view(), WalletView::List);
  EXPECT_EQ(a.logs.back().message, "Swap: 1.5 SOL -> Gh9ZwEmd... via raydium (sig: 5VERv8NM)");
}

// The review says what the daemon checked the quote against; a quote no
// reference could check is said to be unchecked and left to the person.
TEST_F(Money, TheQuoteReviewShowsTheReferenceOrWhyThereIsNone) {
  struct Case {
    std::optional<std::string> reference_platform, reference_out_amount, unchecked;
    std::string platform, shown;
  };
  const std::vector<Case> cases = {
      {"Jupiter", "1.501000", std::nullopt, "Raydium", "Reference: Jupiter quotes 1.501000 USDC"},
      {"Raydium", "1.490000", std::nullopt, "Jupiter", "Reference: Raydium quotes 1.490000 USDC"},
      {"Jupiter", std::nullopt, "Jupiter: no route found for this token pair", "Raydium",
       "Unchecked: no independent quote could check it (Jupiter: no route found for this token pair)"},
  };
  const std::string usdc = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";
  for (const auto& c : cases) {
    handlers::open_swap(a);
    key(KeyCode::Down);
    key(KeyCode::Down);
    type("2");
    auto q = quote_of(kSol, usdc);
    q.platform = c.platform;
    q.reference_platform = c.reference_platform;
    q.reference_out_amount = c.reference_out_amount;
    q.unchecked = c.unchecked;
    d.answer<cmd::WalletSwapQuote>(q);
    d.clear_sent();
    key(KeyCode::Enter);
    ASSERT_EQ(view(), WalletView::SwapQuote) << c.shown << ": " << a.money.swap.error.value_or("");
    const std::string shown = screen_text(frame(a, 200, 40));  // the reason unwrapped
    EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
    EXPECT_NE(shown.find(c.platform == "Jupiter" ? "Platform: jupiter" : "Platform: raydium"), std::string::npos) << shown;
    // Either way the person may confirm it, bound to the minimum shown,
    // and the platform named as the form names it.
    type("y");
    ASSERT_EQ(d.sent_names(), (std::vector<std::string>{"WalletSwapQuote", "UnlockWallet", "WalletSwap"})) << c.shown;
    EXPECT_EQ(params(2)["min_out_amount"], 1'492'500) << c.shown;
    EXPECT_EQ(params(2)["platform"], c.platform == "Jupiter" ? "jupiter" : "raydium") << c.shown;
    a.wallet_state.view = WalletView::List;
  }
}

// The review weighs the quote: its price impact coloured by size, its route,
// and the platform's fee when there is one. An answer without them (from an
// older daemon) leaves their rows out.
TEST_F(Money, TheQuoteReviewColoursThePriceImpactAndShowsAPlatformFee) {
  struct Case {
    std::optional<std::string> impact;
    std::optional<std::uint16_t> fee_bps;
    std::optional<zazu_term::Color> impact_colour;  // none: no impact row
    std::optional<std::string> fee_row;             // none: no fee row
  };
  const auto& t = a.theme;
  const std::vector<Case> cases = {
      {"1.2", 20, t.red, "Platform fee: 0.2% (use API key to avoid)"},
      {"0.7", 0, t.yellow, std::nullopt},
      {"1.0", 0, t.yellow, std::nullopt},
      {"0.1", 150, t.green, "Platform fee: 1.5% (use API key to avoid)"},
      {"0.5", std::nullopt, t.green, std::nullopt},
      {"unknown", 20, t.green, "Platform fee: 0.2% (use API key to avoid)"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::string name = c.impact.value_or("(no impact)");
    auto q = quote_of(kSol, kOutMint);
    q.price_impact = c.impact;
    q.platform_fee_bps = c.fee_bps;
    if (!c.impact) q.route_label.reset();
    a.money.swap.quote = q;
    app::ReviewedSwap r;
    r.input_label = "SOL";
    r.output_label = "TOK";
    r.amount = "1";
    a.money.swap.reviewed = r;
    a.wallet_state.view = WalletView::SwapQuote;
    const auto buf = frame(a, 100, 30);
    const std::string shown = screen_text(buf);
    EXPECT_EQ(colour_of(buf, "Price impact: "), c.impact_colour) << name << "\n" << shown;
    if (c.impact) {
      EXPECT_NE(shown.find("Price impact: " + *c.impact + "%"), std::string::npos) << name << "\n" << shown;
      EXPECT_NE(shown.find("Route: Raydium AMM"), std::string::npos) << name << "\n" << shown;
      EXPECT_EQ(colour_of(buf, "Route: "), t.text) << name;
    } else {
      EXPECT_EQ(shown.find("Route:"), std::string::npos) << name << "\n" << shown;
    }
    EXPECT_EQ(colour_of(buf, "Platform: raydium"), t.sapphire) << name << "\n" << shown;
    if (c.fee_row) {
      EXPECT_NE(shown.find(*c.fee_row), std::string::npos) << name << "\n" << shown;
      EXPECT_EQ(colour_of(buf, "Platform fee: "), t.yellow) << name;
    } else {
      EXPECT_EQ(shown.find("Platform fee"), std::string::npos) << name << "\n" << shown;
    }
    // Nothing is cut: the reference and the keys are still in the popup.
    EXPECT_NE(shown.find("Reference: Jupiter quotes 1.501000 TOK"), std::string::npos) << name << "\n" << shown;
    EXPECT_NE(shown.find("/Enter] Confirm"), std::string::npos) << name << "\n" << shown;
  }
}

TEST_F(Money, SwapRefusalsAreShownAndNothingIsSent) {
  handlers::open_swap(a);
  d.clear_sent();
  key(KeyCode::Down);
  key(KeyCode::Down);
  type("0");
  key(KeyCode::Enter);
  EXPECT_EQ(a.money.swap.error, "Amount must be greater than zero");
  EXPECT_EQ(a.money.swap.field, 2);
  a.money.swap.amount.set_value("1.0000000001");
  key(KeyCode::Enter);
  EXPECT_EQ(a.money.swap.error, "Invalid amount: 1.0000000001 (SOL has 9 decimal places)");
  EXPECT_TRUE(d.sent.empty());
  // A quote for another trade than the one asked for is not shown.
  a.money.swap.amount.set_value("1");
  d.answer<cmd::WalletSwapQuote>(quote_of(kSol, kOutMint));
  key(KeyCode::Enter);
  EXPECT_EQ(view(), WalletView::Swap);
  EXPECT_EQ(a.money.swap.error, "Quote failed: the aggregator quoted another trade than the one asked for");
  // What the daemon refuses to quote (a quote absurd against the other
  // aggregator's, no route) is shown in its words on the form: there is no
  // quote to confirm.
  struct Refusal {
    app::CommandFailure failure;
    std::string shown;
  };
  const std::vector<Refusal> refusals = {
      {daemon_error("Swap refused: the Jupiter quote promises 0.000001 of " + std::string(kOutMint) +
                    " where Raydium quotes 1.500000 for the same amount, more than the 2.00% margin allows"),
       "Swap refused: the Jupiter quote promises 0.000001 of " + std::string(kOutMint) +
           " where Raydium quotes 1.500000 for the same amount, more than the 2.00% margin allows"},
      {daemon_error("Quote failed: all platforms failed: Raydium: no route found for this token pair; Jupiter: no "
                    "route found for this token pair"),
       "Quote failed: all platforms failed: Raydium: no route found for this token pair; Jupiter: no "
       "route found for this token pair"},
      {app::CommandFailure{app::CommandFailure::Kind::Unreachable, "Connection closed", {}},
       "Quote failed: Connection closed"},
      // Any other refusal says that the quote failed, and why.
      {daemon_error("Wallet not found"), "Quote failed: Wallet not found"},
  };
  for (const auto& c : refusals) {
    d.fail<cmd::WalletSwapQuote>(c.failure);
    key(KeyCode::Enter);
    EXPECT_EQ(view(), WalletView::Swap) << c.shown;
    EXPECT_EQ(a.money.swap.error, c.shown);
    EXPECT_FALSE(a.money.swap.quote.has_value()) << c.shown;
    EXPECT_NE(screen_text(frame(a, 160, 40)).find(c.shown.substr(0, 28)), std::string::npos) << c.shown;
    // Confirming reaches nothing: the form takes the key as typing.
    type("y");
    EXPECT_EQ(view(), WalletView::Swap) << c.shown;
  }
  // The daemon's effect check refuses the aggregator's transaction: its
  // reason is shown and the quote stays for another try.
  d.answer<cmd::WalletSwapQuote>(quote_of(kSol, "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v"));
  key(KeyCode::Enter);
  ASSERT_EQ(view(), WalletView::SwapQuote);
  d.fail<cmd::WalletSwap>(daemon_error("Raydium swap transaction refused: it would move 0.5 SOL more than the quote allows"));
  type("y");
  EXPECT_EQ(a.money.swap.error,
            "Swap failed: Raydium swap transaction refused: it would move 0.5 SOL more than the quote "
            "allows");
  EXPECT_EQ(view(), WalletView::SwapQuote);
  EXPECT_NE(screen().find("Swap failed: Raydium swap"), std::string::npos);
  const std::vector<std::string> quotes(6, "WalletSwapQuote");
  std::vector<std::string> expected = quotes;
  expected.insert(expected.end(), {"UnlockWallet", "WalletSwap"});
  EXPECT_EQ(d.sent_names(), expected);
}

// A swap whose answer may have moved money (the answer was lost, or the
// daemon sent it and cannot tell whether it landed) closes its review: no
// key runs it a second time. A refusal known to have moved nothing keeps the
// quote under review with its reason.
TEST_F(Money, ASwapThatMayHaveRunIsNeverOfferedAgain) {
  using K = app::CommandFailure::Kind;
  struct Case {
    app::CommandFailure failure;
    bool review_closes;
  };
  const Case cases[] = {
      {{K::Unreachable, "Connection closed", {}, true}, true},
      {{K::TimedOut, "No answer from the daemon within 120 s", {}, true}, true},
      {{K::Daemon, "Transaction failed: not confirmed within 120 s", {}, true}, true},
      {{K::Daemon, "insufficient funds", {}, false}, false},
  };
  const std::string usdc = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";
  for (const auto& c : cases) {
    handlers::open_swap(a);
    key(KeyCode::Down);
    key(KeyCode::Down);
    type("0.21");
    d.answer<cmd::WalletSwapQuote>(quote_of(kSol, usdc));
    key(KeyCode::Enter);
    ASSERT_EQ(view(), WalletView::SwapQuote) << c.failure.message;
    d.fail<cmd::WalletSwap>(c.failure);
    d.clear_sent();
    type("y");
    ASSERT_EQ(d.sent_names(), (std::vector<std::string>{"UnlockWallet", "WalletSwap"})) << c.failure.message;
    const std::string told = c.failure.outcome_unknown
                                 ? "Swap not confirmed: " + c.failure.message + " - check the history before swapping again"
                                 : "Swap failed: " + c.failure.message;
    EXPECT_EQ(a.money.swap.error.value_or(""), told);
    if (c.review_closes) {
      // Back on the form, the quote and the amount gone: a confirmation key
      // (or a second one) sends nothing.
      EXPECT_EQ(view(), WalletView::Swap) << c.failure.message;
      EXPECT_FALSE(a.money.swap.quote);
      EXPECT_TRUE(a.money.swap.amount.value().empty());
      EXPECT_EQ(screen().find("Swap Quote"), std::string::npos);
      EXPECT_NE(screen().find("check the history"), std::string::npos) << screen();
      type("y");
      key(KeyCode::Enter);
      type("y");
      EXPECT_EQ(d.sent_names(), (std::vector<std::string>{"UnlockWallet", "WalletSwap"})) << c.failure.message;
      EXPECT_EQ(screen().find("Swap Quote"), std::string::npos);
    } else {
      EXPECT_EQ(view(), WalletView::SwapQuote) << c.failure.message;
    }
    a.wallet_state.view = WalletView::List;
  }
}

// An unlock that failed because the daemon could not be reached is no wrong
// password: it says what failed, drawn as a failure, and asks for no
// password (a wallet without one is never asked for one).
TEST_F(Money, AnUnlockTheDaemonNeverAnsweredIsNoWrongPassword) {
  using K = app::CommandFailure::Kind;
  struct Case {
    ProtectionLevel protection;
    app::CommandFailure failure;
    std::string shown;
    WalletView then;
  };
  const Case cases[] = {
      {ProtectionLevel::Password, {K::Daemon, "Invalid password", {}, false},
       "Invalid password", WalletView::TransferPassword},
      {ProtectionLevel::Password, {K::ConnectFailed, "Connection failed: No such file or directory", {}, false},
       "Unlock failed: Connection failed: No such file or directory", WalletView::TransferConfirm},
      {ProtectionLevel::Cleartext, {K::ConnectFailed, "Connection failed: Connection refused", {}, false},
       "Unlock failed: Connection failed: Connection refused", WalletView::TransferConfirm},
      {ProtectionLevel::Cleartext, {K::Daemon, "Wallet is locked", {}, false},
       "Unlock failed: Wallet is locked", WalletView::TransferConfirm},
  };
  for (const auto& c : cases) {
    protect(c.protection);
    a.wallet_state.status_kind = app::StatusKind::Info;
    handlers::open_transfer(a);
    a.money.transfer.recipient.set_value(kBob);
    a.money.transfer.amount.set_value("0.5");
    key(KeyCode::Enter);
    ASSERT_EQ(view(), WalletView::TransferConfirm);
    d.fail<cmd::UnlockWallet>(c.failure);
    d.clear_sent();
    type("y");
    if (c.protection == ProtectionLevel::Password) {
      ASSERT_EQ(view(), WalletView::TransferPassword);
      type("secret");
      key(KeyCode::Enter);
    }
    EXPECT_EQ(d.sent_names(), std::vector<std::string>{"UnlockWallet"}) << c.shown;
    EXPECT_EQ(status(), c.shown);
    EXPECT_EQ(a.wallet_state.status_kind, app::StatusKind::Error) << c.shown;
    EXPECT_EQ(view(), c.then) << c.shown;
    // Once the dialog closes, the Wallets screen's line reads as a failure.
    a.wallet_state.view = WalletView::List;
    const std::string shown = screen();
    EXPECT_NE(shown.find("[ERR] " + c.shown), std::string::npos) << shown;
    EXPECT_EQ(shown.find("[OK] "), std::string::npos) << shown;
  }
  d.answer<cmd::UnlockWallet>({});
}

// More SOL than the wallet holds (with the fee) is refused in the form with
// both figures; a token likewise; a balance not read yet is left to the
// daemon.
TEST_F(Money, AnOverBalanceSendIsRefusedBeforeTheReview) {
  a.wallet_state.balances_read.insert("w1");
  handlers::open_transfer(a);
  a.money.transfer.recipient.set_value(kBob);
  for (const auto& [amount, shown] : std::vector<std::pair<std::string, std::string>>{
           {"2", "Not enough SOL (balance 2.000000000 SOL, needed 2.000005000 SOL with the network fee)"},
           {"1.999999", "Not enough SOL (balance 2.000000000 SOL, needed 2.000004000 SOL with the network fee)"},
           {"25", "Not enough SOL (balance 2.000000000 SOL, needed 25.000005000 SOL with the network fee)"}}) {
    a.money.transfer.amount.set_value(amount);
    d.clear_sent();
    key(KeyCode::Enter);
    EXPECT_EQ(view(), WalletView::Transfer) << amount;
    EXPECT_EQ(status(), shown);
    EXPECT_EQ(a.wallet_state.status_kind, app::StatusKind::Error);
    EXPECT_EQ(d.sent_names(), std::vector<std::string>{"WalletBalance"}) << "the figure is read again";
    a.wallet_state.balance_in_flight.clear();
  }
  a.money.transfer.amount.set_value("1.999995");
  key(KeyCode::Enter);
  EXPECT_EQ(view(), WalletView::TransferConfirm) << status();
  // Not read: the form does not guess.
  a.wallet_state.view = WalletView::List;
  a.wallet_state.balances_read.clear();
  handlers::open_transfer(a);
  a.money.transfer.recipient.set_value(kBob);
  a.money.transfer.amount.set_value("25");
  key(KeyCode::Enter);
  EXPECT_EQ(view(), WalletView::TransferConfirm) << status();

  // A token: its account's amount.
  a.wallet_state.view = WalletView::List;
  a.wallet_state.token_lists["w1"] = {token(kMint, "acct1", 2'500'000, 6, "TOK")};
  a.wallet_state.selected_token = 0;
  handlers::begin_token_transfer(a);
  ASSERT_EQ(view(), WalletView::TokenTransfer);
  a.money.transfer.recipient.set_value(kBob);
  a.money.transfer.amount.set_value("2.500001");
  key(KeyCode::Enter);
  EXPECT_EQ(view(), WalletView::TokenTransfer);
  EXPECT_EQ(status(), "Not enough TOK (balance 2.500000, needed 2.500001)");
  a.money.transfer.amount.set_value("2.5");
  key(KeyCode::Enter);
  EXPECT_EQ(view(), WalletView::TokenTransferConfirm) << status();
}

// What is confirmed can be read: a review is as high as its lines need,
// the recipient's address whole over as many rows as it takes; a window too
// small for the whole review shows a note instead, and Confirm does nothing
// until it is larger.
TEST_F(Money, WhatIsConfirmedCanBeRead) {
  const auto flat = [](const std::string& screen) {
    std::string out;
    for (char c : screen) out += c == '\n' ? ' ' : c;
    return out;
  };
  handlers::open_transfer(a);
  a.money.transfer.recipient.set_value(kBob);
  a.money.transfer.amount.set_value("0.5");
  key(KeyCode::Enter);
  ASSERT_EQ(view(), WalletView::TransferConfirm);
  for (const auto& [cols, rows] : std::vector<std::pair<std::uint16_t, std::uint16_t>>{{60, 16}, {50, 20}, {80, 24}}) {
    const std::string shown = screen_text(frame(a, cols, rows));
    EXPECT_NE(shown.find(kBob), std::string::npos) << cols << "x" << rows << "\n" << shown;
    EXPECT_NE(shown.find("Amount: 0.5 SOL"), std::string::npos) << shown;
    EXPECT_NE(shown.find("[y] Confirm"), std::string::npos) << shown;
    EXPECT_TRUE(a.money.review_whole);
  }
  const std::string small = flat(screen_text(frame(a, 40, 10)));
  EXPECT_NE(small.find("The window is too small to show this"), std::string::npos) << small;
  EXPECT_FALSE(a.money.review_whole);
  d.clear_sent();
  type("y");
  EXPECT_TRUE(d.sent.empty());
  EXPECT_EQ(a.notice.value_or(""), std::string(handlers::kReviewNotWhole));
  EXPECT_EQ(view(), WalletView::TransferConfirm);
  frame(a, 60, 16);
  type("y");
  EXPECT_EQ(d.sent_names(), (std::vector<std::string>{"UnlockWallet", "WalletSend"}));

  // The swap review likewise: at 40x10 neither its minimum nor its
  // reference fit, and y confirms nothing.
  a.wallet_state.view = WalletView::List;
  handlers::open_swap(a);
  key(KeyCode::Down);
  key(KeyCode::Down);
  type("0.2");
  d.answer<cmd::WalletSwapQuote>(quote_of(kSol, "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v"));
  key(KeyCode::Enter);
  ASSERT_EQ(view(), WalletView::SwapQuote);
  EXPECT_NE(flat(screen_text(frame(a, 40, 10))).find("The window is too small to show this"), std::string::npos);
  d.clear_sent();
  type("y");
  key(KeyCode::Enter);
  EXPECT_TRUE(d.sent.empty());
  const std::string whole = screen_text(frame(a, 80, 24));
  EXPECT_NE(whole.find("Min received: 1.492500"), std::string::npos) << whole;
  EXPECT_NE(whole.find("Reference: Jupiter quotes 1.501000"), std::string::npos) << whole;
  type("y");
  EXPECT_EQ(d.sent_names(), (std::vector<std::string>{"UnlockWallet", "WalletSwap"}));
}

// Hidden balances stay hidden in the swap form; the quote says what a new
// token account for the output costs.
TEST_F(Money, TheSwapFormHidesBalancesAndTheQuoteNamesANewAccountsRent) {
  a.wallet_state.balances_read.insert("w1");
  a.wallet_state.token_lists["w1"] = {token(kMint, "acct1", 2'500'000, 6, "TOK")};
  a.config.settings.hide_balance = true;
  handlers::open_swap(a);
  std::string shown = screen();
  EXPECT_NE(shown.find("SOL (******)"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("2 SOL"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("2.500000"), std::string::npos) << shown;
  a.config.settings.hide_balance = false;
  const std::string usdc = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";
  struct Case {
    std::optional<std::vector<zazu_wallet::TokenBalance>> tokens;  // none: not listed
    std::string line;                                              // empty: no such line
  };
  const Case cases[] = {
      {std::vector<zazu_wallet::TokenBalance>{token(kMint, "acct1", 2'500'000, 6, "TOK")},
       "A new USDC account is made for what you receive: its rent, 0.00203928 SOL, comes on top"},
      {std::nullopt, "If the wallet has no USDC account yet, the swap makes one: its rent, 0.00203928 SOL, comes on top"},
      {std::vector<zazu_wallet::TokenBalance>{token(usdc, "acct2", 0, 6, "USDC")}, ""},
  };
  for (const auto& c : cases) {
    if (c.tokens) a.wallet_state.token_lists["w1"] = *c.tokens;
    else a.wallet_state.token_lists.erase("w1");
    a.wallet_state.view = WalletView::List;
    handlers::open_swap(a);
    key(KeyCode::Down);
    key(KeyCode::Down);
    type("0.2");
    d.answer<cmd::WalletSwapQuote>(quote_of(kSol, usdc));
    key(KeyCode::Enter);
    ASSERT_EQ(view(), WalletView::SwapQuote);
    shown = screen_text(frame(a, 200, 50));
    if (c.line.empty()) {
      EXPECT_EQ(shown.find("its rent"), std::string::npos) << shown;
    } else {
      EXPECT_NE(shown.find(c.line), std::string::npos) << shown;
    }
  }
}

// ---------------------------------------------------------------- the wallet and network a dialog is bound to

// Money commands only (a list read sends balance reads of its own).
std::vector<std::string> money_sent(const FakeDaemon& d) {
  std::vector<std::string> out;
  for (const auto& name : d.sent_names())
    if (name != "WalletList" && name != "WalletBalance" && name != "WalletTokenList") out.push_back(name);
  return out;
}

// A transfer (SOL or token) or swap dialog, at any step, acts for the wallet
// it was opened for: deleted elsewhere, while another wallet takes its place
// in the list and the selection, the dialog closes and a notice says so. It
// takes the keys typed on for the dialog: nothing is quoted, unlocked, sent
// or swapped, from either wallet.
TEST_F(Money, ADialogWhoseWalletIsDeletedElsewhereClosesAndSendsNothing) {
  const std::string usdc = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";
  auto doomed = wallet("w0", "Doomed", false, std::nullopt, 2'000'000'000);
  doomed.protection_level = ProtectionLevel::Cleartext;
  const auto main = a.wallet_state.wallets[0];
  struct Case {
    std::string name;
    std::function<void()> open;  // from the wallet list, Doomed selected
    WalletView view;             // where it stands when Doomed goes
    std::string notice;
  };
  const std::string sent = "The wallet Doomed was deleted elsewhere: nothing was sent.";
  const std::string swapped = "The wallet Doomed was deleted elsewhere: nothing was swapped.";
  const auto fill = [&] {
    type(kBob);
    key(KeyCode::Tab);
    type("0.5");
  };
  const auto quoted = [&] {
    handlers::open_swap(a);
    key(KeyCode::Down);
    key(KeyCode::Down);
    type("0.5");
    d.answer<cmd::WalletSwapQuote>(quote_of(kSol, usdc));
    key(KeyCode::Enter);
  };
  const std::vector<Case> cases = {
      {"the SOL form", [&] { open_transfer_form(a, false), fill(); }, WalletView::Transfer, sent},
      {"the SOL review", [&] { open_transfer_form(a, false), fill(), key(KeyCode::Enter); }, WalletView::TransferConfirm,
       sent},
      {"the token form", [&] { open_transfer_form(a, true), fill(); }, WalletView::TokenTransfer, sent},
      {"the token review", [&] { open_transfer_form(a, true), fill(), key(KeyCode::Enter); },
       WalletView::TokenTransferConfirm, sent},
      {"the swap form", [&] { handlers::open_swap(a), key(KeyCode::Down), key(KeyCode::Down), type("0.5"); },
       WalletView::Swap, swapped},
      {"the swap review", quoted, WalletView::SwapQuote, swapped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    list_wallets(a, {doomed, main});
    a.wallet_state.token_lists["w0"] = {token(kMint, "acct0", 2'500'000, 6, "TOK")};
    a.wallet_state.selected = 0;
    a.wallet_state.view = WalletView::List;
    a.closed_notices.clear();
    c.open();
    ASSERT_EQ(view(), c.view) << status() << a.money.swap.error.value_or("");
    EXPECT_NE(screen().find("Doomed"), std::string::npos) << screen();

    // Listed again without it: Main takes its place and the selection.
    d.answer<cmd::WalletList>({wallet_row(main)});
    handlers::refresh_wallets(a);
    d.settle(a);
    ASSERT_EQ(a.wallet_state.wallets.size(), 1u);
    EXPECT_EQ(view(), WalletView::List);
    ASSERT_EQ(app::current_view(a), app::ViewId::ClosedNotice);
    ASSERT_EQ(a.closed_notices.size(), 1u);
    EXPECT_EQ(a.closed_notices[0].title, "Wallet deleted");
    EXPECT_EQ(a.closed_notices[0].text, c.notice);
    EXPECT_NE(screen().find(" Wallet deleted "), std::string::npos) << screen();

    // What was typed on for the dialog: a review, its confirmation, again.
    d.clear_sent();
    key(KeyCode::Enter);
    type("y");
    key(KeyCode::Enter);
    type("y");
    EXPECT_TRUE(money_sent(d).empty()) << money_sent(d).front();
    a.closed_notices[0].quiet_since -= 2 * app::kNoticeQuiet;
    key(KeyCode::Escape);
    EXPECT_EQ(app::current_view(a), app::ViewId::Wallets);
    EXPECT_TRUE(money_sent(d).empty());
  }
}

// A swap's quote under review names the network it was asked on and the
// swap carries it; once the wallet's network changes (at the review, at its
// password, or while the quote was on its way) the review closes back to
// the form, and a notice takes the keys typed for it: nothing is swapped.
TEST_F(Money, AQuoteWhoseWalletChangesNetworkClosesAndSwapsNothing) {
  const std::string usdc = "EPjFWdd5AufqSSqeM2qN1xzybapC8G4wEGGkZwyTDt1v";
  const auto devnet = a.wallet_state.wallets[0];
  auto on_mainnet = devnet;
  on_mainnet.custom_cluster = "mainnet";
  const std::string now = zazu_config::wallet::network_text(network_for(on_mainnet));
  enum class When { Review, Password, Quoting };
  for (const When when : {When::Review, When::Password, When::Quoting}) {
    SCOPED_TRACE(static_cast<int>(when));
    list_wallets(a, {devnet});
    protect(when == When::Password ? ProtectionLevel::Password : ProtectionLevel::Cleartext);
    a.wallet_state.view = WalletView::List;
    a.closed_notices.clear();
    handlers::open_swap(a);
    key(KeyCode::Down);
    key(KeyCode::Down);
    type("0.5");
    d.answer<cmd::WalletSwapQuote>(quote_of(kSol, usdc));
    d.holding = when == When::Quoting;
    key(KeyCode::Enter);
    if (when != When::Quoting) {
      ASSERT_EQ(view(), WalletView::SwapQuote);
      EXPECT_NE(screen().find("Network: devnet"), std::string::npos) << screen();
    }
    if (when == When::Password) {
      type("y");
      ASSERT_EQ(view(), WalletView::SwapPassword);
      type("pw");
    }
    // The daemon lists the wallet on mainnet now (before the quote's
    // answer, when it is on its way).
    handlers::apply_wallet_list(a, std::vector<zazu_proto::WalletResponse>{wallet_row(on_mainnet)});
    d.release(a);
    EXPECT_EQ(view(), WalletView::Swap);
    EXPECT_FALSE(a.money.swap.quote);
    EXPECT_TRUE(a.money.swap.password.empty());
    ASSERT_EQ(a.closed_notices.size(), 1u);
    EXPECT_EQ(a.closed_notices[0].title, "The network changed");
    EXPECT_EQ(a.closed_notices[0].text, "The wallet's network changed: the review named devnet, it is now " + now +
                                            ". Nothing was swapped; ask for a quote again.");
    d.clear_sent();
    type("pw");
    key(KeyCode::Enter);
    type("y");
    EXPECT_TRUE(money_sent(d).empty()) << money_sent(d).front();
    a.closed_notices[0].quiet_since -= 2 * app::kNoticeQuiet;
    key(KeyCode::Escape);
    EXPECT_EQ(app::current_view(a), app::ViewId::Swap);
    EXPECT_NE(a.money.swap.error.value_or("").find("Nothing was swapped"), std::string::npos);
    EXPECT_TRUE(money_sent(d).empty());
  }
}

}  // namespace
}  // namespace zazu_tui::testing::money_tests
