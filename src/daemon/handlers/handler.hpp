#pragma once
// One handler per client-socket command. A handler is a specialization of
// `Handler<Cmd>` that declares its lock mode once and answers with the
// command's typed answer (proto/answers.hpp) or the service's error:
//
//   template <> struct Handler<cmd::WalletDetails> {
//     static constexpr Lock lock = Lock::Read;
//     static Reply<cmd::WalletDetails> run(const ServiceState&, const cmd::WalletDetails&);
//   };
//
// The forms of `run` by lock mode:
//   Inline  Reply<C> run(DaemonContext&, const C&)         on the connection's thread, no lock;
//                                                           never blocks (no SQLite, no network, no files)
//   Read    Reply<C> run(const ServiceState&, const C&)    on the connection's thread under the shared lock:
//                                                           reads only, and within a bound (memory, a lookup
//                                                           by key or index, a list of what the human made)
//                                                           on the storage's reader connections, which never
//                                                           wait for the writer
//   Shared  Reply<C> run(const ServiceState&, const C&)    on the blocking pool under the shared lock: writes
//                                                           rows (and may wait for the writer), reads without
//                                                           a bound, or runs long (a key made from a password)
//   Write   Reply<C> run(ServiceState&, const C&)          on the blocking pool under the exclusive lock
//   Own     awaitable<Reply<C>> run(std::shared_ptr<DaemonContext>, C)
//                                                           takes what it needs itself (blocking.hpp);
//                                                           holds no lock across network I/O
//
// Every command has a handler (handlers/dispatch.cpp does not build
// otherwise); every handler header is listed in handlers/all.hpp.
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <memory>

#include "proto/answers.hpp"
#include "service/error.hpp"

namespace zazu_service {
struct ServiceState;
}

namespace vevad {
struct DaemonContext;
}

namespace vevad::handlers {

namespace cmd = zazu_proto::cmd;
using zazu_service::Error;
using zazu_service::ServiceState;

template <class Cmd>
using Reply = std::expected<zazu_proto::answer_t<Cmd>, Error>;

enum class Lock { Inline, Read, Shared, Write, Own };

template <class Cmd>
struct Handler;

}  // namespace vevad::handlers

// Declarations of handlers, one line each (inside namespace vevad::handlers).
#define ZAZU_INLINE_HANDLER(Cmd)                                             \
  template <>                                                                \
  struct Handler<cmd::Cmd> {                                                 \
    static constexpr Lock lock = Lock::Inline;                               \
    static Reply<cmd::Cmd> run(DaemonContext& ctx, const cmd::Cmd& c);       \
  };
#define ZAZU_READ_HANDLER(Cmd)                                               \
  template <>                                                                \
  struct Handler<cmd::Cmd> {                                                 \
    static constexpr Lock lock = Lock::Read;                                 \
    static Reply<cmd::Cmd> run(const ServiceState& s, const cmd::Cmd& c);    \
  };
#define ZAZU_SHARED_HANDLER(Cmd)                                             \
  template <>                                                                \
  struct Handler<cmd::Cmd> {                                                 \
    static constexpr Lock lock = Lock::Shared;                               \
    static Reply<cmd::Cmd> run(const ServiceState& s, const cmd::Cmd& c);    \
  };
#define ZAZU_WRITE_HANDLER(Cmd)                                              \
  template <>                                                                \
  struct Handler<cmd::Cmd> {                                                 \
    static constexpr Lock lock = Lock::Write;                                \
    static Reply<cmd::Cmd> run(ServiceState& s, const cmd::Cmd& c);          \
  };
#define ZAZU_OWN_HANDLER(Cmd)                                                                        \
  template <>                                                                                        \
  struct Handler<cmd::Cmd> {                                                                         \
    static constexpr Lock lock = Lock::Own;                                                          \
    static boost::asio::awaitable<Reply<cmd::Cmd>> run(std::shared_ptr<DaemonContext> ctx, cmd::Cmd c); \
  };
