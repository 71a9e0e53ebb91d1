#include "link/arq.h"

#include "host/host_state.h"
#include "host/log.h"
#include "race/messages.h"

void ArqSender::enqueue(std::uint32_t id, Bytes payload) { queue.push_back(Message{id, std::move(payload)}); }

// TODO(link): block transfer.
std::optional<FullPacket> ArqSender::next_block(std::int64_t, std::uint8_t, std::int64_t) { return std::nullopt; }
void ArqSender::on_ack(std::span<const std::uint8_t>) {}
ArqReceiver::Result ArqReceiver::on_block(std::span<const std::uint8_t>) { return {}; }

void send_message(CarConnection& car, std::uint32_t id, Bytes payload) {
    log_print(2, "[car %d] -> %s (%u) len %zu", car.car_number, message_name(id), id, payload.size());
    if (log_enabled(3)) log_print(3, "%s", hex_dump(payload).c_str());
    car.sender.enqueue(id, std::move(payload));
}

void broadcast_message(HostState& host, std::uint32_t id, const Bytes& payload, int min_phase) {
    for (auto& car : host.cars)
        if (car->phase >= min_phase) send_message(*car, id, payload);
}
