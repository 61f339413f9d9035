#include "link/swap_tokens.hpp"

#include <boost/asio/thread_pool.hpp>

#include "base/offload.hpp"
#include "wallet/swap/tokens.hpp"

namespace zazu_link::swap_tokens {

std::expected<Mints, std::string> resolve(std::string_view input, std::string_view output) {
  const auto source = zazu_wallet::swap::token_list_source_from_environment();
  auto in = zazu_wallet::swap::resolve_token(input, source);
  if (!in) return std::unexpected(in.error().text());
  auto out = zazu_wallet::swap::resolve_token(output, source);
  if (!out) return std::unexpected(out.error().text());
  return Mints{std::move(*in), std::move(*out)};
}

boost::asio::awaitable<std::expected<Mints, std::string>> resolve_aside(std::string input, std::string output) {
  // One thread for every session of the process: a fetch of the list is
  // made once, and the lookups after it take no time.
  static boost::asio::thread_pool pool(1);
  auto job = [input = std::move(input), output = std::move(output)] { return resolve(input, output); };
  co_return co_await zazu_base::on_pool(pool, std::move(job));
}

}  // namespace zazu_link::swap_tokens
