#include "host/connection.h"

#include <iterator>

#include "host/host_state.h"
#include "protocol/wire.h"

void accept_cars(HostState& host) {
    for (;;) {
        net::AcceptResult result = net::accept_next(host.listen_socket);
        if (result.status == net::AcceptStatus::OutOfResources || result.status == net::AcceptStatus::Failed) {
            // The caller stays in the backlog; try again after the back-off.
            if (host.accept_failures++ == 0)
                host.log.print(0, "cannot accept calls: %s - retrying every %lld ms", result.reason.c_str(),
                               static_cast<long long>(ticks_to_ms(accept_backoff_ticks)));
            host.accept_resume_tick = host.race.tick + accept_backoff_ticks;
            return;
        }
        if (host.accept_failures != 0) {
            host.log.print(0, "accepting calls again (%lld attempts failed)",
                           static_cast<long long>(host.accept_failures));
            host.accept_failures = 0;
        }
        if (result.status == net::AcceptStatus::None) return;
        auto& accepted = result.accepted;
        std::int32_t number = host.race.free_car_number();
        if (number == 0) {
            net::close_socket(accepted->socket);
            host.race.publish(event::CarLeft{0, event::LeaveReason::Refused, accepted->peer});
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
        car->car_number = number;
        car->last_rx_tick = host.race.tick;
        host.race.cars.push_back(std::move(car));
        host.race.publish(event::CarConnected{number, host.race.cars.back()->link.peer});
    }
}

void flush_output(LinkEndpoint& endpoint) {
    if (endpoint.output.empty() && endpoint.filter.replies.empty()) return;  // the usual pass
    endpoint.put_replies_first();
    if (!endpoint.dead && !net::send_pending(endpoint.socket, endpoint.output)) endpoint.dead = true;
    if (endpoint.output.size() > max_pending_output) drop(endpoint, DropReason::OutputBacklog);
}
