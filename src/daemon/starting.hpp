#pragma once
// The daemon's two sockets while it starts. They are bound before the
// database is opened, so that no client finds them missing, and while the
// start is short their connections wait in the backlog and are served once
// the daemon is ready. Once a schema step has work to do on an older file
// (or waits for another process's step), the sockets accept at once and
// every command and agent request is answered with what the upgrade is
// doing (a client's answer flagged `upgrading`): nobody waits on a silent
// socket. Once the daemon serves, the front ends' connections answered
// meanwhile are closed (they connect again), an agent's connection goes on
// with its next requests served, and every new connection is served.
#include <memory>

#include "daemon/agent_listener.hpp"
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
// (its task) or to the agent socket's reading with `agent` carrying out its
// requests (and `agent_hangup` told of an agent gone), on the executor
// `next` gives.
void serve(const std::shared_ptr<Start>& start, unix_listener::Serve client, agent_listener::Dispatch agent,
           agent_listener::HangUp agent_hangup, unix_listener::NextExecutor next);

}  // namespace vevad::starting
