#pragma once
// The daemon's two sockets while it starts. They are bound before the
// database is opened, so that no client finds them missing, and while the
// start is short their connections wait in the backlog and are served once
// the daemon is ready. Once a schema step has work to do on an older file
// (or waits for another process's step), the sockets accept at once and
// every command and agent request is answered with what the upgrade is
// doing (a client's answer flagged `upgrading`): nobody waits on a silent
// socket. Once the daemon serves, the connections answered meanwhile are
// closed (their clients connect again) and every new one is served.
#include <memory>

#include "daemon/unix_listener.hpp"
#include "db/schema.hpp"

namespace vevad::starting {

struct Start;

// The start of the daemon on its bound sockets (no agent socket: null).
std::shared_ptr<Start> begin(std::shared_ptr<unix_listener::Listener> client,
                             std::shared_ptr<unix_listener::Listener> agent);

// The schema steps' observer: what the upgrade does now, and from the first
// report on, the sockets answer with it.
void progress(const std::shared_ptr<Start>& start, const zazu_db::StepProgress& step);

// The daemon serves from now on: each accepted connection goes to `client`
// or `agent` (their tasks), on the executor `next` gives.
void serve(const std::shared_ptr<Start>& start, unix_listener::Serve client, unix_listener::Serve agent,
           unix_listener::NextExecutor next);

}  // namespace vevad::starting
