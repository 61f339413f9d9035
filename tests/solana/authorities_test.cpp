// Who governs an account: the instructions that hand an authority over (read
// as web3.js and spl-token build them, and in the forms they do not build)
// and the authorities account states name, the settings of Token-2022 mints
// (their states as spl-token lays them out), who governs a stake or nonce
// account made anew, with the texts the human reads.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>

#include "base/encoding.hpp"
#include "peers.hpp"
#include "solana/authorities.hpp"
#include "solana/programs.hpp"

using namespace zazu_solana;
using nlohmann::json;
using Role = AuthorityChange::Role;

namespace {

// Fills the whole key with one repeated byte, so different values of n give different keys and the
// same n gives the same key in any test. Expected texts can therefore be built from the same call
// as the input.
Pubkey key_n(std::uint8_t n) {
  Pubkey k;
  k.bytes.fill(n);
  return k;
}

// Appends the value low byte first, as Solana's account states and instructions store integers.
// For example, 900 (0x384) becomes 84 03 00 00.
void put_u32(std::vector<std::uint8_t>& d, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) d.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Same byte order as put_u32 but eight bytes wide. Slots, epochs, amounts and string lengths use
// this width, so choosing the wrong helper would shift every field written after it.
void put_u64(std::vector<std::uint8_t>& d, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) d.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Writes the raw key bytes with no presence flag. Where a layout makes the key optional, the
// caller must write the flag first, and in that layout's own width.
void put_key(std::vector<std::uint8_t>& d, const Pubkey& k) { d.insert(d.end(), k.bytes.begin(), k.bytes.end()); }

// Initializes by position, so it depends on the order in which AuthorityChange declares its first
// six members. The last two are a lockup's time and epoch, left unset here. Members not listed
// keep their defaults, and helpers that need them set them afterwards. `type` is the token
// authority type and stays 0 for other roles.
AuthorityChange change(Role role, const Pubkey& account, std::optional<Pubkey> to, std::uint8_t type = 0) {
  return {role, account, to, type, std::nullopt, std::nullopt};
}

// A stake account's state: initialized, with these authorities and lockup.
std::vector<std::uint8_t> stake_state(const Pubkey& staker, const Pubkey& withdrawer, std::int64_t until = 0,
                                      std::uint64_t epoch = 0, const Pubkey& custodian = Pubkey{}) {
  // Layout by offset: tag at 0, rent reserve at 4, staker at 12, withdrawer at 44, lockup time at
  // 76, lockup epoch at 84, custodian at 92. That makes 124 bytes, and the rest up to 200 is zero.
  std::vector<std::uint8_t> d;
  put_u32(d, 1);
  put_u64(d, 2'282'880);
  put_key(d, staker);
  put_key(d, withdrawer);
  // The lockup time is signed. The cast keeps its bit pattern, so a negative time would be written
  // in two's complement.
  put_u64(d, static_cast<std::uint64_t>(until));
  put_u64(d, epoch);
  put_key(d, custodian);
  d.resize(200, 0);
  return d;
}

std::vector<std::uint8_t> nonce_state(const Pubkey& authority) {
  // Two four-byte tags, version and then state, put the authority at offset 8. The fields end at
  // 40 bytes, and the resize reaches the 80 bytes of a nonce account. The filler is 7, not 0, so
  // the stored blockhash and fee are not blank.
  std::vector<std::uint8_t> d;
  put_u32(d, 1);
  put_u32(d, 1);
  put_key(d, authority);
  d.resize(80, 7);
  return d;
}

std::vector<std::uint8_t> mint_state(std::optional<Pubkey> mint_authority, std::optional<Pubkey> freeze) {
  // Builds the 82 bytes of a mint without extensions: 4 + 32 for the mint authority, 8 for the
  // supply, one byte each for decimals and the initialized flag, then 4 + 32 for the freeze
  // authority.
  std::vector<std::uint8_t> d;
  put_u32(d, mint_authority ? 1 : 0);
  // The key's 32 bytes are written even when there is no authority. The slot has a fixed size, and
  // leaving it out would move the supply and the freeze authority.
  put_key(d, mint_authority.value_or(Pubkey{}));
  put_u64(d, 1'000);
  d.push_back(6);
  d.push_back(1);
  put_u32(d, freeze ? 1 : 0);
  put_key(d, freeze.value_or(Pubkey{}));
  return d;
}

std::vector<std::uint8_t> program_data_state(std::optional<Pubkey> authority) {
  // The tag 3 marks program data; after it come the slot, a one-byte presence flag and the key, 45
  // bytes in total. The zeros up to 100 stand where the program's code would follow. The flag is
  // one byte here, against four in mint_state.
  std::vector<std::uint8_t> d;
  put_u32(d, 3);
  put_u64(d, 42);
  d.push_back(authority ? 1 : 0);
  put_key(d, authority.value_or(Pubkey{}));
  d.resize(100, 0);
  return d;
}

std::vector<std::uint8_t> buffer_state(std::optional<Pubkey> authority) {
  // The tag 1 marks a buffer. Unlike program data it has no slot, so the flag sits at offset 4 and
  // the key at 5. Reading one layout as the other would give a wrong authority.
  std::vector<std::uint8_t> d;
  put_u32(d, 1);
  d.push_back(authority ? 1 : 0);
  put_key(d, authority.value_or(Pubkey{}));
  d.resize(60, 0);
  return d;
}

// An address lookup table's state: active unless deactivated at `deactivated`,
// with its authority (none: frozen) and one address.
std::vector<std::uint8_t> lookup_table_state(std::optional<Pubkey> authority,
                                             std::uint64_t deactivated = ~std::uint64_t{0}) {
  // The header is 56 bytes: tag, deactivation slot, slot of the last extension, start index,
  // presence flag, 32 bytes of key and two bytes of padding. One address follows it, for 88 bytes
  // in total.
  std::vector<std::uint8_t> d;
  put_u32(d, 1);
  // The largest 64-bit value means the table was never deactivated, which is why it is the default
  // argument. Any other slot, such as the 1200 used below, marks a table whose deactivation has
  // begun.
  put_u64(d, deactivated);
  put_u64(d, 1000);
  d.push_back(1);
  d.push_back(authority ? 1 : 0);
  put_key(d, authority.value_or(Pubkey{}));
  d.push_back(0);
  d.push_back(0);
  put_key(d, key_n(7));
  return d;
}

// An instruction the npm builders made, as the wallet reads one.
struct Built {
  Pubkey program;
  // The order is that of the instruction, and it matters: authority_change_of is given no names,
  // so an account's role follows from its position.
  std::vector<Pubkey> accounts;
  std::vector<std::uint8_t> data;
};

// The instructions the npm builders make for the cases' requests, one for
// each in order (none when they could not).
template <class Cases>
std::vector<Built> built_by_the_builders(const Cases& cases) {
  // Sends the requests in a single call, and the tests match replies to cases by index. That is
  // why the order is kept and why a partial result is not returned.
  json requests = json::array();
  for (const auto& c : cases) requests.push_back(c.request);
  const json built = zazu_peers::crosscheck(requests);
  // EXPECT is used and not ASSERT, because googletest's fatal assertions can only be used in
  // functions that return void. The failure is recorded and the function goes on to return.
  EXPECT_EQ(built.size(), requests.size()) << built.dump();
  std::vector<Built> out;
  for (const auto& b : built) {
    EXPECT_FALSE(b.contains("error")) << b.dump();
    // An error reply has no program or data to read. Returning nothing makes the caller's size
    // check fail, so that test stops before it indexes into the result.
    if (b.contains("error")) return {};
    Built one{.program = *Pubkey::parse(b["program"].get<std::string>()),
              .accounts = {},
              .data = *zazu_base::base64_decode(b["data"].get<std::string>())};
    for (const auto& k : b["accounts"]) one.accounts.push_back(*Pubkey::parse(k.get<std::string>()));
    out.push_back(std::move(one));
  }
  // A count that differs from the number of requests also gives an empty result, since the index
  // would no longer pair a case with its own instruction.
  return out.size() == requests.size() ? out : std::vector<Built>{};
}

}  // namespace

// The address lookup table's instructions, as web3.js builds them: each that
// changes who governs a table, or ends it, is named (its extension is not).
TEST(CrossCheck, LookupTableInstructionsOfWeb3) {
  // Without the npm packages the test fails and returns at once; it is not skipped, so a setup
  // that lacks them cannot pass unnoticed.
  if (!zazu_peers::installed()) FAIL() << zazu_peers::kNotInstalled;
  const Pubkey table = key_n(1), wallet = key_n(2), other = key_n(3);
  const std::string t = table.to_base58(), o = other.to_base58();
  // The same fields are sent for each kind, `to` included, even where the expected change has no
  // new holder, as with freezing. `kind` selects the instruction to build.
  auto req = [&](std::string kind) {
    return json{{"op", "authority"}, {"kind", std::move(kind)}, {"account", t},
                {"authority", wallet.to_base58()}, {"to", o}};
  };
  // Freezing is a LookupTable change without a new authority, while deactivating and closing have
  // roles of their own. For closing, `to` is the account that receives the rent and not a new
  // authority.
  AuthorityChange frozen = change(Role::LookupTable, table, std::nullopt);
  AuthorityChange deactivated = change(Role::LookupTableDeactivated, table, std::nullopt);
  AuthorityChange closed = change(Role::LookupTableClosed, table, other);
  struct Case {
    json request;
    std::optional<AuthorityChange> want;
    std::string text;
  };
  const std::vector<Case> cases = {
      {req("lookupFreeze"), frozen, "gives up the authority of address lookup table " + t + " for good: its rent can never be reclaimed"},
      {req("lookupDeactivate"), deactivated,
       "deactivates address lookup table " + t + ": once that completes it can no longer be used, only closed"},
      {req("lookupClose"), closed, "closes address lookup table " + t + " and sends its rent to " + o},
      {req("lookupExtend"), std::nullopt, ""},
      // Made (at the address its authority and slot give) with another as its authority.
      {req("lookupCreate"), std::nullopt, ""},
  };
  const auto built = built_by_the_builders(cases);
  ASSERT_EQ(built.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].request.dump());
    const auto& accounts = built[i].accounts;
    EXPECT_EQ(built[i].program, address_lookup_table_program());
    const auto got = authority_change_of(address_lookup_table_program(), accounts, built[i].data);
    // A new table's address is derived by the builder, so it is not the `account` of the request
    // and can't be written in the table of cases. The expected change is made here from the first
    // account, and the case's empty `want` is not looked at.
    if (cases[i].request["kind"] == "lookupCreate") {
      ASSERT_TRUE(got);
      AuthorityChange want = change(Role::LookupTable, accounts.at(0), other);
      // Without this flag the expected change would equal an ordinary handover of the table to the
      // same key. The flag also selects the "makes ..." wording.
      want.created = true;
      EXPECT_EQ(*got, want);
      EXPECT_EQ(describe(*got), "makes address lookup table " + accounts.at(0).to_base58() + " with " + o + " as its authority");
      continue;
    }
    // Compares optionals, so the extend case checks that no change is reported at all. The text is
    // checked only when there is a change to describe.
    EXPECT_EQ(got, cases[i].want);
    if (got) EXPECT_EQ(describe(*got), cases[i].text);
  }
}

// The instructions web3.js and spl-token build read as the change they make.
TEST(CrossCheck, AuthorityInstructionsOfWeb3AndSplToken) {
  if (!zazu_peers::installed()) FAIL() << zazu_peers::kNotInstalled;
  const Pubkey account = key_n(1), wallet = key_n(2), other = key_n(3), owner = key_n(4);
  struct Case {
    json request;
    AuthorityChange want;
    std::string text;
  };
  auto req = [&](std::string kind) {
    return json{{"op", "authority"}, {"kind", std::move(kind)}, {"account", account.to_base58()},
                {"authority", wallet.to_base58()}, {"to", other.to_base58()}};
  };
  const std::string a = account.to_base58(), o = other.to_base58();
  // Not const, because the fields that only some kinds need are added to the requests by index
  // below. Inserting or reordering cases means adjusting those indexes too.
  std::vector<Case> cases = {
      {req("stakeAuthorize"), change(Role::Withdrawer, account, other),
       "hands the withdraw authority of stake account " + a + " to " + o},
      {req("stakeAuthorize"), change(Role::Staker, account, other), "hands the stake authority of stake account " + a + " to " + o},
      {req("stakeAuthorizeWithSeed"), change(Role::Withdrawer, account, other),
       "hands the withdraw authority of stake account " + a + " to " + o},
      {req("nonceAuthorize"), change(Role::Nonce, account, other), "hands the authority of nonce account " + a + " to " + o},
      {req("assign"), change(Role::Program, account, other), "assigns account " + a + " to program " + o},
      {req("assignWithSeed"), change(Role::Program, account, other), "assigns account " + a + " to program " + o},
      {req("setAuthority"), change(Role::Token, account, other, 0), "hands the mint authority of mint " + a + " to " + o},
      {req("setAuthority"), change(Role::Token, account, std::nullopt, 1),
       "gives up the freeze authority of mint " + a + " for good"},
      {req("setAuthority"), change(Role::Token, account, other, 2), "hands the ownership of token account " + a + " to " + o},
      {req("setAuthority"), change(Role::Token, account, other, 3),
       "hands the close authority of token account " + a + " to " + o},
      {req("setAuthority"), change(Role::Token, account, other, 8), "hands the permanent delegate of mint " + a + " to " + o},
  };
  cases[0].request["role"] = "Withdrawer";
  cases[1].request["role"] = "Staker";
  // The derived form also needs the seed and the owner that the authority's address is derived
  // from. Neither appears in the expected change, which is the same as for the plain form in the
  // first case.
  cases[2].request.update({{"role", "Withdrawer"}, {"seed", "stake:0"}, {"owner", owner.to_base58()}});
  cases[5].request["seed"] = "a seed";
  // Must stay in the order of the setAuthority cases, which start at index 6. Their type numbers
  // in `want` are 0, 1, 2, 3 and 8, so the names can't be looked up by number.
  const char* types[] = {"MintTokens", "FreezeAccount", "AccountOwner", "CloseAccount", "PermanentDelegate"};
  for (std::size_t i = 6; i < cases.size(); ++i) {
    // Alternates the two token programs: 7 and 9 go to the original one, and 6, 8 and 10 to
    // Token-2022. The permanent delegate is at index 10 and exists only in Token-2022, so its
    // index has to stay even.
    cases[i].request.update({{"type", types[i - 6]}, {"program", i % 2 ? kTokenProgramId : kToken2022ProgramId}});
    // A null `to` asks the builder for a SetAuthority with no new authority, which is how one is
    // given up. Only the freeze authority case takes this path.
    if (!cases[i].want.to) cases[i].request["to"] = nullptr;
  }
  const auto built = built_by_the_builders(cases);
  ASSERT_EQ(built.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].request.dump());
    // The program comes from the built instruction, so a builder that addressed another program
    // would show up here as a missing or different change.
    const auto got = authority_change_of(built[i].program, built[i].accounts, built[i].data);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, cases[i].want);
    EXPECT_EQ(describe(*got), cases[i].text);
  }
}

// The forms the npm builders lack, and instructions that hand nothing over.
TEST(AuthorityInstructions, CheckedLockupAndLoaderForms) {
  const Pubkey account = key_n(1), wallet = key_n(2), other = key_n(3), clock = key_n(9);
  const std::string a = account.to_base58(), o = other.to_base58();
  // Stake, system and loader instructions start with a four-byte tag; token instructions start
  // with a single byte and are written out as raw bytes below.
  auto data = [](std::uint32_t tag) {
    std::vector<std::uint8_t> d;
    put_u32(d, tag);
    return d;
  };
  auto checked = data(10);
  // The role follows the tag: 1 is the withdrawer, 0 the staker. The checked form has no key in
  // its data; the new authority is the fourth account and must sign.
  put_u32(checked, 1);
  auto checked_seed = data(11);
  put_u32(checked_seed, 0);
  // The seed is a string with an eight-byte length before its characters, and the owner's key
  // follows. Here the length is 3, for "abc".
  put_u64(checked_seed, 3);
  checked_seed.insert(checked_seed.end(), {'a', 'b', 'c'});
  put_key(checked_seed, key_n(4));
  auto lockup = data(6);
  // Each lockup field has a one-byte flag and takes no further space when absent. The bytes are 1
  // and a time, 0 for no epoch, then 1 and the custodian. This differs from mint_state, where an
  // absent key still fills its slot.
  lockup.push_back(1);
  put_u64(lockup, 1'893'456'000);  // 2030-01-01
  lockup.push_back(0);
  lockup.push_back(1);
  put_key(lockup, other);
  auto lockup_checked = data(12);
  // The checked form carries only the time and the epoch, here no time and epoch 900. A new
  // custodian would be passed as an account, and the case below passes none.
  lockup_checked.push_back(0);
  lockup_checked.push_back(1);
  put_u64(lockup_checked, 900);
  // SetAuthority (6) for authority type 12, with 0 for no new authority. The type is what makes
  // the text name the metadata pointer.
  std::vector<std::uint8_t> token_none = {6, 12, 0};
  // TransferChecked: tag 12, an amount of 1 in eight bytes, then 6 decimals. This 12 is an
  // instruction tag, unlike the 12 above, which is an authority type in the second byte.
  std::vector<std::uint8_t> token_transfer = {12, 1, 0, 0, 0, 0, 0, 0, 0, 6};
  struct Case {
    std::string name;
    const Pubkey& program;
    std::vector<Pubkey> accounts;
    std::vector<std::uint8_t> data;
    std::optional<AuthorityChange> want;
    std::string text;
  };
  // For a lockup, `to` holds the custodian. An unset time or epoch means the instruction does not
  // mention it, and the text then leaves it out too.
  AuthorityChange lock{Role::Lockup, account, other, 0, 1'893'456'000, std::nullopt};
  AuthorityChange lock_epoch{Role::Lockup, account, std::nullopt, 0, std::nullopt, 900};
  // A missing new authority is read differently by program. The loader's SetAuthority with two
  // accounts gives the authority up, while a stake AuthorizeChecked with three accounts is
  // incomplete and yields nothing. The truncated cases end inside a field, such as {6, 0, 1, 5},
  // which announces a key and holds one byte of it; they must yield no change, not a guessed one.
  const std::vector<Case> cases = {
      {"AuthorizeChecked", stake_program(), {account, clock, wallet, other}, checked, change(Role::Withdrawer, account, other),
       "hands the withdraw authority of stake account " + a + " to " + o},
      {"AuthorizeCheckedWithSeed", stake_program(), {account, wallet, clock, other}, checked_seed,
       change(Role::Staker, account, other), "hands the stake authority of stake account " + a + " to " + o},
      {"SetLockup", stake_program(), {account, wallet}, lockup, lock,
       "sets the lockup of stake account " + a + " (locked until 2030-01-01T00:00:00Z, custodian " + o + ")"},
      {"SetLockupChecked", stake_program(), {account, wallet}, lockup_checked, lock_epoch,
       "sets the lockup of stake account " + a + " (locked until epoch 900)"},
      {"loader SetAuthority", upgradeable_loader(), {account, wallet, other}, data(4), change(Role::Upgrade, account, other),
       "hands the upgrade authority of program data account " + a + " to " + o},
      {"loader SetAuthority to none", upgradeable_loader(), {account, wallet}, data(4),
       change(Role::Upgrade, account, std::nullopt), "gives up the upgrade authority of program data account " + a + " for good"},
      {"loader SetAuthorityChecked", upgradeable_loader(), {account, wallet, other}, data(7),
       change(Role::Upgrade, account, other), "hands the upgrade authority of program data account " + a + " to " + o},
      {"Token-2022 SetAuthority", token_2022_program(), {account, wallet}, token_none,
       change(Role::Token, account, std::nullopt, 12), "gives up the metadata-pointer authority of mint " + a + " for good"},
      // Nothing handed over.
      {"AuthorizeChecked without its new authority", stake_program(), {account, clock, wallet}, checked, std::nullopt, ""},
      {"stake Withdraw", stake_program(), {account, other, clock, clock, wallet}, data(4), std::nullopt, ""},
      {"loader Upgrade", upgradeable_loader(), {account, other, wallet}, data(3), std::nullopt, ""},
      {"system Transfer", system_program(), {wallet, other}, data(2), std::nullopt, ""},
      {"TransferChecked", token_program(), {account, other, other, wallet}, token_transfer, std::nullopt, ""},
      {"Authorize cut short", stake_program(), {account, clock, wallet}, data(1), std::nullopt, ""},
      {"SetLockup cut short", stake_program(), {account, wallet}, {6, 0, 0, 0, 1, 0}, std::nullopt, ""},
      {"SetAuthority cut short", token_program(), {account, wallet}, {6, 0, 1, 5}, std::nullopt, ""},
      {"no accounts", stake_program(), {}, checked, std::nullopt, ""},
      {"another program", associated_token_program(), {account, wallet}, data(1), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = authority_change_of(c.program, c.accounts, c.data);
    // Comparing the optionals covers both kinds of case: a wrong change and a change reported
    // where none is wanted fail alike.
    EXPECT_EQ(got, c.want);
    if (got) {
      EXPECT_EQ(describe(*got), c.text);
    }
  }
}

// What a holder governed before and does not after, read from the states.
TEST(AuthorityStates, WhatTheHolderLoses) {
  const Pubkey account = key_n(1), wallet = key_n(2), other = key_n(3);
  struct Case {
    std::string name;
    Pubkey owner_before;
    std::vector<std::uint8_t> before;
    Pubkey owner_after;
    std::vector<std::uint8_t> after;
    std::vector<AuthorityChange> want;
  };
  const Pubkey& stake = stake_program();
  const Pubkey& loader = upgradeable_loader();
  // The epoch is 0 here and not unset, because an account's state holds both lockup fields,
  // whereas an instruction may leave one out. The text accordingly says "not locked by epoch".
  AuthorityChange locked{Role::Lockup, account, other, 0, 1'893'456'000, 0};
  // A change is expected only if the wallet held the authority before and the state differs after.
  // Cases with `other` in its place expect nothing, even though the account changes. The closed
  // lookup table also expects nothing, since the closing is named from its instruction and must
  // not be reported twice.
  const std::vector<Case> cases = {
      {"withdrawer handed over", stake, stake_state(wallet, wallet), stake, stake_state(wallet, other),
       {change(Role::Withdrawer, account, other)}},
      {"both handed over", stake, stake_state(wallet, wallet), stake, stake_state(other, other),
       {change(Role::Staker, account, other), change(Role::Withdrawer, account, other)}},
      {"lockup set by the withdrawer", stake, stake_state(other, wallet), stake,
       stake_state(other, wallet, 1'893'456'000, 0, other), {locked}},
      {"another's stake account", stake, stake_state(other, other), stake, stake_state(key_n(5), key_n(5)), {}},
      {"stake account unchanged", stake, stake_state(wallet, wallet), stake, stake_state(wallet, wallet), {}},
      {"stake account emptied", stake, stake_state(wallet, wallet), system_program(), {}, {}},
      {"nonce authority handed over", system_program(), nonce_state(wallet), system_program(), nonce_state(other),
       {change(Role::Nonce, account, other)}},
      {"a plain system account", system_program(), {}, system_program(), {}, {}},
      {"mint authority given up", token_program(), mint_state(wallet, wallet), token_program(), mint_state(std::nullopt, wallet),
       {change(Role::Token, account, std::nullopt, 0)}},
      {"freeze authority handed over", token_2022_program(), mint_state(other, wallet), token_2022_program(),
       mint_state(other, other), {change(Role::Token, account, other, 1)}},
      {"program data handed over", loader, program_data_state(wallet), loader, program_data_state(other),
       {change(Role::Upgrade, account, other)}},
      {"buffer handed over", loader, buffer_state(wallet), loader, buffer_state(other), {change(Role::Buffer, account, other)}},
      {"program data of another", loader, program_data_state(other), loader, program_data_state(std::nullopt), {}},
      {"lookup table frozen", address_lookup_table_program(), lookup_table_state(wallet), address_lookup_table_program(),
       lookup_table_state(std::nullopt), {change(Role::LookupTable, account, std::nullopt)}},
      {"lookup table handed over", address_lookup_table_program(), lookup_table_state(wallet),
       address_lookup_table_program(), lookup_table_state(other), {change(Role::LookupTable, account, other)}},
      {"lookup table deactivated", address_lookup_table_program(), lookup_table_state(wallet),
       address_lookup_table_program(), lookup_table_state(wallet, 1200), {change(Role::LookupTableDeactivated, account, std::nullopt)}},
      {"another's lookup table frozen", address_lookup_table_program(), lookup_table_state(other),
       address_lookup_table_program(), lookup_table_state(std::nullopt), {}},
      {"lookup table closed (read from its instruction)", address_lookup_table_program(), lookup_table_state(wallet, 1200),
       system_program(), {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is compared as a vector, so order counts: when both stake authorities move, the
    // staker comes before the withdrawer.
    EXPECT_EQ(authorities_lost(account, wallet, {c.owner_before, c.before}, {c.owner_after, c.after}), c.want);
  }
  // Buffers and program data have the same owner, so the two checks show that the state's tag
  // decides, not the owner alone.
  EXPECT_TRUE(is_loader_buffer({loader, buffer_state(wallet)}));
  EXPECT_FALSE(is_loader_buffer({loader, program_data_state(wallet)}));
  EXPECT_EQ(describe(locked), "sets the lockup of stake account " + account.to_base58() +
                                  " (locked until 2030-01-01T00:00:00Z, not locked by epoch, custodian " + other.to_base58() + ")");
}

namespace {

// A setting of a Token-2022 mint changed to `to` or `value`.
AuthorityChange setting(const Pubkey& mint, AuthorityChange::Setting which, std::optional<Pubkey> to, std::int64_t value = 0) {
  // `to` is for settings that hold a key, such as the hook program or the metadata address.
  // `value` is for numeric ones: a fee or rate in basis points, an account state, or 1 for paused.
  // A fee needs further fields, which its caller fills in.
  AuthorityChange c = change(Role::Setting, mint, to);
  c.setting = which;
  c.value = value;
  return c;
}

AuthorityChange made(Role role, const Pubkey& account, const Pubkey& to) {
  // Starts from an ordinary handover and sets the flag that marks the account as new, so a made
  // account never compares equal to one that was handed over.
  AuthorityChange c = change(role, account, to);
  c.created = true;
  return c;
}

}  // namespace

// A Token-2022 mint's settings changed under an authority the holder keeps
// are named with what they become (states as spl-token lays them out); the
// same changes under another's authority, or an authority of an extension
// handed over, are told apart.
TEST(CrossCheck, Token2022MintSettingsUnderTheHoldersAuthority) {
  if (!zazu_peers::installed()) FAIL() << zazu_peers::kNotInstalled;
  const Pubkey mint = key_n(1), wallet = key_n(2), dapp = key_n(3), hook = key_n(4), meta = key_n(5);
  const std::string m = mint.to_base58(), w = wallet.to_base58(), d = dapp.to_base58();
  // A mint with the four extensions, each under `authority`.
  auto state = [&](const std::string& authority, json hook_program, int bps, json pointer, int default_state,
                   bool paused = false, int rate = 0) {
    // The mint authority is always the wallet, while the freeze authority and the extensions
    // follow `authority`. Holding the mint authority must therefore not be enough for the other
    // changes to count as the wallet's. The default account state has no authority of its own and
    // is governed by the freeze authority.
    return json{{"op", "mint2022"},
                {"mint_authority", w},
                {"freeze_authority", authority},
                {"decimals", 6},
                {"supply", "1000"},
                {"extensions",
                 {{{"type", "TransferFeeConfig"},
                   {"config_authority", authority},
                   {"withdraw_authority", authority},
                   {"older", {{"epoch", 0}, {"max", 5000}, {"bps", 10}}},
                   {"newer", {{"epoch", bps == 10 ? 0 : 7}, {"max", 5000}, {"bps", bps}}}},
                  {{"type", "TransferHook"}, {"authority", authority}, {"program", hook_program}},
                  {{"type", "MetadataPointer"}, {"authority", authority}, {"address", pointer}},
                  {{"type", "DefaultAccountState"}, {"state", default_state}},
                  {{"type", "PausableConfig"}, {"authority", authority}, {"paused", paused}},
                  {{"type", "InterestBearingConfig"}, {"authority", authority}, {"rate", rate}}}}};
  };
  const json hooked = hook.to_base58(), pointed = meta.to_base58();
  // The fee case goes from 10 to 10,000 basis points. `state` keeps the older fee at 10 and starts
  // a newer one at epoch 7 when bps is not 10, so the expected change needs the old rate, the cap
  // and the starting epoch as well as the new rate.
  auto fee = setting(mint, AuthorityChange::Setting::TransferFee, std::nullopt, 10'000);
  fee.was = 10;
  fee.limit = 5000;
  fee.epoch = 7;
  struct Case {
    std::string name;
    json before, after;
    std::vector<AuthorityChange> want;
    std::vector<std::string> texts;
  };
  // The cases with a change alter one setting, so exactly one entry is expected. The dapp case
  // alters the hook, fee, pointer, default state and pause together and expects none, because the
  // wallet does not hold the authority behind them.
  const std::vector<Case> cases = {
      {"transfer-hook program set to the dapp", state(w, nullptr, 10, pointed, 1), state(w, d, 10, pointed, 1),
       {setting(mint, AuthorityChange::Setting::TransferHookProgram, dapp)},
       {"sets the transfer-hook program of mint " + m + " to " + d + ", which every transfer of its tokens calls"}},
      {"transfer-hook program removed", state(w, hooked, 10, pointed, 1), state(w, nullptr, 10, pointed, 1),
       {setting(mint, AuthorityChange::Setting::TransferHookProgram, std::nullopt)},
       {"removes the transfer-hook program of mint " + m}},
      {"transfer fee raised", state(w, hooked, 10, pointed, 1), state(w, hooked, 10'000, pointed, 1), {fee},
       {"raises the transfer fee of mint " + m + " from 10 to 10000 bps (at most 5000 raw units a transfer) from epoch 7"}},
      {"metadata pointer moved to the dapp", state(w, hooked, 10, pointed, 1), state(w, hooked, 10, d, 1),
       {setting(mint, AuthorityChange::Setting::MetadataPointer, dapp)}, {"points the metadata of mint " + m + " to " + d}},
      {"new accounts frozen", state(w, hooked, 10, pointed, 1), state(w, hooked, 10, pointed, 2),
       {setting(mint, AuthorityChange::Setting::DefaultAccountState, std::nullopt, 2)},
       {"makes every new token account of mint " + m + " start frozen"}},
      {"paused", state(w, hooked, 10, pointed, 1), state(w, hooked, 10, pointed, 1, true),
       {setting(mint, AuthorityChange::Setting::Paused, std::nullopt, 1)}, {"pauses mint " + m + ": none of its tokens can move"}},
      {"interest rate", state(w, hooked, 10, pointed, 1), state(w, hooked, 10, pointed, 1, false, -5),
       {setting(mint, AuthorityChange::Setting::InterestRate, std::nullopt, -5)},
       {"sets the interest rate of mint " + m + " to -5 bps"}},
      {"the same changes under the dapp's authority", state(d, hooked, 10, pointed, 1), state(d, d, 10'000, d, 2, true), {}, {}},
      {"nothing changed", state(w, hooked, 10, pointed, 1), state(w, hooked, 10, pointed, 1), {}, {}},
  };
  json requests = json::array();
  // The two states of a case are added next to each other, so case i has its replies at 2 * i and
  // 2 * i + 1. The handover pair is added last and comes right after them.
  for (const auto& c : cases) requests.insert(requests.end(), {c.before, c.after});
  // The hook's authority handed to the dapp: named as an authority.
  json handed = state(w, hooked, 10, pointed, 1);
  // Index 1 is the TransferHook entry in the list that `state` builds, so moving the extensions
  // there would change a different authority here.
  handed["extensions"][1]["authority"] = d;
  requests.insert(requests.end(), {state(w, hooked, 10, pointed, 1), handed});
  const json built = zazu_peers::crosscheck(requests);
  ASSERT_EQ(built.size(), requests.size()) << built.dump();
  // A mint request is answered with a base64 string and not with an object holding program,
  // accounts and data, so built_by_the_builders does not fit and the replies are decoded here.
  auto bytes = [&](std::size_t i) {
    EXPECT_TRUE(built[i].is_string()) << built[i].dump();
    return *zazu_base::base64_decode(built[i].get<std::string>());
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const auto before = bytes(2 * i), after = bytes(2 * i + 1);
    const auto got = authorities_lost(mint, wallet, {token_2022_program(), before}, {token_2022_program(), after});
    EXPECT_EQ(got, cases[i].want);
    std::vector<std::string> texts;
    for (const auto& c : got) texts.push_back(describe(c));
    EXPECT_EQ(texts, cases[i].texts);
  }
  // With the nine cases above, these are replies 18 and 19.
  const auto before = bytes(2 * cases.size()), after = bytes(2 * cases.size() + 1);
  const auto got = authorities_lost(mint, wallet, {token_2022_program(), before}, {token_2022_program(), after});
  // Exactly one change is expected. The hook program itself stays the same, so this is a token
  // authority of type 10 and not a changed setting.
  ASSERT_EQ(got, std::vector<AuthorityChange>{change(Role::Token, mint, dapp, 10)});
  EXPECT_EQ(describe(got[0]), "hands the transfer-hook authority of mint " + m + " to " + d);
}

// Who governs a stake or nonce account the transaction makes, when not the
// holder, and the accounts whose lamports the holder may take out.
TEST(AuthorityStates, AccountsMadeAndAccountsGoverned) {
  const Pubkey account = key_n(1), wallet = key_n(2), dapp = key_n(3);
  const std::string a = account.to_base58(), d = dapp.to_base58();
  // An account that does not exist yet is represented as owned by the system program and without
  // data.
  const AccountState none{system_program(), {}};
  const auto stake_for_dapp = stake_state(dapp, dapp);
  // Both authorities are reported although one key holds them, staker first. Each is a separate
  // power over the new account.
  EXPECT_EQ(authorities_made(account, wallet, none, {stake_program(), stake_for_dapp}),
            (std::vector<AuthorityChange>{made(Role::Staker, account, dapp), made(Role::Withdrawer, account, dapp)}));
  EXPECT_EQ(describe(made(Role::Withdrawer, account, dapp)),
            "makes stake account " + a + " with " + d + " as its withdraw authority");
  // A new account whose authorities are the wallet itself needs no mention, and the zero lockup
  // adds none either.
  EXPECT_TRUE(authorities_made(account, wallet, none, {stake_program(), stake_state(wallet, wallet)}).empty());
  // Locked, with the dapp as custodian, though the wallet may withdraw.
  const auto locked = authorities_made(account, wallet, none, {stake_program(), stake_state(wallet, wallet, 0, 900, dapp)});
  ASSERT_EQ(locked.size(), 1u);
  EXPECT_EQ(describe(locked[0]), "makes stake account " + a + " with a lockup (locked until epoch 900, custodian " + d + ")");
  // An account that was one already is not made.
  EXPECT_TRUE(authorities_made(account, wallet, {stake_program(), stake_state(wallet, wallet)},
                               {stake_program(), stake_for_dapp})
                  .empty());
  // The owner is the system program before and after, so only the data shows that a nonce account
  // was made.
  EXPECT_EQ(authorities_made(account, wallet, none, {system_program(), nonce_state(dapp)}),
            std::vector<AuthorityChange>{made(Role::Nonce, account, dapp)});
  EXPECT_EQ(describe(made(Role::Nonce, account, dapp)), "makes nonce account " + a + " with " + d + " as its authority");
  EXPECT_EQ(authorities_made(account, wallet, none, {address_lookup_table_program(), lookup_table_state(dapp)}),
            std::vector<AuthorityChange>{made(Role::LookupTable, account, dapp)});
  EXPECT_TRUE(authorities_made(account, wallet, none, {address_lookup_table_program(), lookup_table_state(wallet)}).empty());

  // Holding either stake authority is enough: first the wallet is only the staker, then only the
  // withdrawer.
  EXPECT_EQ(governed_by(wallet, {stake_program(), stake_state(wallet, dapp)}), Governed::Stake);
  EXPECT_EQ(governed_by(wallet, {stake_program(), stake_state(dapp, wallet)}), Governed::Stake);
  EXPECT_EQ(governed_by(wallet, {stake_program(), stake_for_dapp}), Governed::None);
  EXPECT_EQ(governed_by(wallet, {system_program(), nonce_state(wallet)}), Governed::Nonce);
  EXPECT_EQ(governed_by(wallet, {system_program(), nonce_state(dapp)}), Governed::None);
  // An empty system account has the same owner as a nonce account, so this checks that the owner
  // alone does not count as governing one.
  EXPECT_EQ(governed_by(wallet, none), Governed::None);
}
