/*
 * Takes in waiting callers as cars and sends out what is queued for a link. accept_cars empties
 * the listen backlog, gives each caller a free number and adds it to host.cars; on an accept error
 * it sets a tick to resume at instead. flush_output then writes as much of a link's pending bytes
 * as the socket takes and keeps the rest for a later pass. A failed send marks the link dead, and
 * a backlog over the limit drops it.
 */
#include "host/car_connection.h"

#include <iterator>

#include "host/host_state.h"
#include "host/log.h"
#include "host/options.h"

// Copies the defaults from a newly built object, so they are stated only in the class. The socket,
// number, names and buffers are left alone. A new per-race field has to be added to this list, or
// it carries over into the next race.
void CarConnection::reset_race_position() {
    const CarConnection fresh;
    has_position = fresh.has_position;
    dlong = fresh.dlong;
    dlat = fresh.dlat;
    orient = fresh.orient;
    flags = fresh.flags;
    dmg = fresh.dmg;
    position_tick = fresh.position_tick;
    laps = fresh.laps;
    pace_start = fresh.pace_start;
    pace_start_set = fresh.pace_start_set;
    pace_left_start = fresh.pace_left_start;
    white_shown = fresh.white_shown;
    finished = fresh.finished;
    finish_position = fresh.finish_position;
    line_time_ms = fresh.line_time_ms;
    best_lap_ms = fresh.best_lap_ms;
    lap_start_ms = fresh.lap_start_ms;
}

// Returns the lowest number not in use, or 0 when all up to 39 are taken. With first_car 2 and
// cars 2 and 4 present, the result is 3. A car holds its number as long as it is in host.cars.
std::int32_t free_car_number(const HostState& host) {
    for (std::int32_t n = options().first_car; n <= 39; ++n) {
        bool taken = false;
        for (const auto& car : host.cars) taken = taken || car->car_number == n;
        if (!taken) return n;
    }
    return 0;
}

void accept_cars(HostState& host) {
    for (;;) {
        net::AcceptResult result = net::accept_next(host.listen_socket);
        if (result.status == net::AcceptStatus::OutOfResources || result.status == net::AcceptStatus::Failed) {
            // The caller stays in the backlog; try again after the back-off.
            if (host.accept_failures++ == 0)
                log_print(0, "cannot accept calls: %s - retrying every %lld ms", result.reason.c_str(),
                          static_cast<long long>(accept_backoff_ticks * 1000 / 30));
            // The resume tick is not checked in this function, so the caller has to hold off until
            // then.
            host.accept_resume_tick = host.tick + accept_backoff_ticks;
            return;
        }
        // Reached for an empty backlog as well, so a streak of failures ends even when nobody is
        // waiting.
        if (host.accept_failures != 0) {
            log_print(0, "accepting calls again (%lld attempts failed)", static_cast<long long>(host.accept_failures));
            host.accept_failures = 0;
        }
        if (result.status == net::AcceptStatus::None) return;
        auto& accepted = result.accepted;
        std::int32_t number = free_car_number(host);
        if (number == 0) {
            net::close_socket(accepted->socket);
            log_print(0, "rejected connection: no free car number");
            // Goes on with the next caller, so the whole backlog is turned away rather than left
            // waiting.
            continue;
        }
        net::set_nonblocking(accepted->socket);
        net::set_nodelay(accepted->socket);
        auto car = std::make_unique<CarConnection>();
        car->socket = accepted->socket;
        car->filter.enabled = options().telnet;
        car->filter.dosbox = options().telnet_dosbox;
        // DOSBox's modem un-doubles 255 255 only once the far end offered binary.
        if (car->filter.enabled && car->filter.dosbox)
            car->output.assign(std::begin(dosbox_binary_offer), std::end(dosbox_binary_offer));
        car->peer = std::move(accepted->peer);
        car->car_number = number;
        car->last_rx_tick = host.tick;
        log_print(0, "connection from %s -> car %d", car->peer.c_str(), number);
        // The car must be in the list before the next round, or free_car_number would hand out its
        // number again.
        host.cars.push_back(std::move(car));
    }
}

void flush_output(LinkEndpoint& endpoint) {
    if (endpoint.output.empty() && endpoint.filter.replies.empty()) return;  // the usual pass
    // Telnet answers leave ahead of packets queued earlier.
    if (!endpoint.filter.replies.empty()) {
        endpoint.output.insert(endpoint.output.begin(), endpoint.filter.replies.begin(),
                               endpoint.filter.replies.end());
        endpoint.filter.replies.clear();
    }
    std::size_t written = 0;
    while (written < endpoint.output.size() && !endpoint.dead) {
        auto result = net::send(endpoint.socket, std::span(endpoint.output).subspan(written));
        if (result.status == net::IoStatus::Ok) {
            written += result.bytes;
        } else if (result.status == net::IoStatus::WouldBlock) {
            // The socket is full for now; the unsent tail stays at the front of the buffer.
            break;
        } else {
            endpoint.dead = true;  // 0 bytes written or a real failure
        }
    }
    // One move for the whole pass, not one per send.
    endpoint.output.erase(endpoint.output.begin(), endpoint.output.begin() + static_cast<std::ptrdiff_t>(written));
    // Checked after the erase, so only bytes the socket did not take count toward the limit.
    if (endpoint.output.size() > max_pending_output) drop(endpoint, DropReason::OutputBacklog);
}

const char* drop_reason_text(DropReason reason) {
    switch (reason) {
    case DropReason::Kicked: return "kicked by the operator";
    case DropReason::OutputBacklog: return "output backlog over the limit (the client stopped reading)";
    case DropReason::QueueBacklog: return "messages waiting to be sent over the limit";
    case DropReason::None:
    case DropReason::TimedOut: break;
    }
    // None and TimedOut have no text here, so callers must be ready for null.
    return nullptr;
}
