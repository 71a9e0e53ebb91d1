/*
 * Takes waiting calls off the listener, turns away those over the limits and makes a car for each
 * of the others; it also moves queued output to the sockets. A call passes the live-car limits
 * first, then the per-address rate, then needs a free car number, and a refusal at any step closes
 * its socket. The rate memory, the failure count and the refusal burst live in HostState between
 * passes. Times are race ticks, so they advance only as the loop runs ticks.
 */
#include "host/connection.h"

#include <algorithm>
#include <iterator>

#include "host/host_state.h"
#include "protocol/wire.h"
#include "race/ban_list.h"

// The new call is not in the list yet, hence >= below: with a limit of 4 per address, four live
// calls stand and the fifth is refused.
std::string limit_refusal(const HostState& host, const std::string& address) {
    std::int32_t live = 0;
    std::int32_t from_address = 0;
    for (const auto& car : host.race.cars) {
        if (car->link.dead) continue;
        ++live;
        if (peer_address(car->link.peer) == address) ++from_address;
    }
    if (live >= host.options.max_cars)
        return "the host is full (" + std::to_string(host.options.max_cars) + " cars, --max-cars)";
    // Calls from this machine are its own (a DOSBox beside the host, a relay
    // or tunnel that brings every player in from 127.0.0.1): not limited.
    if (from_address >= host.options.calls_per_address && !address.starts_with("127."))
        return "more than " + std::to_string(host.options.calls_per_address) + " calls from " + address +
               " (--calls-per-address)";
    return {};
}

// Each address maps to the tick at which its calls so far are paid off; a call let in adds one
// interval to it.
std::string call_rate_refusal(HostState& host, const std::string& address) {
    auto& due = host.call_due;
    const std::int64_t now = host.race.tick;
    auto it = due.find(address);
    if (it == due.end()) {
        // An entry due at or before now acts just like a new one, so erasing it loses nothing.
        if (due.size() >= call_rate_addresses) std::erase_if(due, [&](const auto& e) { return e.second <= now; });
        if (due.size() >= call_rate_addresses) return {};
        it = due.emplace(address, now).first;
    }
    const std::int64_t from = std::max(it->second, now);
    // At 30 ticks a second the allowance is 63 * 30 = 1890 ticks. The 64th call in one tick finds
    // from - now at 1890 and passes, the 65th finds 1920 and is refused.
    if (from - now > (call_burst - 1) * call_interval_ticks)
        return "more than " + std::to_string(call_burst) + " calls in a row from " + address + " (then one a second)";
    // Reached only by calls let in: a refused call does not push the due tick further out.
    it->second = from + call_interval_ticks;
    return {};
}

void log_turned_away(HostState& host, const std::string& why) {
    HostState::TurnedAway& t = host.turned_away;
    const bool same_burst = t.what == why && t.last_tick >= 0 && host.race.tick - t.last_tick < burst_quiet_ticks;
    // Moved by each refusal, so the quiet time runs from the latest one: calls at ticks 0, 200 and
    // 400 are one burst when 300 ticks end it.
    t.last_tick = host.race.tick;
    if (same_burst) {
        ++t.since_line;
        return;
    }
    // The old reason is still in t.what here; it must be printed before the new one replaces it.
    if (t.since_line > 0)
        host.log.print(0, "(%lld more calls turned away: %s)", static_cast<long long>(t.since_line), t.what.c_str());
    host.log.print(0, "call turned away: %s", why.c_str());
    t.what = why;
    t.since_line = 0;
}

void accept_cars(HostState& host) {
    for (;;) {
        net::AcceptResult result = net::accept_next(host.listen_socket);
        if (result.status == net::AcceptStatus::OutOfResources || result.status == net::AcceptStatus::Failed) {
            // The caller stays in the backlog; try again after the back-off.
            if (host.accept_failures++ == 0)
                host.log.print(0, "cannot accept calls: %s - retrying every %lld ms", result.reason.c_str(),
                               static_cast<long long>(ticks_to_ms(accept_backoff_ticks)));
            // read_network leaves the listener out of its wait until this tick.
            host.accept_resume_tick = host.race.tick + accept_backoff_ticks;
            return;
        }
        // An empty backlog also counts as recovery, so this stands before the None return.
        if (host.accept_failures != 0) {
            host.log.print(0, "accepting calls again (%lld attempts failed)",
                           static_cast<long long>(host.accept_failures));
            host.accept_failures = 0;
        }
        if (result.status == net::AcceptStatus::None) return;
        auto& accepted = result.accepted;
        std::string why = limit_refusal(host, peer_address(accepted->peer));
        // Asked second, so a call refused by the limits uses up none of its address's burst.
        if (why.empty()) why = call_rate_refusal(host, peer_address(accepted->peer));
        if (!why.empty()) {
            net::close_socket(accepted->socket);
            ++host.calls_turned_away;
            log_turned_away(host, why);
            continue;
        }
        std::int32_t number = host.race.free_car_number();
        if (number == 0) {
            net::close_socket(accepted->socket);
            ++host.calls_turned_away;
            host.race.publish(event::CarLeft{0, event::LeaveReason::Refused, accepted->peer, std::nullopt});
            continue;
        }
        net::set_nonblocking(accepted->socket);
        net::set_nodelay(accepted->socket);
        auto car = std::make_unique<CarConnection>();
        car->link.socket = accepted->socket;
        car->link.filter.enabled = host.options.telnet;
        car->link.filter.dosbox = host.options.telnet_dosbox;
        // DOSBox's modem un-doubles 255 255 only once the far end offered binary.
        if (car->link.filter.enabled && car->link.filter.dosbox)
            car->link.output.assign(std::begin(dosbox_binary_offer), std::end(dosbox_binary_offer));
        car->link.peer = std::move(accepted->peer);
        car->link.start_meter(host.race.tick);
        ++host.calls_accepted;
        car->car_number = number;
        car->last_rx_tick = host.race.tick;
        host.race.cars.push_back(std::move(car));
        // The peer text was moved into the car and the car into the list, so it is read from
        // there.
        host.race.publish(event::CarConnected{number, host.race.cars.back()->link.peer});
    }
}

void flush_output(LinkEndpoint& endpoint) {
    if (endpoint.output.empty() && endpoint.filter.replies.empty()) return;  // the usual pass
    endpoint.put_replies_first();
    // Taken after the telnet replies joined the output, so they count as bytes sent too.
    const std::size_t before = endpoint.output.size();
    if (!endpoint.dead && !net::send_pending(endpoint.socket, endpoint.output)) endpoint.dead = true;
    if (endpoint.meter != nullptr && endpoint.output.size() < before)
        endpoint.meter->total.bytes_out += before - endpoint.output.size();
    // Checked after the send: only what the socket would not take counts, and exactly
    // max_pending_output is still allowed.
    if (endpoint.output.size() > max_pending_output) drop(endpoint, DropReason::OutputBacklog);
}
