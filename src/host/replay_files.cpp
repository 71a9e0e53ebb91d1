/*
 * Appends the blocks a ReplayEncoder makes from race events to one file per session. An event's
 * output may begin a file, carry bytes and end the file, and the steps run in that order, so one
 * event can do all three. Between events the members hold the open file, its path and its byte
 * count. A failed open or write is logged and later events are still taken.
 */
#include "host/replay_files.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "host/results_files.h"

std::filesystem::path replay_path(const std::filesystem::path& dir, const SessionResult& s) {
    return dir / (results_file_stem(s) + ".replay");
}

ReplayRecorder::ReplayRecorder(std::filesystem::path dir, Logger* log) : dir_(std::move(dir)), log_(log) {}

ReplayRecorder::~ReplayRecorder() { close(); }

void ReplayRecorder::attach(EventBus& bus) {
    bus.subscribe([this](const Event& e) { on_event(e); }, ReplayEncoder::interest());
}

void ReplayRecorder::on_event(const Event& e) {
    ReplayEncoder::Output out = encoder_.take(e);
    if (out.begin) {
        // A session that begins before the last one ended closes the older file here, which also
        // sets the byte count back to 0.
        close();
        // Exactly the four fields results_file_stem reads are filled, which gives the replay the
        // stem of the session's results files.
        SessionResult named;
        named.number = out.number;
        named.session = out.session;
        named.track = out.track;
        named.start_ms = out.start_ms;
        number_ = out.number;
        path_ = replay_path(dir_, named).string();
        file_ = std::fopen(path_.c_str(), "wb");
        if (file_ == nullptr && log_ != nullptr)
            log_->print(0, "replay of session %d not recorded: cannot open '%s': %s", number_, path_.c_str(),
                        std::strerror(errno));
    }
    if (file_ != nullptr && !out.bytes.empty()) {
        const int error = append_whole(file_, out.bytes);
        if (error == 0) {
            written_ += out.bytes.size();
        } else {
            ++lost_blocks_;
            encoder_.lost();
        }
        // Noted after a good write too, with error 0, so failures_ sees both outcomes; an empty
        // note logs nothing.
        const std::string note = failures_.note(error, "replay blocks", path_);
        if (!note.empty() && log_ != nullptr) log_->line(0, note);
    }
    if (out.end) {
        if (file_ != nullptr && log_ != nullptr)
            log_->print(1, "replay of session %d written to %s (%llu bytes)", number_, path_.c_str(),
                        static_cast<unsigned long long>(written_));
        close();
    }
}

void ReplayRecorder::close() {
    if (file_ != nullptr) std::fclose(file_);
    file_ = nullptr;
    written_ = 0;
}
